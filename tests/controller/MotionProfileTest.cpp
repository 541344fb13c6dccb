// Ramp profiles, junction speeds, next-move scaling and arc geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "controller/ArcGeometry.h"
#include "controller/MotionProfile.h"

using namespace kadex;

namespace {

double total(const PartProfile& p) {
  double d = 0;
  for (const auto& piece : p.piece) d += double(piece.distance());
  return d;
}

}  // namespace

// ℓ = 1000, v = 100, a = 50 from and to rest: ramps of v/a = 2 s covering
// v²/(2a) = 100 each, cruise (1000 − 200) / 100 = 8 s.
TEST(MotionProfile, TrapezoidFromRestToRest) {
  PartProfile p;
  ASSERT_EQ(planPartProfile(ProfileKind::Line, 1000, 0, 100, 0, 50, 50, p), ProfileFault::None);
  EXPECT_TRUE(p.threePieces);
  EXPECT_NEAR(double(p.piece[0].t), 2.0, 1e-12);
  EXPECT_NEAR(double(p.piece[0].acc), 50.0, 1e-12);
  EXPECT_NEAR(double(p.piece[1].t), 8.0, 1e-12);
  EXPECT_NEAR(double(p.piece[1].v0), 100.0, 1e-12);
  EXPECT_NEAR(double(p.piece[2].t), 2.0, 1e-12);
  EXPECT_NEAR(double(p.piece[2].acc), -50.0, 1e-12);
  EXPECT_NEAR(total(p), 1000.0, 1e-9);
}

// ℓ = 100 with the same speed and acceleration: the ramps would need 200, so
// the part peaks at v_p = √((0 + 0)/2 + 50·100) = 70.7107 after v_p/a = 1.41421 s.
TEST(MotionProfile, TriangleWhenRampsDoNotFit) {
  PartProfile p;
  ASSERT_EQ(planPartProfile(ProfileKind::Line, 100, 0, 100, 0, 50, 50, p), ProfileFault::None);
  EXPECT_FALSE(p.threePieces);
  double vp = std::sqrt(5000.0);
  EXPECT_NEAR(double(p.piece[0].t), vp / 50, 1e-12);
  EXPECT_NEAR(double(p.piece[1].t), 0.0, 1e-12);
  EXPECT_NEAR(double(p.piece[2].v0), vp, 1e-12);
  EXPECT_NEAR(double(p.piece[2].t), vp / 50, 1e-12);
  EXPECT_NEAR(total(p), 100.0, 1e-9);
}

// vIn = 100 into a cruise of 50, vOut = 0 on ℓ = 50 (the ramps would need
// 187.5 + 12.5): with aAcc = 20, aDec = 100 the mean 60 leaves
// 100² − 2·60·50 = 4000 > 0, a line fails; an arc retries with 100 and stops
// exactly at the end (100² − 2·100·50 = 0), in 1 s.
TEST(MotionProfile, ArcRetriesWithLargerAccelerationWhereLineFails) {
  PartProfile p;
  EXPECT_EQ(planPartProfile(ProfileKind::Line, 50, 100, 50, 0, 20, 100, p), ProfileFault::CannotSlowDown);
  ASSERT_EQ(planPartProfile(ProfileKind::Arc, 50, 100, 50, 0, 20, 100, p), ProfileFault::None);
  EXPECT_NEAR(double(p.piece[0].t), 1.0, 1e-9);
  EXPECT_NEAR(double(p.piece[0].acc), -100.0, 1e-9);
  EXPECT_NEAR(double(p.piece[0].endSpeed()), 0.0, 1e-6);
  EXPECT_NEAR(double(p.piece[2].t), 0.0, 1e-9);
  EXPECT_EQ(planPartProfile(ProfileKind::Arc, 40, 100, 50, 0, 20, 100, p), ProfileFault::CannotSlowDown);
}

// Unequal ramps that do not fit (a lead-in gentler than the lead-out): both
// ramps run with the mean acceleration ā = (20 + 200)/2 = 110 and meet at
// v_p = √((0 + 0)/2 + 110·100) = 104.88, above the cruise speed of 100 — as
// a short thread ramp runs on the controller.
TEST(MotionProfile, UnequalRampsUseTheMeanAcceleration) {
  PartProfile p;
  ASSERT_EQ(planPartProfile(ProfileKind::Line, 100, 0, 100, 0, 20, 200, p), ProfileFault::None);
  EXPECT_FALSE(p.threePieces);
  EXPECT_NEAR(double(p.piece[0].endSpeed()), std::sqrt(11000.0), 1e-9);
  EXPECT_NEAR(double(p.piece[0].t), std::sqrt(11000.0) / 110, 1e-12);
  EXPECT_NEAR(double(p.piece[0].acc), 110.0, 1e-12);
  EXPECT_NEAR(double(p.piece[2].acc), -110.0, 1e-12);
  EXPECT_NEAR(double(p.piece[2].endSpeed()), 0.0, 1e-9);
  EXPECT_NEAR(total(p), 100.0, 1e-9);
}

// An exit speed above what the length allows is lowered to √(vIn² + 2āℓ).
TEST(MotionProfile, UnreachableExitSpeedIsLowered) {
  PartProfile p;
  ASSERT_EQ(planPartProfile(ProfileKind::Line, 10, 0, 100, 90, 50, 50, p), ProfileFault::None);
  EXPECT_NEAR(double(p.vOut), std::sqrt(2 * 50.0 * 10), 1e-9);
  EXPECT_NEAR(double(p.piece[2].t), 0.0, 1e-9);
  EXPECT_NEAR(total(p), 10.0, 1e-9);
}

// Over many generated parts: every piece starts where the previous one ended
// (speed continuity), no speed goes negative, a part with a cruise never
// exceeds it, the two ramps of a shorter part run with the mean acceleration,
// and the travel adds up.
TEST(MotionProfile, GeneratedPartsJoinAndCoverTheirLength) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> len(0.5, 5000), sp(1, 500), acc(5, 2000), frac(0, 1);
  int planned = 0;
  for (int k = 0; k < 5000; ++k) {
    double v = sp(rng), vIn = v * frac(rng) * (k % 3 == 0 ? 0 : 1), vOut = v * frac(rng) * (k % 4 == 0 ? 0 : 1);
    double aA = acc(rng), aD = acc(rng), l = len(rng);
    PartProfile p;
    if (planPartProfile(ProfileKind::Line, l, vIn, v, vOut, aA, aD, p) != ProfileFault::None) continue;
    ++planned;
    double speed = vIn;
    for (const auto& piece : p.piece) {
      if (piece.t == 0) continue;
      EXPECT_NEAR(double(piece.v0), speed, 1e-6 * v) << k;
      speed = double(piece.endSpeed());
      EXPECT_GE(speed, -1e-6 * v) << k;
      if (p.threePieces) {
        EXPECT_LE(std::max(double(piece.v0), speed), v * (1 + 1e-6) + 1e-9) << k;
        EXPECT_LE(std::fabs(double(piece.acc)), std::max(aA, aD) * (1 + 1e-9)) << k;
      } else {
        EXPECT_NEAR(std::fabs(double(piece.acc)), (aA + aD) / 2, 1e-9 * (aA + aD)) << k;
      }
    }
    EXPECT_NEAR(speed, double(p.vOut), 1e-6 * v) << k;
    EXPECT_NEAR(total(p), l, 1e-6 * l) << k;
  }
  EXPECT_GT(planned, 4000);
}

// Junction: velocity 100 along x into a move along x keeps 100; a right angle
// with a jump of 30 per axis scales c = 30 / 100; opposite direction gives 0.
TEST(MotionProfile, JunctionSpeedFollowsPermittedJump) {
  struct Case {
    float w[2], u[2], jump;
    float vOut, c;
  };
  const float h = std::sqrt(0.5f);
  const Case cases[] = {
      {{100, 0}, {1, 0}, 5, 100, 1},
      {{0, 100}, {1, 0}, 30, 0, 0.3f},
      {{-100, 0}, {1, 0}, 30, 0, 0.3f},
      // 45° bend: s = 100·√½ = 70.71, differences (100 − 50, 50) → c = 30 / 50.
      {{100, 0}, {h, h}, 30, 70.710678f * 0.6f, 0.6f},
  };
  for (const auto& cs : cases) {
    float jump[2] = {cs.jump, cs.jump};
    Junction j = junctionSpeed(cs.w, cs.u, jump, 2);
    EXPECT_NEAR(j.vOut, cs.vOut, 1e-3f);
    EXPECT_NEAR(j.c, cs.c, 1e-5f);
  }
}

TEST(MotionProfile, NextMoveScaleRespectsSpeedAndStoppingDistance) {
  float u[2] = {0.6f, 0.8f}, maxV[2] = {1000, 1000}, acc[2] = {100, 100};
  // Long travel: only the axis speed limit counts: 0.8·2000·c ≤ 1000.
  float longTravel[2] = {1e6f, 1e6f};
  EXPECT_NEAR(nextMoveScale(u, 2000, maxV, acc, longTravel, 2), 0.625f, 1e-6f);
  // Axis 1 can stop from 0.99·√(2·100·50) = 69.3 within 50 steps: 0.8·500·c ≤ 69.3.
  float shortTravel[2] = {1e6f, 50};
  EXPECT_NEAR(nextMoveScale(u, 500, maxV, acc, shortTravel, 2), 0.99f * 100 / 400, 1e-5f);
  float noTravel[2] = {0, 0};
  EXPECT_EQ(nextMoveScale(u, 500, maxV, acc, noTravel, 2), 0.0f);
}

TEST(ArcGeometry, SweepsFollowDirectionAndFullCircle) {
  struct Case {
    bool cw;
    float sx, sy, ex, ey, ox, oy;
    float sweep;
  };
  const float pi = 3.14159265f;
  const Case cases[] = {
      {false, 100, 0, 0, 100, -100, 0, pi / 2},       // ccw quarter
      {true, 100, 0, 0, 100, -100, 0, -3 * pi / 2},   // cw the long way round
      {true, 0, 100, 100, 0, 0, -100, -pi / 2},       // cw quarter
      {false, 100, 0, 100, 0, -100, 0, 2 * pi},       // full circle
      {true, 100, 0, 100, 0, -100, 0, -2 * pi},
      {false, 0, -100, 0, 100, 0, 100, pi},           // ccw half from the bottom
  };
  for (const auto& c : cases) {
    ArcGeometry g;
    ASSERT_EQ(arcGeometry(c.cw, c.sx, c.sy, c.ex, c.ey, c.ox, c.oy, 0, 1, g), ArcFault::None);
    EXPECT_NEAR(g.sweep, c.sweep, 1e-5f);
    EXPECT_NEAR(g.planarLength, 100 * std::fabs(c.sweep), 1e-3f);
  }
  ArcGeometry g;
  EXPECT_EQ(arcGeometry(false, 100, 0, 0, 100, 0, 0, 0, 1, g), ArcFault::Degenerate);
  EXPECT_EQ(arcGeometry(false, 100, 0, -100, 0, -200, 0, 0, 1, g), ArcFault::Degenerate);
  EXPECT_EQ(arcGeometry(false, 100, 0, 0, 100.6f, -100, 0, 0, 0.5f, g), ArcFault::RadiusMismatch);
  EXPECT_NEAR(g.rStart - g.rEnd, -0.6f, 1e-4f);
}

TEST(ArcGeometry, TangentsPointAlongTravel) {
  ArcGeometry g;
  // Counter-clockwise helix from (100, 0): tangent at the start points +y; planar
  // share 50π / √((50π)² + 30²), axis 2 gets 30 / length.
  ASSERT_EQ(arcGeometry(false, 100, 0, 0, 100, -100, 0, 30, 1, g), ArcFault::None);
  float u[3];
  arcTangent(g, g.angleStart, u);
  float planar = 50 * 3.14159265f, len = std::sqrt(planar * planar + 900);
  EXPECT_NEAR(u[0], 0, 1e-6f);
  EXPECT_NEAR(u[1], planar / len, 1e-6f);
  EXPECT_NEAR(u[2], 30 / len, 1e-6f);
  // Clockwise at the end (0, 100) about the origin runs toward +x.
  ASSERT_EQ(arcGeometry(true, -100, 0, 0, 100, 100, 0, 0, 1, g), ArcFault::None);
  arcTangent(g, g.angleEnd, u);
  EXPECT_NEAR(u[0], 1, 1e-6f);
  EXPECT_NEAR(u[1], 0, 1e-6f);
}
