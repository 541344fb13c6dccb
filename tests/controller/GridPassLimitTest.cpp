// The end of a pass with a grid too large to address: the count of copies
// times the program size must be checked without overflowing (the largest
// counts once overflowed the 64-bit product), and the command refused.
#include <gtest/gtest.h>

#include "CoreTestSupport.h"

using namespace kadex;
using namespace kadex::test;

TEST(GridPassLimit, CountsBeyondAnyProgramAreRefused) {
  ControllerParams p = latheParams();
  p.setU32(P::kAxisCount, 3);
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
