// The estimate run over whole low-level programs built record by record: the
// total of a program whose time follows from the motion equations, the
// per-line profile, the selected command's dialog, lines without commands,
// commands that leave no segments, program stops and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/CoreTestSupport.h"
#include "estimate/RunEstimate.h"
#include "platform/Text.h"

namespace kadex {
namespace {

using test::fbits;
using test::latheParams;
using test::ParamBlockBuilder;
using test::rec;

// One record per program line; a null entry is a line without commands.
EstimateRequest requestFor(const ControllerParams& params, std::initializer_list<const CommandRecord*> lines) {
  EstimateRequest r;
  r.params = params;
  LowLevelProgram prog;
  for (const CommandRecord* c : lines) {
    r.lineOffsets.push_back(prog.size());
    if (c) prog.append(*c);
  }
  r.program = prog.vector();
  return r;
}

// A lathe with a turret on axis 4: 6 positions, 2000 steps/s at most,
// 10000 steps/s², step factor 4.
ControllerParams turretLathe() {
  return ParamBlockBuilder(latheParams()).turretAxis(4).axis(4, {.maxVelocity = 2000, .acceleration = 10000});
}

// Time of a move from rest to rest that reaches its cruise speed v with
// acceleration a over L: L/v + v/a.
double restToRest(double L, double v, double a) { return L / v + v / a; }

// Turret move time from position `from` to `to`: t3/f + 2w + (k·t1 + t2 − v·w)/v
// with v = max speed ÷ step factor and w = max speed ÷ acceleration.
double turretSeconds(const ControllerParams& p, int from, int to) {
  const int axis = int(p.turretAxis());
  const int k = ((to - from) % int(p.turretPositions()) + int(p.turretPositions())) % int(p.turretPositions());
  const double f = p.turretRate(), t1 = p.turretTiming(0), t2 = p.turretTiming(1), t3 = p.turretTiming(2);
  const double v = double(p.maxVelocity(axis)) / p.stepFactor(axis);
  const double w = double(p.maxVelocity(axis)) / p.acceleration(axis);
  return t3 / f + 2 * w + (k * t1 + t2 - v * w) / v;
}

struct HandProgram {
  ControllerParams params = turretLathe();
  // 600 mm/min on 1 µm steps: 10000 steps/s, acceleration 200000 steps/s²
  CommandRecord out = rec(1, {{2, fbits(10.0f)}, {4, 20000}});
  CommandRecord dwell = rec(5, {{1, 2 * 65536}});
  CommandRecord back = rec(1, {{2, fbits(10.0f)}, {4, 5000}});
  CommandRecord tool = rec(23, {{1, 2u << 16}});
  EstimateRequest request() {
    return requestFor(params, {&out, nullptr, &dwell, &back, &tool});
  }
  double outSeconds() const { return restToRest(20000, 10000, 200000); }
  double backSeconds() const { return restToRest(15000, 10000, 200000); }
  double toolSeconds() const { return turretSeconds(params, 0, 2); }
};

TEST(RunEstimateRun, TotalOfMovesDwellAndToolChangeFollowsTheEquations) {
  HandProgram hp;
  EstimateRequest req = hp.request();
  req.profile = true;
  const EstimateResult r = runEstimate(std::move(req));
  ASSERT_TRUE(r.ok);
  const double out = hp.outSeconds(), back = hp.backSeconds(), tool = hp.toolSeconds();
  EXPECT_NEAR(out, 2.05, 1e-12);
  EXPECT_NEAR(back, 1.55, 1e-12);
  EXPECT_NEAR(tool, 900.0 / 2000 + 2 * 0.2 + (2 * 1200 + 300 - 500 * 0.2) / 500, 1e-9);
  EXPECT_NEAR(r.total_s, out + 2.0 + back + tool, 1e-3);

  // the profile: lines with time, their own time and the time at their end;
  // line 2 has no commands and is left out
  ASSERT_EQ(r.profile.size(), 4u);
  const uint32_t lines[] = {1, 3, 4, 5};
  const double times[] = {out, 2.0, back, tool};
  double end = 0;
  for (size_t i = 0; i < 4; ++i) {
    end += times[i];
    EXPECT_EQ(r.profile[i].line, lines[i]);
    EXPECT_NEAR(r.profile[i].time_s, times[i], 1e-3) << lines[i];
    EXPECT_NEAR(r.profile[i].end_s, end, 1e-3) << lines[i];
  }
}

TEST(RunEstimateRun, CommandInformationOfAMove) {
  HandProgram hp;
  EstimateRequest req = hp.request();
  req.selectedLine = 4;
  const EstimateResult r = runEstimate(std::move(req));
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(r.info.has_value());
  const CommandInfo& info = *r.info;
  const double back = hp.backSeconds();
  EXPECT_EQ(info.line, 4);
  EXPECT_NEAR(info.time_s, back, 1e-3);
  EXPECT_NEAR(info.end_s, hp.outSeconds() + 2.0 + back, 1e-3);
  EXPECT_NEAR(info.total_s, r.total_s, 1e-12);
  EXPECT_EQ(toUtf8(info.title), "Время исполнения: 2сек (выполнено: 6сек, всего: 12сек)");
  // ramp up over 0.25 mm in 0.05 s, cruise, ramp down
  ASSERT_EQ(info.description.size(), 3u);
  EXPECT_EQ(toUtf8(info.description[0]), "по прямой: 0.05 сек, 0.250 мм, разгон");
  EXPECT_EQ(toUtf8(info.description[1]), "по прямой: 1.45 сек, 14.500 мм, равномерно, 10.000 мм/сек");
  EXPECT_EQ(toUtf8(info.description[2]), "по прямой: 0.05 сек, 0.250 мм, торможение");
  EXPECT_EQ(toUtf8(info.fields[CommandInfo::kSpindleRpm]), "откл.");
  EXPECT_EQ(toUtf8(info.fields[CommandInfo::kFeedPerMin]), "600 мм/мин");
  EXPECT_EQ(toUtf8(info.fields[CommandInfo::kFeedPerSec]), "10.0 мм/сек");
  EXPECT_TRUE(info.fields[CommandInfo::kFeedPerRev].empty());  // the spindle stands
  EXPECT_TRUE(info.bold[CommandInfo::kFeedPerMin]);
  EXPECT_FALSE(info.noUniformWarning);
  EXPECT_EQ(toUtf8(info.fields[CommandInfo::kPause]), "возможна без зарезания");
}

TEST(RunEstimateRun, SpindleCommandShowsTheSpeedChange) {
  ControllerParams p = latheParams();
  const CommandRecord m3 = rec(14, {{0, 1200 * 1024}, {1, 2}});
  const CommandRecord dwell = rec(5, {{1, 65536}});
  EstimateRequest req = requestFor(p, {&m3, &dwell});
  req.selectedLine = 1;
  const EstimateResult r = runEstimate(std::move(req));
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(r.info.has_value());
  EXPECT_EQ(toUtf8(r.info->fields[CommandInfo::kSpindleRpm]), "откл. -> 1200 об/мин");
  ASSERT_FALSE(r.info->description.empty());
  EXPECT_EQ(toUtf8(r.info->description[0]).rfind("управление шпинделем", 0), 0u);
  EXPECT_NEAR(r.info->time_s, 3.0, 1e-6);  // running up
  EXPECT_NEAR(r.total_s, 4.0, 1e-6);
}

TEST(RunEstimateRun, LinesWithoutCommandsAndCommandsWithoutSegments) {
  const ControllerParams p = latheParams();
  const CommandRecord dwell = rec(5, {{1, 65536}});
  // an output other than the coolant is switched outside the core: no segment
  const CommandRecord output = rec(17, {{0, 3}, {1, 1}});
  struct Case {
    int line;
    bool dialog;
    bool removed;
  } cases[] = {{1, false, false}, {2, true, false}, {3, true, true}, {4, false, false}, {9, false, false}};
  for (const Case& c : cases) {
    EstimateRequest req = requestFor(p, {nullptr, &dwell, &output, nullptr});
    req.selectedLine = c.line;
    const EstimateResult r = runEstimate(std::move(req));
    ASSERT_TRUE(r.ok);
    EXPECT_NEAR(r.total_s, 1.0, 1e-9);
    ASSERT_EQ(r.info.has_value(), c.dialog) << c.line;
    if (!c.dialog) continue;
    EXPECT_EQ(r.info->removed, c.removed) << c.line;
    if (c.removed) {
      ASSERT_EQ(r.info->description.size(), 1u);
      EXPECT_EQ(toUtf8(r.info->description[0]), "команда убрана в результате оптимизации");
    }
  }
}

TEST(RunEstimateRun, ProgramStopDoesNotEndTheEstimate) {
  const ControllerParams p = latheParams();
  const CommandRecord dwell = rec(5, {{1, 65536}});
  const CommandRecord stop = rec(13, {});
  const EstimateResult r = runEstimate(requestFor(p, {&dwell, &stop, &dwell}));
  ASSERT_TRUE(r.ok);
  // the stop switches coolant (no time) and the spindle off (3 ms)
  EXPECT_NEAR(r.total_s, 2.003, 1e-6);
}

TEST(RunEstimateRun, PauseJudgementLooksAtTheNextCommandsFirstPiece) {
  // Two feeds per revolution in one direction: the second move is entered at
  // full speed, so its first piece carries stopping pieces; the first move
  // may therefore only pause with gouging along the path.
  const ControllerParams p = latheParams();
  const CommandRecord m3 = rec(14, {{0, 1000 * 1024}, {1, 2}});
  const CommandRecord first = rec(1, {{2, fbits(-0.2f / 60)}, {4, 20000}});
  const CommandRecord second = rec(1, {{2, fbits(-0.2f / 60)}, {4, 40000}});
  const CommandRecord dwell = rec(5, {{1, 65536}});
  struct Case {
    int line;
    const char* pause;
  } cases[] = {{2, "возможна с зарезанием по траектории"}, {3, "возможна без зарезания"}};
  for (const Case& c : cases) {
    EstimateRequest req = requestFor(p, {&m3, &first, &second, &dwell});
    req.selectedLine = c.line;
    const EstimateResult r = runEstimate(std::move(req));
    ASSERT_TRUE(r.ok);
    ASSERT_TRUE(r.info.has_value());
    EXPECT_EQ(toUtf8(r.info->fields[CommandInfo::kPause]), c.pause) << c.line;
    EXPECT_TRUE(r.info->bold[CommandInfo::kFeedPerRev]) << c.line;
  }
}

TEST(RunEstimateRun, RepeatGridRunsEveryCopy) {
  const ControllerParams p = latheParams();
  const CommandRecord dwell = rec(5, {{1, 65536}});
  // three passes, 10 mm apart in axis 0
  const CommandRecord end = rec(24, {{0, 10000}, {1, 3}});
  EstimateRequest req = requestFor(p, {&dwell, &end});
  req.profile = true;
  req.selectedLine = 1;
  const EstimateResult r = runEstimate(std::move(req));
  ASSERT_TRUE(r.ok);
  // each pass: 1 s of dwell and 3 ms for the spindle switched off at its end
  EXPECT_NEAR(r.total_s, 3 * 1.003, 1e-6);
  ASSERT_EQ(r.profile.size(), 2u);
  EXPECT_NEAR(r.profile[0].time_s, 3.0, 1e-6);
  EXPECT_NEAR(r.profile[1].time_s, 0.009, 1e-6);
  EXPECT_NEAR(r.profile[1].end_s, r.total_s, 1e-9);
  // the command information is that of the first pass
  ASSERT_TRUE(r.info.has_value());
  EXPECT_NEAR(r.info->time_s, 1.0, 1e-6);
  EXPECT_NEAR(r.info->end_s, 1.0, 1e-6);
  EXPECT_EQ(r.info->description.size(), 1u);
}

TEST(RunEstimateRun, FailuresGiveTheTextsAndTheLine) {
  const ControllerParams p = latheParams();
  const CommandRecord dwell = rec(5, {{1, 65536}});
  const CommandRecord coolantWithoutState = rec(17, {{0, 0xFFFF}});
  const CommandRecord noFeed = rec(1, {{4, 5000}});
  // from (0, 0) about (10, 0) mm: radius 10 mm at the start, 8.82 mm at the end
  const CommandRecord arc = rec(3, {{2, fbits(10.0f)}, {4, 20000}, {5, 5000}, {6, 10000}, {7, 0}});
  struct Case {
    const CommandRecord* failing;
    std::vector<std::string> texts;
  } cases[] = {
      {&coolantWithoutState, {"Ошибка в параметрах команды"}},
      {&noFeed, {"Ошибка: превышена (или некорректная) подача"}},
      {&arc, {"Ошибка в параметрах команды", "Начальный и конечный радиусы дуги не совпадают (1.180 мм)"}},
  };
  for (const Case& c : cases) {
    const EstimateResult r = runEstimate(requestFor(p, {&dwell, nullptr, c.failing, &dwell}));
    EXPECT_FALSE(r.ok) << c.texts[0];
    EXPECT_FALSE(r.info.has_value());
    EXPECT_EQ(r.errorLine, 3) << c.texts[0];
    std::vector<std::string> got;
    for (const auto& t : r.errorTexts) got.push_back(toUtf8(t));
    EXPECT_EQ(got, c.texts);
  }
}

TEST(RunEstimateRun, CorruptProgramStopsWithAParameterError) {
  EstimateRequest req = requestFor(latheParams(), {});
  req.program = {5, 2, 0, 0};  // length byte below the header
  req.lineOffsets = {0};
  const EstimateResult r = runEstimate(std::move(req));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.errorLine, 1);
  ASSERT_FALSE(r.errorTexts.empty());
  EXPECT_EQ(toUtf8(r.errorTexts[0]), "Ошибка в параметрах команды");
}

}  // namespace
}  // namespace kadex
