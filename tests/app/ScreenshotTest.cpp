// Pictures of the main window for review: a demo program open, in editor
// mode and in machine mode, at the minimum size and maximised on the test
// platform's 1920 x 1080 screen. The PNG files go to the build folder's
// "screenshots" folder; the test checks that each shows the whole window
// with the program in it.
#include <gtest/gtest.h>

#include <QDir>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWindow>
#include <set>

#include "MainWindowFixture.h"
#include "ScreenshotChecks.h"
#include "link/IncomingMessages.h"
#include "machine/StatusDisplay.h"
#include "ui/CCustomEdit.h"
#include "ui/JogPad.h"
#include "ui/MachinePanel.h"
#include "ui/QtText.h"

using namespace kadex;
using namespace kadex::apptest;

namespace {

class Screenshots : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    const fs::path demo = KADEX_DEMO_DIR;
    ASSERT_TRUE(fs::exists(demo / "KadEX.cfg"));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& e : fs::directory_iterator(demo))
      if (e.path().filename() != "Kadex.log") fs::copy(e.path(), dir / e.path().filename());
  }
};

// The test platform's full-HD screen.
QScreen* fullHdScreen() {
  for (QScreen* s : QGuiApplication::screens())
    if (s->geometry().size() == QSize(1920, 1080)) return s;
  return nullptr;
}

QScreen* screenOfSize(QSize size) {
  for (QScreen* s : QGuiApplication::screens())
    if (s->geometry().size() == size) return s;
  return nullptr;
}

// Maximised on the full-HD screen, or at the minimum size.
void place(QWidget& w, bool maximise) {
  if (maximise) {
    w.windowHandle()->setScreen(fullHdScreen());
    w.showMaximized();
  } else {
    w.showNormal();
    w.resize(w.minimumSize());
  }
  QApplication::processEvents();
}

// Maximised on `screen`, or at the minimum size on it.
void placeOn(QWidget& w, QScreen* screen, bool maximise) {
  w.showNormal();
  QApplication::processEvents();
  w.windowHandle()->setScreen(screen);
  w.move(screen->availableGeometry().topLeft() + QPoint(20, 20));
  if (maximise) {
    w.showMaximized();
  } else {
    w.resize(w.minimumSize());
  }
  QApplication::processEvents();
}

using test::textRoom;

// Distinct colours in a sample every 3 pixels each way.
size_t coloursIn(const QImage& img) { return test::coloursIn(img, 3); }

// Every visible control of the machine panel lies inside the window and
// gets at least the height it asks for.
void expectNothingClipped(const CDozED2Dlg& w, const char* shot) {
  const QRect inside = w.rect();
  for (QWidget* c : w.machinePanel()->findChildren<QWidget*>()) {
    if (!c->isVisibleTo(&w) || !(qobject_cast<QPushButton*>(c) || qobject_cast<QLineEdit*>(c))) continue;
    const QRect r(c->mapTo(&w, QPoint(0, 0)), c->size());
    EXPECT_TRUE(inside.contains(r)) << shot << " " << c->metaObject()->className() << " " << c->objectName().toStdString();
    EXPECT_GE(c->height(), c->minimumSizeHint().height()) << shot << " " << c->metaObject()->className();
  }
}

TEST_F(Screenshots, MinimumAndMaximisedInBothModes) {
  const QString out = QStringLiteral(KADEX_SCREENSHOT_DIR);
  ASSERT_TRUE(QDir().mkpath(out));
  start();
  ASSERT_TRUE(window->openProgram(path("turning_thread.lth")));
  ASSERT_NE(fullHdScreen(), nullptr);
  const QSize maximised = fullHdScreen()->availableGeometry().size();
  ASSERT_EQ(maximised, QSize(1920, 1080));
  struct Shot {
    const char* file;
    WindowMode mode;
    bool maximise;
  } shots[] = {
      {"kadex_editor_minimum.png", WindowMode::Editor, false},
      {"kadex_editor_maximised.png", WindowMode::Editor, true},
      {"kadex_machine_minimum.png", WindowMode::Machine, false},
      {"kadex_machine_maximised.png", WindowMode::Machine, true},
  };
  for (const Shot& s : shots) {
    if (window->mode() != s.mode) {
      ASSERT_TRUE(window->switchMode()) << s.file;
    }
    place(*window, s.maximise);
    // Maximised, the frame fills the screen's free area.
    if (s.maximise) {
      ASSERT_EQ(window->screen(), fullHdScreen()) << s.file;
      ASSERT_EQ(window->frameGeometry().size(), maximised) << s.file;
    } else {
      ASSERT_EQ(window->size(), QSize(1011, 596)) << s.file;
    }
    expectNothingClipped(*window, s.file);
    const QSize expected = window->size();
    const QString file = out + QLatin1Char('/') + QLatin1String(s.file);
    QFile::remove(file);
    ASSERT_TRUE(window->grab().save(file)) << file.toStdString();

    QImage img(file);
    ASSERT_FALSE(img.isNull()) << s.file;
    EXPECT_EQ(img.size(), expected) << s.file;
    EXPECT_GT(coloursIn(img), 40u) << s.file;
    // The editor holds the program's lines and fills its part of the picture.
    const QRect editor(window->editor()->mapTo(window.get(), QPoint(0, 0)), window->editor()->size());
    EXPECT_GT(editor.width(), expected.width() / 2 - 100) << s.file;
    EXPECT_GT(coloursIn(img.copy(editor)), 8u) << s.file;
  }
  EXPECT_TRUE(messages.asked.empty()) << toUtf8(messages.asked.front());
}

// A port that shows a machine standing at fixed positions, ready or with a
// program running (the panel's icons follow the flags).
struct ShownPort final : ManualPort {
  uint32_t flags = StatusFlag::Ready;
  uint32_t statusFlags() const override { return flags; }
  uint32_t axisSteps(int axis) const override { return axis == 0 ? 52000 : 61230; }
  int magazinePosition() const override { return 1; }
  bool programRunning() const override { return flags & StatusFlag::ProgramExecuting; }
  bool sendLine(const std::u16string&) override { return true; }
  void stopMotion() override {}
  bool sendLowLevel(std::span<const uint8_t>) override { return true; }
  bool zeroRotaryAxis(int) override { return true; }
};

TEST_F(Screenshots, MachineModeIdleAndRunningWithLivePositions) {
  const QString out = QStringLiteral(KADEX_SCREENSHOT_DIR);
  ASSERT_TRUE(QDir().mkpath(out));
  start();
  ASSERT_TRUE(window->openProgram(path("turning_thread.lth")));
  ASSERT_TRUE(window->switchMode());
  // The shots show the states below, not the connected model's.
  ShownPort port;
  window->setManualPort(&port);
  struct Shot {
    const char* file;
    uint32_t flags;
    bool maximise;
  } shots[] = {
      {"kadex_machine_idle_minimum.png", StatusFlag::Ready, false},
      {"kadex_machine_idle_maximised.png", StatusFlag::Ready, true},
      {"kadex_machine_running_minimum.png", StatusFlag::ProgramExecuting | StatusFlag::BufferUnderrun, false},
      {"kadex_machine_running_maximised.png", StatusFlag::ProgramExecuting | StatusFlag::ManualOrPause, true},
  };
  for (const Shot& s : shots) {
    port.flags = s.flags;
    place(*window, s.maximise);
    if (s.maximise) {
      ASSERT_EQ(window->frameGeometry().size(), QSize(1920, 1080)) << s.file;
    }
    window->onTimer();
    QApplication::processEvents();
    expectNothingClipped(*window, s.file);
    // The live position in large figures.
    EXPECT_EQ(window->axisField(0)->text(), qs(positionText(window->manualOperations()->workpiecePosition(0))))
        << s.file;
    EXPECT_FALSE(window->axisField(0)->text().isEmpty()) << s.file;
    EXPECT_GE(window->axisField(0)->font().pointSize(), 14) << s.file;
    const QString file = out + QLatin1Char('/') + QLatin1String(s.file);
    QFile::remove(file);
    ASSERT_TRUE(window->grab().save(file)) << file.toStdString();
    EXPECT_GT(coloursIn(QImage(file)), 40u) << s.file;
  }
}

}  // namespace

namespace {

// The position fields hold every value of their axis's travel with its sign,
// whichever jog pad has the focus, on the full-HD and the 1366 x 768 screen,
// at the minimum size and maximised; the focused pad's title keeps its width.
TEST_F(Screenshots, PositionFieldsHoldTheWholeTravelWithItsSign) {
  const QString out = QStringLiteral(KADEX_SCREENSHOT_DIR);
  ASSERT_TRUE(QDir().mkpath(out));
  start();
  ASSERT_TRUE(window->openProgram(path("turning_thread.lth")));
  ASSERT_TRUE(window->switchMode());
  ShownPort port;
  window->setManualPort(&port);
  const MachineRecord& m = *window->currentMachine();
  ASSERT_EQ(m.axisCount(), 2);
  struct Shot {
    const char* file;
    QSize screen;
    bool maximise;
  } shots[] = {
      {"kadex_jog_focus_1920_minimum.png", QSize(1920, 1080), false},
      {"kadex_jog_focus_1920_maximised.png", QSize(1920, 1080), true},
      {"kadex_jog_focus_1366_minimum.png", QSize(1366, 768), false},
      {"kadex_jog_focus_1366_maximised.png", QSize(1366, 768), true},
  };
  JogPad* pad = window->machinePanel()->jogPad(0);
  for (const Shot& s : shots) {
    QScreen* screen = screenOfSize(s.screen);
    ASSERT_NE(screen, nullptr) << s.file;
    placeOn(*window, screen, s.maximise);
    ASSERT_EQ(window->screen(), screen) << s.file;
    if (s.maximise) {
      ASSERT_EQ(window->frameGeometry().size(), screen->availableGeometry().size()) << s.file;
    }
    const int padWidth = pad->width();
    window->activateWindow();
    QTest::keyClick(window.get(), Qt::Key_F12);
    window->onTimer();
    QApplication::processEvents();
    ASSERT_TRUE(pad->hasFocus()) << s.file;
    EXPECT_FALSE(pad->hintLabel()->text().isEmpty()) << s.file;
    EXPECT_EQ(pad->width(), padWidth) << s.file;  // the focus widens nothing
    expectNothingClipped(*window, s.file);
    for (int i = 0; i < m.axisCount(); ++i) {
      QLineEdit* f = window->axisField(i);
      const double travel = double(m.params.stepSize(i)) * double(m.params.travelSteps(i));
      const auto [lower, upper] = window->manualOperations()->axisRange(i);
      for (double v : {-travel, lower, upper}) {
        const QString text = qs(positionText(v));
        EXPECT_GE(textRoom(*f), f->fontMetrics().horizontalAdvance(text))
            << s.file << " axis " << i << " cannot show " << text.toStdString() << " in " << f->width() << " px";
      }
    }
    const QString file = out + QLatin1Char('/') + QLatin1String(s.file);
    QFile::remove(file);
    ASSERT_TRUE(window->grab().save(file)) << file.toStdString();
    window->machineBox()->setFocus();
    QApplication::processEvents();
  }
}

}  // namespace

namespace {

// The machine editor of a demo lathe and of a demo 3-axis mill on the
// full-HD screen: every visible control lies inside the dialog, gets the
// size it asks for, and each field's text fits its box.
class MachineEditorScreenshots : public Screenshots {};

TEST_F(MachineEditorScreenshots, LatheAndMillEditorsAtFullHd) {
  const QString out = QStringLiteral(KADEX_SCREENSHOT_DIR);
  ASSERT_TRUE(QDir().mkpath(out));
  start();
  ASSERT_NE(fullHdScreen(), nullptr);
  struct Shot {
    const char* file;
    MachineKind kind;
    int axes;
  } shots[] = {
      {"kadex_machine_editor_lathe.png", MachineKind::Lathe, 2},
      {"kadex_machine_editor_mill.png", MachineKind::Mill, 3},
  };
  for (const Shot& s : shots) {
    std::u16string name;
    for (const auto& [n, m] : window->settings().machines.machines())
      if (m.kind() == s.kind && m.linearAxisCount() == s.axes && name.empty()) name = n;
    ASSERT_FALSE(name.empty()) << s.file;
    const int index = window->machineBox()->findText(qs(name));
    ASSERT_GE(index, 0) << s.file;
    window->machineBox()->setCurrentIndex(index);
    bool shown = false;
    window->runMachineEditor = [&](CEditMachineDlg& dlg) {
      dlg.show();
      dlg.windowHandle()->setScreen(fullHdScreen());
      dlg.move(fullHdScreen()->availableGeometry().topLeft() + QPoint(40, 40));
      QApplication::processEvents();
      ASSERT_TRUE(fullHdScreen()->availableGeometry().contains(dlg.frameGeometry())) << s.file;
      const QRect inside = dlg.rect();
      int checked = 0;
      for (QWidget* c : dlg.findChildren<QWidget*>()) {
        if (!c->isVisibleTo(&dlg)) continue;
        const bool control = qobject_cast<QAbstractButton*>(c) || qobject_cast<QLineEdit*>(c) || qobject_cast<QLabel*>(c);
        if (!control) continue;
        ++checked;
        const QRect r(c->mapTo(&dlg, QPoint(0, 0)), c->size());
        EXPECT_TRUE(inside.contains(r)) << s.file << " " << c->metaObject()->className();
        EXPECT_GE(c->height(), c->minimumSizeHint().height()) << s.file << " " << c->metaObject()->className();
        if (auto* e = qobject_cast<QLineEdit*>(c)) {
          EXPECT_GE(textRoom(*e), e->fontMetrics().horizontalAdvance(e->text())) << s.file << " " << e->text().toStdString();
        } else if (!qobject_cast<QLabel*>(c) || !static_cast<QLabel*>(c)->wordWrap()) {
          EXPECT_GE(c->width(), c->minimumSizeHint().width()) << s.file << " " << c->metaObject()->className();
        }
      }
      EXPECT_GT(checked, 40) << s.file;
      const QString file = out + QLatin1Char('/') + QLatin1String(s.file);
      QFile::remove(file);
      ASSERT_TRUE(dlg.grab().save(file)) << file.toStdString();
      QImage img(file);
      ASSERT_FALSE(img.isNull()) << s.file;
      EXPECT_EQ(img.size(), dlg.size()) << s.file;
      EXPECT_GT(coloursIn(img), 20u) << s.file;
      shown = true;
      dlg.exitButton()->click();  // nothing changed: closes without a question
    };
    EXPECT_FALSE(window->editMachine(CDozED2Dlg::MachineEditMode::Edit)) << s.file;
    EXPECT_TRUE(shown) << s.file;
  }
  EXPECT_TRUE(messages.asked.empty()) << toUtf8(messages.asked.front());
}

}  // namespace
