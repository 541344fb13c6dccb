// Machine link connected to the model machine through the simulated
// transport (built when the model machine library is part of the build).
#include <gtest/gtest.h>

#include "LinkTestSupport.h"
#include "machine/ModelMachinePort.h"
#include "support/ScratchDir.h"

#if KADEX_HAVE_MODEL
#include <filesystem>

namespace kadex {
namespace {

using namespace linktest;

struct ModelLinkFixture : ::testing::Test {
  const test::ScratchDir scratch{"model_link"};
  const std::filesystem::path& dir = scratch.path;
};

TEST_F(ModelLinkFixture, SimulatedMachineShowsModelStatusAndTakesOnlyStepData) {
  SteadyClock clock;
  RecordingEvents events;
  // Axes 0 and 1 with different resolutions: the model brings them to the
  // finer one and reports that in its parameter block.
  LinkSetup setup = testSetup(true, 0);
  setup.params = test::ParamBlockBuilder(setup.params).stepSize(1, 0.0005f);
  MachineLink link(setup, clock, events, standardTransports(modelMachinePorts(clock, dir)));
  ASSERT_TRUE(link.connect());
  ASSERT_TRUE(events.waitFor([&] { return !events.params.empty() && events.statusFlags.size() >= 3; }));
  ControllerParams merged = events.locked([&] { return events.params[0].first; });
  EXPECT_EQ(merged.stepSize(0), 0.0005f);
  EXPECT_EQ(merged.stepSize(1), 0.0005f);
  for (size_t i = 0; i < ControllerParams::kSize; ++i) {
    bool stepData = false;
    for (size_t f : {ControllerParams::kStepSize, ControllerParams::kTravelSteps, ControllerParams::kMaxVelocity,
                     ControllerParams::kAcceleration, ControllerParams::kVelocityJump, ControllerParams::kStepFactor})
      stepData = stepData || (i >= f && i < f + 8);
    if (!stepData) {
      EXPECT_EQ(merged.raw()[i], setup.params.raw()[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(link.pendingRequests(), 0u);
  EXPECT_TRUE(link.statusFlags() & StatusFlag::Ready);
  EXPECT_GT(link.statusCounter(), 0u);
  link.disconnect();
  EXPECT_EQ(link.counters().transport.chunksLost, 0u);
}

// On simulated time the model's start-up waits cost nothing.
TEST_F(ModelLinkFixture, ConnectDisconnectThousandTimesOnTheModel) {
  SimulatedClock clock;
  RecordingEvents events;
  MachineLink link(testSetup(true, 0), clock, events, standardTransports(modelMachinePorts(clock, dir)));
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(link.connect()) << i;
    link.disconnect(i % 2 == 0);
  }
  ASSERT_TRUE(link.connect());
  ASSERT_TRUE(events.waitFor([&] { return !events.statusFlags.empty(); }));
  link.disconnect();
  EXPECT_EQ(link.counters().threadsAbandoned, 0u);
}

}  // namespace
}  // namespace kadex
#endif
