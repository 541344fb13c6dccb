// The main window on a fresh copy of the demo folder (a fresh card and fresh
// axes: the simulated machine's files are left out) whose simulated machines
// run in lock step on a driver the test steps: the window connects its
// current machine through its session on that driver.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/CDozED2Dlg.h"
#include "machine/LockstepModel.h"
#include "platform/OperatorMessage.h"
#include "platform/Profile.h"
#include "support/QtTestApplication.h"
#include "support/ScratchDir.h"

namespace kadex::apptest {

class LockstepWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    qttest::app();
    std::filesystem::copy(KADEX_DEMO_DIR, dir, std::filesystem::copy_options::recursive);
    for (const char* f : {"simul_sd.bin", "simul_ee.bin", "Kadex.log"}) std::filesystem::remove(dir / f);
    lockstep = std::make_unique<LockstepModel>(dir);
  }
  void TearDown() override {
    window.reset();
    lockstep.reset();
  }

  // Opens the window with `program` of the folder (none when empty).
  void start(const std::string& program) {
    WindowEnvironment env;
    env.dataDir = dir;
    env.profile = &profile;
    env.messages = &messages;
    env.lockstep = lockstep.get();
    env.hid = hid;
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

  const test::ScratchDir scratch{"window"};
  const std::filesystem::path dir = scratch.path;
  MemoryProfile profile;
  ScriptedOperatorMessage messages;
  std::unique_ptr<LockstepModel> lockstep;
  HidBackend* hid = nullptr;  // the pendant's devices; null: none
  std::unique_ptr<CDozED2Dlg> window;
};

}  // namespace kadex::apptest
