// The estimate of program texts: translation, then the run on the machine's
// parameters. The total of a program of moves, a dwell and a tool change
// follows from the motion equations; translation and run failures come back
// with their texts and lines; the machine is left as it was.
#include <gtest/gtest.h>

#include "support/TranslatorTestSupport.h"
#include "estimate/EstimateProgram.h"
#include "platform/Text.h"

namespace kadex {
namespace {

using namespace kadex::testing;

// The test lathe with a six-position turret on axis 3: 2000 steps/s at
// most, 10000 steps/s², step factor 4, t1 1200, t2 300, t3 900, f 2000.
TestMachine turretLathe() {
  TestMachine t = translatorLathe();
  t.machine.applyParams(test::ParamBlockBuilder(t.machine.params)
                            .turretAxis(3).turretPositions(6).turretTiming(1200, 300, 900).turretRate(2000)
                            .axis(3, {.maxVelocity = 2000, .acceleration = 10000, .stepFactor = 4}));
  return t;
}

ProgramEstimate estimate(TestMachine& t, std::u16string_view text, EstimateOptions options = {}) {
  const auto lines = programLines(text);
  return estimateProgram(lines, t.machine, t.library, options);
}

TEST(EstimateProgram, TotalOfMovesDwellAndToolChange) {
  TestMachine t = turretLathe();
  t.machine.context.currentToolIndex = 1;
  const ProgramEstimate e = estimate(t,
                                     u"#WZP Z0 X0\n"
                                     u"M6 T4\n"
                                     u"G1 Z20 fa600\n"
                                     u"G4 T2\n"
                                     u"\n"
                                     u"G1 Z5\n"
                                     u"M30",
                                     {.selectedLine = 0, .profile = true});
  ASSERT_EQ(e.failure, ProgramEstimate::Failure::None) << (e.result.errorTexts.empty() ? "" : toUtf8(e.result.errorTexts[0]));
  // 600 mm/min on 1 µm steps is 10000 steps/s; from rest to rest with
  // 100000 steps/s² a move of L steps takes L/v + v/a.
  const double v = 10000, a = 100000;
  const double out = 20000 / v + v / a, back = 15000 / v + v / a;
  // turret from position 1 to position 3: k = 2;
  // t3/f + 2w + (k·t1 + t2 − v·w)/v with v = 2000/4 steps/s, w = 2000/10000 s
  const double turretV = 2000.0 / 4, w = 2000.0 / 10000;
  const double tool = 900.0 / 2000 + 2 * w + (2 * 1200 + 300 - turretV * w) / turretV;
  // M30 switches the spindle off: 3 ms
  const double end = 0.003;
  EXPECT_NEAR(e.result.total_s, tool + out + 2.0 + back + end, 1e-3);

  std::vector<uint32_t> lines;
  for (const LineTime& l : e.result.profile) lines.push_back(l.line);
  EXPECT_EQ(lines, (std::vector<uint32_t>{2, 3, 4, 6, 7}));
  ASSERT_EQ(e.result.profile.size(), 5u);
  EXPECT_NEAR(e.result.profile[0].time_s, tool, 1e-3);
  EXPECT_NEAR(e.result.profile[3].time_s, back, 1e-3);
  EXPECT_NEAR(e.result.profile[3].end_s, tool + out + 2.0 + back, 1e-3);
}

TEST(EstimateProgram, CommandInformationOfALine) {
  TestMachine t = turretLathe();
  const std::u16string text = u"#WZP Z0 X0\nM3 S1000\nG1 Z20 fa600\n; done\nM30";
  struct Case {
    int line;
    bool dialog;
    size_t descriptionLines;
  } cases[] = {{1, false, 0}, {2, true, 1}, {3, true, 3}, {4, false, 0}, {5, true, 1}};
  for (const Case& c : cases) {
    const ProgramEstimate e = estimate(t, text, {.selectedLine = c.line});
    ASSERT_EQ(e.failure, ProgramEstimate::Failure::None);
    ASSERT_EQ(e.result.info.has_value(), c.dialog) << c.line;
    if (!c.dialog) continue;
    EXPECT_EQ(e.result.info->description.size(), c.descriptionLines) << c.line;
  }
  const ProgramEstimate e = estimate(t, text, {.selectedLine = 3});
  const CommandInfo& info = *e.result.info;
  EXPECT_EQ(toUtf8(info.description[1]), "по прямой: 1.90 сек, 19.000 мм, равномерно, 10.000 мм/сек");
  EXPECT_EQ(toUtf8(info.fields[CommandInfo::kSpindleRpm]), "1000 об/мин");
  EXPECT_EQ(toUtf8(info.fields[CommandInfo::kFeedPerMin]), "600 мм/мин");
  EXPECT_EQ(toUtf8(info.fields[CommandInfo::kFeedPerRev]), "0.6 мм/об");
  // the spindle runs up for 3 s before the move
  EXPECT_NEAR(info.end_s, 3.0 + 2.1, 1e-3);
}

TEST(EstimateProgram, FailuresOfTranslationAndRun) {
  struct Case {
    const char* name;
    std::u16string program;
    ProgramEstimate::Failure failure;
    int line;
    const char* text;
  } cases[] = {
      {"no M30", u"#WZP Z0 X0\nG4 T1", ProgramEstimate::Failure::Translation, 3,
       "Ошибка: в конце программы должна быть команда M30"},
      {"a move without any feed", u"#WZP Z0 X0\nG4 T1\n\nG1 Z5\nM30", ProgramEstimate::Failure::Run, 4,
       "Ошибка: превышена (или некорректная) подача"},
  };
  for (const Case& c : cases) {
    TestMachine t = turretLathe();
    const ProgramEstimate e = estimate(t, c.program, {.selectedLine = 2});
    EXPECT_EQ(e.failure, c.failure) << c.name;
    EXPECT_FALSE(e.result.ok) << c.name;
    EXPECT_FALSE(e.result.info.has_value()) << c.name;
    EXPECT_EQ(e.result.errorLine, c.line) << c.name;
    ASSERT_EQ(e.result.errorTexts.size(), 1u) << c.name;
    EXPECT_EQ(toUtf8(e.result.errorTexts[0]), c.text) << c.name;
  }
}

TEST(EstimateProgram, MachineIsLeftAsItWas) {
  TestMachine t = turretLathe();
  t.machine.context.currentToolIndex = 3;
  t.machine.live.axisSteps[0] = 7000;
  const ControllerParams before = t.machine.params;
  const ProgramEstimate e = estimate(t, u"#WZP Z0 X0\nM6 T1\nG0 Z3\nM30");
  ASSERT_EQ(e.failure, ProgramEstimate::Failure::None) << toUtf8(e.result.errorTexts.at(0));
  EXPECT_EQ(t.machine.params, before);
  EXPECT_EQ(t.machine.context.currentToolIndex, 3);
  EXPECT_EQ(t.machine.live.axisSteps[0], 7000u);
}

}  // namespace
}  // namespace kadex
