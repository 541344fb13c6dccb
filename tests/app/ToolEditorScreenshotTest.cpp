// Pictures of the tool editors for review, on the test platform's 1920 x 1080
// screen: each editor with its calibration station on, and a contact sheet
// of the drawings of every lathe and mill type with their parameter boxes.
// The PNG files go to the build folder's "screenshots" folder; the test
// checks that no control is cut off and that the drawings are drawn.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QWindow>
#include <set>

#include "ScreenshotChecks.h"
#include "data/AxisPosition.h"
#include "support/QtTestApplication.h"
#include "ui/CEditToolDlg.h"
#include "ui/ExtControls.h"
#include "ui/QtText.h"

namespace kadex {
namespace {

QScreen* fullHdScreen() {
  for (QScreen* s : QGuiApplication::screens())
    if (s->geometry().size() == QSize(1920, 1080)) return s;
  return nullptr;
}

// A machine standing still at 12 mm on every axis.
struct StandingMachine final : ToolEditorMachine {
  MachineRecord record;
  const MachineRecord& machine() const override { return record; }
  double toolOffset(int) const override { return 0; }
  uint32_t axisSteps(int) const override { return 12000; }
  double workpiecePosition(int axis) const override { return axisPositionOf(record, axis, 12000, 0); }
  int workingPosition() const override { return 0; }
  bool sensorOn() override { return false; }
  bool sendSingleCommand(const std::u16string&, std::u16string&) override { return true; }
  bool startSensorSearch(int, bool) override { return true; }
  void stop() override {}
};

using test::textRoom;

// Distinct colours in a sample every 2 pixels each way.
size_t coloursIn(const QImage& img) { return test::coloursIn(img, 2); }

// Every visible control lies inside the dialog and gets the size it asks
// for; every box on a drawing shows its value whole.
void expectNothingClipped(const QDialog& d, const char* shot) {
  const QRect inside = d.rect();
  for (QWidget* c : d.findChildren<QWidget*>()) {
    if (!c->isVisibleTo(&d)) continue;
    const bool control = qobject_cast<QAbstractButton*>(c) || qobject_cast<QLineEdit*>(c) ||
                         qobject_cast<QComboBox*>(c) || qobject_cast<QLabel*>(c);
    if (!control) continue;
    const QRect r(c->mapTo(&d, QPoint(0, 0)), c->size());
    const std::string what = std::string(shot) + " " + c->metaObject()->className() + " " +
                             c->property(kControlIdProperty).toString().toStdString();
    EXPECT_TRUE(inside.contains(r)) << what;
    if (auto* box = qobject_cast<CExtEdit*>(c); box && box->parentWidget() && box->parentWidget() != &d &&
                                                 qobject_cast<QLabel*>(box->parentWidget())) {
      // A parameter box on the drawing: fixed 36 x 18, its value must fit.
      EXPECT_LE(box->fontMetrics().horizontalAdvance(box->text()), textRoom(*box)) << what;
      continue;
    }
    EXPECT_GE(c->height(), c->minimumSizeHint().height()) << what;
    if (qobject_cast<QAbstractButton*>(c) || qobject_cast<QLabel*>(c)) {
      EXPECT_GE(c->width(), c->minimumSizeHint().width()) << what;
    }
  }
}

class ToolEditorScreenshots : public ::testing::Test {
 protected:
  void SetUp() override {
    qttest::app();
    out = QStringLiteral(KADEX_SCREENSHOT_DIR);
    QDir().mkpath(out);
    ASSERT_NE(fullHdScreen(), nullptr);
    ControllerParams p;
    p.setU32(ControllerParams::kAxisCount, 3);
    for (int i = 0; i < 3; ++i) p.setF32(ControllerParams::kStepSize + 4 * size_t(i), 0.001f);
    machine.record.applyParams(p);
    machine.record.name = u"Токарный";
    machine.record.axisSign.fill(1);
    machines.put(machine.record);
  }
  std::unique_ptr<CEditToolDlgTemplate> open(MachineKind kind, int32_t type) {
    ToolEditStart start;
    start.record.name = u"Резец проходной";
    start.record.type = type;
    start.record.geometry = {12.5, 2.5, 0.4, 0, 0};
    start.record.lifePeriod_ds = 54000;
    start.record.lifeTracking = 1;
    ToolEditorCore::Services s;
    s.machine = &machine;
    s.machines = &machines;
    s.profile = &profile;
    s.messages = &messages;
    s.display = {&state, &offsets};
    std::unique_ptr<CEditToolDlgTemplate> dlg;
    if (kind == MachineKind::Lathe)
      dlg = std::make_unique<CEditToolDlg>(start, s, nullptr);
    else
      dlg = std::make_unique<CEditMillToolDlg>(start, s, nullptr);
    dlg->winId();
    dlg->windowHandle()->setScreen(fullHdScreen());
    dlg->move(fullHdScreen()->availableGeometry().topLeft() + QPoint(40, 40));
    dlg->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    return dlg;
  }

  QString out;
  StandingMachine machine;
  MachineList machines;
  MemoryProfile profile;
  ScriptedOperatorMessage messages;
  int state = 0;
  std::array<double, 8> offsets{};
};

TEST_F(ToolEditorScreenshots, BothEditorsWithCalibrationOnFitTheScreenUncut) {
  for (MachineKind kind : {MachineKind::Lathe, MachineKind::Mill}) {
    const char* shot = kind == MachineKind::Lathe ? "tool_editor_lathe" : "tool_editor_mill";
    auto dlg = open(kind, 1);
    QCheckBox* enable = dlg->enableBox();
    QTest::mouseClick(enable, Qt::LeftButton, {}, QPoint(6, enable->height() / 2));
    ASSERT_TRUE(enable->isChecked()) << shot;
    dlg->tick();
    QApplication::processEvents();
    EXPECT_TRUE(fullHdScreen()->availableGeometry().contains(dlg->frameGeometry())) << shot;
    expectNothingClipped(*dlg, shot);
    const QImage img = dlg->grab().toImage();
    EXPECT_GT(coloursIn(img), 8u) << shot;
    ASSERT_TRUE(img.save(out + QStringLiteral("/%1.png").arg(shot))) << shot;
  }
}

// One sheet per kind: the drawing of every type with its boxes filled.
TEST_F(ToolEditorScreenshots, ContactSheetsOfEveryTypeDrawing) {
  for (MachineKind kind : {MachineKind::Lathe, MachineKind::Mill}) {
    const char* shot = kind == MachineKind::Lathe ? "lathe_tool_types" : "mill_tool_types";
    auto dlg = open(kind, 0);
    const int types = int(toolTypes(kind).size());
    const int columns = 4;
    const int rows = (types + columns - 1) / columns;
    QImage sheet(columns * (kTypeDrawingWidth + 10), rows * (kTypeDrawingHeight + 30), QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    for (int t = 0; t < types; ++t) {
      SCOPED_TRACE(t);
      dlg->typeList()->setCurrentIndex(t);
      emit dlg->typeList()->activated(t);
      QApplication::processEvents();
      expectNothingClipped(*dlg, shot);
      const QImage drawing = dlg->picture()->grab().toImage();
      ASSERT_EQ(drawing.size(), QSize(kTypeDrawingWidth, kTypeDrawingHeight));
      // A line drawing: the face colour, black and the shades between.
      EXPECT_GT(coloursIn(drawing), 3u);
      const int x = (t % columns) * (kTypeDrawingWidth + 10), y = (t / columns) * (kTypeDrawingHeight + 30);
      p.drawText(x + 4, y + 16, QStringLiteral("%1: %2").arg(t).arg(qs(toolTypes(kind)[size_t(t)].name)));
      p.drawImage(x, y + 24, drawing);
    }
    p.end();
    ASSERT_TRUE(sheet.save(out + QStringLiteral("/%1.png").arg(shot))) << shot;
  }
}

}  // namespace
}  // namespace kadex
