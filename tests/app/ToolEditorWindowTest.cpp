// The tool editors opened from the tool menu of the main window on the demo
// machines, connected to their simulated machines on simulated time: a tool
// is renamed, given another type and geometry, jogged with the editor's pad,
// calibrated by hand and by a sensor search that the model's sensor input
// ends, and stored with Yes; the library, "KadEX.cfg" and the next
// translated line take the new values.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <unistd.h>

#include "app/CDozED2Dlg.h"
#include "data/SettingsFile.h"
#include "link/IncomingMessages.h"
#include "machine/LockstepModel.h"
#include "machine/PendantRequests.h"
#include "platform/Text.h"
#include "support/QtTestApplication.h"
#include "ui/CEditToolDlg.h"
#include "ui/ExtControls.h"
#include "ui/JogPad.h"
#include "ui/QtText.h"

namespace kadex::apptest {
namespace {

namespace fs = std::filesystem;
using qttest::app;

constexpr char16_t kMill[] = u"Фрезерный ФС-300";

void clickBox(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); }

class ToolEditorWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    dir = fs::temp_directory_path() / ("kadex_tooleditor_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(KADEX_DEMO_DIR, dir, fs::copy_options::recursive);
    for (const char* f : {"simul_sd.bin", "simul_ee.bin", "Kadex.log"}) fs::remove(dir / f);
    lockstep = std::make_unique<LockstepModel>(dir);
    WindowEnvironment env;
    env.dataDir = dir;
    env.profile = &profile;
    env.messages = &messages;
    env.lockstep = lockstep.get();
    window = std::make_unique<CDozED2Dlg>(env);
    window->initialise(u"");  // no program: the demo lathe, no tool directives
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    QApplication::processEvents();
  }
  void TearDown() override {
    window.reset();
    lockstep.reset();
    fs::remove_all(dir);
  }
  void useMill() {
    window->machineBox()->setCurrentIndex(window->machineBox()->findText(qs(kMill)));
    window->applySelectedMachine(true);
    ASSERT_EQ(window->currentMachine()->name, kMill);
  }
  void enterMachineMode() {
    ASSERT_NE(window->connection(), nullptr);
    ASSERT_TRUE(runUntil([&] { return ready() && link().statusCounter() > 2; }, 5000));
    QTest::keyClick(window.get(), Qt::Key_F5);
    ASSERT_EQ(window->mode(), WindowMode::Machine);
    window->machineBox()->setFocus();
    sensorFound.reset();
    QObject::connect(window->connection(), &MachineConnection::sensorEventPosted, window.get(),
                     [this](int kind, int axis, uint32_t value) {
                       if (kind == event_kind::kSensorFound) sensorFound = std::make_pair(axis, value);
                     });
  }
  bool runUntil(const std::function<bool()>& done, uint32_t limit_ms, uint32_t step_ms = 20) {
    for (uint32_t t = 0; t <= limit_ms; t += step_ms) {
      QApplication::processEvents();
      window->onTimer();
      if (done()) return true;
      lockstep->step(step_ms);
    }
    QApplication::processEvents();
    return done();
  }
  MachineLink& link() { return window->connection()->link(); }
  uint32_t flags() { return link().statusFlags(); }
  bool ready() { return window->connection() && (flags() & StatusFlag::Ready); }
  bool idle() {
    return ready() && !(flags() & StatusFlag::ProgramExecuting) && !(flags() & StatusFlag::ManualOrPause) &&
           !window->running();
  }
  // Machine position of an axis, mm, from the steps the machine reports.
  double machinePosition(int axis) {
    const MachineRecord& m = *window->currentMachine();
    return double(link().axisSteps(axis)) * m.axisSign[size_t(axis)] * m.params.stepSize(axis);
  }
  std::string log() {
    std::ifstream f(dir / "Kadex.log", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return toUtf8(fromCp1251(s.str()));
  }
  // Holds a key on the editor's pad for a while with auto-repeat, then lets go.
  void jog(JogPad* pad, Qt::Key key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, QString(), false);
    QApplication::sendEvent(pad, &down);
    for (int t = 0; t < 600; t += 30) {
      runUntil([] { return false; }, 30, 10);
      QKeyEvent repeat(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
      QApplication::sendEvent(pad, &repeat);
    }
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, QString(), false);
    QApplication::sendEvent(pad, &up);
    runUntil([] { return false; }, 300);
    ASSERT_TRUE(runUntil([&] { return idle(); }, 5000)) << log();
  }
  void openFromMenu(int position, const QString& item) {
    std::unique_ptr<QMenu> menu = window->toolMenu(position);
    for (QAction* a : menu->actions())
      if (a->text() == item) {
        ASSERT_TRUE(a->isEnabled());
        a->trigger();
        return;
      }
    FAIL() << "no menu item " << item.toStdString();
  }
  // The settings file as another start would read it.
  Settings stored() {
    Settings s;
    readSettings(dir / "KadEX.cfg", s);
    return s;
  }
  // A translated single command now: where "G0 <axis><v>" takes the axis in
  // machine coordinates.
  double moveAndRead(const std::u16string& line, int axis) {
    std::u16string error;
    EXPECT_TRUE(window->connection()->run().sendSingleCommand(line, &error)) << toUtf8(error);
    runUntil([&] { return !ready(); }, 300);
    EXPECT_TRUE(runUntil([&] { return idle(); }, 60000)) << log();
    return machinePosition(axis);
  }

  fs::path dir;
  MemoryProfile profile;
  ScriptedOperatorMessage messages;
  std::unique_ptr<LockstepModel> lockstep;
  std::unique_ptr<CDozED2Dlg> window;
  std::optional<std::pair<int, uint32_t>> sensorFound;
};

TEST_F(ToolEditorWindow, LatheToolIsChangedCalibratedAndStoredFromTheToolMenu) {
  enterMachineMode();
  ASSERT_EQ(window->currentMachine()->context.currentToolIndex, 0);
  ASSERT_EQ(window->currentMachine()->toolSet.positions[0], u"Проходной");
  const double zeroZ = window->currentMachine()->machineZeroShift[0];
  const double zeroX = window->currentMachine()->machineZeroShift[1];
  ToolRecord edited;
  bool shown = false;
  window->runToolEditor = [&](CEditToolDlgTemplate& dlg) {
    shown = true;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    ASSERT_NE(dynamic_cast<CEditToolDlg*>(&dlg), nullptr);
    EXPECT_EQ(window->editorDisplayState, 1);
    EXPECT_EQ(dlg.nameField()->text(), QStringLiteral("Проходной"));
    dlg.nameField()->setText(QStringLiteral("Проходной R1"));
    dlg.typeList()->setCurrentIndex(1);
    emit dlg.typeList()->activated(1);
    dlg.paramBox(0)->setText(QStringLiteral("0.8"));
    dlg.paramBox(1)->setText(QStringLiteral("2.5"));

    clickBox(dlg.enableBox());
    ASSERT_TRUE(dlg.enableBox()->isChecked());
    EXPECT_EQ(window->editorDisplayState, 2);

    // Jog Z with the editor's pad (F12 gives it the focus).
    QTest::keyClick(&dlg, Qt::Key_F12);
    ASSERT_TRUE(dlg.jogPad()->hasFocus());
    const double z0 = machinePosition(0);
    jog(dlg.jogPad(), Qt::Key_Right);
    EXPECT_NE(machinePosition(0), z0);
    dlg.tick();
    // The Z field: calibration + machine position - the machine's zero point.
    EXPECT_EQ(dlg.liveField(0)->text(),
              qs(fixedUnsigned("%.3lf", dlg.core().working().calibration[0] + machinePosition(0) - zeroZ)));

    // The pendant's value popup gets the difference to the workpiece position.
    EXPECT_NEAR(window->referenceDisplayOffsets[0],
                dlg.liveField(0)->text().toDouble() - window->manualOperations()->workpiecePosition(0), 0.0006);
    EXPECT_EQ(window->referenceDisplayOffsets[2], 0);

    // Z by hand on the gauge: 10 + reference offset g1 (2.5) - (position - zero).
    dlg.gaugeField(0)->setText(QStringLiteral("10"));
    QTest::mouseClick(dlg.calibrateButton(0), Qt::LeftButton);
    EXPECT_NEAR(dlg.core().working().calibration[0], 10 + 2.5 - (machinePosition(0) - zeroZ), 1e-6);
    EXPECT_TRUE(dlg.core().changedMark());

    // X by the automatic search: the model's sensor input ends it.
    dlg.gaugeField(1)->setText(QStringLiteral("5"));
    clickBox(dlg.autoSearchBox(1));
    ASSERT_TRUE(dlg.autoSearchBox(1)->isChecked());
    QTest::mouseClick(dlg.calibrateButton(1), Qt::LeftButton);
    ASSERT_TRUE(dlg.core().searchActive()) << (messages.asked.empty() ? "" : toUtf8(messages.asked.back()));
    runUntil([] { return false; }, 400);
    EXPECT_FALSE(flags() & StatusFlag::ParamError);  // the controller took the search
    window->modelToggle(5);  // the sensor input on
    ASSERT_TRUE(runUntil([&] { return !dlg.core().searchActive(); }, 3000)) << log();
    window->modelToggle(5);
    ASSERT_TRUE(sensorFound.has_value());
    EXPECT_EQ(sensorFound->first, 1);
    const MachineRecord& m = *window->currentMachine();
    const double sensorX = double(sensorFound->second) * m.axisSign[1] * m.params.stepSize(1);
    // Reference offset of type 1 on X: g0 = 0.8.
    EXPECT_NEAR(dlg.core().working().calibration[1], 5 + 0.8 - (sensorX - zeroX), 1e-6);
    ASSERT_TRUE(runUntil([&] { return idle(); }, 10000)) << log();

    messages.answers = {MessageAnswer::Yes};
    QTest::mouseClick(dlg.exitButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(messages.asked.back(), u"Иструмент был изменен. Сохранить изменения?");
    edited = dlg.acceptedRecord();
  };
  openFromMenu(0, QStringLiteral("Редактировать"));
  ASSERT_TRUE(shown);
  EXPECT_EQ(window->editorDisplayState, 0);
  EXPECT_EQ(window->toolEditor(), nullptr);

  const ToolLibrary& lib = window->settings().tools.lathe;
  EXPECT_EQ(lib.find(u"Проходной"), nullptr);
  const ToolRecord* t = lib.find(u"Проходной R1");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->type, 1);
  EXPECT_EQ(t->geometry[0], 0.8);
  EXPECT_EQ(t->geometry[1], 2.5);
  EXPECT_EQ(t->calibration, edited.calibration);
  EXPECT_EQ(window->currentMachine()->toolSet.positions[0], u"Проходной R1");
  EXPECT_EQ(window->magazineList(0)->currentText(), QStringLiteral("Проходной R1"));
  EXPECT_EQ(profile.getString("Init", "CalibrL"), u"10");
  EXPECT_EQ(profile.getString("Init", "CalibrR"), u"5");

  const Settings file = stored();
  const ToolRecord* saved = file.tools.lathe.find(u"Проходной R1");
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(*saved, *t);

  // The working position takes the new offsets, and a line translated now
  // brings Z where they say.
  const MachineRecord& m = *window->currentMachine();
  EXPECT_DOUBLE_EQ(m.context.toolOffset[0], t->calibration[0] + t->handCorrection[0]);
  EXPECT_DOUBLE_EQ(m.context.toolOffset[1], t->calibration[1] + t->handCorrection[1]);
  const double reached = moveAndRead(u"G0 Z5", 0);
  EXPECT_NEAR(reached, 5 + m.machineZeroShift[0] + m.context.workZero[0] - m.context.toolOffset[0], 0.003);
}

// The pendant's automatic-search request goes to the tool editor in front:
// after the operator's yes the editor searches on the requested axis.
TEST_F(ToolEditorWindow, PendantSearchRequestReachesTheOpenEditor) {
  enterMachineMode();
  bool shown = false;
  window->runToolEditor = [&](CEditToolDlgTemplate& dlg) {
    shown = true;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    clickBox(dlg.enableBox());
    ASSERT_TRUE(dlg.enableBox()->isChecked());
    dlg.gaugeField(1)->setText(QStringLiteral("5"));
    ASSERT_FALSE(dlg.core().searchActive());
    messages.answers = {MessageAnswer::Yes};
    PendantRequests::Notice search;
    search.kind = PendantRequests::Notice::CalibrationSearch;
    search.axis = 1;
    window->pendantNotice(search);
    EXPECT_TRUE(dlg.core().searchActive()) << (messages.asked.empty() ? "" : toUtf8(messages.asked.back()));
    ASSERT_FALSE(messages.asked.empty());
    EXPECT_NE(messages.asked.back().find(u"X"), std::u16string::npos) << toUtf8(messages.asked.back());
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_FALSE(dlg.core().searchActive());
    ASSERT_TRUE(runUntil([&] { return idle(); }, 10000)) << log();
    messages.answers = {MessageAnswer::No};
    QTest::mouseClick(dlg.exitButton(), Qt::LeftButton);
  };
  openFromMenu(0, QStringLiteral("Редактировать"));
  ASSERT_TRUE(shown);
}

TEST_F(ToolEditorWindow, MillToolIsCalibratedByHandAndBySearchAndMovedByATypedValue) {
  useMill();
  enterMachineMode();
  ASSERT_EQ(window->currentMachine()->toolSet.positions[0], u"Фреза 6");
  const double zeroZ = window->currentMachine()->machineZeroShift[2];
  bool shown = false;
  window->runToolEditor = [&](CEditToolDlgTemplate& dlg) {
    shown = true;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    ASSERT_NE(dynamic_cast<CEditMillToolDlg*>(&dlg), nullptr);
    EXPECT_EQ(dlg.calibrateButton(1), nullptr);
    dlg.paramBox(1)->setText(QStringLiteral("8"));  // the diameter
    clickBox(dlg.enableBox());
    ASSERT_TRUE(dlg.enableBox()->isChecked());

    // 20 typed in the Z field and Enter: the field then shows 20.
    dlg.liveField(0)->setFocus();
    dlg.liveField(0)->setText(QStringLiteral("20"));
    QTest::keyClick(dlg.liveField(0), Qt::Key_Return);
    runUntil([&] { return !ready(); }, 300);
    ASSERT_TRUE(runUntil([&] { return idle(); }, 60000)) << log();
    dlg.exitButton()->setFocus();
    dlg.tick();
    EXPECT_EQ(dlg.liveField(0)->text(), QStringLiteral("20.000"));

    // By hand on a gauge of 30: position - zero is 20 less the old
    // calibration (the field showed 20), so the new one is 30 - that.
    const double before = dlg.core().working().calibration[2];
    dlg.gaugeField(0)->setText(QStringLiteral("30"));
    QTest::mouseClick(dlg.calibrateButton(0), Qt::LeftButton);
    EXPECT_NEAR(dlg.core().working().calibration[2], 30 - (machinePosition(2) - zeroZ), 1e-6);
    EXPECT_NEAR(dlg.core().working().calibration[2], 30 - (20 - before), 0.003);

    // "тест": the model's sensor input switched on is seen within the 50 ticks.
    clickBox(dlg.testBox(0));
    QTest::mouseClick(dlg.calibrateButton(0), Qt::LeftButton);
    ASSERT_TRUE(dlg.core().testRunning());
    window->modelToggle(5);
    const size_t asked = messages.asked.size();
    ASSERT_TRUE(runUntil(
        [&] {
          dlg.tick();
          return messages.asked.size() > asked;
        },
        3000))
        << log();
    EXPECT_EQ(messages.asked.back(), u"Датчик калибровки сработал");
    window->modelToggle(5);
    runUntil([] { return false; }, 200);
    clickBox(dlg.testBox(0));

    // By the search on Z (axis 2).
    clickBox(dlg.autoSearchBox(0));
    QTest::mouseClick(dlg.calibrateButton(0), Qt::LeftButton);
    ASSERT_TRUE(dlg.core().searchActive());
    runUntil([] { return false; }, 400);
    window->modelToggle(5);
    ASSERT_TRUE(runUntil([&] { return !dlg.core().searchActive(); }, 3000)) << log();
    window->modelToggle(5);
    ASSERT_TRUE(sensorFound.has_value());
    EXPECT_EQ(sensorFound->first, 2);
    const MachineRecord& m = *window->currentMachine();
    EXPECT_NEAR(dlg.core().working().calibration[2],
                30 - (double(sensorFound->second) * m.axisSign[2] * m.params.stepSize(2) - zeroZ), 1e-6);
    ASSERT_TRUE(runUntil([&] { return idle(); }, 10000)) << log();

    // Escape stops and leaves the editor open.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());

    messages.answers = {MessageAnswer::Yes};
    QTest::mouseClick(dlg.exitButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
  };
  openFromMenu(0, QStringLiteral("Редактировать"));
  ASSERT_TRUE(shown);
  const ToolRecord* t = window->settings().tools.mill.find(u"Фреза 6");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->geometry[1], 8);
  const Settings file = stored();
  const ToolRecord* saved = file.tools.mill.find(u"Фреза 6");
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(*saved, *t);
  const MachineRecord& m = *window->currentMachine();
  EXPECT_DOUBLE_EQ(m.context.toolOffset[2], t->calibration[2] + t->handCorrection[2]);
  const double reached = moveAndRead(u"G0 Z5", 2);
  EXPECT_NEAR(reached, 5 + m.machineZeroShift[2] + m.context.workZero[2] - m.context.toolOffset[2], 0.003);
}

}  // namespace
}  // namespace kadex::apptest

namespace kadex::apptest {
namespace {

// A tool changed while a program runs: the library and the file take it at
// once; the offsets of the working position (and the link's view of the
// tools) keep what the running program started with until the run ends.
TEST_F(ToolEditorWindow, ToolChangedDuringARunTakesEffectWhenTheRunEnds) {
  ASSERT_TRUE(window->openProgram((dir / "turning_thread.lth").u16string()));
  enterMachineMode();
  QTest::keyClick(window.get(), Qt::Key_F9);
  ASSERT_TRUE(runUntil([&] { return window->running() && window->executingLine() > 0; }, 20000)) << log();
  const int p = window->currentMachine()->context.currentToolIndex;
  const std::u16string name = window->currentMachine()->toolSet.positions[size_t(p)];
  ASSERT_FALSE(name.empty());
  const auto before = window->currentMachine()->context.toolOffset;
  window->runToolEditor = [&](CEditToolDlgTemplate& dlg) {
    dlg.show();
    dlg.control(1014)->setProperty("text", QStringLiteral("0.1"));  // dZ
    messages.answers = {MessageAnswer::Yes};
    QTest::mouseClick(dlg.exitButton(), Qt::LeftButton);
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
  };
  ASSERT_TRUE(window->editTool(ToolEditMode::Edit, p));
  const ToolRecord* changed = window->settings().tools.lathe.find(name);
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->handCorrection[0], -0.1);
  const Settings file = stored();
  ASSERT_NE(file.tools.lathe.find(name), nullptr);
  EXPECT_EQ(file.tools.lathe.find(name)->handCorrection[0], -0.1);
  EXPECT_EQ(window->currentMachine()->context.toolOffset, before);

  ASSERT_TRUE(runUntil([&] { return !window->running() && log().find("program complete") != std::string::npos; },
                       90000, 50))
      << log();
  QApplication::processEvents();
  const MachineRecord& m = *window->currentMachine();
  const ToolRecord* now = window->settings().tools.lathe.find(m.toolSet.positions[size_t(m.context.currentToolIndex)]);
  ASSERT_NE(now, nullptr);
  EXPECT_DOUBLE_EQ(m.context.toolOffset[0], now->calibration[0] + now->handCorrection[0]);
  if (now->name == name) {
    EXPECT_DOUBLE_EQ(m.context.toolOffset[0], changed->calibration[0] - 0.1);
  }
}

}  // namespace
}  // namespace kadex::apptest
