// Move planning over random moves (fixed seed): lines, rapids, arcs, helices,
// threads, feeds per minute and per revolution, lengths from a single step to
// the whole travel. Whatever the moves, no piece may have a NaN or infinite
// duration or position, and no piece may start away from where the previous
// one ended (a line piece can only cover what its speeds allow).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/CoreTestSupport.h"

using namespace kadex;
using namespace kadex::test;

namespace {

bool finitePiece(const Segment& s, int axes) {
  if (!std::isfinite(s.duration()) || s.duration() < 0) return false;
  if (s.type() > kSegShuttleArc) return true;  // no positions in the other pieces
  for (int i = 0; i < axes; ++i)
    if (!std::isfinite(s.f(2 + i))) return false;
  return true;
}

// Steps a generated program moves the axes through, for the checker.
struct RandomProgram {
  std::vector<CommandRecord> records;
  std::array<int32_t, 8> end{};
  int moves = 0;
};

// Random moves from mid-travel: rapids, feed lines (per minute, and per
// revolution at a turning spindle), arcs in both directions (helices on the
// mill), threads on the lathe; targets one step away, a few millimetres away
// or metres away.
RandomProgram randomProgram(uint32_t seed, int axes, int moves) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
  RandomProgram g;
  std::array<int32_t, 8> pos{};
  for (int i = 0; i < axes; ++i) pos[size_t(i)] = 2000000;
  g.records.push_back(rec(14, {{0, 500 * 1024}, {1, 2}}));  // spindle at 500 rpm
  auto offset = [&]() -> int32_t {
    switch (pick(4)) {
      case 0: return pick(2) ? 1 : -1;                          // one step
      case 1: return pick(20001) - 10000;                       // up to 10 mm
      case 2: return pick(2000001) - 1000000;                   // up to a metre
      default: return pick(2) ? 1500000 : -1500000;             // huge
    }
  };
  for (int m = 0; m < moves; ++m) {
    std::array<int32_t, 8> target = pos;
    const int what = pick(10);
    std::vector<std::pair<int, uint32_t>> fields;
    uint8_t kind = 1;
    if (what < 2) {
      kind = 2;
      for (int i = 0; i < axes; ++i)
        if (pick(3)) target[size_t(i)] = std::max(1000, pos[size_t(i)] + offset());
    } else if (what < 5) {
      const bool perRev = pick(3) == 0;
      // 0.01 .. 18 mm/s (Z of the mill runs at most 20), or 0.001 .. 0.5 mm per revolution (÷ 60 as stored).
      const float feed = perRev ? -(0.001f + 0.499f * float(pick(1000)) / 1000.0f) / 60.0f
                                : 0.01f + 18.0f * float(pick(1000)) / 1000.0f;
      fields.push_back({2, fbits(feed)});
      if (pick(8) == 0) fields.push_back({3, uint32_t(1 + pick(4))});
      for (int i = 0; i < axes; ++i)
        if (pick(3)) target[size_t(i)] = std::max(1000, pos[size_t(i)] + offset());
    } else if (what < 8 || axes > 2) {
      kind = pick(2) ? 3 : 4;
      const double r = pick(3) == 0 ? 1 + pick(50) : 500 + pick(1000000);
      const double a0 = (pick(6284) - 3142) / 1000.0, a1 = (pick(6284) - 3142) / 1000.0;
      const double cx = pos[0] - r * std::cos(a0), cy = pos[1] - r * std::sin(a0);
      target[0] = int32_t(std::lround(cx + r * std::cos(a1)));
      target[1] = int32_t(std::lround(cy + r * std::sin(a1)));
      if (pick(10) == 0) target = pos;  // full circle
      if (axes > 2 && pick(2)) target[2] = std::max(1000, pos[2] + pick(20001) - 10000);
      fields.push_back({2, fbits(0.5f + float(pick(18)))});
      // Absolute coordinates: the whole circle stays on the positive side.
      if (cx - r < 1000 || cy - r < 1000) {
        kind = 1;
        target = pos;
        target[0] = pos[0] + 1000;
        fields.resize(1);
      }
      fields.push_back({4 + axes, uint32_t(int32_t(std::lround(cx - pos[0])))});
      fields.push_back({5 + axes, uint32_t(int32_t(std::lround(cy - pos[1])))});
    } else {
      kind = 7;  // thread along Z with a lead-out in X
      const float pitch = 0.2f + 0.2f * float(pick(20));
      fields.push_back({0, uint32_t(200 + pick(800)) * 1024});
      fields.push_back({1, (uint32_t(pick(4194304)) << 8) | 1});
      fields.push_back({2, fbits(-pitch / 60)});
      fields.push_back({3, 512});
      target[1] = std::max(1000, pos[1] - 1 - pick(50000));
      target[0] = pos[0] + pick(2001) - 1000;
    }
    for (int i = 0; i < axes; ++i) fields.push_back({4 + i, uint32_t(target[size_t(i)])});
    std::sort(fields.begin(), fields.end());
    g.records.push_back(rec(kind, {}));
    std::array<uint32_t, CommandRecord::kSlots> slots{};
    uint32_t mask = 0;
    for (auto [f, v] : fields) {
      slots[size_t(f)] = v;
      mask |= 1u << f;
    }
    g.records.back() = *CommandRecord::build(kind, slots, mask);
    pos = target;
  }
  g.end = pos;
  g.moves = moves;
  return g;
}

struct Continuity {
  const ControllerParams& p;
  int axes;
  std::array<double, 8> pos{};
  int lines = 0, arcs = 0, spindlePieces = 0;

  void check(const Segment& s, size_t index) {
    ASSERT_TRUE(finitePiece(s, axes)) << "piece " << index << " type " << s.type() << " duration " << s.duration();
    EXPECT_GE(s.duration(), 0.0f) << "piece " << index;
    const int k = int(p.arcAxisCount());
    if (s.type() == kSegLine) {
      // A time-based line piece cannot cover more than its axis speeds allow.
      const double t = s.duration() / 200000.0;
      for (int i = 0; i < axes; ++i)
        EXPECT_LE(std::fabs(s.f(2 + i) - pos[size_t(i)]), p.maxVelocity(i) * t * 1.01 + 2)
            << "jump on axis " << i << " at piece " << index;
      ++lines;
    } else if (s.type() == kSegArc || s.type() == kSegSpindleArc) {
      // An arc piece starts on its circle where the previous piece ended.
      const double cx = s.f(k + 2), cy = s.f(k + 3), r = s.f(k + 5), a0 = s.f(k + 6) * 3.14159265358979 / 2;
      ASSERT_TRUE(std::isfinite(cx) && std::isfinite(cy) && std::isfinite(r) && std::isfinite(a0)) << index;
      const double tol = 2 + 4e-7 * (std::fabs(cx) + std::fabs(cy) + r);
      EXPECT_NEAR(cx + r * std::cos(a0), pos[0], tol) << "arc start x, piece " << index;
      EXPECT_NEAR(cy + r * std::sin(a0), pos[1], tol) << "arc start y, piece " << index;
      ++arcs;
    } else if (s.type() == kSegSpindleLine) {
      ++spindlePieces;
    } else {
      return;
    }
    for (int i = 0; i < axes; ++i) pos[size_t(i)] = s.f(2 + i);
  }
};

// True when the whole program ran.
bool runRandom(const ControllerParams& p, uint32_t seed) {
  const int axes = int(p.axisCount());
  RandomProgram g = randomProgram(seed, axes, 60);
  LowLevelProgram prog;
  for (const auto& r : g.records) prog.append(r);
  HLevelTypeM::Context c = contextFor(prog.vector());
  for (int i = 0; i < axes; ++i) c.axisPosition[size_t(i)] = 2000000;
  HLevelTypeM h(p, c);
  h.startTranslation();
  auto segs = runToEnd(h, 1000000);
  // The look-ahead sees one move: a tiny move entered fast may be unable to
  // slow down for the next one and ends the run with a profile error. That
  // is a refusal, not a fault; the pieces before it must still be sound.
  const bool completed = !h.errorReported();
  if (!completed) {
    const uint32_t code = h.lastErrorCode();
    EXPECT_TRUE(code == 17 || code == 24) << "seed " << seed << " code " << code << " value " << h.lastErrorValue();
  }
  Continuity chk{p, axes};
  for (int i = 0; i < axes; ++i) chk.pos[size_t(i)] = 2000000;
  for (size_t i = 0; i < segs.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    chk.check(segs[i], i);
    if (testing::Test::HasFatalFailure()) return completed;
  }
  if (!completed) return false;
  EXPECT_GT(chk.lines, g.moves / 4) << "seed " << seed;
  EXPECT_GT(chk.arcs, g.moves / 10) << "seed " << seed;
  for (int i = 0; i < axes; ++i) EXPECT_EQ(h.state().position[size_t(i)], g.end[size_t(i)]) << "seed " << seed;
  return true;
}

}  // namespace

TEST(MotionPlanningProperties, RandomLatheMovesStayTimedAndJoined) {
  const ControllerParams p = ParamBlockBuilder(latheParams()).axes(2, {.travelSteps = 4000000});
  int completed = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed) completed += runRandom(p, seed);
  EXPECT_GE(completed, 9);
}

TEST(MotionPlanningProperties, RandomMillMovesStayTimedAndJoined) {
  const ControllerParams p = ParamBlockBuilder(millParams()).axes(3, {.travelSteps = 4000000});
  int completed = 0;
  for (uint32_t seed = 101; seed <= 112; ++seed) completed += runRandom(p, seed);
  EXPECT_GE(completed, 9);
}

// A feed so small that the move would last longer than a piece can count
// (here a denormal float) is refused for lines and arcs alike, never emitted
// with an infinite duration.
TEST(MotionPlanningProperties, FeedTooSmallToTimeIsRefused) {
  const uint32_t tiny = 45000;  // the bits of a denormal, about 6e-41 mm/s
  const CommandRecord moves[] = {
      rec(1, {{2, tiny}, {4, 60000}, {5, 50000}, {6, 50000}}),
      rec(4, {{2, tiny}, {4, 50000}, {5, 60000}, {6, 44000}, {7, uint32_t(-5000)}, {8, 5000}}),
      rec(4, {{2, tiny}, {3, 3}, {4, 50000}, {5, 60000}, {6, 44000}, {7, uint32_t(-5000)}, {8, 5000}}),
  };
  for (const auto& move : moves) {
    HLevelTypeM::Context ctx = contextFor(program({move}));
    ctx.axisPosition = {60000, 50000, 45000};
    HLevelTypeM h(millParams(), ctx);
    h.startTranslation();
    auto segs = runToEnd(h);
    EXPECT_TRUE(h.errorReported()) << "kind " << int(move.kind());
    for (const auto& s : segs) EXPECT_TRUE(finitePiece(s, 3)) << "kind " << int(move.kind()) << " type " << s.type();
  }
}
