// The machine session: the one tool-usage policy (what the link counts goes
// into the library once, and the owner hears of it), the link stopped and
// started again around work such as firmware programming, and sessions one
// after another on a lock-step driver of the caller's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "LinkTestSupport.h"
#include "data/SettingsFile.h"
#include "support/SessionTestSupport.h"
#include "support/ScratchDir.h"

namespace kadex {
namespace {

namespace fs = std::filesystem;
using namespace linktest;

struct Listener final : SessionListener {
  int usageChanges = 0;
  void toolUsageChanged() override { ++usageChanges; }
};

// A simulated machine on a scripted transport with a tracked cutter in
// magazine position 1.
struct ScriptedSession : ::testing::Test, TestSession {
  SimulatedClock clock;
  MachineRecord machine;
  ToolLibrary library;
  ScriptedOperatorMessage questions;
  Listener listener;
  std::shared_ptr<ScriptedTransport> t = std::make_shared<ScriptedTransport>();

  void SetUp() override {
    machine.applyParams(testParams());
    machine.simulated = 1;
    ToolRecord cutter;
    cutter.name = u"Фреза 1";
    cutter.lifeTracking = 1;
    library.insert(cutter);
    machine.toolSet.positions[0] = cutter.name;
    ASSERT_TRUE(openSession(machine, library, questions, listener, scriptedSetup(t, clock)));
  }
  // One status of a feed move with the tool of position 1 in the working position.
  bool cuttingStatus() {
    return t->deliver(StatusWriter(configSignature(machine.params)).commandType(1).tool(0, 0).bytes);
  }
  uint32_t usage() const { return library.find(u"Фреза 1")->usage_ds; }
};

TEST_F(ScriptedSession, CountedToolUsageGoesIntoTheLibraryOnceAndTheOwnerHearsOfIt) {
  // The status hook is run control: it sees the statuses the link takes over.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(cuttingStatus());
  EXPECT_EQ(usage(), 0u);  // counted in the link until it is collected
  EXPECT_TRUE(session->collectToolUsage());
  EXPECT_EQ(usage(), 5u);
  EXPECT_EQ(listener.usageChanges, 1);
  EXPECT_FALSE(session->collectToolUsage());  // nothing new
  EXPECT_EQ(listener.usageChanges, 1);
  // The end of the session collects what was counted since.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(cuttingStatus());
  session->close();
  EXPECT_FALSE(session->isOpen());
  EXPECT_EQ(usage(), 8u);
  EXPECT_EQ(listener.usageChanges, 2);
}

TEST_F(ScriptedSession, WorkWithTheLinkStoppedRunsBetweenStopAndRestart) {
  bool ranStopped = false;
  EXPECT_TRUE(session->withLinkStopped([&] { ranStopped = !session->isOpen(); }));
  EXPECT_TRUE(ranStopped);
  EXPECT_TRUE(session->isOpen());
  EXPECT_TRUE(session->link().send(*encodeSimple(MessageCode::ClearErrors)));  // it queues for the machine again

  // A link that was not running stays stopped; the work still runs.
  session->close();
  bool ran = false;
  EXPECT_FALSE(session->withLinkStopped([&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(session->isOpen());
}

// The window keeps one lock-step driver across its sessions: each session
// runs on the driver's simulated time and model and comes up on it, and the
// driver goes on stepping once they have ended.
TEST(LockstepSession, SessionsComeUpOneAfterAnotherOnTheCallersDriver) {
  const test::ScratchDir scratch("session");
  const fs::path dir = scratch.path;
  {
    Settings settings;
    ASSERT_TRUE(readSettings(fs::path(KADEX_DEMO_DIR) / "KadEX.cfg", settings).status == SettingsReadStatus::Complete);
    MachineRecord machine = *settings.machines.find(u"Токарный ТК-200");
    LockstepModel driver(dir);
    ScriptedOperatorMessage questions;
    Listener listener;
    SessionSetup setup;
    setup.dataDir = dir;
    setup.clock = SessionClock::LockStep;
    setup.lockstep = &driver;
    for (int session = 0; session < 2; ++session) {
      SCOPED_TRACE(session);
      MachineSession s(machine, settings.tools.of(machine.kind()), questions, listener, setup);
      EXPECT_EQ(s.lockstep(), &driver);
      EXPECT_EQ(&s.linkClock(), &driver.simulatedClock());
      EXPECT_EQ(s.model(), &driver.model());
      ASSERT_TRUE(s.open());
      for (int ms = 0; ms < 2000 && s.link().statusCounter() == 0; ++ms) driver.step(1);
      EXPECT_GT(s.link().statusCounter(), 0);
    }
    driver.step(50);
  }
}

}  // namespace
}  // namespace kadex
