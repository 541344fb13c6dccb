// Move times of whole programs, worked out by hand from the motion rules and
// checked through the estimate: the speed at a junction with a faster or a
// slower move, the speed a reversal keeps, a thread whose THREAD directive
// gives no spindle speed, and a short arc after a chain of short lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TranslatorTestSupport.h"
#include "estimate/EstimateProgram.h"
#include "platform/Text.h"

namespace kadex {
namespace {

using namespace kadex::testing;

// 0.001 mm per step on every axis, 1e5 steps/s, 1e6 steps/s², rapid factor 1.
TestMachine fastMachine(bool mill, float jump, float acceleration2 = 1e6f) {
  TestMachine t = mill ? translatorMill() : translatorLathe();
  test::ParamBlockBuilder p(t.machine.params);
  p.axes(mill ? 3 : 2, {.maxVelocity = 1e5f, .acceleration = 1e6f, .velocityJump = jump});
  if (mill) p.acceleration(2, acceleration2);
  t.machine.applyParams(p);
  return t;
}

ProgramEstimate estimate(TestMachine& t, std::u16string_view text, EstimateOptions options = {}) {
  const auto lines = programLines(text);
  return estimateProgram(lines, t.machine, t.library, options);
}

std::string firstText(const ProgramEstimate& e) {
  return e.result.errorTexts.empty() ? std::string() : toUtf8(e.result.errorTexts[0]);
}

double lineTime(const ProgramEstimate& e, uint32_t line) {
  for (const LineTime& l : e.result.profile)
    if (l.line == line) return l.time_s;
  return 0;
}

// Program lines 2 and 3 are the two moves (line 1 is the WZP).
//  - Faster feed: 10000 steps at 10000 steps/s from rest (0.01 s, 50 steps),
//    then up to the next move's 100000 (0.09 s over 4950 steps) with
//    5000 steps of cruise between (0.5 s): 0.6 s. The next one starts at
//    100000 and stops within 5000 of its 10000 steps: 0.05 + 0.1 s.
//  - Slower feed, the same moves the other way round: 0.1 s up (5000),
//    0.09 s down to 10000 (4950), 50 steps of cruise: 0.1905 s; then
//    9950 steps at 10000 steps/s and 0.01 s to rest (50): 1.005 s.
//  - Reversal on one axis: the next velocity (−100000) has no share along
//    the move, so the move stops (0.1 s up, 0.1 s down, 0.1 s of cruise),
//    but c = jump ÷ 100000 keeps c·100000 = the jump as the next move's
//    start speed: from 10000 to 100000 in 0.09 s over 4950 steps, 0.1 s down
//    over 5000, cruise 5050 steps: 0.2405 s. A smaller jump starts lower.
//  - A dwell between the two: the look-ahead stops at it, both start at rest.
TEST(MoveTiming, JunctionSpeedsOfFeedChangesAndReversals) {
  struct Case {
    const char* name;
    std::u16string moves;
    float jump;
    std::vector<double> times_s;  // of program lines 2, 3, ...
  };
  const Case cases[] = {
      {"faster feed next", u"G1 Z10 fa600\nG1 Z20 fa6000\nG4 T1", 400, {0.6, 0.15, 1.0}},
      {"slower feed next", u"G1 Z10 fa6000\nG1 Z20 fa600\nG4 T1", 400, {0.1905, 1.005, 1.0}},
      {"reversal within the jump", u"G0 Z20\nG0 Z5", 10000, {0.3, 0.2405}},
      {"reversal, smaller jump", u"G0 Z20\nG0 Z5", 400, {0.3, 0.0996 + 0.1 + (15000 - 4999.92 - 5000) / 1e5}},
      {"reversal after a dwell", u"G0 Z20\nG4 T1\nG0 Z5", 10000, {0.3, 1.0, 0.25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine t = fastMachine(false, c.jump);
    const ProgramEstimate e = estimate(t, u"#WZP Z0 X0\n" + c.moves + u"\nM30", {.profile = true});
    ASSERT_EQ(e.failure, ProgramEstimate::Failure::None) << firstText(e);
    for (size_t i = 0; i < c.times_s.size(); ++i)
      EXPECT_NEAR(lineTime(e, uint32_t(i + 2)), c.times_s[i], 2e-5) << "line " << i + 2;
  }
}

// A chain of short lines into a short arc on a mill whose Z accelerates
// slower (2e5 steps/s²) than X and Y (1e6), jump 5000 steps/s. The look-ahead
// limits each axis's entry speed into the arc by what it can stop from within
// its displacement over the arc, so the arc can always slow down in time.
TEST(MoveTiming, ShortArcAfterAChainOfShortLines) {
  const std::u16string program =
      u"#WZP X0 Y0 Z10\n"
      u"#TOOL1 \" ОТСУТСТВУЕТ\"\n"
      u"G0 X80 Y35 Z5\n"
      u"G1 Z-1 fa300\n"
      u"G1 X80.3487 Y34.7173 fa3000\n"
      u"G1 X80.7718 Y35.3135\n"
      u"G1 X80.8616 Y35.5067\n"
      u"G1 X80.8760 Y36.4521\n"
      u"G1 X80.9873 Y37.5670\n"
      u"G1 X80.7121 Y38.6212\n"
      u"G1 X80.2730 Y39.9402\n"
      u"G1 X80.0200 Y40.5682\n"
      u"G1 X79.3399 Y41.7090\n"
      u"G1 X79.1991 Y41.9437\n"
      u"G3 X76.9513 Y42.6135 I-1.4900 J-0.8938\n"
      u"G1 X76.5019 Y42.2362\n"
      u"G1 X75.7411 Y41.7212\n"
      u"G1 X75.3086 Y40.7446\n"
      u"G1 X74.9771 Y39.9847\n"
      u"G3 X74.9800 Y38.9978 I1.1235 J-0.4901\n"
      u"G1 X76.1030 Y38.3632\n"
      u"M30";
  TestMachine t = fastMachine(true, 5000, 2e5f);
  TranslationRequest request;
  request.forceCheckRun = true;
  const auto r = translate(t, program, request);
  EXPECT_EQ(r.result, 0) << toUtf8(r.out.errorText);
  EXPECT_TRUE(r.out.checkRunDone);
  const ProgramEstimate e = estimate(t, program, {.profile = true});
  ASSERT_EQ(e.failure, ProgramEstimate::Failure::None) << firstText(e) << " at line " << e.result.errorLine;
  EXPECT_GT(lineTime(e, 20), 0.0);
  EXPECT_GT(lineTime(e, 21), 0.0);
}

// A THREAD directive without a spindle speed leaves the speed in force: the
// thread runs at the M3 speed, translates, passes the check run and is timed
// like one whose directive names that same speed; at twice the speed the
// 22 revolutions of the thread take about half as long.
TEST(MoveTiming, ThreadWithAndWithoutADirectiveSpeed) {
  struct Case {
    const char16_t* directive;
    int rpm;
  };
  const Case cases[] = {
      {u"#THREAD p1.5 s400 leadin2 leadout1", 400},
      {u"#THREAD p1.5 leadin2 leadout1", 400},
      {u"#THREAD p1.5 leadin2 leadout1", 800},
  };
  std::vector<double> threadTimes;
  for (const Case& c : cases) {
    const std::u16string program = u"#WZP Z0 X0\n" + std::u16string(c.directive) + u"\nM3 S" +
                                   u16(std::to_string(c.rpm)) + u"\nG0 X9.8 Z43\nG32 Z10\nG0 X12\nM30";
    SCOPED_TRACE(toUtf8(program));
    TestMachine t = fastMachine(false, 400);
    TranslationRequest request;
    request.forceCheckRun = true;
    const auto r = translate(t, program, request);
    EXPECT_EQ(r.result, 0) << toUtf8(r.out.errorText);
    EXPECT_TRUE(r.out.checkRunDone);
    const ProgramEstimate e = estimate(t, program, {.profile = true});
    ASSERT_EQ(e.failure, ProgramEstimate::Failure::None) << firstText(e);
    threadTimes.push_back(lineTime(e, 5));
  }
  EXPECT_GT(threadTimes[0], 22 * 60.0 / 400);
  EXPECT_NEAR(threadTimes[1], threadTimes[0], 1e-3);
  EXPECT_NEAR(threadTimes[2], threadTimes[1] / 2, 0.05 * threadTimes[1]);
}

}  // namespace
}  // namespace kadex
