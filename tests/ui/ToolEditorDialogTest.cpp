// The dialogs' small controls, the text prompt and the tool editor dialogs
// driven with QtTest offscreen on a recording machine: what each control
// reports, that Enter never closes an editor and Escape stops without
// closing, the drawings and boxes of every type, the live twin, "разрешить"
// and closing with its question.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "data/AxisPosition.h"
#include "support/EditorTestMachine.h"
#include "support/QtTestApplication.h"
#include "ui/CEditTextDlg.h"
#include "ui/CEditToolDlg.h"
#include "ui/ExtControls.h"
#include "ui/JogPad.h"
#include "ui/MachinePanel.h"
#include "ui/QtText.h"

namespace kadex {
namespace {

// The edit sits beside a plain QLineEdit, so Tab has another widget to move focus to if the edit
// let it through. Each spy counts one signal per key. enterTyped carries the id 1032 given to the
// constructor as its first argument. The second argument of arrowTyped is true for Up and false
// for Down.
TEST(ExtControls, EditReportsEnterTabArrowsAndRightButton) {
  qttest::app();
  QWidget window;
  auto* edit = new CExtEdit(1032, &window);
  auto* other = new QLineEdit(&window);
  other->move(0, 40);
  window.show();
  window.activateWindow();
  // hasFocus() further down holds only inside an active window, so the test stops here if the
  // window never becomes active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  edit->setFocus();
  QSignalSpy enter(edit, &CExtEdit::enterTyped), next(edit, &CExtEdit::nextTyped), arrow(edit, &CExtEdit::arrowTyped),
      menu(edit, &CExtEdit::contextMenuAsked);
  QTest::keyClicks(edit, QStringLiteral("12"));
  QTest::keyClick(edit, Qt::Key_Return);
  QTest::keyClick(edit, Qt::Key_Tab);
  QTest::keyClick(edit, Qt::Key_Up);
  QTest::keyClick(edit, Qt::Key_Down);
  QTest::mousePress(edit, Qt::RightButton);
  ASSERT_EQ(enter.size(), 1);
  EXPECT_EQ(enter[0][0].toInt(), 1032);
  EXPECT_EQ(next.size(), 1);
  ASSERT_EQ(arrow.size(), 2);
  EXPECT_TRUE(arrow[0][1].toBool());
  EXPECT_FALSE(arrow[1][1].toBool());
  EXPECT_EQ(menu.size(), 1);
  // Enter and Tab are swallowed: the text stays, the focus stays.
  EXPECT_EQ(edit->text(), QStringLiteral("12"));
  EXPECT_TRUE(edit->hasFocus());
  // A left double click must select the whole typed text "12".
  QTest::mouseDClick(edit, Qt::LeftButton);
  EXPECT_EQ(edit->selectedText(), QStringLiteral("12"));
}

// The combo must report Enter, Tab and the right button like the edit does. The button's clock is
// replaced by a lambda that reads the local `now`, so press times are exact numbers rather than
// wall time.
TEST(ExtControls, ComboReportsEnterTabAndRightButtonAndButtonRecordsLongPress) {
  qttest::app();
  QWidget window;
  auto* combo = new CExtComboBox(1040, &window);
  combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
  auto* button = new CExtButton(7, QStringLiteral("X="), &window);
  button->move(0, 40);
  uint64_t now = 1000;
  button->setClock([&] { return now; });
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  combo->setFocus();
  QSignalSpy enter(combo, &CExtComboBox::enterTyped), next(combo, &CExtComboBox::nextTyped),
      menu(combo, &CExtComboBox::contextMenuAsked), buttonMenu(button, &CExtButton::contextMenuAsked);
  QTest::keyClick(combo, Qt::Key_Return);
  QTest::keyClick(combo, Qt::Key_Tab);
  QTest::mousePress(combo, Qt::RightButton);
  EXPECT_EQ(enter.size(), 1);
  EXPECT_EQ(next.size(), 1);
  EXPECT_EQ(menu.size(), 1);

  // A left press at (3, 4) with the clock at 1000 must leave the button held down, with that
  // position and that time recorded.
  QTest::mousePress(button, Qt::LeftButton, {}, QPoint(3, 4));
  EXPECT_TRUE(button->pressedDown());
  EXPECT_EQ(button->lastPosition(), QPoint(3, 4));
  EXPECT_EQ(button->lastPress_ms(), 1000u);
  // The clock moves to 1500 before the drag. A move with the left button held must then refresh
  // both the position, to (5, 6), and the time, so lastPress_ms follows the latest move and not
  // the first press.
  now = 1500;
  // The event's buttons state holds Qt::LeftButton, as during a drag, while the button that
  // changed is Qt::NoButton.
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 6), button->mapToGlobal(QPointF(5, 6)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(button, &move);
  EXPECT_EQ(button->lastPosition(), QPoint(5, 6));
  EXPECT_EQ(button->lastPress_ms(), 1500u);
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 6));
  EXPECT_FALSE(button->pressedDown());
  QTest::mouseClick(button, Qt::RightButton);
  EXPECT_EQ(buttonMenu.size(), 1);
}

// The constructor text becomes the window title. answer() holds the typed text after "Да" and
// stays empty after "Отмена", even when text was typed.
TEST(TextPrompt, YesReturnsTheTextCancelNothing) {
  qttest::app();
  CEditTextDlg dlg(u"Выберите повтор (1 - 3)");
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Выберите повтор (1 - 3)"));
  EXPECT_EQ(dlg.yesButton()->text(), QStringLiteral("Да"));
  EXPECT_EQ(dlg.cancelButton()->text(), QStringLiteral("Отмена"));
  EXPECT_TRUE(dlg.edit()->text().isEmpty());
  dlg.show();
  dlg.edit()->setText(QStringLiteral("2"));
  QTest::mouseClick(dlg.yesButton(), Qt::LeftButton);
  ASSERT_TRUE(dlg.answer().has_value());
  EXPECT_EQ(*dlg.answer(), u"2");

  CEditTextDlg cancelled(u"?");
  cancelled.show();
  cancelled.edit()->setText(QStringLiteral("2"));
  QTest::mouseClick(cancelled.cancelButton(), Qt::LeftButton);
  EXPECT_FALSE(cancelled.answer().has_value());
}

// A check box reacts to a click on its mark or its text, not anywhere in its row.
void clickBox(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); }

using RecordingMachine = test::EditorTestMachine;

// Builds a machine with two axes, letters z and x, each with a step of 0.001, and names it. open()
// hands that machine, the list, the profile, the scripted messages and the display state and
// offsets to the editor as its services.
struct ToolDialog : ::testing::Test {
  RecordingMachine machine;
  MachineList machines;
  MemoryProfile profile;
  ScriptedOperatorMessage messages;
  // Written by the editor through the services' display pointer. The tests expect 1 while an
  // editor is open, 2 once "разрешить" is ticked and 0 after an accepted close.
  int displayState = 0;
  std::array<double, 8> offsets{};

  void SetUp() override {
    qttest::app();
    ControllerParams p;
    // Axis letters are 16-bit values two bytes apart and step sizes are 32-bit floats four bytes
    // apart, so the second axis sits at +2 and +4.
    p.setU32(ControllerParams::kAxisCount, 2);
    p.setU16(ControllerParams::kAxisLetters, u'z');
    p.setU16(ControllerParams::kAxisLetters + 2, u'x');
    p.setF32(ControllerParams::kStepSize, 0.001f);
    p.setF32(ControllerParams::kStepSize + 4, 0.001f);
    machine.record.applyParams(p);
    machine.record.name = u"Токарный";
    machine.record.axisSign.fill(1);
    machines.put(machine.record);
  }
  // `position` is the tool's place passed in ToolEditStart. A lathe gets CEditToolDlg, any other
  // kind CEditMillToolDlg. The dialog is shown and activated before it is returned, so keys reach
  // it.
  std::unique_ptr<CEditToolDlgTemplate> open(MachineKind kind, ToolRecord record, int position = 0) {
    ToolEditStart start;
    start.record = std::move(record);
    start.position = position;
    ToolEditorCore::Services s;
    s.machine = &machine;
    s.machines = &machines;
    s.profile = &profile;
    s.messages = &messages;
    s.display = {&displayState, &offsets};
    std::unique_ptr<CEditToolDlgTemplate> dlg;
    if (kind == MachineKind::Lathe)
      dlg = std::make_unique<CEditToolDlg>(start, s, nullptr);
    else
      dlg = std::make_unique<CEditMillToolDlg>(start, s, nullptr);
    dlg->show();
    dlg->activateWindow();
    // EXPECT rather than ASSERT because gtest's fatal assertions compile only in functions
    // returning void. A failure is recorded and the dialog is still returned.
    EXPECT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    return dlg;
  }
};

// For each machine kind, every entry of the type list is selected in turn. The drawing must be
// 300×225. Of the five parameter boxes, exactly the first toolParamCount must be visible, each
// 36×18 at its layout point. The font family differs by kind.
TEST_F(ToolDialog, EveryTypeShowsItsDrawingAndItsBoxesAtTheirPlaces) {
  for (MachineKind kind : {MachineKind::Lathe, MachineKind::Mill}) {
    auto dlg = open(kind, ToolRecord{});
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Редактирование инструмента"));
    EXPECT_EQ(dlg->typeList()->count(), int(toolTypes(kind).size()));
    EXPECT_EQ(dlg->paramBox(0)->font().family(),
              kind == MachineKind::Lathe ? QStringLiteral("Arial") : QStringLiteral("Times New Roman"));
    for (int t = 0; t < dlg->typeList()->count(); ++t) {
      SCOPED_TRACE(t);
      dlg->typeList()->setCurrentIndex(t);
      // setCurrentIndex does not emit activated, which Qt sends only on a user's choice, so the
      // signal is emitted by hand to run the dialog's handler.
      emit dlg->typeList()->activated(t);
      ASSERT_FALSE(dlg->picture()->pixmap().isNull());
      EXPECT_EQ(dlg->picture()->pixmap().size(), QSize(300, 225));
      const ToolTypeLayout layout = toolTypeLayout(kind, t);
      const int k = toolParamCount(kind, t);
      for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(dlg->paramBox(i)->isVisible(), i < k) << i;
        if (i < k) {
          EXPECT_EQ(dlg->paramBox(i)->pos(), QPoint(layout.boxes[size_t(i)].first, layout.boxes[size_t(i)].second));
          EXPECT_EQ(dlg->paramBox(i)->size(), QSize(36, 18));
        }
      }
    }
    // The drawing is tinted: its lightest colour is the dialog's face colour.
    const QImage img = dlg->picture()->pixmap().toImage();
    // Pixel (1, 1) is compared with the palette's Button colour through rgb(), so alpha is
    // ignored.
    EXPECT_EQ(QColor(img.pixel(1, 1)).rgb(), dlg->palette().color(QPalette::Button).rgb());
  }
}

// Opening sets the display state to 1. Return, in the name field or on the dialog, leaves the
// editor open. Escape also leaves it open but counts exactly one machine stop.
TEST_F(ToolDialog, EnterNeverClosesEscapeStopsAndCloseAsks) {
  ToolRecord t;
  t.name = u"Резец";
  auto dlg = open(MachineKind::Lathe, t);
  EXPECT_EQ(displayState, 1);
  dlg->nameField()->setFocus();
  QTest::keyClick(dlg->nameField(), Qt::Key_Return);
  QTest::keyClick(dlg.get(), Qt::Key_Return);
  // Flushes anything the Return keys queued before visibility is checked.
  QApplication::processEvents();
  EXPECT_TRUE(dlg->isVisible());
  QTest::keyClick(dlg->nameField(), Qt::Key_Escape);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(machine.stops, 1);

  // A changed name asks; Cancel keeps the editor, Yes accepts.
  dlg->nameField()->setText(QStringLiteral("Резец 2"));
  // Answers are scripted before the click, and each question the editor asks is recorded in
  // `asked`.
  messages.answers = {MessageAnswer::Cancel};
  QTest::mouseClick(dlg->exitButton(), Qt::LeftButton);
  EXPECT_TRUE(dlg->isVisible());
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0], u"Иструмент был изменен. Сохранить изменения?");
  messages.answers = {MessageAnswer::Yes};
  dlg->close();  // the close box runs the same rules
  EXPECT_FALSE(dlg->isVisible());
  // With Yes, the result is Accepted, the accepted record carries the edited name and the display
  // state drops back to 0.
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
  EXPECT_EQ(dlg->acceptedRecord().name, u"Резец 2");
  EXPECT_EQ(displayState, 0);
}

// At position 3 the live field and calibrate button are disabled, and ticking the box is refused
// with a message. At position 0 the gauge field shows the profile's Init/CalibrL value, and
// ticking sets the display state to 2 and enables the live field.
TEST_F(ToolDialog, EnableNeedsWorkingPositionAndTheTwinShowsTheLiveValueWhileTyping) {
  profile.setString("Init", "CalibrL", u"10");
  auto dlg = open(MachineKind::Lathe, ToolRecord{}, 3);
  EXPECT_FALSE(dlg->liveField(0)->isEnabled());
  EXPECT_FALSE(dlg->calibrateButton(1)->isEnabled());
  clickBox(dlg->enableBox());
  EXPECT_FALSE(dlg->enableBox()->isChecked());
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0], u"Калибровка возможна только для инструмента в рабочем положении");
  EXPECT_EQ(displayState, 1);
  dlg.reset();

  dlg = open(MachineKind::Lathe, ToolRecord{}, 0);
  EXPECT_EQ(dlg->gaugeField(0)->text(), QStringLiteral("10"));
  clickBox(dlg->enableBox());
  ASSERT_TRUE(dlg->enableBox()->isChecked());
  EXPECT_EQ(displayState, 2);
  EXPECT_TRUE(dlg->liveField(0)->isEnabled());
  // 12000 steps at 0.001 per step gives 12.000, shown with three decimals after tick().
  machine.steps[0] = 12000;
  dlg->tick();
  EXPECT_EQ(dlg->liveField(0)->text(), QStringLiteral("12.000"));
  EXPECT_FALSE(dlg->liveTwin(0)->isVisible());
  // The twin appears only while its live field has the focus.
  dlg->liveField(0)->setFocus();
  QApplication::processEvents();
  EXPECT_TRUE(dlg->liveTwin(0)->isVisible());
  dlg->liveField(0)->clear();
  // After "4" is typed, a tick with 12500 steps leaves the typed text alone and writes 12.500 into
  // the twin.
  QTest::keyClicks(dlg->liveField(0), QStringLiteral("4"));
  machine.steps[0] = 12500;
  dlg->tick();
  EXPECT_EQ(dlg->liveField(0)->text(), QStringLiteral("4"));  // what is typed stays
  EXPECT_EQ(dlg->liveTwin(0)->text(), QStringLiteral("12.500"));
  // Return sends exactly one line: a rapid move of the first axis to the typed value, "G0 Z4.000".
  // The editor stays open.
  QTest::keyClick(dlg->liveField(0), Qt::Key_Return);
  QApplication::processEvents();
  ASSERT_EQ(machine.lines.size(), 1u);
  EXPECT_EQ(machine.lines[0], u"G0 Z4.000");
  EXPECT_TRUE(dlg->isVisible());
  // F12 gives the pad the focus while "разрешить" is ticked.
  QTest::keyClick(dlg.get(), Qt::Key_F12);
  EXPECT_TRUE(dlg->jogPad()->hasFocus());
  EXPECT_FALSE(dlg->liveTwin(0)->isVisible());
  EXPECT_FALSE(dlg->jogPad()->hintLabel()->text().isEmpty());
}

// Each control is found by its numeric id and carries a help topic property. A null mill topic
// means the mill editor has no such control.
TEST_F(ToolDialog, ControlsCarryTheirIdsAndHelpTopics) {
  auto lathe = open(MachineKind::Lathe, ToolRecord{});
  struct Case {
    int id;
    const char* lathe;
    const char* mill;
  };
  const Case cases[] = {
      {1011, "tool_name", "tool_name"},
      {1021, "lathe_tool_type", "mill_tool_type"},
      {1076, "lathe_tool_crib_position", nullptr},
      {1014, "tool_hand_correction", "tool_hand_correction"},
      {1018, "tool_hand_correction", nullptr},
      {1015, "lathe_tool_calibration", "mill_tool_calibration"},
      {1040, "lathe_tool_calibration", "mill_tool_calibration"},
      {1038, "lathe_tool_calibration", "mill_tool_calibration"},
      {1022, "tool_lifetime", "tool_lifetime"},
      {1010, "tool_lifetime", "tool_lifetime"},
  };
  auto mill = open(MachineKind::Mill, ToolRecord{});
  for (const Case& c : cases) {
    QWidget* l = lathe->control(c.id);
    ASSERT_NE(l, nullptr) << c.id;
    EXPECT_EQ(l->property(kHelpTopicProperty).toString(), QString::fromLatin1(c.lathe)) << c.id;
    QWidget* m = mill->control(c.id);
    if (!c.mill) {
      EXPECT_EQ(m, nullptr) << c.id;
      continue;
    }
    ASSERT_NE(m, nullptr) << c.id;
    EXPECT_EQ(m->property(kHelpTopicProperty).toString(), QString::fromLatin1(c.mill)) << c.id;
  }
  EXPECT_EQ(mill->control(1039), nullptr);  // no X column on a mill
}

}  // namespace
}  // namespace kadex
