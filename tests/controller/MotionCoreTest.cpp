// The command interpreter's non-move commands: the segments each produces and
// their timing (expected values derived here from the controller's
// equations), resumption when the ring fills, program end and grid passes,
// skip mode with the counting pass and the restoration, and the error codes.
#include <gtest/gtest.h>

#include <cmath>

#include "support/CoreTestSupport.h"

using namespace kadex;
using namespace kadex::test;

namespace {

// Wraps the core for one run. The context is built from the program and given the axis and turret
// positions inside a lambda that is called at once, because h must be constructed in the
// initializer list with the finished context. Translation starts in the constructor, so a test can
// adjust the state or run straight away.
struct Machine {
  explicit Machine(std::vector<uint8_t> prog, ControllerParams p = latheParams(),
                   std::array<float, 8> positions = {}, uint32_t turret = 0)
      : h(p, [&] {
          auto c = contextFor(std::move(prog));
          c.axisPosition = positions;
          c.turretPosition = turret;
          return c;
        }()) {
    h.startTranslation();
  }
  std::vector<Segment> run() { return runToEnd(h); }
  HLevelTypeM h;
};

// Reduces a segment list to its type words, so a whole emission sequence can be compared in one
// EXPECT.
std::vector<uint32_t> types(const std::vector<Segment>& s) {
  std::vector<uint32_t> t;
  for (const auto& x : s) t.push_back(x.type());
  return t;
}

constexpr uint32_t kMainSpindle = 2;  // index with role bit 7 in latheParams
constexpr uint32_t kAxisSpindle = 3;  // index with role 0

// Field 0 carries the signed speed in rpm × 1024. Field 1 carries the spindle index in its low 16
// bits and the mode in its high 16 bits. A negative rpm wraps to its two's-complement pattern:
// −500 gives −512000, which is 0xFFF83000.
CommandRecord spindleOn(int32_t rpm, uint32_t mode = 0, uint8_t kind = 14) {
  return rec(kind, {{0, uint32_t(rpm * 1024)}, {1, kMainSpindle | (mode << 16)}});
}

// Runs with the ring pre-filled so that only `free` slots are open, taking
// one segment out after each call: every emission that fills the ring must
// suspend the command. Returns the segments produced by the program.
std::vector<Segment> runWithFreeSlots(Machine& m, int free, int* callsOut = nullptr) {
  // Committing kSlots − 1 − free stale segments up front leaves exactly `free` slots for the
  // command to write into.
  int stale = int(SegmentRing::kSlots) - 1 - free;
  for (int i = 0; i < stale; ++i) m.h.ring().commit();
  std::vector<Segment> got;
  int calls = 0;
  // The ring comes out in order, so the stale segments leave first and are dropped, and only then
  // are the command's own segments recorded. Each call takes out a single segment, so a command
  // that emits more than the open room must suspend and go on in later calls.
  auto takeOne = [&] {
    if (m.h.ring().empty()) return;
    if (stale > 0) {
      --stale;
    } else {
      got.push_back(m.h.ring().front());
    }
    m.h.ring().pop();
  };
  // The 10000-call cap ends a command that never finishes instead of hanging the test. The loop
  // also stops at the first reported error or when no command is loaded.
  while (m.h.state().hasCommand() && !m.h.errorReported() && calls < 10000) {
    ExecuteCommand(m.h);
    ++calls;
    takeOne();
  }
  while (!m.h.ring().empty()) takeOne();
  if (callsOut) *callsOut = calls;
  return got;
}

}  // namespace

TEST(MotionCore, DwellIsOneRestingLineOfItsDuration) {
  // Field 1 of kind 5 is the time in 1/65536 s: 98304 = 1.5 × 65536, and 1.5 s at 200000 ticks per
  // second gives the 300000 below. The start positions 1500 and 2500 come back as words 2 and 3
  // because the line rests where the axes stand.
  Machine m(program({rec(5, {{1, 98304}})}), latheParams(), {1500, 2500});
  auto segs = m.run();
  ASSERT_EQ(segs.size(), 1u);
  const Segment& s = segs[0];
  EXPECT_EQ(s.type(), kSegLine);
  EXPECT_FLOAT_EQ(s.duration(), 300000.0f);
  EXPECT_FLOAT_EQ(s.f(2), 1500.0f);
  EXPECT_FLOAT_EQ(s.f(3), 2500.0f);
  for (int w = 4; w <= 7; ++w) EXPECT_EQ(s.u(w), 0u) << w;  // no direction, speed, acceleration
  EXPECT_EQ(s.i(Segment::kProgramOffset), 0);
  EXPECT_FALSE(m.h.errorReported());
}

TEST(MotionCore, ProgramEndStopsAndCountsThePass) {
  Machine m(program({rec(5, {{1, 65536}}), rec(99, {{0, 1}}), rec(6, {})}));
  const uint32_t before = m.h.stopEvents();
  auto segs = m.run();
  EXPECT_EQ(types(segs), (std::vector<uint32_t>{kSegLine, kSegSpindleWait}));  // kind 99: no effect
  // Each record is a 4-byte header plus 4 bytes per marked field. The dwell and the kind 99 record
  // take 8 bytes each, so the revolution wait sits at offset 16.
  EXPECT_EQ(segs[1].i(Segment::kProgramOffset), 8 + 8);
  // Running past the last record ends the program: the offset becomes −1, one pass is counted and
  // one stop event is raised.
  EXPECT_EQ(m.h.state().programOffset, -1);
  EXPECT_EQ(m.h.state().passCounter, 1);
  EXPECT_EQ(m.h.stopEvents(), before + 1);
}

TEST(MotionCore, SingleBlockStopsAfterEachCommand) {
  Machine m(program({rec(5, {{1, 65536}}), rec(6, {})}));
  m.h.state().singleBlock = 1;
  auto segs = m.run();
  EXPECT_EQ(segs.size(), 1u);
  // With single block set, the run halts after the first record. stopOffset 8 is just past the
  // 8-byte dwell, and no command is left loaded, so the revolution wait never runs.
  EXPECT_EQ(m.h.state().stopOffset, 8);
  EXPECT_FALSE(m.h.state().hasCommand());
}

// The same program run with a roomy ring and with a ring that has a single
// free slot must give the same segments: each call continues with the next
// piece, never from the start of the command.
TEST(MotionCore, FullRingSuspendsAndResumesWithTheNextPiece) {
  // Tool 3 in the high half of field 1, with targets 5000 and −1000, yields axis-by-axis pieces
  // and a tool change. The mode-2 spindle start adds a zero search, and the stop adds its coolant
  // and spindle segments, so the program emits many segments in a row.
  auto prog = program({rec(23, {{1, 3u << 16}, {4, 5000}, {5, uint32_t(-1000)}}),
                       spindleOn(800, 2),
                       rec(13, {})});
  Machine reference(prog);
  const auto expected = reference.run();
  ASSERT_GE(expected.size(), 9u);
  ASSERT_FALSE(reference.h.errorReported());

  Machine m(prog);
  int calls = 0;
  const auto got = runWithFreeSlots(m, 1, &calls);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].w, expected[i].w) << "segment " << i;
  // With one open slot and a single segment taken out per call, the run cannot finish in fewer
  // calls than it has segments.
  EXPECT_GE(calls, int(expected.size()));
}

TEST(MotionCore, SpindleRevolutionWaitsOneTurnAtTheCurrentSpeed) {
  const ControllerParams p = latheParams();
  struct Case {
    const char* name;
    CommandRecord setup;
    float axis1;
    float rpm;
  };
  // Expected surface-speed rpm. The radius is the axis 1 distance from the reference × 0.001 /
  // 1000, and 150 × 1024 over radius × 6433.982 gives rpm, held to 3000 and set to 3000 at radius
  // 0. At 40000 steps the radius is 0.04 and the rpm about 596.8. At 1000 steps it would be about
  // 23873, so the cap applies.
  auto surface = [&](float axis1, int32_t ref) {
    const float r = std::fabs(axis1 - float(ref)) * 0.001f / 1000.0f;
    const float rpm = r > 0.0f ? float(150 * 1024) / (r * 6433.982f) : 3000.0f;
    return std::min(rpm, 3000.0f);
  };
  const Case cases[] = {
      {"rpm mode", spindleOn(1200), 0, 1200.0f},
      {"surface speed", rec(14, {{0, 150 * 1024}, {1, kMainSpindle | (1u << 16)}, {3, 0}}), 40000, surface(40000, 0)},
      {"surface speed capped", rec(14, {{0, 150 * 1024}, {1, kMainSpindle | (1u << 16)}}), 1000, surface(1000, 0)},
      {"surface speed at the reference", rec(14, {{0, 150 * 1024}, {1, kMainSpindle | (1u << 16)}, {3, 7000}}),
       7000, 3000.0f},
      {"axis turning as spindle", rec(14, {{0, 600 * 1024}, {1, kAxisSpindle}}), 0, 600.0f},
      {"axis turning backwards", rec(14, {{0, uint32_t(-600 * 1024)}, {1, kAxisSpindle}}), 0, 600.0f},
  };
  for (const Case& c : cases) {
    // Kind 6 after the setup waits one revolution. The wait segment lasts one tick and carries the
    // rpm in force after its data words, as a positive value for a backwards-turning axis too.
    Machine m(program({c.setup, rec(6, {})}), p, {0, c.axis1});
    auto segs = m.run();
    ASSERT_FALSE(segs.empty()) << c.name;
    const Segment& w = segs.back();
    EXPECT_EQ(w.type(), kSegSpindleWait) << c.name;
    EXPECT_EQ(w.u(2), 4096u) << c.name;
    EXPECT_EQ(w.u(3), 0u) << c.name;
    EXPECT_FLOAT_EQ(w.duration(), 1.0f) << c.name;
    EXPECT_FLOAT_EQ(w.f(Segment::kDataWords), c.rpm) << c.name;
  }
}

TEST(MotionCore, MainSpindleCommands) {
  struct Case {
    const char* name;
    CommandRecord r;
    uint32_t stateWord, speed, mode;
    int32_t wait;
    float ticks;
  };
  // Word 2 is 1 forward, 2 reverse, 0 off, or 0x101 for kind 34. Word 3 is the speed magnitude in
  // rpm × 1024, and word 4 is the mode plus one. Word 6 is field 4, or −1 when that field is
  // absent. A start takes 600000 ticks (3 s); kind 34 and switching off take 600.
  const Case cases[] = {
      {"forward", spindleOn(1000), 1, 1000 * 1024, 1, -1, 600000},
      {"reverse", spindleOn(-500), 2, 500 * 1024, 1, -1, 600000},
      {"wait0 variant", spindleOn(1000, 0, 34), 0x101, 1000 * 1024, 1, -1, 600},
      {"surface speed", spindleOn(200, 1), 1, 200 * 1024, 2, -1, 600000},
      {"counts to wait", rec(14, {{0, 1000 * 1024}, {1, kMainSpindle}, {4, 2048}}), 1, 1000 * 1024, 1, 2048, 600000},
      {"off", spindleOn(0), 0, 0, 1, -1, 600},
  };
  for (const Case& c : cases) {
    Machine m(program({c.r}));
    auto segs = m.run();
    ASSERT_EQ(segs.size(), 1u) << c.name;
    const Segment& s = segs[0];
    EXPECT_EQ(s.type(), kSegSpindle) << c.name;
    EXPECT_EQ(s.u(2), c.stateWord) << c.name;
    EXPECT_EQ(s.u(3), c.speed) << c.name;
    EXPECT_EQ(s.u(4), c.mode) << c.name;
    EXPECT_EQ(s.i(6), c.wait) << c.name;
    EXPECT_FLOAT_EQ(s.duration(), c.ticks) << c.name;
  }
}

TEST(MotionCore, UnchangedSpindleEmitsNothingAndFeedMultiplierIsKept) {
  // The second record asks for the same speed and index, so no second spindle segment appears, yet
  // its missing field 2 still sets the feed multiplier back.
  Machine m(program({rec(14, {{0, 1000 * 1024}, {1, kMainSpindle}, {2, 3}, {3, 1234}}), spindleOn(1000)}));
  auto segs = m.run();
  EXPECT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].i(5), 1234);                // reference of the first command
  EXPECT_EQ(m.h.state().feedMultiplier, 1);     // second command: absent multiplier is 1
  Machine k(program({rec(14, {{0, 1000 * 1024}, {1, kMainSpindle}, {2, 3}})}));
  k.run();
  EXPECT_EQ(k.h.state().feedMultiplier, 3);
}

TEST(MotionCore, PositioningModeSearchesTheSpindleZero) {
  const ControllerParams p = latheParams();
  Machine m(program({spindleOn(100, 2)}), p, {0, 0, 777});
  auto segs = m.run();
  ASSERT_EQ(types(segs), (std::vector<uint32_t>{kSegSpindle, kSegSpindleZeroSearch}));
  EXPECT_EQ(segs[0].u(4), 3u);
  const Segment& z = segs[1];
  // Mode 2 gives mode word 3 and a 1 s zero search. Velocity is handed over per tick (× 5e-6,
  // which is 1/200000). Acceleration is handed over per tick squared and halved (× 1.25e-11, which
  // is 0.5 × 5e-6²). The spindle position 777 is set back to 0.
  EXPECT_FLOAT_EQ(z.duration(), 200000.0f);
  EXPECT_EQ(z.u(2), kMainSpindle);
  EXPECT_FLOAT_EQ(z.f(4), p.maxVelocity(2) * 5e-6f);
  EXPECT_FLOAT_EQ(z.f(5), p.acceleration(2) * 1.25e-11f);
  EXPECT_EQ(m.h.state().position[2], 0);
}

TEST(MotionCore, AxisTurningAsSpindleGetsSlaveCommands) {
  const ControllerParams p = latheParams();
  for (int32_t rpm : {600, -600, 0}) {
    Machine m(program({rec(14, {{0, uint32_t(rpm * 1024)}, {1, kAxisSpindle}})}), p);
    auto segs = m.run();
    ASSERT_EQ(segs.size(), 1u) << rpm;
    const Segment& s = segs[0];
    const float r = float(std::abs(rpm));
    // The period is the rpm magnitude over the step factor times the step size, truncated. Bit 16
    // of word 3 is set for rpm ≥ 0, so 0 counts as forward. A running drive takes 400000 ticks (2
    // s). Rpm 0 gives period 0 and a one-tick segment, and it clears the axis-spindle flag.
    const uint32_t period = uint32_t(std::trunc(r / (p.stepFactor(3) * p.stepSize(3))));
    EXPECT_EQ(s.type(), kSegSlaveCommand);
    EXPECT_EQ(s.u(2), (0u | 0x10400u) * 256u);
    EXPECT_EQ(s.u(3), period | (rpm >= 0 ? 1u << 16 : 0u)) << rpm;
    EXPECT_FLOAT_EQ(s.f(4), r);
    EXPECT_EQ(s.u(Segment::kDataWords), 5u);
    EXPECT_FLOAT_EQ(s.duration(), period ? 400000.0f : 1.0f) << rpm;
    EXPECT_EQ(m.h.state().axisTurnsAsSpindle(), rpm != 0) << rpm;
  }
}

TEST(MotionCore, ProgramStopSwitchesOffAndRecordsTheStopPoint) {
  Machine m(program({rec(14, {{0, 600 * 1024}, {1, kAxisSpindle}}), rec(13, {}), rec(6, {})}));
  auto segs = m.run();
  ASSERT_EQ(types(segs), (std::vector<uint32_t>{kSegSlaveCommand, kSegCoolant, kSegSpindle, kSegSlaveCommand}));
  EXPECT_EQ(segs[1].u(2), 0u);
  EXPECT_EQ(segs[2].u(2), 0u);
  EXPECT_FLOAT_EQ(segs[3].duration(), 1.0f);
  EXPECT_EQ(segs[3].u(3) & 0xFFFF, 0u);  // period 0 stops the drive
  // The stop switches off the coolant, the main spindle and the turning axis. stopOffset 16 is the
  // 12-byte two-field spindle record plus the 4-byte empty stop record, and the program offset
  // points there too, so continueAfterStop resumes with the revolution wait.
  EXPECT_EQ(m.h.state().stopOffset, 12 + 4);
  EXPECT_EQ(m.h.state().programOffset, 16);
  EXPECT_FALSE(m.h.state().hasCommand());
  EXPECT_FALSE(m.h.state().axisTurnsAsSpindle());
  // A check run can go on past the stop.
  ASSERT_TRUE(continueAfterStop(m.h));
  auto rest = m.run();
  EXPECT_EQ(types(rest), (std::vector<uint32_t>{kSegSpindleWait}));
}

TEST(MotionCore, ProgramStopCanSetTheSpindle) {
  // Fields 0 and 1 on a stop start the spindle after the coolant goes off: state 1 at 800 × 1024.
  Machine m(program({rec(13, {{0, 800 * 1024}, {1, kMainSpindle}})}));
  auto segs = m.run();
  ASSERT_EQ(types(segs), (std::vector<uint32_t>{kSegCoolant, kSegSpindle}));
  EXPECT_EQ(segs[1].u(2), 1u);
  EXPECT_EQ(segs[1].u(3), 800u * 1024);
}

TEST(MotionCore, CoolantAndOutputs) {
  // Field 0 selects the output, and 0xFFFF is the one the core turns into coolant segments. Field
  // 1 is the value written, and a coolant segment lasts one tick.
  Machine m(program({rec(17, {{0, 0xFFFF}, {1, 1}}), rec(17, {{0, 3}, {1, 1}}), rec(17, {{0, 0xFFFF}, {1, 2}})}));
  auto segs = m.run();
  ASSERT_EQ(types(segs), (std::vector<uint32_t>{kSegCoolant, kSegCoolant}));  // output 3: nothing in the core
  EXPECT_EQ(segs[0].u(2), 1u);
  EXPECT_EQ(segs[1].u(2), 0u);  // only bit 0 counts
  EXPECT_FLOAT_EQ(segs[0].duration(), 1.0f);
  EXPECT_EQ(m.h.state().coolantState, 0);
}

TEST(MotionCore, ContinuousRotationRampsToTheNewSpeed) {
  ControllerParams p = latheParams();
  const int axis = 5;
  // Speed from rpm: the rpm × 1024 field is divided back by 1024, then multiplied by 360 over step
  // size × 60. For k = 1 the ramp runs from +speed to −speed, so its time |to − from| / acc is
  // twice the first ramp's.
  auto speedOf = [&](int32_t rpm) { return float(rpm * 1024) / 1024.0f * 360.0f / (p.stepSize(axis) * 60.0f); };
  Machine m(program({rec(33, {{0, 10 * 1024}, {1, axis}}), rec(33, {{0, uint32_t(-10 * 1024)}, {1, axis}}),
                     rec(33, {{0, 10 * 1024}, {1, 1}}), rec(33, {{0, 10 * 1024}})}),
            p);
  auto segs = m.run();
  ASSERT_EQ(segs.size(), 2u);  // an axis below N and a missing axis do nothing
  const float acc = p.acceleration(axis);
  float from = 0.0f;
  for (int k = 0; k < 2; ++k) {
    const float to = speedOf(k == 0 ? 10 : -10);
    const float time = std::fabs(to - from) / acc;
    const Segment& s = segs[size_t(k)];
    EXPECT_EQ(s.type(), kSegContinuousRotation);
    EXPECT_FLOAT_EQ(s.duration(), time * 200000.0f) << k;
    EXPECT_EQ(s.u(2), uint32_t(axis));
    // Word 3 is step factor × 200000 over the target speed, truncated. Word 4 is the start speed
    // per tick, and word 5 is the signed acceleration per tick squared, halved.
    EXPECT_EQ(s.u(3), uint32_t(std::trunc(p.stepFactor(axis) * 200000.0f / std::fabs(to))));
    EXPECT_FLOAT_EQ(s.f(4), from * 5e-6f) << k;
    EXPECT_FLOAT_EQ(s.f(5), (to > from ? acc : -acc) * 1.25e-11f) << k;
    from = to;
  }
}

TEST(MotionCore, ToolChangeTime) {
  const ControllerParams p = ParamBlockBuilder(latheParams()).turretAxis(3);
  const float t1 = 1200, t2 = 300, t3 = 900, f = 2000;
  auto moving = [&](int k) {
    // Time for a turret move of k positions: t3 / f, plus 2w (w being top speed over
    // acceleration), plus the rest of the distance k × 1200 + 300 covered at v, the top speed over
    // the step factor. For k = 3 the distance is 3900.
    const float v = p.maxVelocity(3) / p.stepFactor(3), w = p.maxVelocity(3) / p.acceleration(3);
    const float x = float(k * 1200 + 300);
    (void)t1;
    return t3 / f + 2.0f * w + (x - v * w) / v;
  };
  struct Case {
    const char* name;
    ControllerParams params;
    uint32_t from, to;
    float seconds;
  };
  // Without a turret axis the change takes one tick (1/200000 s). At the same position it takes
  // (900 − 300) / 2000 = 0.3 s. The turret only moves forward, so from 2 back to 1 counts as five
  // positions ahead, as on a ring of six.
  const Case cases[] = {
      {"no turret axis", latheParams(), 2, 5, 1.0f / 200000.0f},
      {"same position", p, 2, 2, (t3 - t2) / f},
      {"three ahead", p, 2, 5, moving(3)},
      {"one back is five ahead", p, 2, 1, moving(5)},
  };
  for (const Case& c : cases) {
    // Field 1 holds the target in its high 16 bits, field 2 the feed multiplier, and field 3 a
    // value handed on as word 7. Words 3 to 6 do not come from the record.
    Machine m(program({rec(23, {{1, c.to << 16}, {2, 2}, {3, 4321}})}), c.params, {}, c.from);
    auto segs = m.run();
    ASSERT_EQ(segs.size(), 1u) << c.name;
    const Segment& s = segs[0];
    EXPECT_EQ(s.type(), kSegToolChange) << c.name;
    EXPECT_FLOAT_EQ(s.duration(), c.seconds * 200000.0f) << c.name;
    EXPECT_EQ(s.u(2), c.to);
    EXPECT_EQ(s.u(3), 1200u);
    EXPECT_EQ(s.u(4), 300u);
    EXPECT_EQ(s.u(5), 900u);
    EXPECT_FLOAT_EQ(s.f(6), 2000.0f);
    EXPECT_EQ(s.i(7), 4321);
    EXPECT_EQ(m.h.state().turretPosition, c.to);
    EXPECT_EQ(m.h.state().feedMultiplier, 2);
  }
}

// Axes move one at a time at the rapid speed with their own acceleration:
// a trapezoid for long moves, a triangle when the axis cannot reach speed.
TEST(MotionCore, AxisByAxisMovesBeforeAToolChange) {
  const ControllerParams p = latheParams();
  Machine m(program({rec(23, {{4, 6000}, {5, uint32_t(-1000)}})}), p, {1000, 0});
  auto segs = m.run();
  // Axis 0 gets three pieces (speed up, cruise, slow down) and axis 1 two, then the tool change
  // follows.
  ASSERT_EQ(types(segs), (std::vector<uint32_t>{0, 0, 0, 0, 0, kSegToolChange}));
  const float v = p.maxVelocity(0) * 0.5f, acc = p.acceleration(0);
  // axis 0: 5000 steps, trapezoid (5000 >= v²/acc)
  const float ta = v / acc, da = 0.5f * v * ta, tc = (5000.0f - 2.0f * da) / v;
  struct Piece {
    float ticks, end, dir, v0, a;
    int axis;
  };
  // Axis 1 covers 1000 steps, too few to reach v, so it forms a triangle. Each half covers 500 =
  // vp² / (2 acc), so vp = √(1000 acc), and each half lasts vp / acc.
  const float vp = std::sqrt(1000.0f * acc), tt = vp / acc;
  const Piece want[] = {
      {ta * 200000, 1000 + da, 1, 0, acc, 0},
      {tc * 200000, 6000 - da, 1, v, 0, 0},
      {ta * 200000, 6000, 1, v, -acc, 0},
      {tt * 200000, -500, -1, 0, acc, 1},
      {tt * 200000, -1000, -1, vp, -acc, 1},
  };
  // In each piece, f(2 + axis) is the moving axis's end and f(4 + axis) its direction. f(6) is the
  // start speed per tick, and f(7) is the signed acceleration per tick squared, halved.
  for (size_t i = 0; i < 5; ++i) {
    const Segment& s = segs[i];
    const Piece& w = want[i];
    EXPECT_FLOAT_EQ(s.duration(), w.ticks) << i;
    EXPECT_FLOAT_EQ(s.f(2 + w.axis), w.end) << i;
    EXPECT_FLOAT_EQ(s.f(2 + (1 - w.axis)), w.axis == 0 ? 0.0f : 6000.0f) << i;  // the other axis stands
    EXPECT_FLOAT_EQ(s.f(4 + w.axis), w.dir) << i;
    EXPECT_EQ(s.u(4 + (1 - w.axis)), 0u) << i;
    EXPECT_FLOAT_EQ(s.f(6), w.v0 * 5e-6f) << i;
    EXPECT_FLOAT_EQ(s.f(7), w.a * 1.25e-11f) << i;
  }
  EXPECT_EQ(m.h.state().position[0], 6000);
  EXPECT_EQ(m.h.state().position[1], -1000);
}

TEST(MotionCore, EndSwitchSearch) {
  const ControllerParams p = ParamBlockBuilder(latheParams()).endSwitchAxisMask(0x3);
  // 1 / 0.001 rounds to 1000 steps for the millimetre. w8 is 1 / (4 × 0.001) rounded, which is
  // 250.
  const uint32_t oneMm = uint32_t(std::trunc(1.0f / 0.001f + 0.5f));
  const uint32_t w8 = uint32_t(std::trunc(1.0f / (4.0f * 0.001f) + 0.5f));
  {  // both positions unknown: two search segments, highest axis first
    // Field 1 is the search flag, copied to word 5. Fields 2 and 3 go to words 6 and 7 for axis 0,
    // and fields 4 and 5 for axis 1. Each searched axis ends at 1 mm.
    Machine m(program({rec(19, {{1, 1}, {2, 11}, {3, 12}, {4, 21}, {5, 22}})}), p);
    auto segs = m.run();
    ASSERT_EQ(types(segs), (std::vector<uint32_t>{kSegEndSwitchSearch, kSegEndSwitchSearch}));
    for (int k = 0; k < 2; ++k) {
      const Segment& s = segs[size_t(k)];
      const uint32_t axis = 1 - uint32_t(k);
      EXPECT_EQ(s.u(2), axis);
      EXPECT_EQ(s.u(3), 0u);
      EXPECT_EQ(s.u(4), 0u);
      EXPECT_EQ(s.u(5), 1u);
      EXPECT_EQ(s.u(6), axis == 0 ? 11u : 21u);
      EXPECT_EQ(s.u(7), axis == 0 ? 12u : 22u);
      EXPECT_EQ(s.u(8), w8);
      EXPECT_EQ(s.u(Segment::kDataWords), 9u);
      EXPECT_FLOAT_EQ(s.duration(), 1.0f);
    }
    EXPECT_EQ(m.h.state().position[0], int32_t(oneMm));
    EXPECT_EQ(m.h.state().position[1], int32_t(oneMm));
  }
  {  // active input on axis 0 and a known position on axis 1: both move to 1 mm instead
    Machine m(program({rec(19, {{1, 1}, {2, 11}, {3, 12}, {4, 21}, {5, 22}})}), p, {0, 5000});
    // Input bit 0 is set, so axis 0 is not searched. With axis 1 known at 5000, both move to 1000
    // steps one after the other, axis 1 first.
    m.h.setInputWord(0x1);
    auto segs = m.run();
    EXPECT_EQ(types(segs), (std::vector<uint32_t>{0, 0, 0, 0, 0}));  // axis 1: 4000 steps trapezoid; axis 0: triangle
    EXPECT_FLOAT_EQ(segs[2].f(3), float(oneMm));
    EXPECT_FLOAT_EQ(segs[4].f(2), float(oneMm));
  }
  {  // one axis named: only it is searched; the turret axis adds a marker tool change
    const ControllerParams t = ParamBlockBuilder(p).turretAxis(3);
    // The turret starts at 4, and the marker tool change keeps it there: one tick long, with word
    // 2 equal to 4.
    Machine m(program({rec(19, {{0, 1}, {4, 21}})}), t, {0, 0}, 4);
    auto segs = m.run();
    ASSERT_EQ(types(segs), (std::vector<uint32_t>{kSegEndSwitchSearch, 0, 0, kSegToolChange}));
    EXPECT_EQ(segs[0].u(5), 0u);  // no search flag
    // axis 0 stays where it is, but below 0.1 mm it is raised to 0.1 mm
    EXPECT_FLOAT_EQ(segs[2].f(2), std::trunc(0.1f / 0.001f));
    EXPECT_FLOAT_EQ(segs[3].duration(), 1.0f);
    EXPECT_EQ(segs[3].u(2), 4u);
  }
}

TEST(MotionCore, CalibrationSearch) {
  // Three records give two search segments. Field 1 becomes word 5 (0 when absent), and word 6 is
  // 250, the same rounding as in the end-switch search.
  Machine m(program({rec(28, {{0, 1}, {1, 0x55}}), rec(28, {{0, 2}}), rec(28, {{0, 0}})}));
  auto segs = m.run();
  ASSERT_EQ(types(segs), (std::vector<uint32_t>{kSegCalibrationSearch, kSegCalibrationSearch}));
  EXPECT_EQ(segs[0].u(2), 1u);
  EXPECT_EQ(segs[0].u(5), 0x55u);
  EXPECT_EQ(segs[0].u(6), uint32_t(std::trunc(1.0f / (4.0f * 0.001f) + 0.5f)));
  EXPECT_EQ(segs[1].u(2), 0u);
  EXPECT_EQ(segs[1].u(5), 0u);
}

TEST(MotionCore, GridRunsEveryPassWithItsOffsets) {
  const ControllerParams p = ParamBlockBuilder(latheParams()).axisCount(3);
  // Each pass: go to the pass's grid origin, dwell there (the dwell shows the
  // position), end of pass with a 3 × 2 grid.
  Machine m(program({rec(23, {{4, 0}, {5, 0}}), rec(5, {{1, 65536}}),
                     rec(24, {{0, 10000}, {1, 3}, {2, 20000}, {3, 2}})}),
            p);
  auto segs = m.run();
  std::vector<std::pair<float, float>> origins;
  // Dwell lines are told apart from the moves by their 200000-tick (1 s) length and zero words 5
  // and 8.
  for (const auto& s : segs)
    if (s.type() == kSegLine && s.duration() == 200000.0f && s.u(5) == 0 && s.u(8) == 0)
      origins.emplace_back(s.f(2), s.f(3));
  const std::vector<std::pair<float, float>> want = {{0, 0},     {10000, 0},     {20000, 0},
                                                     {0, 20000}, {10000, 20000}, {20000, 20000}};
  EXPECT_EQ(origins, want);
  EXPECT_EQ(m.h.state().copies, 6u);
  // The six copies together count as a single pass.
  EXPECT_EQ(m.h.state().passCounter, 1);
  EXPECT_EQ(m.h.state().programOffset, -1);
  size_t spindleOffs = 0;
  for (const auto& s : segs) spindleOffs += s.type() == kSegSpindle && s.u(2) == 0;
  EXPECT_EQ(spindleOffs, 6u);  // every pass ends with the spindle off
}

// A controller start: the start offset is the program's length and the
// program runs from 0, so the first pass only counts time; its end restarts
// the program at the requested offset, skipping up to it, then restores the
// spindle, coolant and rotations before going on.
TEST(MotionCore, CountingPassThenStartFromTheMiddle) {
  ControllerParams p = latheParams();
  LowLevelProgram prog;
  prog.append(rec(14, {{0, 1000 * 1024}, {1, kMainSpindle}, {4, 2048}}));  // 3 s when skipped
  prog.append(rec(17, {{0, 0xFFFF}, {1, 1}}));      // coolant on: not remembered when skipped
  prog.append(rec(33, {{0, 10 * 1024}, {1, 5}}));  // rotation: change time when skipped
  prog.append(rec(5, {{1, 65536}}));                // 1 s
  const int32_t startAt = int32_t(prog.append(rec(5, {{1, 32768}})));  // 0.5 s
  prog.append(rec(17, {{0, 0xFFFF}, {1, 0}}));
  Machine m(prog.vector(), p);
  InterpreterState& s = m.h.state();
  s.nextStartOffset = startAt;
  s.startOffset = int32_t(prog.size());
  // The offsets are set after the constructor has started translation, so the program offset is
  // put back to 0 and the first record is loaded again under them.
  s.programOffset = 0;
  loadCommand(m.h);
  const uint32_t stops = m.h.stopEvents();
  auto segs = m.run();

  // The skipped rotation counts its ramp from rest: the speed 10 × 360 / (step size × 60) divided
  // by the acceleration.
  const float rotation = (10.0f * 360.0f / (p.stepSize(5) * 60.0f)) / p.acceleration(5);
  float whole = 0.0f;
  for (float t : {3.0f, rotation, 1.0f, 0.5f}) whole += t;
  float before = 0.0f;
  for (float t : {3.0f, rotation, 1.0f}) before += t;
  // previousSkippedTime_s holds the whole counting pass: 3 + rotation + 1 + 0.5 s. skippedTime_s
  // holds only what lies before startAt. restorationWait_s holds the 3 s spin-up of the restored
  // spindle.
  EXPECT_FLOAT_EQ(s.previousSkippedTime_s, whole);
  EXPECT_FLOAT_EQ(s.skippedTime_s, before);
  EXPECT_FLOAT_EQ(s.restorationWait_s, 3.0f);
  EXPECT_EQ(m.h.stopEvents(), stops + 2);  // the restart, then the end
  ASSERT_EQ(types(segs), (std::vector<uint32_t>{kSegSpindle, kSegCoolant, kSegContinuousRotation, kSegLine,
                                                 kSegCoolant}));
  EXPECT_EQ(segs[0].u(2), 1u);
  EXPECT_EQ(segs[0].u(3), 1000u * 1024);
  // The restored start carries −1 in word 6 rather than the skipped record's 2048 counts, and it
  // keeps the full 600000-tick spin-up.
  EXPECT_EQ(segs[0].i(6), -1);
  EXPECT_FLOAT_EQ(segs[0].duration(), 600000.0f);
  EXPECT_EQ(segs[1].u(2), 0u);  // coolant as last emitted, not as the skipped command set it
  EXPECT_FLOAT_EQ(segs[2].duration(), rotation * 200000.0f);
  EXPECT_EQ(segs[2].u(2), 5u);
  // The dwell at startAt runs for real: 0.5 s is 100000 ticks. It and the three restoring segments
  // carry startAt as their program offset.
  EXPECT_FLOAT_EQ(segs[3].duration(), 100000.0f);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(segs[i].i(Segment::kProgramOffset), startAt) << i;
  EXPECT_EQ(s.startOffset, -1);
}

TEST(MotionCore, RestorationResumesWhenTheRingFills) {
  LowLevelProgram prog;
  prog.append(spindleOn(1000));
  prog.append(rec(33, {{0, 10 * 1024}, {1, 5}}));
  prog.append(rec(33, {{0, 20 * 1024}, {1, 6}}));
  // Only the start offset is set here. The records before the dwell are skipped, then spindle,
  // coolant and both rotations are restored. With one open slot, these restoring segments must
  // still appear once each and in order.
  const int32_t startAt = int32_t(prog.append(rec(5, {{1, 65536}})));
  Machine m(prog.vector());
  m.h.state().startOffset = startAt;
  std::vector<uint32_t> fresh = types(runWithFreeSlots(m, 1));
  EXPECT_EQ(fresh, (std::vector<uint32_t>{kSegSpindle, kSegCoolant, kSegContinuousRotation, kSegContinuousRotation,
                                          kSegLine}));
}

TEST(MotionCore, ErrorCodesAndClasses) {
  const ControllerParams p = ParamBlockBuilder(latheParams())
                                  .axisRole(6, 0x02).stepSize(6, 0.0f)  // index 6: a drive without resolution
                                  .axisRole(7, 0x04);                   // index 7: a second drive
  const CommandRecord axisOn = rec(14, {{0, 600 * 1024}, {1, kAxisSpindle}});
  std::vector<uint8_t> shortRecord = {5, 4, 0x02, 0x00};  // mask needs 8 bytes
  struct Case {
    const char* name;
    std::vector<uint8_t> prog;
    uint32_t code;
  };
  const Case cases[] = {
      {"record shorter than its mask", shortRecord, 1},
      {"stop: index above 7", program({rec(13, {{0, 1024}, {1, 9}})}), 2},
      {"stop: index without role", program({rec(13, {{0, 1024}, {1, 4}})}), 3},
      {"stop: drive without resolution", program({rec(13, {{0, 1024}, {1, 6}})}), 4},
      {"stop: another drive turns", program({axisOn, rec(13, {{0, 1024}, {1, 7}})}), 5},
      {"spindle without field 1", program({rec(14, {{0, 1024}})}), 6},
      {"spindle without field 0", program({rec(34, {{1, kMainSpindle}})}), 6},
      {"spindle index above 7", program({rec(14, {{0, 1024}, {1, 8}})}), 7},
      {"spindle mode above 2", program({rec(14, {{0, 1024}, {1, kMainSpindle | (3u << 16)}})}), 8},
      {"rpm above the maximum", program({spindleOn(3001)}), 9},
      {"drive without resolution", program({rec(14, {{0, 1024}, {1, 6}})}), 10},
      {"another drive turns", program({axisOn, rec(14, {{0, 1024}, {1, 7}})}), 11},
      {"output without field 1", program({rec(17, {{0, 0xFFFF}})}), 12},
      {"output index above 7", program({rec(17, {{0, 8}, {1, 1}})}), 13},
  };
  for (const Case& c : cases) {
    auto prog = c.prog;
    // Each case gets a kind 6 record appended, so a run that went on past the error would leave a
    // spindle wait segment.
    auto tail = program({rec(6, {})});
    prog.insert(prog.end(), tail.begin(), tail.end());
    Machine m(prog, p);
    auto segs = m.run();
    EXPECT_TRUE(m.h.errorReported()) << c.name;
    EXPECT_EQ(m.h.lastErrorCode(), c.code) << c.name;
    EXPECT_EQ(m.h.ErrorWord(), uint32_t(kErrParameters)) << c.name;
    for (const auto& s : segs) EXPECT_NE(s.type(), kSegSpindleWait) << c.name << ": ran on after the error";
  }
  // The same commands within their limits pass.
  Machine ok(program({spindleOn(3000), rec(14, {{0, 1024}, {1, 4}}), rec(17, {{0, 7}, {1, 1}})}), p);
  ok.run();
  EXPECT_FALSE(ok.h.errorReported());
}

TEST(MotionCore, ErrorWordStopsAProgramStart) {
  Machine m(program({rec(6, {})}));
  // A pending error word makes programStart refuse, leaving the offset at −1. After clearError,
  // the same call starts at offset 0.
  m.h.ReportError(kErrFeed, &m.h.state().subState, 14, 0.0f);
  programStart(m.h);
  EXPECT_EQ(m.h.state().programOffset, -1);
  m.h.clearError();
  programStart(m.h);
  EXPECT_EQ(m.h.state().programOffset, 0);
}

// With the start offset at the program's end every command only adds its
// time; the end restarts the program and keeps the total as the previous
// skipped time.
TEST(MotionCore, SkipModeAddsEachCommandsTime) {
  const ControllerParams p = latheParams();
  const float v = p.maxVelocity(0) * 0.5f, acc = p.acceleration(0);
  // Cruise time for 5000 steps: the two ramps together cover v × ta, and the rest runs at v.
  const float ta = v / acc, tc = (5000.0f - v * ta) / v;
  struct Case {
    const char* name;
    CommandRecord r;
    float seconds;
  };
  // Skipped times: a spindle start counts its 3 s spin-up whether or not it waits, a drive started
  // as spindle counts 2 s, a revolution at the reset speed counts 60 / 3000 s, and a tool change
  // without a turret axis counts one tick, 5e-6 s.
  const Case cases[] = {
      {"dwell", rec(5, {{1, 98304}}), 1.5f},
      {"spindle start", spindleOn(1000), 3.0f},
      {"spindle start without waiting", spindleOn(1000, 0, 34), 3.0f},
      {"spindle off", spindleOn(0), 0.0f},
      {"one revolution at the reset speed", rec(6, {}), 60.0f / 3000.0f},
      {"drive started as spindle", rec(14, {{0, 600 * 1024}, {1, kAxisSpindle}}), 2.0f},
      {"program stop", rec(13, {}), 0.0f},
      {"program stop starting the spindle", rec(13, {{0, 800 * 1024}, {1, kMainSpindle}}), 3.0f},
      {"coolant", rec(17, {{0, 0xFFFF}, {1, 1}}), 0.0f},
      {"tool change without turret axis", rec(23, {}), 5e-6f},
      {"axis move and tool change", rec(23, {{4, 5000}}), ta + tc + ta + 5e-6f},
  };
  for (const Case& c : cases) {
    auto prog = program({c.r});
    Machine m(prog, p);
    m.h.state().startOffset = int32_t(prog.size());
    // Fourteen open slots, so no command here has to suspend.
    auto segs = runWithFreeSlots(m, 14);
    // Everything of the counting pass was skipped; what follows is the real run.
    EXPECT_NEAR(m.h.state().previousSkippedTime_s, c.seconds, 1e-6f * (1.0f + c.seconds)) << c.name;
    EXPECT_EQ(m.h.state().passCounter, 1) << c.name;
  }
}

TEST(MotionCore, ProgramStopBeforeTheStartOffsetDoesNotStop) {
  LowLevelProgram prog;
  prog.append(rec(13, {}));
  const int32_t startAt = int32_t(prog.append(rec(5, {{1, 65536}})));
  Machine m(prog.vector());
  InterpreterState& s = m.h.state();
  s.nextStartOffset = startAt;
  s.startOffset = int32_t(prog.size());
  s.programOffset = 0;
  loadCommand(m.h);
  auto segs = m.run();
  ASSERT_FALSE(segs.empty());
  EXPECT_EQ(segs.back().type(), kSegLine);
  EXPECT_FLOAT_EQ(segs.back().duration(), 200000.0f);
  // The stop lies before startAt and is only counted. No stop point is recorded, the pass
  // completes once, and the run reaches the dwell as a full 200000-tick line.
  EXPECT_EQ(s.stopOffset, -1);
  EXPECT_EQ(s.passCounter, 1);
}

// With no program running (offset −1) a command placed in the buffer runs
// alone: its end must not step into the stored program.
TEST(MotionCore, ImmediateCommandRunsAloneWithoutAProgram) {
  const CommandRecord immediate[] = {rec(5, {{1, 65536}}), rec(24, {{4, 3000}}), rec(13, {})};
  for (const CommandRecord& cmd : immediate) {
    // The stored program is four revolution waits, so a run that stepped into it would leave a
    // spindle wait segment.
    Machine m(program({rec(6, {}), rec(6, {}), rec(6, {}), rec(6, {})}));
    InterpreterState& s = m.h.state();
    s.programOffset = -1;
    s.commandBuffer.fill(0);
    // The command goes into the buffer as raw record bytes, zero-padded by the fill, while the
    // program offset stays −1.
    std::copy(cmd.bytes().begin(), cmd.bytes().end(), s.commandBuffer.begin());
    auto segs = m.run();
    EXPECT_FALSE(segs.empty()) << int(cmd.kind());
    for (const auto& seg : segs) EXPECT_NE(seg.type(), kSegSpindleWait) << int(cmd.kind()) << ": program record ran";
    EXPECT_EQ(s.programOffset, -1) << int(cmd.kind());
    EXPECT_FALSE(s.hasCommand()) << int(cmd.kind());
  }
}

namespace {

// Records the machine actions the core hands to its surroundings.
class ActionLog : public HLevelTypeM {
 public:
  explicit ActionLog(std::vector<uint8_t> prog) : HLevelTypeM(latheParams(), contextFor(std::move(prog))) {}
  // These two overrides only log the record kind they serve, the mask and one value; no base
  // behaviour is called.
  void ZeroRelativeAxis(uint16_t mask, const CommandValues& v) override { log.push_back({25, mask, v[0]}); }
  void SetTurretPosition(uint16_t mask, const CommandValues& v) override { log.push_back({26, mask, v[0]}); }
  bool SetAxisPositions(uint16_t mask, const CommandValues& v) override {
    log.push_back({31, mask, v[4]});
    // Returns false on the first call, so the core calls it again with the same values, which
    // shows up as two log entries.
    return ++setCalls >= 2;  // needs two calls
  }
  bool SearchEndSwitches(uint16_t mask, const CommandValues& v, Segment* at) override {
    log.push_back({32, mask, v[5]});
    // Notes whether the segment handed in is the ring's current write slot.
    writeSlotMatches = at == SegmentRingBase() + SegmentWriteIndex();
    return true;
  }
  // Counts each rewind, then lets the base class do it.
  void Rewind() override {
    ++rewinds;
    HLevelTypeM::Rewind();
  }
  struct Call {
    uint32_t kind, mask, value;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> log;
  int setCalls = 0, rewinds = 0;
  bool writeSlotMatches = false;
};

}  // namespace

TEST(MotionCore, MachineActionsAreHandedOver) {
  ActionLog h(program({rec(25, {{0, 1}}), rec(26, {{0, 4}}), rec(31, {{4, 1234}}), rec(32, {{5, 77}}), rec(27, {}),
                       rec(6, {})}));
  h.startTranslation();
  runToEnd(h);
  const std::vector<ActionLog::Call> want = {
      {25, 0x1, 1}, {26, 0x1, 4}, {31, 0x10, 1234}, {31, 0x10, 1234}, {32, 0x20, 77}};
  EXPECT_EQ(h.log, want);
  EXPECT_TRUE(h.writeSlotMatches);
  EXPECT_EQ(h.rewinds, 0);  // no stop point recorded: the resume record just ends
  EXPECT_EQ(h.state().passCounter, 1);

  // With a recorded stop point and no active input the resume record rewinds.
  for (uint32_t input : {0u, 0x4u}) {
    ActionLog r(program({rec(27, {}), rec(6, {})}));
    r.startTranslation();
    // A stop point at 4, just past the empty resume record, makes kind 27 rewind unless input bit
    // 2 is set.
    r.state().stopOffset = 4;
    r.setInputWord(input);
    runToEnd(r);
    EXPECT_EQ(r.rewinds, input == 0 ? 1 : 0) << input;
  }
}
