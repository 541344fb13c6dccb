// The model's low level on its own: word messages, settings, the queue, the
// timing of time-based and spindle-synchronised pieces, pause points with
// companion pieces, stop-now, shuttle offsets, searches and stepping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "model/ModelLowLevel.h"

namespace kadex {
namespace {

uint32_t fb(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

TEST(QuarterTurnSine, ExactValuesAndSymmetry) {
  struct Case {
    float x, expected;
  };
  const Case cases[] = {{0.0f, 0.0f}, {1.0f, 1.0f}, {3.0f, -1.0f}, {-1.0f, -1.0f}, {0.5f, 0.70710683f},
                        {2.0f, 0.0f}, {4.5f, 0.70710683f}, {-0.5f, -0.70710683f}, {5.0f, 1.0f}};
  for (const Case& c : cases) EXPECT_EQ(sineQuarterTurns(c.x), c.expected) << "x = " << c.x;
  // The cosine as the executor takes it, sin(1 − x), stays within the
  // polynomial's error of the library cosine.
  for (float x = -4.0f; x <= 4.0f; x += 0.0625f)
    EXPECT_NEAR(sineQuarterTurns(1.0f - x), std::cos(x * 1.5707963267948966), 2e-6) << "x = " << x;
}

// A low level configured through its 16 settings: N linear axes at 0.01 mm
// per step (step factor 1, 100 mm of travel, 10000 steps/s, 200000
// steps/s²), a 1000-count spindle encoder when asked.
class LowLevel : public ::testing::Test {
 protected:
  ModelLowLevel low;

  void msg(uint32_t type, std::vector<uint32_t> data) {
    std::vector<uint32_t> w{low_msg::header(uint32_t(data.size() + 1), type)};
    w.insert(w.end(), data.begin(), data.end());
    ASSERT_TRUE(low.write(w.data(), w.size()));
  }
  void configure(uint32_t axes = 3, bool encoder = false, int32_t travel = 10000) {
    const std::vector<uint32_t> scalars = {axes, 2, 0, 0, 1000, encoder ? 1u : 0u, 19, 0};
    for (uint32_t k = 0; k < 8; ++k) msg(low_msg::kSetting, {k, scalars[k]});
    auto perAxis = [&](uint32_t k, uint32_t v) {
      std::vector<uint32_t> d{k};
      for (int a = 0; a < 8; ++a) d.push_back(v);
      msg(low_msg::kSetting, d);
    };
    perAxis(8, 18000);
    perAxis(9, fb(1.0f));
    perAxis(10, uint32_t(travel));
    perAxis(11, 0);
    perAxis(12, 0);
    perAxis(13, fb(0.01f));
    perAxis(14, fb(10000.0f));
    perAxis(15, fb(200000.0f));
    low.call(0);
  }
  // A line of the first N axes: start of the piece is wherever the axes are.
  Segment line(uint32_t n, std::vector<float> end, std::vector<float> dir, float v, float a, float ticks,
               int32_t offset = 0, uint32_t type = kSegLine) {
    Segment s;
    s.setDuration(ticks);
    s.setU(Segment::kType, type);
    for (uint32_t i = 0; i < n; ++i) {
      s.setF(int(2 + i), end[i]);
      s.setF(int(2 + n + i), dir[i]);
    }
    s.setF(int(2 * n + 2), v);
    s.setF(int(2 * n + 3), a);
    s.setI(Segment::kProgramOffset, offset);
    return s;
  }
  void push(const Segment& s, uint32_t limit = 0) {
    std::vector<uint32_t> d(s.w.begin(), s.w.begin() + 20);
    d.push_back(limit);
    d.push_back(s.u(Segment::kProgramOffset));
    msg(low_msg::kSegment, d);
  }
  void pushWithCompanions(const Segment& s, const Segment& c1, const Segment& c2) {
    std::vector<uint32_t> d(s.w.begin(), s.w.begin() + 20);
    d.push_back(0);
    d.push_back(s.u(Segment::kProgramOffset));
    d.insert(d.end(), c1.w.begin(), c1.w.begin() + 20);
    d.insert(d.end(), c2.w.begin(), c2.w.begin() + 20);
    msg(low_msg::kSegmentWithCompanions, d);
  }
  // Calls of 1 ms (200 ticks), as the model makes them.
  void runTicks(uint32_t ticks) {
    for (uint32_t t = 0; t < ticks; t += 200) low.call(std::min<uint32_t>(200, ticks - t));
  }
  int32_t steps(int a) const { return low.status().steps[size_t(a)]; }
  bool idle() const { return (low.status().statusWord & low_status::kIdle) != 0; }
};

TEST_F(LowLevel, BadWordsAndMessagesAreDroppedAndCounted) {
  const uint32_t junk[] = {0x12345678u, low_msg::header(64, 2), low_msg::header(2, 15)};
  ASSERT_TRUE(low.write(junk, 3));
  low.call(0);
  EXPECT_EQ(low.status().protocolErrors, 3u);  // three bad headers, low half
  msg(low_msg::kReset, {7});                   // reset takes no data
  msg(low_msg::kSetting, {9, 1});              // an array setting needs 8 values
  msg(low_msg::kStopNow, {});                  // nothing runs: refused, not counted
  low.call(0);
  EXPECT_EQ(low.status().protocolErrors, 3u + 2u * 0x10000u);
  // A message whose words are not all written yet waits for the rest.
  const uint32_t head = low_msg::header(3, low_msg::kSetPosition);
  ASSERT_TRUE(low.write(&head, 1));
  low.call(0);
  const uint32_t rest[] = {1, 1234};
  ASSERT_TRUE(low.write(rest, 2));
  low.call(0);
  EXPECT_EQ(steps(1), 1234);
  EXPECT_EQ(low.status().protocolErrors, 3u + 2u * 0x10000u);
}

// Every type of a fixed length refuses one word more or less and counts it
// in the high half, except stop and speed change, which are never counted.
TEST_F(LowLevel, FixedLengthMessagesOfAnotherLengthAreCounted) {
  struct Case {
    uint32_t type;
    size_t dataWords;  // the right number, header not included
    bool counted;
  };
  const Case cases[] = {
      {low_msg::kSetPosition, 2, true}, {low_msg::kTurret, 1, true},     {low_msg::kReset, 0, true},
      {low_msg::kPausePoint, 1, true},  {low_msg::kSpindleRatio, 2, true}, {low_msg::kClearOffset, 0, true},
      {low_msg::kInputs, 1, true},      {low_msg::kContinue, 1, true},   {low_msg::kStopNow, 0, false},
      {low_msg::kClearEvents, 0, true}, {low_msg::kSlaveAck, 1, true},   {low_msg::kChangeSpeed, 1, false},
  };
  for (const Case& c : cases) {
    for (const size_t words : {c.dataWords + 1, c.dataWords == 0 ? c.dataWords + 2 : c.dataWords - 1}) {
      SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << words << " data words");
      const uint32_t before = low.status().protocolErrors;
      msg(c.type, std::vector<uint32_t>(words, 0));
      low.call(0);
      EXPECT_EQ(low.status().protocolErrors - before, c.counted ? 0x10000u : 0u);
    }
  }
}

TEST_F(LowLevel, ConfiguredOnlyWhenAllSixteenSettingsArrived) {
  for (uint32_t k = 0; k < 8; ++k) msg(low_msg::kSetting, {k, 1});
  std::vector<uint32_t> d(9, 0);
  for (uint32_t k = 8; k < 15; ++k) {
    d[0] = k;
    msg(low_msg::kSetting, d);
  }
  low.call(0);
  EXPECT_FALSE(low.configured());
  EXPECT_EQ(low.status().statusWord & low_status::kConfigured, 0u);
  d[0] = 15;
  msg(low_msg::kSetting, d);
  low.call(0);
  EXPECT_TRUE(low.configured());
  EXPECT_NE(low.status().statusWord & low_status::kConfigured, 0u);
}

TEST_F(LowLevel, TimeBasedLineFollowsTheSpindleRatio) {
  struct Case {
    float ratio;
    int32_t afterHalf;
  };
  // 0.05 steps per tick for 200000 ticks: 10000 steps.
  for (const Case c : {Case{1.0f, 5000}, Case{0.5f, 2500}}) {
    SCOPED_TRACE(c.ratio);
    low.clear();
    configure(1, false, 100000);
    msg(low_msg::kSpindleRatio, {fb(c.ratio), 0});
    push(line(1, {10000}, {1}, 0.05f, 0.0f, 200000.0f));
    runTicks(100000);
    EXPECT_NEAR(steps(0), c.afterHalf, 1);
    runTicks(uint32_t(200000 / c.ratio));
    EXPECT_EQ(steps(0), 10000);
    EXPECT_TRUE(idle());
  }
}

TEST_F(LowLevel, QueueNearlyFullFromFiveHundredTwelve) {
  configure(1);
  // The first segment starts at once; 512 more wait.
  for (int i = 0; i < 513; ++i) {
    push(line(1, {0}, {0}, 0, 0, 1e9f));
    if (i % 40 == 39) low.call(0);
    if (i == 511) {
      low.call(0);
      EXPECT_EQ(low.status().queued, 511u);
      EXPECT_EQ(low.status().statusWord & low_status::kNearlyFull, 0u);
    }
  }
  low.call(0);
  EXPECT_EQ(low.status().queued, 512u);
  EXPECT_NE(low.status().statusWord & low_status::kNearlyFull, 0u);
}

TEST_F(LowLevel, SpindleSynchronisedPieceHeldAtItsSpeedLimit) {
  struct Case {
    uint32_t limit_rpm, measured_rpm;
    bool advances;
  };
  const Case cases[] = {{1000, 1100, false}, {1000, 1099, true}, {1000, 2000, false}, {0, 3000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.limit_rpm << " / " << c.measured_rpm);
    low.clear();
    configure(1, true, 100000);
    msg(low_msg::kSpindleRatio, {fb(1.0f), c.measured_rpm * 1024});
    // 1 step per encoder count for 10000 counts.
    push(line(1, {10000}, {1}, 1.0f, 0.0f, 10000.0f, 0, kSegSpindleLine), c.limit_rpm * 1024);
    runTicks(20000);  // 0.1 s: 100 ms × rpm ÷ 60 × 1000 counts
    if (c.advances) {
      EXPECT_NEAR(steps(0), c.measured_rpm * 1000.0 / 60.0 * 0.1, 2);
    } else {
      EXPECT_EQ(steps(0), 0);
    }
  }
}

TEST_F(LowLevel, CompanionPiecesRunOnlyWhenHeldAtAPausePoint) {
  for (bool pause : {false, true}) {
    SCOPED_TRACE(pause);
    low.clear();
    configure(1, false, 100000);
    msg(low_msg::kSetPosition, {0, 1000});
    push(line(1, {2000}, {1}, 0.05f, 0.0f, 20000.0f, 10));  // command at offset 10: to 2000
    // The next command's piece, with its stop (on to 2500) and return (to 2000).
    const Segment next = line(1, {3000}, {1}, 0.05f, 0.0f, 20000.0f, 20);
    const Segment stop = line(1, {2500}, {1}, 0.05f, 0.0f, 10000.0f, 20);
    const Segment back = line(1, {2000}, {-1}, 0.01f, 0.0f, 50000.0f, 20);
    pushWithCompanions(next, stop, back);
    if (pause) msg(low_msg::kPausePoint, {10});
    runTicks(22000);
    EXPECT_EQ(steps(0), 2100);  // the next piece, or its stop, runs on past 2000
    runTicks(30000);
    if (!pause) {
      EXPECT_EQ(steps(0), 3000);
      EXPECT_TRUE(idle());
      continue;
    }
    EXPECT_EQ(steps(0), 2280);  // the stop reached 2500 at 30000 ticks, the return is under way
    runTicks(60000);
    EXPECT_EQ(steps(0), 2000);
    EXPECT_TRUE(low.status().holding);
    EXPECT_EQ(low.status().heldOffset, 20);
    EXPECT_EQ(low.status().queued, 1u);
    EXPECT_FALSE(idle());
    runTicks(50000);  // each companion runs once
    EXPECT_EQ(steps(0), 2000);
    msg(low_msg::kPausePoint, {0xFFFFFFFFu});  // removing the pause point empties the queue
    runTicks(1000);
    EXPECT_TRUE(idle());
    EXPECT_EQ(steps(0), 2000);
  }
}

TEST_F(LowLevel, StopNowDeceleratesWithinTravelOrIsRefused) {
  configure(1, false, 100000);
  // 0.1 steps per tick = 20000 steps/s; stop: 1.1 × 20000 ÷ 200000 s = 22000
  // ticks over 0.1 × 22000 ÷ 2 = 1100 steps.
  push(line(1, {90000}, {1}, 0.1f, 0.0f, 900000.0f));
  push(line(1, {0}, {-1}, 0.1f, 0.0f, 900000.0f));
  runTicks(100000);
  EXPECT_EQ(steps(0), 10000);
  msg(low_msg::kStopNow, {});
  runTicks(21800);
  EXPECT_FALSE(idle());
  runTicks(400);
  EXPECT_TRUE(idle());  // the queued piece went with the stop
  EXPECT_NEAR(steps(0), 11100, 2);

  low.clear();
  configure(1, false, 100000);
  msg(low_msg::kSetPosition, {0, 99000});
  push(line(1, {99999}, {1}, 0.1f, 0.0f, 9990.0f));
  runTicks(200);  // at 99020: the stop would end at 100120, past the travel
  msg(low_msg::kStopNow, {});
  runTicks(10000);
  EXPECT_EQ(steps(0), 99999);  // refused: the line ran to its end
}

TEST_F(LowLevel, ShuttleOffsetWithoutFlatsFollowsTheSpindleAngle) {
  configure(2, true, 100000);
  msg(low_msg::kSetPosition, {0, 5000});
  msg(low_msg::kSetPosition, {1, 3000});
  // 60 rpm: 0.005 counts per tick; a quarter turn (250 counts) = 50000 ticks.
  msg(low_msg::kSpindleRatio, {fb(1.0f), 60 * 1024});
  Segment s = line(2, {5000, 3000}, {0, 0}, 1e-9f, 0.0f, 4000.0f, 0, kSegShuttleLine | kSegmentMarker);
  s.setF(2 * 2 + 4, 100.0f);  // half depth h0
  s.setF(2 * 2 + 5, 0.0f);
  s.setF(2 * 2 + 6, 0.0f);    // ANGLE
  push(s);
  low.call(0);
  EXPECT_EQ(steps(1), 3000);  // θ = 0: no offset
  low.call(50000);
  EXPECT_EQ(steps(1), 3200);  // θ = 1: the full depth, twice the half depth
  low.call(50000);
  EXPECT_EQ(steps(1), 3000);  // θ = 2: back
}

TEST_F(LowLevel, EndSwitchSearchReportsReleaseAndCorrection) {
  configure(1, false, 100000);
  msg(low_msg::kSetPosition, {0, 60});
  Segment s;
  s.setDuration(1.0f);
  s.setU(Segment::kType, kSegEndSwitchSearch);
  s.setU(2, 0);
  s.setU(8, 100);  // 1 mm in steps
  push(s);
  // 0.5 mm/s at 0.01 mm per step: one step every 4000 ticks.
  runTicks(40 * 4000);
  EXPECT_EQ(steps(0), 20);
  msg(low_msg::kInputs, {1});  // the switch, 20 steps before the expected zero
  runTicks(200);
  EXPECT_EQ(steps(0), 0);
  // Leaving at 0.1 mm/s (one step per 20000 ticks); released after 3 steps.
  runTicks(3 * 20000);
  msg(low_msg::kInputs, {0});
  runTicks(200);
  ASSERT_EQ(low.status().eventWord >> 28, low_event::kSwitchReleased);
  EXPECT_EQ(low.status().eventWord & 0xFFFFFF, 3u);
  for (int i = 0; i < 4000 && steps(0) < 100; ++i) low.call(200);
  EXPECT_EQ(steps(0), 100);
  low.call(200);
  EXPECT_EQ(low.status().eventWord, low_event::word(low_event::kCorrection, 0, 20));
  EXPECT_FALSE(idle());
  runTicks(4200);  // the search ends 4000 ticks after its last event
  EXPECT_TRUE(idle());
}

// With the deviation check (word 7 set) the correction of the switch found 20
// steps early is compared with the allowed deviation (word 6, core steps):
// within it kind 3 as without the check; beyond it kind 4, and the search
// waits for the host's continue before it ends.
TEST_F(LowLevel, EndSwitchDeviationBeyondItsLimitWaitsForContinue) {
  struct Case {
    const char* what;
    uint32_t limit;
    uint32_t kind;
  };
  for (const Case c : {Case{"within the limit", 20, low_event::kCorrection},
                       Case{"beyond the limit", 19, low_event::kDeviation}}) {
    SCOPED_TRACE(c.what);
    low.clear();
    configure(1, false, 100000);
    msg(low_msg::kSetPosition, {0, 60});
    Segment s;
    s.setDuration(1.0f);
    s.setU(Segment::kType, kSegEndSwitchSearch);
    s.setU(2, 0);
    s.setU(6, c.limit);
    s.setU(7, 1);
    s.setU(8, 100);
    push(s);
    runTicks(40 * 4000);
    msg(low_msg::kInputs, {1});
    runTicks(200);
    runTicks(3 * 20000);
    msg(low_msg::kInputs, {0});
    runTicks(200);
    for (int i = 0; i < 4000 && steps(0) < 100; ++i) low.call(200);
    low.call(200);
    EXPECT_EQ(low.status().eventWord, low_event::word(c.kind, 0, 20));
    runTicks(8000);
    if (c.kind == low_event::kCorrection) {
      EXPECT_TRUE(idle());
      continue;
    }
    EXPECT_FALSE(idle());  // waits for the host's answer
    EXPECT_EQ(steps(0), 100);
    msg(low_msg::kContinue, {1});
    runTicks(4200);
    EXPECT_TRUE(idle());
  }
}

TEST_F(LowLevel, EndSwitchNotFoundOneMillimetreBelowZero) {
  configure(1, false, 100000);
  msg(low_msg::kSetPosition, {0, 10});
  Segment s;
  s.setDuration(1.0f);
  s.setU(Segment::kType, kSegEndSwitchSearch);
  s.setU(8, 100);
  push(s);
  runTicks(109 * 4000);
  EXPECT_EQ(low.status().eventSequence, 0u);
  runTicks(4000);
  EXPECT_EQ(low.status().eventWord, low_event::word(low_event::kSwitchNotFound, 0, 0));
  EXPECT_EQ(steps(0), 0);
}

TEST_F(LowLevel, UnexpectedInputRaisesOneEventPerChange) {
  configure(2);
  msg(low_msg::kInputs, {0x8002});
  runTicks(1000);
  EXPECT_EQ(low.status().eventWord, low_event::word(low_event::kUnexpectedInput, 0, 0x8002));
  EXPECT_EQ(low.status().eventSequence, 1u);
  EXPECT_NE(low.status().statusWord & 0x100u, 0u);
  msg(low_msg::kClearEvents, {});
  runTicks(1000);
  EXPECT_EQ(low.status().eventSequence, 1u);
  EXPECT_EQ(low.status().statusWord & low_status::kAxisEventsMask, 0u);
}

TEST_F(LowLevel, StepsConvergeExactlyFromBothSidesAndDrawThePath) {
  configure(2, false, 1000);
  push(line(2, {600, 300}, {0.8944272f, 0.4472136f}, 0.01f, 0.0f, 67082.04f));
  runTicks(70000);
  EXPECT_EQ(steps(0), 600);
  EXPECT_EQ(steps(1), 300);
  push(line(2, {17, 300}, {-1, 0}, 0.01f, 0.0f, 58300.0f));
  runTicks(60000);
  EXPECT_EQ(steps(0), 17);
  EXPECT_EQ(steps(1), 300);
  // M = 1000 steps: one picture pixel per step; the diagonal passes (300, 150).
  const auto& pic = low.picture();
  auto near = [&](int row, int col) {
    int hits = 0;
    for (int r = row - 1; r <= row + 1; ++r)
      for (int c = col - 1; c <= col + 1; ++c) hits += pic[size_t(r) * 1000 + size_t(c)] > 0;
    return hits;
  };
  EXPECT_GT(near(300, 150), 0);
  EXPECT_GT(near(17, 300), 0);
  EXPECT_EQ(near(300, 600), 0);  // never visited
}

TEST_F(LowLevel, AlarmFreezesEverything) {
  configure(1, false, 100000);
  push(line(1, {10000}, {1}, 0.05f, 0.0f, 200000.0f));
  runTicks(2000);
  const int32_t at = steps(0);
  low.setAlarm(true);
  runTicks(20000);
  EXPECT_EQ(steps(0), at);
  EXPECT_NE(low.status().statusWord & low_status::kAlarm, 0u);
  low.setAlarm(false);
  runTicks(2000);
  EXPECT_GT(steps(0), at);
}

}  // namespace
}  // namespace kadex

namespace kadex {
namespace {

class LowLevelMore : public LowLevel {
 protected:
  void configureTurret() {
    // Two axes, the turret on axis 2 with six positions.
    const std::vector<uint32_t> scalars = {2, 2, 0, 2, 1000, 1, 19, 6};
    for (uint32_t k = 0; k < 8; ++k) msg(low_msg::kSetting, {k, scalars[k]});
    const std::vector<std::pair<uint32_t, uint32_t>> arrays = {
        {8, 18000}, {9, fb(1.0f)}, {10, 100000}, {11, 0}, {12, 0}, {13, fb(0.01f)}, {14, fb(10000.0f)}, {15, fb(200000.0f)}};
    for (auto [k, v] : arrays) {
      std::vector<uint32_t> d{k};
      for (int a = 0; a < 8; ++a) d.push_back(v);
      msg(low_msg::kSetting, d);
    }
    low.call(0);
  }
  Segment action(uint32_t type, float ticks, std::initializer_list<std::pair<int, uint32_t>> words) {
    Segment s;
    s.setDuration(ticks);
    s.setU(Segment::kType, type);
    for (auto [w, v] : words) s.setU(w, v);
    return s;
  }
};

// With flats (A ≠ 0), after a spindle wait at the ANGLE position the
// spindle is inside the first flat's window when the ramp to the level
// between flats ends; that flat is cut one revolution later, after its entry
// ramp has run from its start.
TEST_F(LowLevelMore, FlatAlreadyUnderTheToolIsCutOneRevolutionLater) {
  configure(2, true, 100000);
  msg(low_msg::kSetPosition, {0, 5000});
  msg(low_msg::kSetPosition, {1, 20000});
  msg(low_msg::kSpindleRatio, {fb(1.0f), 60 * 1024});  // one count per 200 ticks
  Segment s = line(2, {5000, 20000}, {0, 0}, 1e-9f, 0.0f, 3000.0f, 0, kSegShuttleLine | kSegmentMarker);
  // Four flats of 45° a quarter turn apart. ρ = 10000 steps gives the
  // radial speed at a flat's edge V = ρ tan 22.5° × 2π ÷ 1000 = 26.03 steps
  // per count; A = V ÷ 25 makes the ramps T = 25 counts long.
  const float V = 10000.0f * std::tan(0.39269908f) * 6.2831853f / 1000.0f;
  s.setF(8, 0.25f);      // half angle of a flat (quarter turns)
  s.setF(9, 0.0f);
  s.setF(10, 0.0f);      // ANGLE
  s.setF(11, 0.0f);
  s.setF(12, V / 25.0f); // ramp acceleration
  s.setF(13, 10000.0f);  // reference
  s.setF(14, 1.0f);      // next flat a quarter turn on
  push(s);
  low.call(0);
  std::vector<uint32_t> state(2001);
  std::vector<int32_t> y(2001);
  for (int count = 1; count <= 2000; ++count) {
    low.call(200);
    state[size_t(count)] = low.status().flatState;
    y[size_t(count)] = steps(1);
  }
  // First revolution: the ramp to the level between flats ends at count 38,
  // inside the first flat's window (counts -62 … 62), and nothing is cut.
  for (int c = 40; c <= 60; ++c) EXPECT_NE(state[size_t(c)], 3u) << "count " << c;
  EXPECT_NEAR(y[100], 20000 - V * 25 / 2, 1);  // the level between flats, -½ V T
  // Next revolution: the same flat is cut; at its centre the offset is
  // ρ (1 − sin(1 − φ) ÷ sin(1)).
  EXPECT_EQ(state[1000], 3u);
  EXPECT_NEAR(y[1000], 20000 + 10000 * (1 - std::cos(0.39269908)), 2);
  // Every flat after it comes round a quarter turn later.
  EXPECT_EQ(state[1250], 3u);
  EXPECT_EQ(state[1500], 3u);
}

TEST_F(LowLevelMore, CalibrationSensorFoundAndLeftByOneMillimetre) {
  configure(1, false, 100000);
  msg(low_msg::kSetPosition, {0, 500});
  push(action(kSegCalibrationSearch, 1, {{2, 0}, {5, 0}, {6, 100}}));
  runTicks(50 * 4000);  // 0.5 mm/s: one step per 4000 ticks, downward
  EXPECT_EQ(steps(0), 450);
  msg(low_msg::kInputs, {0x80});
  runTicks(200);
  EXPECT_EQ(low.status().eventWord, low_event::word(low_event::kSensorFound, 0, 450));
  msg(low_msg::kInputs, {0});
  runTicks(100000 + 100 * 4000);
  EXPECT_EQ(steps(0), 550);  // back up 1 mm
  EXPECT_EQ(low.status().eventWord, low_event::kCalibrationEnd);
  EXPECT_FALSE(idle());  // stays until the high level resets the low level
  msg(low_msg::kReset, {});
  runTicks(200);
  EXPECT_TRUE(idle());

  low.clear();
  configure(1, false, 100000);
  msg(low_msg::kSetPosition, {0, 500});
  push(action(kSegCalibrationSearch, 1, {{2, 0}, {5, 1}, {6, 100}}));  // upward, never found
  runTicks(101 * 4000);
  EXPECT_EQ(steps(0), 600);
  EXPECT_EQ(low.status().eventWord, low_event::word(low_event::kSensorNotFound, 0, 0));
}

TEST_F(LowLevelMore, ToolChangeTurnsTheTurretAndCountsTurns) {
  configureTurret();
  msg(low_msg::kTurret, {6 * 3 + 1});  // third turn, position 1
  low.call(0);
  EXPECT_EQ(low.status().turretPosition, 1u);
  EXPECT_EQ(low.status().turretTurns, 3u);
  push(action(kSegToolChange, 40000, {{2, 4}, {3, 1000}, {4, 200}}));
  runTicks(20000);
  EXPECT_GT(steps(2), 0);  // the turret axis moves meanwhile
  EXPECT_EQ(low.status().turretPosition, 1u);
  runTicks(20200);
  EXPECT_EQ(low.status().turretPosition, 4u);
  EXPECT_EQ(low.status().turretTurns, 3u);
  EXPECT_EQ(steps(2), 0);
  push(action(kSegToolChange, 40000, {{2, 0}, {3, 1000}, {4, 200}}));  // on past position 5
  runTicks(40200);
  EXPECT_EQ(low.status().turretPosition, 0u);
  EXPECT_EQ(low.status().turretTurns, 4u);
}

TEST_F(LowLevelMore, ContinuousRotationRampsThenStepsAtItsPeriod) {
  configureTurret();
  // Axis 3 from rest to 1000 steps/s in 0.1 s (20000 ticks, 50 steps), then
  // one step every 200 ticks.
  Segment r = action(kSegContinuousRotation, 20000, {{2, 3}, {3, 200}});
  r.setF(4, 0.0f);
  r.setF(5, float(1000.0 * 5e-6 / (2 * 20000)));
  push(r);
  runTicks(20000);
  EXPECT_NEAR(steps(3), 50, 1);
  EXPECT_TRUE(idle());
  runTicks(100000);
  EXPECT_NEAR(steps(3), 550, 1);
  push(action(kSegContinuousRotation, 1, {{2, 3}, {3, 0}}));  // period 0: stopped
  runTicks(20000);
  const int32_t at = steps(3);
  runTicks(20000);
  EXPECT_EQ(steps(3), at);
}

TEST_F(LowLevelMore, ChangeSpeedOfARunningSingleAxisMove) {
  configure(1, false, 100000);
  push(line(1, {90000}, {1}, 0.1f, 0.0f, 900000.0f));
  runTicks(100000);
  EXPECT_EQ(steps(0), 10000);
  msg(low_msg::kChangeSpeed, {fb(10000.0f)});  // to half the speed
  runTicks(11000);                              // 1.1 × 10000 ÷ 200000 s
  const int32_t afterRamp = steps(0);
  EXPECT_NEAR(afterRamp, 10000 + 825, 2);  // mean speed 0.075 steps per tick
  runTicks(20000);
  EXPECT_NEAR(steps(0) - afterRamp, 1000, 2);
  runTicks(2000000);
  EXPECT_EQ(steps(0), 90000);  // still ends where its command ends
  EXPECT_TRUE(idle());
}

TEST_F(LowLevelMore, SpindleSegmentsWithAnEncoderWaitForTheSpindle) {
  configure(1, true, 100000);
  // On, wait until at speed: only the at-speed flag (bit 0) ends it.
  push(action(kSegSpindle, 600000, {{2, 1}, {3, 600 * 1024}, {4, 1}, {6, 0xFFFFFFFFu}}));
  msg(low_msg::kSpindleRatio, {fb(0.5f), 300 * 1024});
  runTicks(20000);
  EXPECT_FALSE(idle());
  EXPECT_EQ(low.status().spindleSpeed, 600 * 1024);
  msg(low_msg::kSpindleRatio, {fb(1.0f), 600 * 1024 | 1});
  runTicks(200);
  EXPECT_TRUE(idle());
  // A spindle wait of one revolution (1000 counts) ends with the encoder.
  push(action(kSegSpindleWait, 1, {{2, 1000}, {3, fb(0.0f)}}));
  low.setEncoder(100, false);
  runTicks(200);
  low.setEncoder(1099, false);
  runTicks(200);
  EXPECT_FALSE(idle());
  low.setEncoder(1100, false);
  runTicks(200);
  EXPECT_TRUE(idle());
  // A slave command waits for the drive's acknowledgement and its duration.
  push(action(kSegSlaveCommand, 400, {{2, (3 | 0x10400u) * 256}, {3, 100}}));
  runTicks(1000);
  EXPECT_EQ(low.status().slaveCommand, 3u);
  EXPECT_FALSE(idle());
  msg(low_msg::kSlaveAck, {3});
  runTicks(200);
  EXPECT_TRUE(idle());
}

}  // namespace
}  // namespace kadex
