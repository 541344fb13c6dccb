// The end of a pass with a grid too large to address: the count of copies
// times the program size must be checked without overflowing (the largest
// counts once overflowed the 64-bit product), and the command refused.
#include <gtest/gtest.h>

#include <cmath>

#include "support/CoreTestSupport.h"

using namespace kadex;
using namespace kadex::test;

TEST(GridPassLimit, CountsBeyondAnyProgramAreRefused) {
  const ControllerParams p = ParamBlockBuilder(latheParams()).axisCount(3);
  struct Case {
    uint32_t countX, countY;
    bool refused;
  } cases[] = {
      {0x7FFFFFFF, 0x7FFFFFFF, true},  // the product alone nearly fills 63 bits
      {0x7FFFFFFF, 1, true},
      {1000, 1000, false},
  };
  for (const auto& c : cases) {
    HLevelTypeM::Context ctx = contextFor(program({rec(24, {{0, 1000}, {1, c.countX}, {2, 1000}, {3, c.countY}})}));
    HLevelTypeM h(p, ctx);
    h.startTranslation();
    ExecuteCommand(h);
    drain(h);
    EXPECT_EQ(h.errorReported(), c.refused) << c.countX << " x " << c.countY;
    if (c.refused) {
      EXPECT_EQ(h.ErrorWord(), uint32_t(kErrParameters));
      EXPECT_EQ(h.lastErrorCode(), 1u);
    } else {
      EXPECT_EQ(h.state().copies, c.countX * c.countY);
    }
  }
}

// A grid offset that carries a line target beyond the 32-bit step range: the
// second pass forms its target as a 32-bit sum (once a signed overflow) and
// the run goes on with timed pieces only and ends where that sum says.
TEST(GridPassLimit, LineTargetFarOutInTheNextPass) {
  HLevelTypeM::Context ctx = contextFor(program(
      {rec(1, {{2, fbits(20.0f)}, {4, 2000000000u}}), rec(24, {{0, 200000000u}, {1, 2}})}));
  HLevelTypeM h(latheParams(), ctx);
  h.startTranslation();
  std::vector<Segment> all;
  for (int guard = 0; guard < 100000 && !h.errorReported(); ++guard) {
    if (!h.state().hasCommand() && !continueAfterStop(h)) break;
    ExecuteCommand(h);
    auto part = drain(h);
    all.insert(all.end(), part.begin(), part.end());
  }
  ASSERT_FALSE(h.errorReported()) << h.lastErrorCode();
  int lines = 0;
  for (const auto& s : all) {
    EXPECT_TRUE(std::isfinite(s.duration()));
    lines += s.type() == kSegLine;
  }
  EXPECT_GE(lines, 2);
  // 200000000 + 2000000000 wraps to a negative step count, which the line
  // raises to its 0.1 mm minimum: X ends at 100 steps.
  EXPECT_EQ(h.state().position[0], 100);
}
