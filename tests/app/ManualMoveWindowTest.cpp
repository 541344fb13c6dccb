// Manual moves through the window on the demo lathe with its simulated
// machine, in lock step with the link: after a run that ends on another tool
// than it began with, a position typed into a field is where the axis goes
// and what the field then shows; and a jog key released at once, or released
// and pressed again as auto-repeat does on many desktops, leaves the axis at
// rest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "app/CDozED2Dlg.h"
#include "machine/LockstepModel.h"
#include "platform/OperatorMessage.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "ui/JogPad.h"
#include "support/QtTestApplication.h"
#include "support/ScratchDir.h"

namespace kadex::apptest {
namespace {

namespace fs = std::filesystem;
using qttest::app;

class ManualMoveWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    fs::copy(KADEX_DEMO_DIR, dir, fs::copy_options::recursive);
    for (const char* f : {"simul_sd.bin", "simul_ee.bin", "Kadex.log"}) fs::remove(dir / f);
    lockstep = std::make_unique<LockstepModel>(dir);
    WindowEnvironment env;
    env.dataDir = dir;
    env.profile = &profile;
    env.messages = &messages;
    env.lockstep = lockstep.get();
    window = std::make_unique<CDozED2Dlg>(env);
    window->initialise((dir / "turning_thread.lth").u16string());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    QApplication::processEvents();
    ASSERT_NE(window->connection(), nullptr);
    ASSERT_TRUE(runUntil([&] { return ready() && link().statusCounter() > 2; }, 5000));
    QTest::keyClick(window.get(), Qt::Key_F5);
    ASSERT_EQ(window->mode(), WindowMode::Machine);
    window->machineBox()->setFocus();
  }
  void TearDown() override {
    window.reset();
    lockstep.reset();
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
  double position(int axis) { return link().axisPosition(*window->currentMachine(), axis); }
  std::string log() {
    std::ifstream f(dir / "Kadex.log", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return toUtf8(fromCp1251(s.str()));
  }
  // Types a position into an axis field and presses Enter; waits for the
  // machine to stand again.
  bool typePosition(int axis, const QString& value) {
    QLineEdit* field = window->axisField(axis);
    field->setFocus();
    field->setText(value);
    QTest::keyClick(field, Qt::Key_Return);
    window->machineBox()->setFocus();
    runUntil([&] { return !ready(); }, 300);
    return runUntil([&] { return idle(); }, 60000);
  }

  const test::ScratchDir scratch{"manualwin"};
  const fs::path dir = scratch.path;
  MemoryProfile profile;
  ScriptedOperatorMessage messages;
  std::unique_ptr<LockstepModel> lockstep;
  std::unique_ptr<CDozED2Dlg> window;
};

// The demo program starts on tool 1 and ends on tool 3 ("Отрезной 3",
// calibrated by 1.5 on z and -0.8 on x): the typed positions must not come
// out shifted by that calibration.
TEST_F(ManualMoveWindow, TypedPositionAfterARunEndingOnAnotherToolIsWhereTheAxisGoes) {
  QTest::keyClick(window.get(), Qt::Key_F9);
  ASSERT_TRUE(runUntil([&] { return log().find("program complete") != std::string::npos && idle(); }, 240000, 50))
      << log();
  ASSERT_EQ(link().toolPosition(), 2);
  struct Case {
    int axis;
    const char* typed;
    double expected;
  };
  const Case cases[] = {{0, "20", 20.0}, {1, "10.01", 10.01}, {0, "-39.988", -39.988}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ASSERT_TRUE(typePosition(c.axis, QString::fromUtf8(c.typed))) << log();
    // Z moves in steps of 0.0025 mm, x in 0.001 mm.
    EXPECT_NEAR(position(c.axis), c.expected, 0.0035);
    EXPECT_NEAR(window->axisField(c.axis)->text().toDouble(), c.expected, 0.0035)
        << window->axisField(c.axis)->text().toStdString();
  }
}

// Right on the first pad: the first press sends one step; a repeat that
// comes before the machine has reported that step starts no continuous move
// from the old position; a release, real or one of auto-repeat's
// release/press pairs, stops whatever was sent, queued or running.
TEST_F(ManualMoveWindow, JogKeyReleasedAtOnceOrInRepeatPairsLeavesTheAxisAtRest) {
  ASSERT_TRUE(typePosition(0, QStringLiteral("0")));  // z runs from -50 to 250 under the program's #WZP
  QTest::keyClick(window.get(), Qt::Key_F12);
  JogPad* pad = window->machinePanel()->jogPad(0);
  ASSERT_TRUE(pad->hasFocus());
  auto press = [&](bool autoRepeat) {
    QKeyEvent e(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(pad, &e);
  };
  // A release that the desktop does not mark as auto-repeat.
  auto release = [&] {
    QKeyEvent e(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier, QString(), false);
    QApplication::sendEvent(pad, &e);
  };
  struct Pattern {
    const char* name;
    std::function<void()> keys;
  };
  const Pattern patterns[] = {
      {"press, repeat and release at once",
       [&] {
         press(false);
         lockstep->step(1);
         press(true);
         release();
       }},
      {"release/press pairs every 30 ms for 1.5 s",
       [&] {
         press(false);
         for (int t = 0; t < 1500; t += 30) {
           runUntil([] { return false; }, 30, 10);
           release();
           press(false);
         }
         release();
       }},
      {"held with auto-repeat for 1.5 s",
       [&] {
         press(false);
         for (int t = 0; t < 1500; t += 30) {
           runUntil([] { return false; }, 30, 10);
           press(true);
         }
         release();
       }},
  };
  for (const Pattern& p : patterns) {
    SCOPED_TRACE(p.name);
    ASSERT_TRUE(runUntil([&] { return idle(); }, 10000));
    const double z0 = position(0);
    p.keys();
    // Three status periods first: the status seen is one made after the keys.
    runUntil([] { return false; }, 300);
    ASSERT_TRUE(runUntil([&] { return idle(); }, 5000)) << "still moving after the release\n" << log();
    const double stopped = position(0);
    runUntil([] { return false; }, 3000, 50);
    EXPECT_EQ(position(0), stopped) << "moved on after the release";
    EXPECT_GE(stopped, z0 - 0.0035);
    EXPECT_LE(stopped, z0 + 2.5);  // 60 mm/min for at most 1.5 s, and the steps
  }
}

}  // namespace
}  // namespace kadex::apptest
