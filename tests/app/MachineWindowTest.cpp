// The main window on the demo data with its simulated machines connected:
// the link's status reaches the position fields through the connection's
// queued signals, and F9, Space, Esc and the controller's push-button drive
// the run control that kadex-cli run uses. The model runs on simulated time
// in lock step with the link; each test moves that time on itself, so a run
// of half a minute of machine time takes seconds and never depends on timing.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <unistd.h>

#include "app/CDozED2Dlg.h"
#include "data/SettingsFile.h"
#include "LockstepWindowFixture.h"
#include "machine/LockstepModel.h"
#include "platform/Format.h"
#include "platform/OperatorMessage.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "machine/StatusDisplay.h"
#include "ui/CFindWPDlg.h"
#include "ui/JogPad.h"
#include "ui/PanelIcons.h"
#include "ui/QtText.h"
#include "support/HidDescriptors.h"
#include "support/QtTestApplication.h"

namespace kadex::apptest {
namespace {

namespace fs = std::filesystem;
using qttest::app;

constexpr char16_t kLathe[] = u"Токарный ТК-200";
constexpr char16_t kMill[] = u"Фрезерный ФС-300";

std::string readAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::u16string shown(double v) {
  std::u16string t = formatText(u"%.3lf", {v});
  return t == u"-0.000" ? u"0.000" : t;
}

class MachineWindow : public LockstepWindow {
 protected:
  // Connected, the parameter block taken over, and in machine mode.
  void enterMachineMode() {
    ASSERT_NE(window->connection(), nullptr);
    ASSERT_TRUE(runUntil([&] { return ready() && window->connection()->link().statusCounter() > 2; }, 5000));
    QTest::keyClick(window.get(), Qt::Key_F5);
    ASSERT_EQ(window->mode(), WindowMode::Machine);
    // A focused position field keeps what the operator types; look at them all.
    window->machineBox()->setFocus();
  }
  std::string log() { return toUtf8(fromCp1251(readAll(dir / "Kadex.log"))); }
  bool logHas(const std::string& text) { return log().find(text) != std::string::npos; }
  // A rapid move of axis 0 to the end of its range farther away: long
  // enough to watch the machine busy with it.
  std::u16string longMove() {
    const auto [lower, upper] = window->manualOperations()->axisRange(0);
    const double now = window->manualOperations()->workpiecePosition(0);
    const double target = now - lower > upper - now ? lower + 1 : upper - 1;
    return formatText(u"G0 %c%.3lf", {int64_t(window->currentMachine()->params.axisLetter(0)), target});
  }
  // The position fields against the link's program coordinates.
  void expectFieldsShowTheLink() {
    const MachineRecord& m = *window->currentMachine();
    for (int i = 0; i < m.axisCount() && i < MachinePanel::kAxes; ++i)
      EXPECT_EQ(window->axisField(i)->text(), qs(shown(window->connection()->link().axisPosition(m, i)))) << i;
  }

};

TEST_F(MachineWindow, DemoLatheInMachineModeShowsTheSimulatedPositionsFromItsStatus) {
  start("turning_thread.lth");
  ASSERT_EQ(window->currentMachine()->name, kLathe);
  enterMachineMode();
  ASSERT_TRUE(runUntil([&] { return !window->axisField(0)->text().isEmpty(); }, 1000));
  expectFieldsShowTheLink();
  const QString z0 = window->axisField(0)->text(), x0 = window->axisField(1)->text();

  // A single command moves the model; the fields follow its status messages.
  std::u16string error;
  ASSERT_TRUE(window->connection()->run().sendSingleCommand(u"G0 Z3 X7", &error)) << toUtf8(error);
  const uint16_t counter = window->connection()->link().statusCounter();
  ASSERT_TRUE(runUntil([&] { return window->axisField(0)->text() == QStringLiteral("3.000"); }, 20000));
  EXPECT_NE(window->axisField(0)->text(), z0);
  EXPECT_NE(window->axisField(1)->text(), x0);
  EXPECT_NE(window->connection()->link().statusCounter(), counter);
  ASSERT_TRUE(runUntil([&] { return !(flags() & StatusFlag::ProgramExecuting) && (flags() & StatusFlag::Ready); }, 5000));
  QApplication::processEvents();
  expectFieldsShowTheLink();
  EXPECT_TRUE(messages.asked.empty()) << toUtf8(messages.asked.front());
}

TEST_F(MachineWindow, SwitchingMachinesReconnectsAndShutdownEndsTheLink) {
  start("");  // no program: both demo machines are listed
  ASSERT_EQ(window->currentMachine()->name, kLathe);
  ASSERT_NE(window->connection(), nullptr);
  ASSERT_TRUE(runUntil([&] { return ready(); }, 5000));
  window->machineBox()->setCurrentIndex(window->machineBox()->findText(qs(kMill)));
  window->applySelectedMachine(true);
  ASSERT_EQ(window->currentMachine()->name, kMill);
  ASSERT_NE(window->connection(), nullptr);
  EXPECT_TRUE(window->connection()->isOpen());
  ASSERT_TRUE(runUntil([&] { return ready(); }, 5000));
  window->close();
  EXPECT_EQ(window->connection(), nullptr);
  EXPECT_TRUE(logHas("quit from user interface"));
}

TEST_F(MachineWindow, F9RunsTheDemoProgramToCompletionWithUploadProgressAndExecutingLine) {
  start("turning_thread.lth");
  enterMachineMode();
  QTest::keyClick(window.get(), Qt::Key_F9);
  std::set<int> lines;
  ASSERT_TRUE(runUntil(
      [&] {
        if (window->executingLine() > 0) lines.insert(window->executingLine());
        return logHas("program complete") && !window->running();
      },
      90000, 50))
      << log();
  // The upload went through the progress dialog, and the editor followed
  // the machine through the program.
  ASSERT_FALSE(window->uploadPercents().empty());
  EXPECT_EQ(window->uploadPercents().back(), 100);
  EXPECT_FALSE(window->progressDialog()->isVisible());
  EXPECT_GE(lines.size(), 3u);
  EXPECT_GT(*lines.rbegin(), 15);
  EXPECT_TRUE(logHas("start program [turning_thread.lth]"));
  expectFieldsShowTheLink();
  // Where the program leaves the lathe: its tool change point (#WCP Z80 X35).
  EXPECT_EQ(window->axisField(0)->text(), QStringLiteral("80.000"));
  EXPECT_EQ(window->axisField(1)->text(), QStringLiteral("35.000"));
  for (const auto& text : messages.asked) EXPECT_FALSE(text.starts_with(u"Ошибка")) << toUtf8(text);

}

TEST_F(MachineWindow, CheckErrorMovesTheEditorToItsLine) {
  start("travel_error.mll");
  ASSERT_EQ(window->currentMachine()->name, kMill);
  enterMachineMode();
  QTest::keyClick(window.get(), Qt::Key_F9);
  QApplication::processEvents();
  ASSERT_FALSE(messages.asked.empty());
  EXPECT_TRUE(messages.asked.back().starts_with(u"Ошибка")) << toUtf8(messages.asked.back());
  EXPECT_EQ(window->editor()->currentLine(), 6);  // "G0 X350 Y20"
  EXPECT_FALSE(window->running());
  EXPECT_TRUE(logHas("message: Ошибка"));  // the message and its answer are logged
}

TEST_F(MachineWindow, PushButtonStartsSpaceSuspendsAndResumesEscBreaks) {
  start("turning_thread.lth");
  enterMachineMode();
  // The controller's Start button starts the program as F9 does.
  window->connection()->run().pushButton(1);
  ASSERT_TRUE(runUntil([&] { return bool(flags() & StatusFlag::ProgramExecuting); }, 10000)) << log();
  lockstep->step(2000);
  QTest::keyClick(window.get(), Qt::Key_Space);
  // The program stops at its pause point; the machine stands ready.
  ASSERT_TRUE(runUntil(
      [&] { return logHas("suspend program") && !(flags() & StatusFlag::ProgramExecuting) && (flags() & StatusFlag::Ready); },
      10000))
      << log();
  lockstep->step(500);
  QTest::keyClick(window.get(), Qt::Key_Space);
  ASSERT_TRUE(runUntil([&] { return logHas("resume program") && (flags() & StatusFlag::ProgramExecuting); }, 10000))
      << log();
  QTest::keyClick(window.get(), Qt::Key_Escape);
  ASSERT_TRUE(runUntil([&] { return logHas("user break's program") && !window->running(); }, 10000)) << log();
  const std::string text = log();
  EXPECT_LT(text.find("suspend program"), text.find("resume program"));
  EXPECT_LT(text.find("resume program"), text.find("user break's program"));
  EXPECT_FALSE(flags() & StatusFlag::ProgramExecuting);
}

// A shift at the demo lathe from the window alone: the machine chosen in the
// list, the axes brought to the program's zero by typed positions, jogged on
// the first pad, the workpiece zero taken into the program, tool 2 changed,
// the program started with F9, suspended with Space, jogged while it stands,
// resumed with F9 and run to its end. The event log tells the whole story.
TEST_F(MachineWindow, WholeShiftOnTheDemoLatheThroughTheWindow) {
  start("");
  // The machine list: the mill first, then back to the demo lathe.
  QComboBox* box = window->machineBox();
  for (const char16_t* name : {kMill, kLathe}) {
    const int i = box->findText(qs(name));
    ASSERT_GE(i, 0);
    box->setCurrentIndex(i);
    emit box->activated(i);
    ASSERT_EQ(window->currentMachine()->name, name);
    ASSERT_NE(window->connection(), nullptr);
  }
  ASSERT_TRUE(window->openProgram((dir / "turning_thread.lth").u16string()));
  enterMachineMode();
  auto idle = [&] { return ready() && !(flags() & StatusFlag::ProgramExecuting) && !(flags() & StatusFlag::ManualOrPause); };
  auto fieldIs = [&](int axis, const char* text) { return window->axisField(axis)->text() == QString::fromUtf8(text); };

  // Enter in the position fields: z and x to the program's zero.
  for (int axis : {0, 1}) {
    QLineEdit* field = window->axisField(axis);
    field->setFocus();
    field->setText(QStringLiteral("0"));
    QTest::keyClick(field, Qt::Key_Return);
    window->machineBox()->setFocus();
    ASSERT_TRUE(runUntil([&] { return idle() && fieldIs(axis, "0.000"); }, 30000)) << axis << " " << log();
  }

  // F12 gives the first pad the focus: Right one step along z, Up one along x
  // (the lathe's x runs the other way).
  QTest::keyClick(window.get(), Qt::Key_F12);
  JogPad* pad = window->machinePanel()->jogPad(0);
  ASSERT_TRUE(pad->hasFocus());
  QTest::keyClick(pad, Qt::Key_Right);
  ASSERT_TRUE(runUntil([&] { return idle() && fieldIs(0, "0.010"); }, 5000)) << log();
  QTest::keyClick(pad, Qt::Key_Up);
  ASSERT_TRUE(runUntil([&] { return idle() && fieldIs(1, "-0.010"); }, 5000)) << log();

  // Alt+Z takes the workpiece zero here; the program carries it.
  messages.answers = {MessageAnswer::Yes};
  QTest::keyClick(pad, Qt::Key_Z, Qt::AltModifier);
  const auto& lines = window->editor()->model().lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), u"#WZP z-199.990 x-100.010"), lines.end());
  ASSERT_TRUE(runUntil([&] { return fieldIs(0, "0.000") && fieldIs(1, "0.000"); }, 1000));

  // Ctrl+2: tool 2 goes into the working position.
  QTest::keyClick(pad, Qt::Key_2, Qt::ControlModifier);
  ASSERT_TRUE(runUntil([&] { return idle() && window->connection()->link().toolPosition() == 1; }, 60000)) << log();

  // F9 starts the demo program; Space suspends it once it runs.
  QTest::keyClick(pad, Qt::Key_F9);
  ASSERT_TRUE(runUntil([&] { return bool(flags() & StatusFlag::ProgramExecuting); }, 30000)) << log();
  lockstep->step(3000);
  QTest::keyClick(pad, Qt::Key_Space);
  ASSERT_TRUE(runUntil([&] { return logHas("suspend program") && !(flags() & StatusFlag::ProgramExecuting) && ready(); },
                       10000))
      << log();
  // A jog while the program stands; then F9 takes the machine back and on.
  const QString zHeld = window->axisField(0)->text();
  ASSERT_TRUE(pad->hasFocus());
  QTest::keyClick(pad, Qt::Key_Right);
  ASSERT_TRUE(runUntil([&] { return window->axisField(0)->text() != zHeld && !(flags() & StatusFlag::ProgramExecuting); },
                       5000))
      << log();
  QTest::keyClick(pad, Qt::Key_F9);
  ASSERT_TRUE(runUntil([&] { return logHas("program complete") && !window->running(); }, 120000, 50)) << log();

  // Every step in the log, in order.
  const std::string text = log();
  size_t at = 0;
  for (const char* step : {"link: connection opened", "single command: G0 z0.00000", "single command: G0 x0.00000",
                           "single command: G0 z0.01000", "single command: G0 x-0.01000",
                           "message: Принять текущее положение как нуль системы координат детали?, answer: Yes",
                           "single command: M06 T2", "start program [turning_thread.lth]", "suspend program",
                           "single command: G0 z", "resume program", "program complete"}) {
    const size_t found = text.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << step << "\n" << text;
    at = found + 1;
  }
  for (const auto& asked : messages.asked) EXPECT_FALSE(asked.starts_with(u"Ошибка")) << toUtf8(asked);
}

// Escape and Space are the machine's wherever the focus is: on a jog pad
// Space suspends (once, however long it is held) and in a position field it
// resumes without being typed; Escape breaks the program from the pad and a
// manual motion from a field.
TEST_F(MachineWindow, EscapeAndSpaceReachRunControlFromPadsAndFields) {
  start("turning_thread.lth");
  enterMachineMode();
  QTest::keyClick(window.get(), Qt::Key_F9);
  ASSERT_TRUE(runUntil([&] { return bool(flags() & StatusFlag::ProgramExecuting); }, 30000)) << log();
  lockstep->step(2000);
  JogPad* pad = window->machinePanel()->jogPad(0);
  pad->setFocus();
  ASSERT_TRUE(pad->hasFocus());
  QTest::keyPress(pad, Qt::Key_Space);
  for (int i = 0; i < 3; ++i) {
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(pad, &repeat);
  }
  QTest::keyRelease(pad, Qt::Key_Space);
  ASSERT_TRUE(runUntil([&] { return !(flags() & StatusFlag::ProgramExecuting) && ready(); }, 10000)) << log();
  std::string text = log();
  EXPECT_NE(text.find("suspend program"), std::string::npos);
  EXPECT_EQ(text.find("suspend program"), text.rfind("suspend program"));
  EXPECT_EQ(text.find("resume program"), std::string::npos);

  QLineEdit* field = window->axisField(1);
  ASSERT_TRUE(field->isEnabled());
  field->setFocus();
  const QString typed = field->text();
  QTest::keyClick(field, Qt::Key_Space);
  EXPECT_EQ(field->text(), typed);
  ASSERT_TRUE(runUntil([&] { return logHas("resume program") && (flags() & StatusFlag::ProgramExecuting); }, 10000))
      << log();

  pad->setFocus();
  QTest::keyClick(pad, Qt::Key_Escape);
  ASSERT_TRUE(runUntil([&] { return logHas("user break's program") && !window->running() && ready(); }, 10000)) << log();

  // A long manual motion, stopped by Escape from the field it was typed in.
  ASSERT_TRUE(runUntil([&] { return field->isEnabled(); }, 5000));
  field->setFocus();
  field->setText(QStringLiteral("-55"));
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(runUntil([&] { return !ready(); }, 2000)) << log();
  QTest::keyClick(field, Qt::Key_Escape);
  ASSERT_TRUE(runUntil([&] { return logHas("user break's command") && ready(); }, 10000)) << log();
  EXPECT_NE(window->connection()->link().axisPosition(*window->currentMachine(), 1), -55.0);
}

// The cutting values and the state icons show the link's live status: the
// spindle speed, its direction and the surface speed at the x radius.
TEST_F(MachineWindow, CuttingValuesAndSpindleIconFollowTheLinkStatus) {
  start("turning_thread.lth");
  enterMachineMode();
  RunControl& run = window->connection()->run();
  MachineLink& link = window->connection()->link();
  auto idle = [&] { return ready() && !(flags() & StatusFlag::ProgramExecuting); };
  ASSERT_TRUE(run.sendSingleCommand(u"G0 X25"));
  ASSERT_TRUE(runUntil([&] { return idle() && window->axisField(1)->text() == QStringLiteral("25.000"); }, 20000));
  QLineEdit* n = window->machinePanel()->cuttingField(0);
  QLineEdit* vc = window->machinePanel()->cuttingField(1);
  StateIconStrip* icons = window->machinePanel()->stateIcons();
  EXPECT_FALSE(icons->icons() & kIconSpindleForward);
  EXPECT_EQ(n->text(), QStringLiteral("0"));

  ASSERT_TRUE(run.sendSingleCommand(u"M03 S1000"));
  ASSERT_TRUE(runUntil([&] { return link.spindleSpeed_rpm() > 900 && idle(); }, 20000)) << log();
  lockstep->step(500);
  QApplication::processEvents();
  window->onTimer();
  const double rpm = link.spindleSpeed_rpm();
  EXPECT_EQ(window->machinePanel()->cuttingLabel(0)->text(), qs(status_text::kSpeedLabel));
  EXPECT_EQ(n->text(), qs(formatText(u"%.0lf", {rpm})));
  EXPECT_EQ(vc->text(), qs(formatText(u"%.1lf", {2 * 3.14159265358979 * 25 * rpm / 1000})));
  EXPECT_TRUE(icons->icons() & kIconSpindleForward);

  ASSERT_TRUE(run.sendSingleCommand(u"M03 S0"));
  ASSERT_TRUE(runUntil([&] { return link.spindleSpeed_rpm() == 0 && idle(); }, 20000)) << log();
  QApplication::processEvents();
  window->onTimer();
  EXPECT_EQ(n->text(), QStringLiteral("0"));
  EXPECT_FALSE(icons->icons() & kIconSpindleForward);
}

// The workpiece search dialog gets the sensor through run control: its test
// sees the sensor switched on at the standing machine, and the probe's touch
// sets the z zero, writes "#WZP" into the program and closes the dialog.
TEST_F(MachineWindow, GaugeDialogTakesTheSensorEventsOfTheSimulatedLathe) {
  start("turning_thread.lth");
  enterMachineMode();
  QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier);
  QPointer<CFindWPDlg> dlg = window->gaugeDialog();
  ASSERT_FALSE(dlg.isNull());
  ASSERT_TRUE(dlg->isVisible());

  QTest::mouseClick(dlg->testButton(), Qt::LeftButton);
  window->modelToggle(5);  // the sensor input on
  ASSERT_TRUE(runUntil(
      [&] {
        dlg->tick();
        return !messages.asked.empty();
      },
      3000))
      << log();
  EXPECT_EQ(messages.asked.back(), manual_text::kSensorOn);
  window->modelToggle(5);
  lockstep->step(200);

  dlg->lengthField()->setText(QStringLiteral("10"));
  QTest::mouseClick(dlg->correctButton(), Qt::LeftButton);
  ASSERT_TRUE(dlg->probing());
  lockstep->step(600);  // the probe creeps along z
  EXPECT_FALSE(flags() & StatusFlag::ParamError);  // the controller took the probe command
  window->modelToggle(5);
  ASSERT_TRUE(runUntil([&] { return dlg.isNull() || !dlg->isVisible(); }, 3000)) << log();
  const auto& lines = window->editor()->model().lines();
  const auto wzp = std::find_if(lines.begin(), lines.end(), [](const std::u16string& l) { return l.starts_with(u"#WZP"); });
  ASSERT_NE(wzp, lines.end());
  const std::u16string wzpLine = *wzp;
  EXPECT_TRUE(wzpLine.starts_with(u"#WZP z")) << toUtf8(wzpLine);
  EXPECT_TRUE(wzpLine.ends_with(u" x-100.000")) << toUtf8(wzpLine);
  EXPECT_NE(wzpLine, u"#WZP z-200.000 x-100.000");
  EXPECT_EQ(messages.asked.size(), 1u) << toUtf8(messages.asked.back());
}


// The connection text follows the link: a run and a manual move clear the
// controller's ready flag, and the machine stays connected all the while.
TEST_F(MachineWindow, ConnectionTextFollowsTheLinkNotTheReadyFlag) {
  start("turning_thread.lth");
  enterMachineMode();
  QLabel* text = window->machinePanel()->linkLabel();
  ASSERT_TRUE(runUntil([&] { return text->text() == QStringLiteral("Станок подключен"); }, 1000));
  ASSERT_TRUE(window->connection()->run().sendSingleCommand(longMove()));
  ASSERT_TRUE(runUntil([&] { return !ready(); }, 2000)) << log();
  QApplication::processEvents();
  window->onTimer();
  EXPECT_EQ(text->text(), QStringLiteral("Станок подключен"));
  ASSERT_TRUE(runUntil([&] { return ready(); }, 30000)) << log();

  QTest::keyClick(window.get(), Qt::Key_F9);
  ASSERT_TRUE(runUntil([&] { return (flags() & StatusFlag::ProgramExecuting) && !ready(); }, 30000)) << log();
  EXPECT_EQ(text->text(), QStringLiteral("Станок подключен"));
  QTest::keyClick(window.get(), Qt::Key_Escape);
  ASSERT_TRUE(runUntil([&] { return !window->running() && ready(); }, 10000)) << log();

  // Closed: not connected.
  window->close();
  EXPECT_EQ(text->text(), QStringLiteral("Станок не подключен"));
}

// A start the machine cannot take is refused in words: F9 while the program
// runs says that a program is executing, and the run goes on.
TEST_F(MachineWindow, F9WhileTheProgramRunsSaysWhyItIsRefused) {
  start("turning_thread.lth");
  enterMachineMode();
  QTest::keyClick(window.get(), Qt::Key_F9);
  ASSERT_TRUE(runUntil([&] { return (flags() & StatusFlag::ProgramExecuting) && !ready(); }, 30000)) << log();
  const size_t asked = messages.asked.size();
  QTest::keyClick(window.get(), Qt::Key_F9);
  ASSERT_EQ(messages.asked.size(), asked + 1);
  EXPECT_EQ(messages.asked.back(), run_text::kRefusedExecuting);
  EXPECT_TRUE(flags() & StatusFlag::ProgramExecuting);
  QTest::keyClick(window.get(), Qt::Key_Escape);
  ASSERT_TRUE(runUntil([&] { return !window->running() && ready(); }, 10000)) << log();
}

// While the demo lathe cuts "Z-40" at fr0.15 and 1200 rpm, the feed readout
// shows the 180 mm/min of the line and 0.150 mm per revolution.
TEST_F(MachineWindow, FeedReadoutWhileCuttingPerRevolution) {
  start("turning_thread.lth");
  enterMachineMode();
  QTest::keyClick(window.get(), Qt::Key_F9);
  ASSERT_TRUE(runUntil([&] { return window->executingLine() == 17; }, 60000, 50)) << log();
  lockstep->step(3000);  // well inside the 13 s of the cut
  ASSERT_TRUE(runUntil([&] { return window->executingLine() == 17; }, 100));
  QApplication::processEvents();
  window->onTimer();
  MachinePanel* panel = window->machinePanel();
  const double perMin = panel->cuttingField(4)->text().toDouble();
  const double perSec = panel->cuttingField(5)->text().toDouble();
  const double perRev = panel->cuttingField(3)->text().toDouble();
  EXPECT_NEAR(perMin, 180.0, 9.0) << panel->cuttingField(4)->text().toStdString();
  EXPECT_NEAR(perSec, 3.0, 0.15) << panel->cuttingField(5)->text().toStdString();
  EXPECT_NEAR(perRev, 0.150, 0.008) << panel->cuttingField(3)->text().toStdString();
  EXPECT_EQ(panel->cuttingLabel(3)->text(), qs(status_text::kPerRevLabel));
  QTest::keyClick(window.get(), Qt::Key_Escape);
  ASSERT_TRUE(runUntil([&] { return !window->running() && ready(); }, 10000)) << log();
}

// The editor follows the machine through the program on the lines that hold
// commands (a tool change after a blank and a comment line shows on its own
// line), and goes back to the first line when the run is over.
TEST_F(MachineWindow, RunShowsTheCommandLinesAndEndsOnTheFirstLine) {
  start("turning_thread.lth");
  enterMachineMode();
  const auto& lines = window->editor()->model().lines();
  QTest::keyClick(window.get(), Qt::Key_F9);
  std::set<int> shown;
  bool complete = false;
  ASSERT_TRUE(runUntil(
      [&] {
        if (window->executingLine() > 0) shown.insert(window->executingLine());
        complete = logHas("program complete") && !window->running();
        // Not a step later: the cursor must have gone to the first line at once.
        return complete;
      },
      120000, 50))
      << log();
  EXPECT_EQ(window->editor()->currentLine(), 0);
  ASSERT_FALSE(shown.empty());
  for (int line : shown) {
    ASSERT_LE(size_t(line), lines.size());
    const std::u16string& text = lines[size_t(line) - 1];
    EXPECT_FALSE(text.empty() || text.starts_with(u";") || text.starts_with(u"#")) << line << " " << toUtf8(text);
  }
  EXPECT_TRUE(shown.count(22)) << "M6 T3 never shown";  // M6 T3
  EXPECT_TRUE(shown.count(13)) << "M6 T1 never shown";  // M6 T1
  EXPECT_TRUE(shown.count(17)) << "Z-40 never shown";
}

// One start of the window opens the machine's connection once, and the
// position fields read the same before and after the switch to machine
// mode: both modes show them in the program's work zero (#WZP Z-200 X-100).
TEST_F(MachineWindow, OneConnectionPerStartAndOneRuleForThePositions) {
  start("turning_thread.lth");
  ASSERT_EQ(window->mode(), WindowMode::Editor);
  ASSERT_TRUE(runUntil([&] { return ready() && window->connection()->link().statusCounter() > 2; }, 5000));
  const std::string text = log();
  size_t opened = 0;
  for (size_t at = text.find("link: connection opened"); at != std::string::npos;
       at = text.find("link: connection opened", at + 1))
    ++opened;
  EXPECT_EQ(opened, 1u) << text;

  window->machineBox()->setFocus();
  QApplication::processEvents();
  const QString zEditor = window->axisField(0)->text(), xEditor = window->axisField(1)->text();
  const MachineRecord& m = *window->currentMachine();
  EXPECT_EQ(m.context.workZero[0], -200.0);
  EXPECT_EQ(zEditor, qs(shown(window->connection()->link().axisPosition(m, 0))));
  QTest::keyClick(window.get(), Qt::Key_F5);
  ASSERT_EQ(window->mode(), WindowMode::Machine);
  window->machineBox()->setFocus();
  ASSERT_TRUE(runUntil([&] { return true; }, 200));
  EXPECT_EQ(window->axisField(0)->text(), zEditor);
  EXPECT_EQ(window->axisField(1)->text(), xEditor);

  // Runs started from machine mode and from editor mode keep the link.
  QTest::keyClick(window.get(), Qt::Key_F9);
  ASSERT_TRUE(runUntil([&] { return bool(flags() & StatusFlag::ProgramExecuting); }, 30000)) << log();
  QTest::keyClick(window.get(), Qt::Key_Escape);
  ASSERT_TRUE(runUntil([&] { return !window->running() && ready(); }, 10000)) << log();
  QTest::keyClick(window.get(), Qt::Key_F5);
  ASSERT_EQ(window->mode(), WindowMode::Editor);
  QTest::keyClick(window->editor(), Qt::Key_F9);
  ASSERT_EQ(window->mode(), WindowMode::Machine);
  ASSERT_TRUE(runUntil([&] { return bool(flags() & StatusFlag::ProgramExecuting); }, 30000)) << log();
  QTest::keyClick(window.get(), Qt::Key_Escape);
  ASSERT_TRUE(runUntil([&] { return !window->running() && ready(); }, 10000)) << log();
  const std::string after = log();
  EXPECT_EQ(after.find("link: connection opened"), after.rfind("link: connection opened")) << after;
}

// Space during a long block: the pause is on its way until the block ends,
// the title says so, and a second Space sends nothing.
TEST_F(MachineWindow, SpaceDuringALongBlockWaitsForThePause) {
  start("turning_thread.lth");
  enterMachineMode();
  QTest::keyClick(window.get(), Qt::Key_F9);
  ASSERT_TRUE(runUntil([&] { return window->executingLine() == 17; }, 60000, 50)) << log();
  lockstep->step(2000);
  QTest::keyClick(window.get(), Qt::Key_Space);
  ASSERT_TRUE(runUntil([&] { return (flags() & StatusFlag::ManualOrPause) && (flags() & StatusFlag::ProgramExecuting); },
                       2000))
      << log();
  lockstep->step(1000);
  ASSERT_TRUE(runUntil([&] { return true; }, 100));
  ASSERT_TRUE(flags() & StatusFlag::ProgramExecuting);  // the block goes on
  EXPECT_TRUE(window->windowTitle().contains(qs(kPauseReachingText))) << window->windowTitle().toStdString();
  QTest::keyClick(window.get(), Qt::Key_Space);
  lockstep->step(500);
  QTest::keyClick(window.get(), Qt::Key_Space);
  ASSERT_TRUE(runUntil([&] { return !(flags() & StatusFlag::ProgramExecuting) && ready(); }, 20000)) << log();
  std::string text = log();
  EXPECT_EQ(text.find("suspend program"), text.rfind("suspend program")) << text;
  EXPECT_EQ(text.find("resume program"), std::string::npos) << text;
  EXPECT_FALSE(window->windowTitle().contains(qs(kPauseReachingText))) << window->windowTitle().toStdString();

  // Standing at the pause: a jog away, then Space drives the machine back
  // first, and the title says so while it does.
  JogPad* pad = window->machinePanel()->jogPad(0);
  pad->setFocus();
  QTest::keyClick(pad, Qt::Key_Up, Qt::ShiftModifier);
  ASSERT_TRUE(runUntil([&] { return ready() && !(flags() & StatusFlag::ProgramExecuting); }, 10000)) << log();
  lockstep->step(300);
  ASSERT_TRUE(runUntil([&] { return ready(); }, 5000));
  QTest::keyClick(pad, Qt::Key_Space);
  bool returning = false;
  ASSERT_TRUE(runUntil(
      [&] {
        returning = returning || window->windowTitle().contains(QStringLiteral("(возврат в исходную точку)"));
        return logHas("resume program") && (flags() & StatusFlag::ProgramExecuting) &&
               !window->connection()->run().returning();
      },
      20000))
      << log();
  EXPECT_TRUE(returning);
  ASSERT_TRUE(runUntil([&] { return true; }, 200));
  EXPECT_FALSE(window->windowTitle().contains(QStringLiteral("возврат"))) << window->windowTitle().toStdString();
  QTest::keyClick(window.get(), Qt::Key_Escape);
  ASSERT_TRUE(runUntil([&] { return !window->running() && ready(); }, 10000)) << log();
}

// "В рабочем положении" tells the controller which magazine position is in
// the working position; "Сервис" shows the machine's run time.
TEST_F(MachineWindow, WorkingPositionAndServiceWorkOnTheConnectedMachine) {
  start("turning_thread.lth");
  enterMachineMode();
  ASSERT_TRUE(runUntil([&] { return ready(); }, 2000));
  auto menu = window->toolMenu(2);
  QAction* working = nullptr;
  for (QAction* a : menu->actions())
    if (a->text() == QStringLiteral("В рабочем положении")) working = a;
  ASSERT_NE(working, nullptr);
  ASSERT_TRUE(working->isEnabled());
  working->trigger();
  ASSERT_TRUE(runUntil([&] { return window->connection()->link().toolPosition() == 2; }, 3000)) << log();
  EXPECT_FALSE(flags() & StatusFlag::ParamError);

  // A busy machine: the item says what it needs.
  ASSERT_TRUE(window->connection()->run().sendSingleCommand(longMove()));
  ASSERT_TRUE(runUntil([&] { return !ready(); }, 2000)) << log();
  menu = window->toolMenu(2);
  for (QAction* a : menu->actions())
    if (a->text() == QStringLiteral("В рабочем положении")) {
      EXPECT_FALSE(a->isEnabled());
      EXPECT_FALSE(a->toolTip().isEmpty());
    }
  ASSERT_TRUE(runUntil([&] { return ready(); }, 30000));

  ASSERT_TRUE(window->serviceButton()->isEnabled());
  QTest::mouseClick(window->serviceButton(), Qt::LeftButton);
  QPointer<CRememDlg> service = window->serviceDialog();
  ASSERT_FALSE(service.isNull());
  EXPECT_TRUE(service->isVisible());
  EXPECT_EQ(service->runTimeField()->text(),
            qs(formatText(u"%.3lf", {window->connection()->link().runningTime_ds() / 36000.0})));
  service->close();
}

TEST_F(MachineWindow, TaughtWheelMovesTheSelectedAxisOneStepPerDetentOnTheDemoMill) {
  using namespace pendant_action;
  Settings s;
  ASSERT_EQ(readSettings(dir / "KadEX.cfg", s).status, SettingsReadStatus::Complete);
  PendantEntry e;
  e.product = u"Jog box";
  e.manufacturer = u"Shop";
  e.defaultStep_mm = 0.1;
  e.controls = {{0, 0}, {kWheel, 8}};  // button 1 selects X, the dial is the wheel
  s.pendantProduct = e.product;
  s.pendantManufacturer = e.manufacturer;
  s.pendants[PendantKey{e.product, e.manufacturer}] = e;
  ASSERT_TRUE(writeSettings(dir / "KadEX.cfg", s));
  hidtest::ScriptedHidBackend backend;
  hidtest::ScriptedDevice& box = backend.add("/dev/hidraw5", u"Shop", u"Jog box", hidtest::kJogBox);
  hid = &backend;

  start("pocket_arcs.mll");
  ASSERT_EQ(window->currentMachine()->name, kMill);
  enterMachineMode();
  ASSERT_TRUE(window->pendantReader()->reading());
  const MachineRecord& m = *window->currentMachine();
  auto x = [&] { return window->connection()->link().axisPosition(m, 0); };
  const double x0 = x();
  window->onTimer();  // the reader learns the machine
  box.push(hidtest::jogBoxReport(0x01));
  box.drain();
  ASSERT_TRUE(runUntil([&] { return ready() && !window->valuePopupText().isEmpty(); }, 5000));
  EXPECT_EQ(window->valuePopupText(), qs(u"X" + formatText(u"%.3lf", {x0})));
  for (int detent = 1; detent <= 3; ++detent) {
    box.push(hidtest::jogBoxReport(0x01, 1));
    box.drain();
    ASSERT_TRUE(runUntil([&] { return ready() && std::abs(x() - (x0 + 0.1 * detent)) < 2e-3; }, 10000))
        << detent << ": " << x();
  }
  box.push(hidtest::jogBoxReport(0x01, -1));
  box.drain();
  ASSERT_TRUE(runUntil([&] { return ready() && std::abs(x() - (x0 + 0.2)) < 2e-3; }, 10000)) << x();
  box.push(hidtest::jogBoxReport(0x00));
  box.drain();
  ASSERT_TRUE(runUntil([&] { return !window->valuePopupShown(); }, 1000));
  EXPECT_NEAR(x(), x0 + 0.2, 2e-3);
}

}  // namespace
}  // namespace kadex::apptest
