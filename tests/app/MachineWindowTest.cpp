// The main window on the demo data with its simulated machines connected:
// the link's status reaches the position fields through the connection's
// queued signals, and F9, Space, Esc and the controller's push-button drive
// the run control that kadex-cli run uses. The model runs on simulated time
// in lock step with the link; each test moves that time on itself, so a run
// of half a minute of machine time takes seconds and never depends on timing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <unistd.h>

#include "app/CDozED2Dlg.h"
#include "data/SettingsFile.h"
#include "machine/LockstepModel.h"
#include "platform/Format.h"
#include "platform/OperatorMessage.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "../QtTestApplication.h"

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

class MachineWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    dir = fs::temp_directory_path() / ("kadex_machine_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A fresh card and fresh axes: the demo folder as the build made it.
    fs::copy(KADEX_DEMO_DIR, dir, fs::copy_options::recursive);
    for (const char* f : {"simul_sd.bin", "simul_ee.bin", "Kadex.log"}) fs::remove(dir / f);
    lockstep = std::make_unique<LockstepModel>(dir);
  }
  void TearDown() override {
    window.reset();
    lockstep.reset();
    fs::remove_all(dir);
  }

  void start(const std::string& program) {
    WindowEnvironment env;
    env.dataDir = dir;
    env.profile = &profile;
    env.messages = &messages;
    env.lockstep = lockstep.get();
    window = std::make_unique<CDozED2Dlg>(env);
    window->initialise(program.empty() ? std::u16string() : (dir / program).u16string());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    QApplication::processEvents();
  }

  // Moves machine time on in steps of `step_ms`, handling the posted
  // notifications after each, until `done` holds; false after `limit_ms`.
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
  uint32_t flags() { return window->connection()->link().statusFlags(); }
  bool ready() { return window->connection() && (flags() & StatusFlag::Ready); }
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
  // The position fields against the link's program coordinates.
  void expectFieldsShowTheLink() {
    const MachineRecord& m = *window->currentMachine();
    for (int i = 0; i < m.axisCount() && i < MachinePanel::kAxes; ++i)
      EXPECT_EQ(window->axisField(i)->text(), qs(shown(window->connection()->link().axisPosition(m, i)))) << i;
  }

  fs::path dir;
  MemoryProfile profile;
  ScriptedOperatorMessage messages;
  std::unique_ptr<LockstepModel> lockstep;
  std::unique_ptr<CDozED2Dlg> window;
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
  window->ApplySelectedMachine(true);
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
  EXPECT_EQ(window->editor()->CurrentLine(), 6);  // "G0 X350 Y20"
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

}  // namespace
}  // namespace kadex::apptest
