// Move planning through the motion core: hand-checked profiles of lines,
// junctions, arcs and threads, and invariants over many generated moves
// (pieces join, stay within the axis limits and end on the target).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "support/CoreTestSupport.h"

using namespace kadex;
using namespace kadex::test;

namespace {

// Lathe: 1 µm per step, 40000 steps/s, 200000 steps/s², jump 500 steps/s.
constexpr float kV = 40000, kA = 200000, kJump = 500;

uint32_t feedPerSecond(float mm_min) { return fbits(mm_min / 60.0f); }

std::vector<Segment> motion(const std::vector<Segment>& all) {
  std::vector<Segment> out;
  for (const auto& s : all)
    if (s.type() <= kSegSpindleArc) out.push_back(s);
  return out;
}

HLevelTypeM translate(const ControllerParams& p, std::initializer_list<CommandRecord> recs,
                      std::array<float, 8> start = {}) {
  HLevelTypeM::Context c = contextFor(program(recs));
  c.axisPosition = start;
  return HLevelTypeM(p, c);
}

}  // namespace

// G1 X20 at 600 mm/min from rest to rest: v = 10 mm/s ÷ 0.001 = 10000 steps/s,
// ramps of v/a = 0.05 s (10000 ticks) over v²/2a = 250 steps, cruise
// (20000 − 500) / 10000 = 1.95 s (390000 ticks).
TEST(MotionPlanning, LineTrapezoid) {
  auto h = translate(latheParams(), {rec(1, {{2, feedPerSecond(600)}, {4, 20000}})});
  h.startTranslation();
  auto segs = motion(runToEnd(h));
  ASSERT_FALSE(h.errorReported()) << h.lastErrorCode();
  ASSERT_EQ(segs.size(), 3u);
  const float ticks[] = {10000, 390000, 10000}, ends[] = {250, 19750, 20000};
  const float v0[] = {0, 10000, 10000}, acc[] = {kA, 0, -kA};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(segs[k].type(), kSegLine);
    EXPECT_NEAR(segs[k].duration(), ticks[k], 0.05f) << k;
    EXPECT_NEAR(segs[k].f(2), ends[k], 0.01f) << k;
    EXPECT_EQ(segs[k].f(3), 0.0f) << k;  // Z not given: stays where it is
    EXPECT_FLOAT_EQ(segs[k].f(4), 1.0f);
    EXPECT_FLOAT_EQ(segs[k].f(6), v0[k] * 5e-6f) << k;
    EXPECT_FLOAT_EQ(segs[k].f(7), acc[k] * 1.25e-11f) << k;
  }
  EXPECT_EQ(h.state().position[0], 20000);
  EXPECT_EQ(h.state().endSpeed, 0.0f);
}

// G1 over 400 steps: the ramps would need 500, so the line peaks at
// √(a·ℓ) = √(200000·400) = 8944.27 steps/s after 0.0447 s (8944.27 ticks).
TEST(MotionPlanning, LineTriangle) {
  auto h = translate(latheParams(), {rec(1, {{2, feedPerSecond(600)}, {4, 400}, {5, 1000}})}, {0, 1000});
  h.startTranslation();
  auto segs = motion(runToEnd(h));
  ASSERT_EQ(segs.size(), 2u);
  const float vp = std::sqrt(kA * 400);
  EXPECT_NEAR(segs[0].duration(), vp / kA * 200000, 0.05f);
  EXPECT_NEAR(segs[1].duration(), vp / kA * 200000, 0.05f);
  EXPECT_NEAR(segs[0].f(2), 200, 0.01f);
  EXPECT_FLOAT_EQ(segs[1].f(6), vp * 5e-6f);
  EXPECT_EQ(segs[1].f(2), 400.0f);
}

// Three lines: along X, on along X (same speed: no stop between them), then a
// bend to (3, 4)/5. The bend's start velocity is w = (6000, 8000); along X the
// share is s = 6000; axis Z jumps by 8000 > 500, so c = 500/8000 = 0.0625:
// the second line leaves at c·s = 375 and the third starts at c·|w| = 625.
TEST(MotionPlanning, LookAheadJunctions) {
  auto h = translate(latheParams(),
                     {rec(1, {{2, feedPerSecond(600)}, {4, 20000}, {5, 1000}}), rec(1, {{4, 40000}}),
                      rec(17, {{0, 0xFFFF}, {1, 1}}),  // coolant: the look-ahead reads past it
                      rec(1, {{4, 52000}, {5, 17000}})},
                     {0, 1000});
  h.startTranslation();
  auto all = runToEnd(h);
  ASSERT_FALSE(h.errorReported()) << h.lastErrorCode();
  std::map<int32_t, std::vector<Segment>> byMove;
  for (const auto& s : motion(all)) byMove[s.i(Segment::kProgramOffset)].push_back(s);
  ASSERT_EQ(byMove.size(), 3u);
  auto it = byMove.begin();
  const auto& first = it->second;
  const auto& second = (++it)->second;
  const auto& third = (++it)->second;
  // First: accelerate and cruise, no deceleration (it leaves at full speed).
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first.back().f(2), 20000.0f);
  // Second: starts at 10000, cruises, slows to 375 in (10000 − 375)/a s.
  ASSERT_EQ(second.size(), 2u);
  EXPECT_FLOAT_EQ(second[0].f(6), 10000 * 5e-6f);
  EXPECT_NEAR(second[1].duration(), (10000 - 375) / kA * 200000, 0.05f);
  EXPECT_NEAR(second[1].f(6) + 2 * second[1].f(7) * second[1].duration(), 375 * 5e-6f, 1e-7f);
  // Third: enters at 625 along (0.6, 0.8).
  EXPECT_FLOAT_EQ(third[0].f(4), 0.6f);
  EXPECT_FLOAT_EQ(third[0].f(5), 0.8f);
  EXPECT_NEAR(third[0].f(6), 625 * 5e-6f, 1e-9f);
  EXPECT_EQ(third.back().f(2), 52000.0f);
  EXPECT_EQ(third.back().f(3), 17000.0f);
}

// A dwell after a move makes it stop; a rapid after a feed move keeps the feed.
TEST(MotionPlanning, DwellStopsAndZeroLengthKeepsSpeed) {
  auto h = translate(latheParams(), {rec(1, {{2, feedPerSecond(600)}, {4, 20000}, {5, 1000}}),
                                     rec(5, {{1, 65536}}), rec(1, {{4, 30000}})},
                     {0, 1000});
  h.startTranslation();
  auto segs = motion(runToEnd(h));
  ASSERT_GE(segs.size(), 4u);
  EXPECT_NEAR(segs[2].f(2), 20000.0f, 0.01f);
  EXPECT_NEAR(segs[2].f(6) + 2 * segs[2].f(7) * segs[2].duration(), 0.0f, 1e-7f);
  // A move of length 0 emits nothing and leaves the end speed alone.
  auto z = translate(latheParams(), {rec(1, {{2, feedPerSecond(600)}, {4, 500}})}, {500, 1000});
  z.startTranslation();
  z.state().endSpeed = 1234.0f;
  EXPECT_TRUE(motion(runToEnd(z)).empty());
  EXPECT_EQ(z.state().endSpeed, 1234.0f);
}

// A line divided into 4 parts stops in every part and waits one revolution
// between parts; 4 × 3 pieces + 3 waits exceed what one call can emit, so the
// core resumes mid-move and the pieces still end on the part boundaries.
TEST(MotionPlanning, PartsStopAndWaitBetween) {
  auto h = translate(latheParams(), {rec(1, {{2, feedPerSecond(600)}, {3, 4}, {4, 40000}, {5, 1000}})}, {0, 1000});
  h.startTranslation();
  auto all = runToEnd(h);
  std::vector<float> partEnds;
  int waits = 0;
  for (const auto& s : all) {
    if (s.type() == kSegSpindleWait) {
      ++waits;
      EXPECT_EQ(s.i(2), 4096);
    }
    if (s.type() == kSegLine && s.f(7) < 0) partEnds.push_back(s.f(2));
  }
  EXPECT_EQ(waits, 3);
  ASSERT_EQ(partEnds.size(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(partEnds[k], 10000.0f * (k + 1), 0.01f);
}

// G3 quarter circle of radius 10 mm about (20000, 20000) from (30000, 20000)
// to (20000, 30000): ℓ = 5000π, ramps of 0.05 s over 250 steps,
// cruise (5000π − 500)/10000 s; ω = v/r·(2/π)/200000 quarter turns per tick.
TEST(MotionPlanning, QuarterArc) {
  auto h = translate(latheParams(),
                     {rec(4, {{2, feedPerSecond(600)}, {4, 20000}, {5, 30000}, {6, uint32_t(-10000)}, {7, 0}})},
                     {30000, 20000});
  h.startTranslation();
  auto segs = motion(runToEnd(h));
  ASSERT_FALSE(h.errorReported()) << h.lastErrorCode();
  ASSERT_EQ(segs.size(), 3u);
  const float pi = 3.14159265f, len = 5000 * pi, omega = 10000.0f / 10000 * (2 / pi) / 200000;
  EXPECT_NEAR(segs[0].duration(), 10000, 0.05f);
  EXPECT_NEAR(segs[1].duration(), (len - 500) / 10000 * 200000, 1.0f);
  EXPECT_NEAR(segs[2].duration(), 10000, 0.05f);
  for (const auto& s : segs) {
    EXPECT_EQ(s.type(), kSegArc);
    EXPECT_EQ(s.f(4), 20000.0f);  // centre
    EXPECT_EQ(s.f(5), 20000.0f);
    EXPECT_NEAR(s.f(7), 10000.0f, 0.01f);  // radius
  }
  EXPECT_NEAR(segs[0].f(8), 0.0f, 1e-6f);                      // starts at angle 0
  EXPECT_NEAR(segs[1].f(8), 250.0f / 10000 * (2 / pi), 1e-5f);  // after 250 steps
  EXPECT_NEAR(segs[1].f(9), omega, 1e-10f);
  EXPECT_EQ(segs[2].f(2), 20000.0f);
  EXPECT_EQ(segs[2].f(3), 30000.0f);
  EXPECT_EQ(h.state().position[0], 20000);
  EXPECT_EQ(h.state().position[1], 30000);
}

TEST(MotionPlanning, ArcFaults) {
  struct Case {
    int32_t endX, endY, offX, offY;
    uint32_t code;
  };
  // Radius 10000 steps = 10 mm; 0.004 mm passes, 0.006 mm fails with code 20.
  const Case cases[] = {
      {20000, 30004, -10000, 0, 0},
      {20000, 30006, -10000, 0, 20},
      {30000, 20000, 0, 0, 19},  // no centre offset
  };
  for (const auto& c : cases) {
    auto h = translate(latheParams(),
                       {rec(4, {{2, feedPerSecond(600)}, {4, uint32_t(c.endX)}, {5, uint32_t(c.endY)},
                                {6, uint32_t(c.offX)}, {7, uint32_t(c.offY)}})},
                       {30000, 20000});
    h.startTranslation();
    runToEnd(h);
    EXPECT_EQ(h.lastErrorCode(), c.code) << c.endY;
    if (c.code == 20) {
      EXPECT_NEAR(h.lastErrorValue(), -6.0f, 0.01f);
    }
  }
}

// G32 Z10 from Z20, 1 mm per revolution at 1000 rpm with lead-in factor 2,
// starting at 90° after the zero mark. Spindle time: 4096 counts per
// revolution, 1/60 revolution per time "second"; v = (1/60)/0.001 = 16.667
// steps per spindle-second. Lead-in ramp v/120/2 takes 240 spindle-seconds
// (4 revolutions, 16384 counts, 2000 steps), lead-out v/120 takes 2
// revolutions (8192 counts, 1000 steps), cruise 7000 steps = 7 revolutions.
TEST(MotionPlanning, ThreadWithLeadIn) {
  const uint32_t start90 = (uint32_t(0.25 * 4194304) << 8) | 1;
  auto h = translate(latheParams(),
                     {rec(7, {{0, 1000 * 1024}, {1, start90}, {2, fbits(-1.0f / 60)}, {3, 512}, {4, 5000}, {5, 10000}})},
                     {5000, 20000});
  h.startTranslation();
  auto all = runToEnd(h);
  ASSERT_FALSE(h.errorReported()) << h.lastErrorCode();
  ASSERT_EQ(all.size(), 5u);
  // Spindle set to trunc(min(limits, 1000 × 1.0526316) × 1024 × 0.95).
  EXPECT_EQ(all[0].type(), kSegSpindle);
  EXPECT_EQ(all[0].i(3), int32_t(std::trunc(1000.0f * 1.0526316f * 1024.0f * 0.95f)));
  EXPECT_EQ(all[1].type(), kSegSpindleWait);
  EXPECT_EQ(all[1].i(2), -1);
  EXPECT_FLOAT_EQ(all[1].f(3), 1024.0f);
  const float counts[] = {16384, 28672, 8192}, ends[] = {18000, 11000, 10000};
  const float rpm = float(h.state().spindleSpeed) / 1024;
  // n_max: the lead-out ramp v/120 at 200000 steps/s² allows √(200000/(v/120)).
  const float v = (1.0f / 60) / 0.001f, nmax = std::sqrt(kA / (v / 120));
  const float limits[] = {std::min(nmax, 1.5f * rpm), nmax, std::min(nmax, 1.5f * rpm)};
  for (int k = 0; k < 3; ++k) {
    const Segment& s = all[size_t(2 + k)];
    EXPECT_EQ(s.type(), kSegSpindleLine);
    EXPECT_TRUE(s.marked());
    EXPECT_NEAR(s.duration(), counts[k], 0.5f) << k;
    EXPECT_NEAR(s.f(3), ends[k], 0.01f) << k;
    EXPECT_FLOAT_EQ(s.f(5), -1.0f);
    EXPECT_FLOAT_EQ(s.f(20), rpm);
    EXPECT_EQ(s.u(21), uint32_t(std::trunc(limits[k] * 1024))) << k;
  }
  EXPECT_NEAR(all[3].f(6), 1000.0f / 4096, 1e-6f);  // 1 mm per revolution
}

// Errors of lines: feed ≤ 0 and a feed above an axis maximum.
TEST(MotionPlanning, LineFeedErrors) {
  struct Case {
    float feed_mm_min;
    uint32_t code;
  };
  const Case cases[] = {{0, 14}, {3000, 16}, {2400, 0}};
  for (const auto& c : cases) {
    auto h = translate(latheParams(), {rec(1, {{2, fbits(c.feed_mm_min / 60)}, {4, 5000}})});
    h.startTranslation();
    runToEnd(h);
    EXPECT_EQ(h.lastErrorCode(), c.code) << c.feed_mm_min;
  }
}

// ---------------------------------------------------------------- invariants

namespace {

struct Checker {
  const ControllerParams& p;
  int n;
  std::array<double, 8> pos{};
  std::array<double, 8> vel{};  // per axis, real steps/s at the end of the last piece
  int pieces = 0;
  // At a constant surface speed the reported spindle speed of a piece is
  // only its start, mean or end value, so real speeds across joins are not
  // comparable; the joins are then left to the position chain.
  bool checkJumps = true;
  // Likewise at a constant surface speed a part too short for a cruise ramps
  // with the mean of its start and end accelerations (each the path
  // acceleration ÷ that end's spindle speed²), so at the speed a piece
  // reports its acceleration may lie above an axis limit.
  bool checkAcceleration = true;

  void checkLimits(const Segment& s, const double* u, double vStart, double vEnd, double acc) {
    for (int i = 0; i < n; ++i) {
      double vmax = std::max(std::fabs(vStart), std::fabs(vEnd)) * std::fabs(u[i]);
      EXPECT_LE(vmax, p.maxVelocity(i) * 1.001 + 1) << "axis " << i << " piece " << pieces << " type " << s.type();
      if (checkAcceleration) {
        EXPECT_LE(std::fabs(acc * u[i]), p.acceleration(i) * 1.001 + 1) << "axis " << i << " piece " << pieces;
      }
    }
  }

  void line(const Segment& s, double unitsPerSecond, double rpm) {
    const double t = s.duration(), v = s.f(2 * n + 2), a = s.f(2 * n + 3);
    const double travel = v * t + a * t * t;
    double u[8]{};
    for (int i = 0; i < n; ++i) {
      u[i] = s.f(n + 2 + i);
      double end = pos[size_t(i)] + u[i] * travel;
      EXPECT_NEAR(end, s.f(2 + i), 0.05 + 2e-6 * std::fabs(travel)) << "axis " << i << " piece " << pieces;
      pos[size_t(i)] = s.f(2 + i);
    }
    const double k = unitsPerSecond * rpm;
    joinVelocity(u, v * k);
    checkLimits(s, u, v * k, (v + 2 * a * t) * k, 2 * a * unitsPerSecond * unitsPerSecond * rpm * rpm);
    for (int i = 0; i < n; ++i) vel[size_t(i)] = u[i] * (v + 2 * a * t) * k;
  }

  void arc(const Segment& s, int K, double unitsPerSecond, double rpm) {
    const double t = s.duration();
    const double cx = s.f(K + 2), cy = s.f(K + 3), helix = s.f(K + 4), r = s.f(K + 5), a0 = s.f(K + 6);
    const double w = s.f(K + 7), al = s.f(K + 8);
    const double q2r = 3.14159265358979 / 2;
    const double a1 = a0 + w * t + al * t * t;
    EXPECT_NEAR(cx + r * std::cos(a0 * q2r), pos[0], 1.0) << "arc start x, piece " << pieces;
    EXPECT_NEAR(cy + r * std::sin(a0 * q2r), pos[1], 1.0) << "arc start y, piece " << pieces;
    EXPECT_NEAR(cx + r * std::cos(a1 * q2r), s.f(2), 1.0) << "arc end x, piece " << pieces;
    EXPECT_NEAR(cy + r * std::sin(a1 * q2r), s.f(3), 1.0) << "arc end y, piece " << pieces;
    if (K > 2 && n > 2) {
      EXPECT_NEAR(pos[2] + helix * (a1 - a0), s.f(4), 0.5) << "helix, piece " << pieces;
    }
    const double k = unitsPerSecond * rpm;
    const double pitch = helix / q2r;  // per radian
    const double R = std::sqrt(r * r + pitch * pitch);
    const double vStart = w * q2r * R * k, vEnd = (w + 2 * al * t) * q2r * R * k;
    double u[8]{};
    u[0] = -std::sin(a0 * q2r) * (w < 0 ? -1 : 1) * r / R;
    u[1] = std::cos(a0 * q2r) * (w < 0 ? -1 : 1) * r / R;
    if (K > 2 && n > 2) u[2] = pitch / R * (w < 0 ? -1 : 1);
    joinVelocity(u, std::fabs(vStart));
    double planar = std::max(std::fabs(vStart), std::fabs(vEnd)) * r / R;
    for (int i = 0; i < 2; ++i) {
      EXPECT_LE(planar, p.maxVelocity(i) * 1.001 + 1) << "arc speed, piece " << pieces;
      EXPECT_LE(planar * planar / r, p.acceleration(i) * 1.001 + 1) << "centripetal, piece " << pieces;
      EXPECT_LE(std::fabs(2 * al * q2r * R * unitsPerSecond * unitsPerSecond * rpm * rpm) * r / R,
                p.acceleration(i) * 1.001 + 1)
          << "tangential, piece " << pieces;
    }
    const double ang = a1 * q2r;
    vel[0] = -std::sin(ang) * vEnd * r / R;
    vel[1] = std::cos(ang) * vEnd * r / R;
    vel[2] = K > 2 && n > 2 ? pitch / R * vEnd : 0;
    for (int i = 0; i < n; ++i) pos[size_t(i)] = s.f(2 + i);
    for (int i = K; i < n; ++i) vel[size_t(i)] = 0;
  }

  // Where one piece starts, each axis' velocity differs from where the
  // previous one ended by at most its permitted jump.
  void joinVelocity(const double* u, double v) {
    if (!checkJumps) return;
    for (int i = 0; i < n; ++i)
      EXPECT_LE(std::fabs(u[i] * v - vel[size_t(i)]), p.velocityJump(i) * 1.01 + 1)
          << "jump on axis " << i << " at piece " << pieces;
  }

  void run(const std::vector<Segment>& segs) {
    const double cpsPerSecond = p.spindleCountsPerRev() / 60.0;
    for (const auto& s : segs) {
      switch (s.type()) {
        case kSegLine: line(s, 200000, 1); break;
        case kSegSpindleLine: line(s, cpsPerSecond, s.f(20)); break;
        case kSegArc: arc(s, int(p.arcAxisCount()), 200000, 1); break;
        case kSegSpindleArc: arc(s, int(p.arcAxisCount()), cpsPerSecond, s.f(20)); break;
        case kSegSpindleWait:
        case kSegSpindle:
          break;
        default: ADD_FAILURE() << "unexpected segment type " << s.type();
      }
      ++pieces;
    }
  }
};

struct Generated {
  std::vector<CommandRecord> records;
  std::vector<std::array<int32_t, 8>> targets;
};

// Lines in every direction (short and long, rapid and feed, some in parts),
// arcs of every quadrant and sweep in both directions, helices on three axes.
Generated generate(uint32_t seed, int moves, int axes, bool helix) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, 99), coord(1000, 150000), small(-300, 300), feed(30, 1150);
  std::uniform_real_distribution<double> angle(-3.14159, 3.14159), radius(200, 40000);
  Generated g;
  std::array<int32_t, 8> pos{};
  for (int i = 0; i < axes; ++i) pos[size_t(i)] = 50000;
  {
    // A feed first, so every later feed move has one.
    pos[0] += 500;
    std::array<uint32_t, CommandRecord::kSlots> slots{};
    slots[2] = feedPerSecond(600);
    uint32_t mask = 1u << 2;
    for (int i = 0; i < axes; ++i) {
      slots[size_t(4 + i)] = uint32_t(pos[size_t(i)]);
      mask |= 1u << (4 + i);
    }
    g.records.push_back(*CommandRecord::build(1, slots, mask));
    g.targets.push_back(pos);
  }
  bool first = false;
  for (int m = 0; m < moves; ++m) {
    const int kindPick = pick(rng);
    std::array<int32_t, 8> target = pos;
    std::vector<std::pair<int, uint32_t>> fields;
    if (first || pick(rng) < 20) fields.push_back({2, feedPerSecond(float(feed(rng)))});
    first = false;
    uint8_t kind;
    if (kindPick < 55) {
      kind = pick(rng) < 25 ? 2 : 1;
      for (int i = 0; i < axes; ++i)
        if (pick(rng) < 60) target[size_t(i)] = pick(rng) < 50 ? coord(rng) : std::max(100, pos[size_t(i)] + small(rng));
      if (pick(rng) < 10) fields.push_back({3, uint32_t(1 + pick(rng) % 4)});
      if (kind == 2) fields.erase(std::remove_if(fields.begin(), fields.end(), [](auto& f) { return f.first == 2; }),
                                  fields.end());
    } else {
      kind = pick(rng) < 50 ? 3 : 4;
      const double r = radius(rng), a0 = angle(rng), a1 = angle(rng);
      const double cx = pos[0] - r * std::cos(a0), cy = pos[1] - r * std::sin(a0);
      target[0] = int32_t(std::lround(cx + r * std::cos(a1)));
      target[1] = int32_t(std::lround(cy + r * std::sin(a1)));
      if (pick(rng) < 10) target = pos;  // full circle
      if (helix) target[2] = std::max(100, pos[2] + small(rng) * 10);
      fields.push_back({4 + axes, uint32_t(int32_t(std::lround(cx - pos[0])))});
      fields.push_back({5 + axes, uint32_t(int32_t(std::lround(cy - pos[1])))});
      if (pick(rng) < 10) fields.push_back({3, uint32_t(1 + pick(rng) % 3)});
      // Keep the arc on the positive side of the axes (absolute coordinates).
      if (cx - r < 200 || cy - r < 200 || target[0] < 100 || target[1] < 100) {
        target = pos;
        target[0] = pos[0] + 500;
        fields.clear();
        kind = 1;
      }
    }
    for (int i = 0; i < axes; ++i) fields.push_back({4 + i, uint32_t(target[size_t(i)])});
    std::sort(fields.begin(), fields.end());
    std::array<uint32_t, CommandRecord::kSlots> slots{};
    uint32_t mask = 0;
    for (auto [f, v] : fields) {
      slots[size_t(f)] = v;
      mask |= 1u << f;
    }
    g.records.push_back(*CommandRecord::build(kind, slots, mask));
    g.targets.push_back(target);
    pos = target;
  }
  return g;
}

void runGenerated(const ControllerParams& p, uint32_t seed, int moves, bool helix) {
  const int n = int(p.axisCount());
  Generated g = generate(seed, moves, n, helix);
  LowLevelProgram prog;
  std::vector<uint32_t> offsets;
  for (const auto& r : g.records) offsets.push_back(prog.append(r));
  HLevelTypeM::Context c = contextFor(prog.vector());
  for (int i = 0; i < n; ++i) c.axisPosition[size_t(i)] = 50000;
  HLevelTypeM h(p, c);
  h.startTranslation();
  auto segs = runToEnd(h, 10000000);
  ASSERT_FALSE(h.errorReported()) << "code " << h.lastErrorCode() << " value " << h.lastErrorValue();
  Checker chk{p, n};
  for (int i = 0; i < n; ++i) chk.pos[size_t(i)] = 50000;
  chk.run(segs);
  int arcs = 0;
  for (const auto& s : segs) arcs += s.type() == kSegArc;
  EXPECT_GT(chk.pieces, 2 * moves);
  EXPECT_GT(arcs, moves / 2);
  // The last piece of every move ends exactly on its target.
  std::map<uint32_t, const Segment*> lastOf;
  for (const auto& s : segs)
    if (s.type() <= kSegSpindleArc) lastOf[uint32_t(s.i(Segment::kProgramOffset))] = &s;
  for (size_t m = 0; m < g.records.size(); ++m) {
    auto it = lastOf.find(offsets[m]);
    if (it == lastOf.end()) continue;  // zero-length move
    const int words = int(it->second->type() & 1 ? p.arcAxisCount() : uint32_t(n));
    for (int i = 0; i < std::min(words, n); ++i)
      EXPECT_EQ(it->second->f(2 + i), float(g.targets[m][size_t(i)])) << "move " << m << " axis " << i;
  }
  for (int i = 0; i < n; ++i) EXPECT_EQ(h.state().position[size_t(i)], g.targets.back()[size_t(i)]);
}

}  // namespace

TEST(MotionPlanningInvariants, LatheLinesAndArcs) { runGenerated(latheParams(), 7, 400, false); }

TEST(MotionPlanningInvariants, MillHelices) { runGenerated(millParams(), 11, 300, true); }

TEST(MotionPlanningInvariants, PerRevolutionInSpindleTime) {
  // The same moves with the feed per revolution: negative feeds switch the
  // mode; speeds are checked at the spindle speed each piece reports. Once at
  // a fixed 500 rpm, once at a constant surface speed of 100 m/min (the
  // spindle speed follows the distance of axis 1 from the reference 0).
  const CommandRecord spindles[] = {rec(14, {{0, 500 * 1024}, {1, 2}}), rec(14, {{0, 100 * 1024}, {1, (1u << 16) | 2}})};
  for (const auto& spindle : spindles) {
    ControllerParams p = latheParams();
    Generated g = generate(23, 200, 2, false);
    LowLevelProgram prog;
    prog.append(spindle);
    for (auto r : g.records) {
      if (r.has(2)) {
        std::array<uint32_t, CommandRecord::kSlots> slots{};
        uint32_t mask = r.mask();
        for (int f = 0; f < 16; ++f) slots[size_t(f)] = r.value(f);
        slots[2] = fbits(-std::fabs(r.valueF(2)) / 100);  // mm per revolution ÷ 60
        r = *CommandRecord::build(r.kind(), slots, mask);
      }
      prog.append(r);
    }
    HLevelTypeM::Context c = contextFor(prog.vector());
    c.axisPosition = {50000, 50000};
    HLevelTypeM h(p, c);
    h.startTranslation();
    auto segs = runToEnd(h, 10000000);
    ASSERT_FALSE(h.errorReported()) << "code " << h.lastErrorCode();
    int spindlePieces = 0;
    for (const auto& s : segs) spindlePieces += s.type() == kSegSpindleLine || s.type() == kSegSpindleArc;
    EXPECT_GT(spindlePieces, 100);
    Checker chk{p, 2};
    chk.pos = {50000, 50000};
    chk.checkJumps = &spindle == &spindles[0];
    chk.checkAcceleration = chk.checkJumps;
    chk.run(segs);
    EXPECT_EQ(h.state().position[0], g.targets.back()[0]);
    EXPECT_EQ(h.state().position[1], g.targets.back()[1]);
  }
}

// ---------------------------------------------------------------- skip mode

// Before the start offset a move emits nothing and adds its time: the
// trapezoid of 0.05 + 1.95 + 0.05 s, and a per-revolution move its time at
// the spindle speed (100 revolutions at 500 rpm = 12 s plus ramps).
TEST(MotionPlanning, SkipModeAddsTheMoveTime) {
  struct Case {
    CommandRecord move;
    std::array<float, 8> start;
  };
  const Case cases[] = {
      {rec(1, {{2, feedPerSecond(600)}, {4, 20000}}), {}},
      {rec(1, {{2, fbits(-0.1f / 60)}, {4, 5000}, {5, 10000}}), {5000, 20000}},
  };
  for (const auto& c : cases) {
    auto spindle = rec(14, {{0, 500 * 1024}, {1, 2}});
    auto tail = rec(5, {{1, 65536}});
    // Reference run: sum the real seconds of the move's pieces.
    auto ref = translate(latheParams(), {spindle, c.move, tail}, c.start);
    ref.startTranslation();
    double expected = 0;
    for (const auto& s : motion(runToEnd(ref))) {
      if (s.i(Segment::kProgramOffset) != int32_t(spindle.length())) continue;  // the dwell
      const bool spindleTime = s.type() == kSegSpindleLine;
      expected += spindleTime ? s.duration() / (4096.0 / 60) / s.f(20) : s.duration() / 200000.0;
    }
    ASSERT_GT(expected, 1.0);
    auto h = translate(latheParams(), {spindle, c.move, tail}, c.start);
    h.startTranslation();
    const uint32_t tailAt = spindle.length() + c.move.length();
    h.state().startOffset = int32_t(tailAt);
    auto segs = runToEnd(h);
    EXPECT_TRUE(motion(segs).empty() || motion(segs).front().i(Segment::kProgramOffset) == int32_t(tailAt));
    // The spindle run-up of the skipped spindle command counts 3 s.
    EXPECT_NEAR(h.state().previousSkippedTime_s + h.state().skippedTime_s - 3.0, expected, 1e-3 * expected);
  }
}

// ---------------------------------------------------------------- shuttle moves

namespace {

// Shuttle line on the lathe (N = 2): DIG at fields 8, 9, ANGLE 10, TWIST 11.
CommandRecord shuttleLine(std::initializer_list<std::pair<int, uint32_t>> extra, bool withDepths = true) {
  std::vector<std::pair<int, uint32_t>> f = {{2, fbits(-0.1f / 60)}, {4, 5000}, {5, 10000}};
  if (withDepths) {
    f.push_back({8, fbits(200)});
    f.push_back({9, fbits(400)});
    f.push_back({10, fbits(1.0f)});
    f.push_back({11, fbits(2.0f)});
  }
  for (auto e : extra) {
    bool replaced = false;
    for (auto& x : f)
      if (x.first == e.first) x.second = e.second, replaced = true;
    if (!replaced) f.push_back(e);
  }
  std::array<uint32_t, CommandRecord::kSlots> slots{};
  uint32_t mask = 0;
  for (auto [k, v] : f) {
    slots[size_t(k)] = v;
    mask |= 1u << k;
  }
  return *CommandRecord::build(8, slots, mask);
}

}  // namespace

TEST(MotionPlanning, ShuttleRequirements) {
  struct Case {
    const char* what;
    CommandRecord r;
    ControllerParams p;
    uint32_t code;
  };
  const ControllerParams noEncoder = ParamBlockBuilder(latheParams()).spindleHasEncoder(0);
  const Case cases[] = {
      {"complete", shuttleLine({}), latheParams(), 0},
      {"no depths", shuttleLine({}, false), latheParams(), 25},
      {"no encoder", shuttleLine({}), noEncoder, 26},
      {"feed per second", shuttleLine({{2, feedPerSecond(60)}}), latheParams(), 27},
      // With flats the depths are flat angles in quarter turns, below 2 (a
      // chord through the centre).
      {"with flats", shuttleLine({{12, (3u << 16) | 6u}, {8, fbits(0.5f)}, {9, fbits(1.5f)}}), latheParams(), 0},
      {"flat through the centre", shuttleLine({{12, (3u << 16) | 6u}, {8, fbits(0.5f)}, {9, fbits(2.0f)}}),
       latheParams(), 25},
      {"arc", rec(10, {{2, fbits(-0.1f / 60)}, {4, 5000}, {5, 25000}, {6, uint32_t(-5000)}, {7, 0}, {8, fbits(50)},
                       {9, fbits(50)}, {10, fbits(0)}, {11, fbits(1)}}),
       latheParams(), 0},
      {"arc radii differ", rec(10, {{2, fbits(-0.1f / 60)}, {4, 5000}, {5, 25010}, {6, uint32_t(-5000)}, {7, 0},
                                    {8, fbits(50)}, {9, fbits(50)}, {10, fbits(0)}, {11, fbits(1)}}),
       latheParams(), 37},
      {"arc without depths",
       rec(10, {{2, fbits(-0.1f / 60)}, {4, 5000}, {5, 30000}, {6, uint32_t(-5000)}, {7, 5000}}), latheParams(), 33},
  };
  for (const auto& c : cases) {
    auto h = translate(c.p, {c.r}, {10000, 20000});
    h.startTranslation();
    runToEnd(h);
    EXPECT_EQ(h.lastErrorCode(), c.code) << c.what;
  }
}

// Z20 → Z10 at 0.1 mm/rev (v = 1.667 steps per 1/60 rev, 100 steps per
// revolution) with DIG 200 → 400, ANGLE 1, TWIST 2. The pattern limits the
// spindle to 60·40000 ÷ (2π·400·(2·1.667·60 ÷ 10000 + 1)) rpm.
TEST(MotionPlanning, ShuttleLinePieces) {
  auto h = translate(latheParams(), {shuttleLine({})}, {5000, 20000});
  h.startTranslation();
  auto all = runToEnd(h);
  ASSERT_FALSE(h.errorReported()) << h.lastErrorCode();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].type(), kSegSpindleWait);
  EXPECT_EQ(all[0].i(2), -2);
  EXPECT_FLOAT_EQ(all[0].f(3), 1024.0f);
  const float v = (0.1f / 60) / 0.001f;
  const float nmax = 60 * kV / (2 * 3.14159265f * 400 * (2 * v * 60 / 10000 + 1));
  double twist = 0;
  for (int k = 1; k <= 3; ++k) {
    const Segment& s = all[size_t(k)];
    EXPECT_EQ(s.type(), kSegShuttleLine);
    EXPECT_TRUE(s.marked());
    EXPECT_NEAR(s.f(20), nmax, 0.01f);
    const float zStart = k == 1 ? 20000 : all[size_t(k - 1)].f(3), zEnd = s.f(3);
    const float shareStart = (20000 - zStart) / 10000, shareEnd = (20000 - zEnd) / 10000;
    EXPECT_NEAR(s.f(8), (200 + 200 * shareStart) / 2, 1e-3f) << k;
    EXPECT_NEAR(s.f(8) + s.f(9) * s.duration(), (200 + 200 * shareEnd) / 2, 1e-3f) << k;
    EXPECT_NEAR(s.f(10), std::fmod(1 + 8 * shareStart, 4.0f), 1e-3f) << k;
    EXPECT_EQ(s.f(12), 0.0f);  // no flats
    twist += double(s.f(11)) * s.duration();
  }
  EXPECT_NEAR(twist, 8.0, 1e-3);
  EXPECT_EQ(all[3].f(3), 10000.0f);
  const Segment& close = all[4];
  EXPECT_EQ(close.type(), kSegShuttleLine);
  EXPECT_EQ(close.duration(), 2 * 4096.0f);
  EXPECT_EQ(close.f(6), 0.0f);
  EXPECT_EQ(close.f(7), 0.0f);
  EXPECT_NEAR(close.f(10), 1.0f, 1e-5f);  // 1 + 4·2 brought into 0..4
  EXPECT_EQ(h.state().position[1], 10000);

  // With 6 flats and skip word 3 the depths arrive as flat angles (quarter
  // turns, 4·acos(1 − d/r)/π): 200 steps at the start radius 20000 and 400
  // at the end radius 10000 from the reference 0. The depth words carry half
  // of them, the flat ramp acceleration and the skip step 4·3/6 appear, and
  // the larger half angle θ at the larger radius r limits the spindle to
  // 60·√(a/((tan²θ + 1)/cos²θ·r·4π²)) rpm.
  const double pi = 3.14159265358979;
  const double theta1 = std::acos(1 - 200.0 / 20000), theta2 = std::acos(1 - 400.0 / 10000);
  auto f = translate(latheParams(),
                     {shuttleLine({{12, (3u << 16) | 6u}, {8, fbits(float(4 * theta1 / pi))},
                                   {9, fbits(float(4 * theta2 / pi))}})},
                     {5000, 20000});
  f.startTranslation();
  auto fs = runToEnd(f);
  ASSERT_FALSE(f.errorReported()) << f.lastErrorCode();
  ASSERT_GE(fs.size(), 3u);
  EXPECT_EQ(fs[1].type(), kSegShuttleLine);
  EXPECT_NEAR(fs[1].f(8), theta1 * 2 / pi, 1e-5);
  const double tan2 = std::tan(theta2) * std::tan(theta2), cos2 = std::cos(theta2) * std::cos(theta2);
  const double flatRpm = 60 * std::sqrt(kA / ((tan2 + 1) / cos2 * 20000 * 4 * pi * pi));
  EXPECT_NEAR(fs[1].f(20), flatRpm, 0.01);
  EXPECT_GT(fs[1].f(12), 0.0f);
  EXPECT_FLOAT_EQ(fs[1].f(14), 2.0f);
}

// ---------------------------------------------------------------- stopping pieces

// Two collinear moves at 0.2 mm/rev and 800 rpm: the second is entered at
// v = 0.2/60/0.001 · 800 = 2666.7 steps/s, above the 500 steps/s jump, so its
// first piece carries a slow-down to rest (v/a s over d = v²/2a steps) and a
// return to its start at 0.5 mm/s. No other segment carries companions.
TEST(MotionPlanning, StoppingPiecesOfASpindleTimeMoveEnteredAtSpeed) {
  auto h = translate(latheParams(), {rec(14, {{0, 800 * 1024}, {1, 2}}),
                                     rec(1, {{2, fbits(-0.2f / 60)}, {4, 20100}, {5, 1000}}), rec(1, {{4, 40100}})},
                     {100, 1000});
  h.startTranslation();
  struct Taken {
    Segment seg;
    CompanionPair comp;
  };
  std::vector<Taken> taken;
  while (h.state().hasCommand() && !h.errorReported()) {
    ExecuteCommand(h);
    while (!h.ring().empty()) {
      taken.push_back({h.ring().front(), h.ring().frontCompanions()});
      h.ring().pop();
    }
  }
  ASSERT_FALSE(h.errorReported()) << h.lastErrorCode();
  const float v = (0.2f / 60) / 0.001f * 800, t = v / kA, d = v * t / 2;
  int withCompanions = 0;
  for (const auto& x : taken) {
    if (x.comp[0].w[0] == 0 && x.comp[1].w[0] == 0) continue;
    ++withCompanions;
    EXPECT_EQ(x.seg.type(), kSegSpindleLine);
    EXPECT_TRUE(x.seg.marked());
    const Segment& stop = x.comp[0];
    EXPECT_EQ(stop.type(), kSegLine);
    EXPECT_NEAR(stop.duration(), t * 200000, 0.5f);
    EXPECT_NEAR(stop.f(2), 20100 + d, 0.01f);
    EXPECT_NEAR(stop.f(6), v * 5e-6f, 1e-6f);
    EXPECT_FLOAT_EQ(stop.f(7), -kA * 1.25e-11f);
    const Segment& back = x.comp[1];
    EXPECT_NEAR(back.duration(), d / 500 * 200000, 1.0f);
    EXPECT_EQ(back.f(2), 20100.0f);
    EXPECT_FLOAT_EQ(back.f(4), -1.0f);
    EXPECT_FLOAT_EQ(back.f(6), 500 * 5e-6f);
  }
  EXPECT_EQ(withCompanions, 1);
}

// A ring that fills in the middle of a move makes the core return; the next
// call continues with the next piece. Draining one segment per call (the
// ring stays nearly full) must give word for word the same pieces as
// draining everything after every call.
TEST(MotionPlanning, ResumingAfterAFullRingContinuesWithTheNextPiece) {
  Generated g = generate(31, 60, 3, true);
  LowLevelProgram prog;
  prog.append(rec(14, {{0, 700 * 1024}, {1, 2}}));
  prog.append(rec(7, {{0, 500 * 1024}, {2, fbits(-1.0f / 60)}, {3, 0x100}, {4, 50000}, {5, 40000}}));
  // Shuttle line on three axes: DIG at fields 10, 11, ANGLE 12, TWIST 13.
  prog.append(rec(8, {{2, fbits(-0.1f / 60)}, {3, 2}, {4, 50000}, {5, 30000}, {10, fbits(100)}, {11, fbits(50)},
                      {12, fbits(0.5f)}, {13, fbits(-1.0f)}}));
  for (const auto& r : g.records) prog.append(r);
  ControllerParams p = millParams();
  auto runWith = [&](bool oneAtATime) {
    HLevelTypeM::Context c = contextFor(prog.vector());
    c.axisPosition = {50000, 50000, 50000};
    HLevelTypeM h(p, c);
    h.startTranslation();
    std::vector<Segment> out;
    int guard = 1000000;
    while ((h.state().hasCommand() || !h.ring().empty()) && !h.errorReported() && guard-- > 0) {
      ExecuteCommand(h);
      if (!h.ring().empty()) {
        out.push_back(h.ring().front());
        h.ring().pop();
      }
      if (!oneAtATime) {
        auto rest = drain(h);
        out.insert(out.end(), rest.begin(), rest.end());
      }
    }
    EXPECT_FALSE(h.errorReported()) << h.lastErrorCode();
    return out;
  };
  auto all = runWith(false), single = runWith(true);
  ASSERT_EQ(all.size(), single.size());
  EXPECT_GT(all.size(), 150u);
  for (size_t k = 0; k < all.size(); ++k) ASSERT_EQ(all[k].w, single[k].w) << "segment " << k;
}

// Targets, modal feed and dropped slivers.
TEST(MotionPlanning, TargetsModalFeedAndSlivers) {
  // A line target below 0.1 mm on an absolute axis is raised to 0.1 mm.
  auto line = translate(latheParams(), {rec(1, {{2, feedPerSecond(600)}, {4, 50}, {5, 20000}})}, {5000, 20000});
  line.startTranslation();
  runToEnd(line);
  EXPECT_EQ(line.state().position[0], 100);
  // An arc's target is taken as given: quarter circle about (50, 20000) to X = 50.
  auto arc = translate(latheParams(),
                       {rec(4, {{2, feedPerSecond(600)}, {4, 50}, {5, 30000}, {6, uint32_t(-10000)}, {7, 0}})},
                       {10050, 20000});
  arc.startTranslation();
  runToEnd(arc);
  ASSERT_FALSE(arc.errorReported()) << arc.lastErrorCode();
  EXPECT_EQ(arc.state().position[0], 50);
  // A negative feed switches to feed per revolution and stays modal.
  auto modal = translate(latheParams(), {rec(1, {{2, fbits(-0.1f / 60)}, {4, 6000}}), rec(1, {{4, 7000}})},
                         {5000, 20000});
  modal.startTranslation();
  auto segs = motion(runToEnd(modal));
  ASSERT_FALSE(segs.empty());
  for (const auto& s : segs) EXPECT_EQ(s.type(), kSegSpindleLine);
  EXPECT_EQ(segs.back().f(2), 7000.0f);
  EXPECT_EQ(modal.state().feedMode, FeedMode::PerRevolution);
  // Entering at 10000 into a cruise of 10000.5 steps/s: the half-tick
  // acceleration is not emitted, its time is counted as skipped.
  auto sliver = translate(latheParams(), {rec(1, {{2, feedPerSecond(600)}, {4, 20000}, {5, 1000}}),
                                          rec(1, {{2, fbits(10.0005f)}, {4, 40000}})},
                          {0, 1000});
  sliver.startTranslation();
  auto pieces = motion(runToEnd(sliver));
  ASSERT_EQ(pieces.size(), 4u);  // accelerate, cruise | cruise, decelerate
  EXPECT_FLOAT_EQ(pieces[2].f(6), 10000.5f * 5e-6f);
  EXPECT_NEAR(sliver.state().skippedTime_s, 0.5f / kA, 1e-7f);
}

// Machines and records that cannot be timed end in an error, never in a
// piece of infinite or NaN duration or an endless move.
TEST(MotionPlanning, UntimeableMovesAreRefused) {
  struct Case {
    const char* what;
    ParamBlockBuilder& (ParamBlockBuilder::*spoil)(int, float);  // axis 0's figure to spoil (none: nullptr)
    float value;
    CommandRecord move;
    uint32_t errorClass;
  };
  const Case cases[] = {
      {"no acceleration", &ParamBlockBuilder::acceleration, 0.0f, rec(1, {{2, feedPerSecond(600)}, {4, 9000}}), kErrMath0},
      {"no rapid speed", &ParamBlockBuilder::maxVelocity, 0.0f, rec(2, {{4, 9000}}), kErrFeed},
      {"NaN feed", nullptr, 0.0f, rec(1, {{2, 0x7FC00000u}, {4, 9000}}), kErrFeed},
      {"parts beyond counting", nullptr, 0.0f, rec(1, {{2, feedPerSecond(600)}, {3, 0x7FFFFFFFu}, {4, 9000}}),
       kErrParameters},
      {"arc without acceleration", &ParamBlockBuilder::acceleration, 0.0f,
       rec(4, {{2, feedPerSecond(600)}, {4, 20000}, {5, 30000}, {6, uint32_t(-10000)}, {7, 0}}), kErrMath2},
  };
  for (const auto& c : cases) {
    ParamBlockBuilder spoilt(latheParams());
    if (c.spoil) (spoilt.*c.spoil)(0, c.value);
    const ControllerParams p = spoilt;
    auto h = translate(p, {c.move}, {30000, 20000});
    h.startTranslation();
    auto segs = runToEnd(h);
    EXPECT_TRUE(h.errorReported()) << c.what;
    EXPECT_EQ(h.ErrorWord(), c.errorClass) << c.what;
    for (const auto& s : segs) EXPECT_TRUE(std::isfinite(s.duration())) << c.what;
  }
}

// A feed move followed by a collinear rapid leaves at its own feed
// (10000 steps/s), not at the rapid's 20000 (40000 × rapid factor 0.5); the
// rapid takes over at 10000 and accelerates from there.
TEST(MotionPlanning, NextRapidLimitsTheExitToTheFeed) {
  auto h = translate(latheParams(), {rec(1, {{2, feedPerSecond(600)}, {4, 20000}, {5, 1000}}), rec(2, {{4, 80000}})},
                     {0, 1000});
  h.startTranslation();
  std::map<int32_t, std::vector<Segment>> byMove;
  for (const auto& s : motion(runToEnd(h))) byMove[s.i(Segment::kProgramOffset)].push_back(s);
  ASSERT_EQ(byMove.size(), 2u);
  const auto& feed = byMove.begin()->second;
  const auto& rapid = byMove.rbegin()->second;
  ASSERT_EQ(feed.size(), 2u);  // accelerate, cruise: no change of speed at the end
  EXPECT_FLOAT_EQ(feed.back().f(6), 10000 * 5e-6f);
  EXPECT_FLOAT_EQ(feed.back().f(7), 0.0f);
  ASSERT_EQ(rapid.size(), 3u);
  EXPECT_FLOAT_EQ(rapid[0].f(6), 10000 * 5e-6f);
  EXPECT_FLOAT_EQ(rapid[1].f(6), 20000 * 5e-6f);
}
