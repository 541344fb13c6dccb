// The RPT grid's first failing copy: the bisection search against the plain
// copy-by-copy walk on random grids (including points on the bounds and
// steps that reach the bounds exactly), and a 1000 x 1000 grid on a program
// of 10^4 moves, where the walk itself would take 10^10 comparisons.
#include <gtest/gtest.h>

#include <random>

#include "support/TranslatorTestSupport.h"
#include "translate/RptGrid.h"
#include "translate/StartPreparation.h"

namespace kadex::testing {
namespace {

// The reference: every copy in the walk's order, a outer, b inner.
std::optional<GridFailure> walkEveryCopy(const RptGrid& g, double p0, double p1) {
  for (int64_t a = 0; a < g.count[0]; ++a) {
    for (int64_t b = 0; b < g.count[1]; ++b) {
      const double x = g.at(0, a, p0), y = g.at(1, b, p1);
      if (!g.inside(0, x) || !g.inside(1, y)) return GridFailure{a, b, x, y};
    }
  }
  return std::nullopt;
}

TEST(RptGrid, FirstFailingCopyEqualsTheWalk) {
  std::mt19937_64 rng(20261213);
  auto uniform = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  int failures = 0, passes = 0;
  for (int round = 0; round < 20000; ++round) {
    RptGrid g;
    for (int a = 0; a < 2; ++a) {
      g.count[size_t(a)] = uniform(1, 12);
      g.travel_steps[size_t(a)] = double(uniform(1, 20000));
      g.step_steps[size_t(a)] = double(uniform(-4000, 4000));
      g.checked[size_t(a)] = uniform(0, 7) != 0;
    }
    std::array<double, 2> p;
    for (int a = 0; a < 2; ++a) {
      const double travel = g.travel_steps[size_t(a)];
      switch (uniform(0, 4)) {
        case 0: p[size_t(a)] = 0; break;
        case 1: p[size_t(a)] = travel - 1; break;
        case 2: p[size_t(a)] = travel; break;
        // A fraction, as the extreme points of arcs have.
        case 3: p[size_t(a)] = double(uniform(-2000, 22000)) + double(uniform(0, 999)) / 1000; break;
        default: p[size_t(a)] = double(uniform(-2000, 22000)); break;
      }
      // Sometimes a step that lands exactly on the travel end in some copy.
      if (uniform(0, 5) == 0 && g.count[size_t(a)] > 1) {
        const int64_t k = uniform(1, g.count[size_t(a)] - 1);
        g.step_steps[size_t(a)] = std::floor((travel - p[size_t(a)]) / double(k));
      }
    }
    const auto fast = firstFailingCopy(g, p[0], p[1]);
    const auto walk = walkEveryCopy(g, p[0], p[1]);
    ASSERT_EQ(fast.has_value(), walk.has_value()) << "round " << round;
    if (!walk) {
      ++passes;
      continue;
    }
    ++failures;
    EXPECT_EQ(fast->a, walk->a) << "round " << round;
    EXPECT_EQ(fast->b, walk->b) << "round " << round;
    EXPECT_EQ(fast->x, walk->x) << "round " << round;
    EXPECT_EQ(fast->y, walk->y) << "round " << round;
  }
  // Both outcomes occur often enough for the comparison to mean something.
  EXPECT_GT(failures, 1000);
  EXPECT_GT(passes, 1000);
}

TEST(RptGrid, FromTheMachine) {
  TestMachine m = translatorMill();
  m.machine.axisSign[1] = -1;
  m.machine.context.rptStep = {2.5, 4};
  m.machine.context.rptCount = {3, -2};
  const RptGrid g = rptGridOf(m.machine);
  EXPECT_EQ(g.count, (std::array<int64_t, 2>{3, 1}));  // a count below 1 is one copy
  EXPECT_EQ(g.step_steps, (std::array<double, 2>{2500, -4000}));
  EXPECT_EQ(g.travel_steps, (std::array<double, 2>{300000, 300000}));
  EXPECT_EQ(g.checked, (std::array<bool, 2>{true, true}));
  EXPECT_EQ(g.copies(), 3);
}

// 10^4 moves, each in 10^6 copies: only the last move leaves the travel, in
// copy (999, 0) along axis 0 -- the result of the walk, found without it.
TEST(RptGrid, ThousandByThousandGridOnTenThousandMoves) {
  TestMachine m = translatorMill();
  m.machine.axisTravel = {2100, 2100, 300};
  std::u16string program = u"#WZP X0 Y0 Z0\n#RPT X2 nX1000 Y2 nY1000\n";
  for (int i = 0; i < 10000; ++i) {
    const int x = i % 100, y = (i / 100) % 100;
    program += u"G1 X" + std::u16string(1, char16_t(u'0' + x / 10)) + char16_t(u'0' + x % 10) + u" Y" +
               char16_t(u'0' + y / 10) + char16_t(u'0' + y % 10) + u" fa600\n";
  }
  program += u"G0 X103\nM30";
  Translated r = translate(m, program);
  ASSERT_EQ(r.result, 0);
  PreRunCheck check;
  EXPECT_FALSE(checkBeforeRun(r.out.toolChanges, m.machine, m.library, r.program, check));
  EXPECT_EQ(check.errorText, start_text::kRptOutOfRange);
  EXPECT_EQ(check.errorOffset, int64_t(r.out.lineTable[10002].offset));
  // The point of that move in the copy the walk stops at: 103 + 999 x 2 mm.
  const RptGrid g = rptGridOf(m.machine);
  const auto failure = firstFailingCopy(g, 103000, 0);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->a, 1000 - 1);
  EXPECT_EQ(failure->b, 0);
  EXPECT_EQ(failure->x, 2101000);
}

}  // namespace
}  // namespace kadex::testing
