// The translator's check run through the motion core: when it runs, the
// mode-strip flag of moves that never reach their speed, and failures the
// core or the shuttle checks find, reported at the command's line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/TranslatorTestSupport.h"
#include "platform/Text.h"

namespace kadex {
namespace {

using namespace kadex::testing;

constexpr char16_t kMillHeader[] = u"#WZP X0 Y0 Z0\n";
constexpr char16_t kLatheHeader[] = u"#WZP Z0 X0\n";

TEST(TranslatorCheckRun, RunsWhenAskedForOrForShuttleCommands) {
  struct Case {
    const char* name;
    bool lathe;
    std::u16string program;
    bool modeStrip, pauseStrip, force;
    bool runs;
  };
  const std::u16string mill = std::u16string(kMillHeader) + u"G1 X10 fa600\nM30";
  const Case cases[] = {
      {"nothing asks", false, mill, false, false, false, false},
      {"mode strip", false, mill, true, false, false, true},
      {"pause strip", false, mill, false, true, false, true},
      {"forced", false, mill, false, false, true, true},
      {"shuttle command", true,
       std::u16string(kLatheHeader) + u"M3 S500\nG0 X10 Z20\nshuttle_move Z10 fr0.2 dig0.5 angle0 twist0\nM30", false,
       false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine m = c.lathe ? translatorLathe() : translatorMill();
    TranslationRequest request;
    request.modeStripShown = c.modeStrip;
    request.pauseStripShown = c.pauseStrip;
    request.forceCheckRun = c.force;
    auto r = translate(m, c.program, request);
    EXPECT_EQ(r.result, 0) << std::string(r.out.errorText.begin(), r.out.errorText.end());
    EXPECT_EQ(r.out.checkRunDone, c.runs);
  }
}

// 0.001 mm steps, 100000 steps/s²: at 600 mm/min (10000 steps/s) a move needs
// 0.5 mm to reach its feed, so a 0.2 mm move ending in a reversal never does.
// Rapid moves are never marked.
TEST(TranslatorCheckRun, MarksMovesThatNeverReachTheirSpeed) {
  TestMachine m = translatorMill();
  TranslationRequest request;
  request.modeStripShown = true;
  auto r = translate(m, std::u16string(kMillHeader) + u"G1 X0.2 fa600\nG0 X0\nG1 X50 fa600\nG0 X0.1\nM30", request);
  ASSERT_EQ(r.result, 0) << std::string(r.out.errorText.begin(), r.out.errorText.end());
  const auto& lt = r.out.lineTable;
  ASSERT_EQ(lt.size(), 6u);
  EXPECT_EQ(lt[1].flags & kLineMode, uint32_t(kLineMode));
  EXPECT_EQ(lt[2].flags & kLineMode, 0u);
  EXPECT_EQ(lt[3].flags & kLineMode, 0u);
  EXPECT_EQ(lt[4].flags & kLineMode, 0u);
}

// A spindle-time move entered at speed cannot stop at once: it carries
// stopping pieces, and its line goes to the pause strip.
TEST(TranslatorCheckRun, MarksSpindleTimeMovesEnteredAtSpeedForThePauseStrip) {
  TestMachine m = translatorLathe();
  TranslationRequest request;
  request.pauseStripShown = true;
  auto r = translate(m, std::u16string(kLatheHeader) + u"M3 S1000\nG0 X10 Z50\nG1 Z30 fr0.5\nG1 Z10\nM30",
                     request);
  ASSERT_EQ(r.result, 0) << std::string(r.out.errorText.begin(), r.out.errorText.end());
  const auto& lt = r.out.lineTable;
  ASSERT_EQ(lt.size(), 6u);
  EXPECT_EQ(lt[3].flags & kLinePause, 0u);
  EXPECT_EQ(lt[4].flags & kLinePause, uint32_t(kLinePause));
}

// The spindle need of a shuttle move is checked against the machine's
// lowest speed; the failure names the shuttle line, counted along the
// shuttle commands (the first one here is fine, the second fails).
TEST(TranslatorCheckRun, ShuttleSpindleNeedBelowMinimumNamesTheShuttleLine) {
  TestMachine m = translatorLathe();
  const std::u16string program = std::u16string(kLatheHeader) +
                                 u"M3 S500\nG0 X10 Z20\n"
                                 u"shuttle_move Z10 fr0.2 dig0.5 angle0 twist0\n"
                                 u"G0 X10 Z20\n"
                                 u"shuttle_move Z10 fr0.2 dig0.5 angle0 twist0 flat6 skip1\n"
                                 u"M30";
  auto r = translate(m, program);
  EXPECT_EQ(r.result, 6);
  EXPECT_EQ(r.out.errorText, u"Ошибка: требуются обороты шпинделя ниже минимума");
  EXPECT_TRUE(r.out.checkRunDone);
}

// The check run follows the program from where it starts, with the machine
// where it stands: a program whose first move is a shuttle move (or a feed
// move) to its own end point is judged on that move, not on a move of no
// length from the end point to itself.
TEST(TranslatorCheckRun, StartsWhereTheProgramStarts) {
  {
    TestMachine m = translatorLathe();
    auto r = translate(m, std::u16string(kLatheHeader) + u"M3 S500\nshuttle_move Z10 fr0.2 dig20 angle0 twist0\nM30");
    EXPECT_TRUE(r.out.checkRunDone);
    EXPECT_EQ(r.result, 3);
    EXPECT_EQ(r.out.errorText, translator_text::kSpindleBelowMinimum);
  }
  {
    TestMachine m = translatorLathe();
    TranslationRequest request;
    request.modeStripShown = true;
    auto r = translate(m, std::u16string(kLatheHeader) + u"M3 S600\nG1 Z30 fr10\nM30", request);
    ASSERT_EQ(r.result, 0) << toUtf8(r.out.errorText);
    ASSERT_EQ(r.out.lineTable.size(), 4u);
    EXPECT_EQ(r.out.lineTable[2].flags & kLineMode, uint32_t(kLineMode));
  }
}

// Feed per revolution held back by the spindle-speed limit of the move,
// against the programmed speed L. The test lathe's 20000 steps/s allow fr10
// (166.7 steps per 1/60 revolution) 120 rpm: S = 114, far below 600; fr2
// allows 600 rpm: S = 570 is more than 1 below 600 but not below 560; fr0.1
// leaves the limit at the maximum. In css mode L at X10 (0.01 m from the
// spindle axis) is 100 ÷ (2π × 0.01) = 1591.5 rpm: fr2 limits the spindle to
// 600 (S = 570), fr0.5 to 2400 (S = 2280 on the cruise, 0.95 × 1.5 × 1591.5 =
// 2267.9 on the ramps). A thread of pitch 3 along Z may turn at most
// 20000 ÷ 50 = 400 rpm, so its directive's s600 becomes 0.95 × 400 = 380 rpm
// in the interpreter; L stays the programmed 600: the thread (S = 380) is
// marked, and so is a following fr2 (S = 570), while after a pitch 1.5
// thread (limit 693, S = 658) a following fr1 (S ≥ 855) is not.
TEST(TranslatorCheckRun, MarksFeedsPerRevolutionTheSpindleLimitHoldsBack) {
  struct Case {
    std::u16string program;  // after the WZP line
    std::vector<size_t> marked;  // 1-based lines with the mode-strip flag
  };
  const Case cases[] = {
      {u"M3 S600\nG0 X10 Z50\nG1 Z30 fr10\nG0 X20", {4}},
      {u"M3 S600\nG0 X10 Z50\nG1 Z30 fr2\nG0 X20", {4}},
      {u"M3 S560\nG0 X10 Z50\nG1 Z30 fr2\nG0 X20", {}},
      {u"M3 S600\nG0 X10 Z50\nG1 Z30 fr0.1\nG0 X20", {}},
      {u"M3 S100css\nG0 X10 Z50\nG1 Z30 fr2\nG0 X20", {4}},
      {u"M3 S100css\nG0 X10 Z50\nG1 Z30 fr0.5\nG0 X20", {}},
      {u"#THREAD p3 s600\nM3 S600\nG0 X9.8 Z43\nG32 Z10\nG0 X12 Z50\nG1 Z30 fr2\nG0 X20", {5, 7}},
      {u"#THREAD p1.5 s600\nM3 S600\nG0 X9.8 Z43\nG32 Z10\nG0 X12 Z50\nG1 Z30 fr1\nG0 X20", {}},
  };
  for (const Case& c : cases) {
    const std::u16string program = std::u16string(kLatheHeader) + c.program + u"\nM30";
    SCOPED_TRACE(toUtf8(program));
    TestMachine m = translatorLathe();
    TranslationRequest request;
    request.modeStripShown = true;
    auto r = translate(m, program, request);
    ASSERT_EQ(r.result, 0) << toUtf8(r.out.errorText);
    std::vector<size_t> marked;
    for (size_t i = 0; i < r.out.lineTable.size(); ++i)
      if (r.out.lineTable[i].flags & kLineMode) marked.push_back(i + 1);
    EXPECT_EQ(marked, c.marked);
  }
}

// The spindle need of a shuttle move without flats: X (20000 steps/s) must
// follow the in-and-out pattern of depth DIG once per revolution, so the
// spindle may turn at most 60 × 20000 ÷ (2π × DIG) rpm and needs
// S = 0.95 × that. Against the test lathe's minimum of 100 rpm the border is
// DIG = 1.8144 mm: 1.80 needs 100.8 rpm and passes, 1.83 needs 99.1 and fails
// at the shuttle line.
TEST(TranslatorCheckRun, ShuttleSpindleNeedAgainstTheMinimum) {
  struct Case {
    const char* dig;
    bool fails;
  };
  const Case cases[] = {{"1.5", false}, {"1.80", false}, {"1.83", true}, {"20", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dig);
    const double need = 0.95 * 60 * 20000 / (2 * 3.14159265358979 * std::stod(c.dig) * 1000);
    ASSERT_EQ(need < 100, c.fails);  // the table matches the formula
    TestMachine m = translatorLathe();
    auto r = translate(m, std::u16string(kLatheHeader) + u"M3 S500\nG0 X10 Z20\nshuttle_move Z10 fr0.2 dig" +
                              u16(c.dig) + u" angle0 twist0\nM30");
    EXPECT_TRUE(r.out.checkRunDone);
    if (c.fails) {
      EXPECT_EQ(r.result, 4);
      EXPECT_EQ(r.out.errorText, translator_text::kSpindleBelowMinimum);
    } else {
      EXPECT_EQ(r.result, 0) << toUtf8(r.out.errorText);
    }
  }
}

// A lathe with the demo lathe's motion figures: Z 2.5 µm and X 1 µm steps,
// X at 30000 steps/s and 100000 steps/s², spindle 50 to 3000 rpm with a
// 1024-count encoder.
TestMachine demoLikeLathe() {
  TestMachine t = translatorLathe();
  t.machine.applyParams(test::ParamBlockBuilder(t.machine.params)
                            .spindleMinRpm(50)
                            .axis(0, {.stepSize = 0.0025f, .maxVelocity = 40000, .acceleration = 120000})
                            .axis(1, {.maxVelocity = 30000, .acceleration = 100000}));
  return t;
}

// Flats cut by a shuttle move along Z at radius X (work zero on the spindle
// axis). Depth d at radius r (steps) is a chord of half angle
// θ = acos(1 − d/r); following it, X accelerates up to
// ω²·r·(tan²θ + 1)/cos²θ, so the spindle may turn at most
// 60·√(a/((tan²θ + 1)/cos²θ·r·4π²)) rpm, and at most 60·v/(2π·r·tanθ) for the
// X speed at the chord's ends. The check run needs 0.95 of that limit at
// least at the machine's minimum. At the chord's ends X must stop its radial
// speed r·ω·tanθ, which turns the spindle by q = r·tanθ·ω²/a; the flat and
// both ramps, 2θ + 2q, must fit in the skip step (SKIP + 1)·2π/FLAT.
TEST(TranslatorCheckRun, ShuttleFlatsNeedASpindleSpeedAndASkipStepThatFit) {
  struct Case {
    double x_mm;
    int flats, skip;
    const char16_t* expected;  // nullptr: translates
  };
  const Case cases[] = {
      {2, 6, 0, nullptr},
      {2, 7, 0, nullptr},
      {2, 8, 0, translator_text::kSkipTooSmall},
      {2, 12, 1, nullptr},
      {2, 16, 1, translator_text::kSkipTooSmall},
      {5, 6, 0, translator_text::kSpindleBelowMinimum},
  };
  const double pi = 3.14159265358979, depth_mm = 0.05, spindle = 500;
  for (const auto& c : cases) {
    TestMachine m = demoLikeLathe();
    const ControllerParams& p = m.machine.params;
    const double r = c.x_mm / 0.001, theta = std::acos(1 - depth_mm / c.x_mm);
    const double tan = std::tan(theta), cos = std::cos(theta);
    const double v1 = p.maxVelocity(1), a1 = p.acceleration(1);
    const double rpm = std::min({spindle, 60 * v1 / (2 * pi * r * tan),
                                 60 * std::sqrt(a1 / ((tan * tan + 1) / (cos * cos) * r * 4 * pi * pi))});
    const double omega = 2 * pi * rpm / 60, q = r * tan * omega * omega / a1;
    const double skipStep = (c.skip + 1) * 2 * pi / c.flats;
    const char16_t* byFormula = 0.95 * rpm < p.spindleMinRpm() ? translator_text::kSpindleBelowMinimum
                                : 2 * q + 2 * theta > skipStep ? translator_text::kSkipTooSmall
                                                               : nullptr;
    SCOPED_TRACE(::testing::Message() << "X" << c.x_mm << " flat" << c.flats << " skip" << c.skip << ": " << rpm
                                    << " rpm, 2θ + 2q = " << 2 * theta + 2 * q << " of " << skipStep);
    ASSERT_EQ(byFormula, c.expected);  // the table matches the formula
    const std::u16string program =
        std::u16string(kLatheHeader) +
        u16("M3 S500\nG0 X" + std::to_string(int(c.x_mm)) + " Z20\nshuttle_move Z10 fr0.1 dig0.05 angle0 twist0 flat" +
            std::to_string(c.flats) + " skip" + std::to_string(c.skip) + "\nM30");
    auto t = translate(m, program);
    EXPECT_TRUE(t.out.checkRunDone);
    if (c.expected == nullptr) {
      EXPECT_EQ(t.result, 0) << std::string(t.out.errorText.begin(), t.out.errorText.end());
    } else {
      EXPECT_EQ(t.result, 4);
      EXPECT_EQ(t.out.errorText, c.expected);
    }
  }
}

}  // namespace
}  // namespace kadex
