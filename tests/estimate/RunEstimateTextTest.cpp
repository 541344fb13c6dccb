// The estimate's texts and timing rules on segments and facts built by hand:
// the time format, one description line and time per segment type, and the
// dialog fields made from before/after spindle states and feed figures.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "support/CoreTestSupport.h"
#include "estimate/RunEstimate.h"
#include "platform/Text.h"

namespace kadex {
namespace {

using test::latheParams;
using test::ParamBlockBuilder;

TEST(RunEstimateText, TimeFormat) {
  struct Case {
    double t;
    const char16_t* text;
  } cases[] = {
      {0.0, u"0сек"},
      {-12.0, u"0сек"},
      {0.49, u"0сек"},
      {59.4, u"59сек"},
      {59.5, u"1мин0сек"},
      {61.0, u"1мин1сек"},
      {3599.4, u"59мин59сек"},
      {3599.5, u"1час0мин0сек"},
      {3661.0, u"1час1мин1сек"},
      {90061.0, u"25час1мин1сек"},
      {std::numeric_limits<double>::quiet_NaN(), u"0сек"},
  };
  for (const Case& c : cases) EXPECT_EQ(toUtf8(formatRunTime(c.t)), toUtf8(c.text)) << c.t;
}

// Segments of the two-axis lathe (N = K = 2, 1 µm per step, 4096 counts per
// revolution): line words 2..3 positions, 4..5 direction, 6 v, 7 a; arc words
// 7 radius, 9 angular v, 10 angular a; shuttle flat word 12.
Segment seg(uint32_t type, float T, std::initializer_list<std::pair<int, float>> floats = {},
            std::initializer_list<std::pair<int, int32_t>> ints = {}) {
  Segment s;
  s.setDuration(T);
  s.setU(Segment::kType, type);
  for (auto [i, v] : floats) s.setF(i, v);
  for (auto [i, v] : ints) s.setI(i, v);
  return s;
}

TEST(RunEstimateText, SegmentLinesAndTimes) {
  const ControllerParams p = latheParams();
  const float q = 1.0f / 200000.0f;  // one quarter turn per second, in quarter turns per tick
  const int32_t limit40 = 40 * 1024;  // 0.95 × 40 = 38 rpm
  struct Case {
    Segment s;
    const char16_t* text;
    double time_s;
  } cases[] = {
      // time-based line: uniform 10 mm/s for 1 s; ramps of 40 mm
      {seg(0, 200000, {{4, 1}, {6, 0.05f}}), u"по прямой: 1.00 сек, 10.000 мм, равномерно, 10.000 мм/сек", 1.0},
      {seg(0, 200000, {{4, 1}, {7, 1e-6f}}), u"по прямой: 1.00 сек, 40.000 мм, разгон", 1.0},
      {seg(0, 200000, {{5, -1}, {6, 0.4f}, {7, -1e-6f}}), u"по прямой: 1.00 сек, 40.000 мм, торможение", 1.0},
      // a diagonal direction counts both axes
      {seg(0, 100000, {{4, 0.6f}, {5, 0.8f}, {6, 0.1f}}), u"по прямой: 0.50 сек, 10.000 мм, равномерно, 20.000 мм/сек",
       0.5},
      // the limit follows a line that is not a ramp, never a ramp
      {seg(0, 200000, {{4, 1}, {6, 0.05f}}, {{21, 1000 * 1024}}),
       u"по прямой: 1.00 сек, 10.000 мм, равномерно, 10.000 мм/сек, ограничение 950 об/мин", 1.0},
      {seg(0, 200000, {{4, 1}, {7, 1e-6f}}, {{21, 1000 * 1024}}), u"по прямой: 1.00 сек, 40.000 мм, разгон", 1.0},
      // arc of radius 10 mm, a quarter turn in one second
      {seg(1, 200000, {{7, 10000}, {9, q}}), u"по дуге: 1.00 сек, 15.708 мм, равномерно, 15.708 мм/сек", 1.0},
      // spindle-time line: one revolution at 60 rpm, 2.048 mm
      {seg(2, 4096, {{5, 1}, {6, 0.5f}, {20, 60}}), u"по прямой: 1.00 сек, 2.048 мм, равномерно, 2.0 мм/об", 1.0},
      // the limit replaces a larger speed: 38 rpm
      {seg(2, 4096, {{5, 1}, {6, 0.5f}, {20, 60}}, {{21, limit40}}),
       u"по прямой: 1.58 сек, 2.048 мм, равномерно, 2.0 мм/об, ограничение 38 об/мин", 60.0 / 38.0},
      // but not a smaller one
      {seg(2, 4096, {{5, 1}, {6, 0.5f}, {20, 30}}, {{21, limit40}}),
       u"по прямой: 2.00 сек, 2.048 мм, равномерно, 2.0 мм/об, ограничение 38 об/мин", 2.0},
      {seg(3, 2048, {{7, 1000}, {9, 1.0f / 4096}, {20, 60}}),
       u"по дуге: 0.50 сек, 0.785 мм, равномерно, 1.6 мм/об", 0.5},
      {seg(4, 4096, {{5, 1}, {6, 0.5f}, {20, 60}}), u"челноком: 1.00 сек, сосулька, 2.048 мм, равномерно, 2.0 мм/об",
       1.0},
      {seg(4, 4096, {{5, 1}, {6, 0.5f}, {12, 0.25f}, {20, 60}}),
       u"челноком: 1.00 сек, 2.048 мм, равномерно, 2.0 мм/об", 1.0},
      {seg(5, 4096, {{7, 1000}, {10, 1e-7f}, {20, 120}}), u"по дуге челноком: 0.50 сек, 2.635 мм, разгон", 0.5},
      // spindle control: 3 s to run up, 3 ms otherwise
      {seg(6, 600000, {}, {{2, 1}, {6, -1}}), u"управление шпинделем, с ожиданием", 3.0},
      {seg(6, 600000, {}, {{2, 2}, {6, 2048}}), u"управление шпинделем, с ожиданием 0.5 об", 3.0},
      {seg(6, 600, {}, {{2, 0}, {6, -1}}), u"управление шпинделем", 0.003},
      {seg(7, 1, {}, {{2, 1}}), u"управление СОЖ", 0.0},
      {seg(8, 300000), u"смена инструмента: 1.50 сек", 1.5},
      // spindle waits: a position wait takes one revolution, a count wait nothing
      {seg(9, 1, {{20, 120}}, {{2, -1}}), u"ожидание нулевого положения шпинделя и еще 1 оборота", 0.5},
      {seg(9, 1, {{3, 1024}, {20, 120}}, {{2, -2}}), u"ожидание положения шпинделя 90.0 градусов", 0.5},
      {seg(9, 1, {{3, 2048}, {20, 120}}, {{2, 4096}}), u"ожидание 1.50 об", 0.0},
      {seg(9, 1, {{20, 0}}, {{2, -1}}), u"ожидание нулевого положения шпинделя и еще 1 оборота", 0.0},
      // searches, rotation and slave commands take no time in the estimate
      {seg(10, 1), u"поиск концевика", 0.0},
      {seg(11, 50000), u"установка скорости непрерывного вращения", 0.0},
      {seg(12, 1), u"поиск датчика калибровки", 0.0},
      {seg(13, 400000), u"отправка команда в slave", 0.0},
      {seg(14, 200000), u"поиск нуля шпинделя", 0.0},
      {seg(15, 200000), u"", 0.0},
      {seg(15, 1, {}, {{21, 2048}}), u", ограничение 2 об/мин", 0.0},
  };
  for (const Case& c : cases) {
    const SegmentView v = describeSegment(c.s, p);
    EXPECT_EQ(toUtf8(v.text), toUtf8(c.text));
    EXPECT_NEAR(v.time_s, c.time_s, 1e-5) << toUtf8(c.text);
    EXPECT_NEAR(segmentSeconds(c.s, p), c.time_s, 1e-5) << toUtf8(c.text);
  }
}

TEST(RunEstimateText, MarkerBitAndFiguresOfMotionPieces) {
  const ControllerParams p = latheParams();
  // bit 31 of the type word does not change the type
  Segment marked = seg(0, 200000, {{4, 1}, {6, 0.05f}});
  marked.setU(Segment::kType, kSegmentMarker | kSegLine);
  const SegmentView m = describeSegment(marked, p);
  EXPECT_EQ(m.type, kSegLine);
  EXPECT_TRUE(m.uniform);
  EXPECT_NEAR(m.uniformSpeed_mm_s, 10.0, 1e-6);
  EXPECT_NEAR(m.peakSpeed, 0.05 * 0.001, 1e-10);

  // a ramp's peak speed is at its fast end: v + 2aT
  const SegmentView r = describeSegment(seg(0, 200000, {{4, 1}, {6, 0.1f}, {7, -2e-7f}}), p);
  EXPECT_FALSE(r.uniform);
  EXPECT_NEAR(r.peakSpeed, 0.1 * 0.001, 1e-9);
  const SegmentView up = describeSegment(seg(0, 200000, {{4, 1}, {7, 2e-7f}}), p);
  EXPECT_NEAR(up.peakSpeed, 2 * 2e-7 * 200000 * 0.001, 1e-9);

  // spindle time: mm per revolution, and the speed it makes at the piece's rpm
  const SegmentView s = describeSegment(seg(2, 8192, {{5, 1}, {6, 0.25f}, {20, 600}}), p);
  EXPECT_TRUE(s.spindleTime);
  EXPECT_NEAR(s.mmPerRev, 1.024, 1e-6);
  EXPECT_NEAR(s.uniformSpeed_mm_s, 1.024 * 600 / 60, 1e-6);
  EXPECT_NEAR(s.time_s, 0.2, 1e-9);
}

// --- dialog fields

SpindleSnapshot on(double rpm, int32_t axis1 = 10000) {
  SpindleSnapshot s;
  s.state = 1;
  s.speed = int32_t(rpm * 1024);
  s.mode = SpindleMode::Rpm;
  s.axis1Position = axis1;
  return s;
}
SpindleSnapshot off() { return SpindleSnapshot{}; }
SpindleSnapshot surface(double m_min, int32_t axis1) {
  SpindleSnapshot s = on(0, axis1);
  s.mode = SpindleMode::SurfaceSpeed;
  s.speed = int32_t(m_min * 1024);
  return s;
}

CommandFacts withSegments(SpindleSnapshot before, SpindleSnapshot after) {
  CommandFacts f;
  f.hasSegments = true;
  f.before = before;
  f.after = after;
  f.description = {u"управление шпинделем"};
  return f;
}

TEST(RunEstimateText, SpindleFields) {
  const ControllerParams p = latheParams();  // at most 3000 rpm; axis 1 at 10 mm from reference 0
  struct Case {
    SpindleSnapshot before, after;
    const char16_t* rpm;
    const char16_t* surface;
    bool rpmBold;
  } cases[] = {
      {off(), off(), u"откл.", u"откл.", true},
      {off(), on(1000), u"откл. -> 1000 об/мин", u"откл. -> 62.8 м/мин", true},
      {on(1000), off(), u"1000 об/мин -> откл.", u"62.8 м/мин -> откл.", true},
      {on(1000), on(1000), u"1000 об/мин", u"62.8 м/мин", true},
      {on(500), on(1000), u"500 -> 1000 об/мин", u"31.4 -> 62.8 м/мин", true},
      // a reverse speed shows its magnitude
      {on(-800), on(-800), u"800 об/мин", u"50.3 м/мин", true},
      // constant surface speed: 100 m/min at r = 10 mm is 1592 rpm
      {on(1000), surface(100, 10000), u"1000 -> 1592 об/мин", u"62.8 -> 100.0 м/мин", false},
      // at r = 1 mm it would be 15915 rpm: held at the maximum; at r = 0 the maximum
      {surface(100, 1000), surface(100, 0), u"3000 об/мин", u"100.0 м/мин", false},
  };
  for (const Case& c : cases) {
    const CommandInfo info = makeCommandInfo(3, withSegments(c.before, c.after), 10.0, p);
    EXPECT_EQ(toUtf8(info.fields[CommandInfo::kSpindleRpm]), toUtf8(c.rpm));
    EXPECT_EQ(toUtf8(info.fields[CommandInfo::kSpindleSurface]), toUtf8(c.surface));
    EXPECT_EQ(info.bold[CommandInfo::kSpindleRpm], c.rpmBold) << toUtf8(c.rpm);
    EXPECT_EQ(info.bold[CommandInfo::kSpindleSurface], !c.rpmBold) << toUtf8(c.rpm);
  }

  // mills have no surface speed field
  const ControllerParams mill = ParamBlockBuilder(p).mill();
  const CommandInfo m = makeCommandInfo(3, withSegments(off(), on(1000)), 10.0, mill);
  EXPECT_EQ(toUtf8(m.fields[CommandInfo::kSpindleRpm]), "откл. -> 1000 об/мин");
  EXPECT_TRUE(m.fields[CommandInfo::kSpindleSurface].empty());
}

TEST(RunEstimateText, FeedFieldsAndWarnings) {
  const ControllerParams p = latheParams();
  struct Case {
    const char* name;
    std::function<void(CommandFacts&)> set;
    const char16_t* perRev;
    const char16_t* perMin;
    const char16_t* perSec;
    bool perRevBold, perMinBold, noUniform, limit;
  } cases[] = {
      {"time-based uniform piece at 1000 rpm",
       [](CommandFacts& f) {
         f.hasMotion = true;
         f.uniformPieces = 1;
         f.uniformSpeed_mm_s = 10.0;
       },
       u"0.6 мм/об", u"600 мм/мин", u"10.0 мм/сек", false, true, false, false},
      {"feed multiplier 2 turns revolutions into turns of the cutter",
       [](CommandFacts& f) {
         f.hasMotion = true;
         f.uniformPieces = 1;
         f.uniformSpeed_mm_s = 10.0;
         f.after.feedMultiplier = 2;
       },
       u"0.3 мм/кр", u"600 мм/мин", u"10.0 мм/сек", false, true, false, false},
      {"spindle-time uniform piece keeps its own mm per revolution",
       [](CommandFacts& f) {
         f.hasMotion = true;
         f.uniformPieces = 1;
         f.uniformInSpindleTime = true;
         f.uniformMmPerRev = 0.25;
         f.uniformSpeed_mm_s = 0.25 * 1000 / 60.0;
       },
       u"0.25 мм/об", u"250 мм/мин", u"4.2 мм/сек", true, false, false, false},
      {"a second uniform piece: only maxima",
       [](CommandFacts& f) {
         f.hasMotion = true;
         f.uniformPieces = 2;
         f.uniformSpeed_mm_s = 10.0;
         f.peakSpeed_mm_tick = 5e-5;
         f.peakSpeed_mm_count = 1e-4;
       },
       u"макс.=0.41 мм/об", u"макс.=600мм/мин", u"макс.=10.0 мм/сек", false, false, true, false},
      {"no motion: no feed",
       [](CommandFacts&) {}, u"", u"", u"", false, false, false, false},
      {"limit more than 1 rpm below the speed after",
       [](CommandFacts& f) { f.smallestLimit_rpm = 998.9; }, u"", u"", u"", false, false, false, true},
      {"limit within 1 rpm",
       [](CommandFacts& f) { f.smallestLimit_rpm = 999.5; }, u"", u"", u"", false, false, false, false},
  };
  for (const Case& c : cases) {
    CommandFacts f = withSegments(on(1000), on(1000));
    c.set(f);
    const CommandInfo info = makeCommandInfo(3, f, 10.0, p);
    EXPECT_EQ(toUtf8(info.fields[CommandInfo::kFeedPerRev]), toUtf8(c.perRev)) << c.name;
    EXPECT_EQ(toUtf8(info.fields[CommandInfo::kFeedPerMin]), toUtf8(c.perMin)) << c.name;
    EXPECT_EQ(toUtf8(info.fields[CommandInfo::kFeedPerSec]), toUtf8(c.perSec)) << c.name;
    EXPECT_EQ(info.bold[CommandInfo::kFeedPerRev], c.perRevBold) << c.name;
    EXPECT_EQ(info.bold[CommandInfo::kFeedPerMin], c.perMinBold) << c.name;
    EXPECT_EQ(info.noUniformWarning, c.noUniform) << c.name;
    EXPECT_EQ(info.limitWarning, c.limit) << c.name;
  }

  // a time-based piece with the spindle off has no feed per revolution
  CommandFacts f = withSegments(off(), off());
  f.hasMotion = true;
  f.uniformPieces = 1;
  f.uniformSpeed_mm_s = 10.0;
  const CommandInfo info = makeCommandInfo(3, f, 10.0, p);
  EXPECT_TRUE(info.fields[CommandInfo::kFeedPerRev].empty());
  EXPECT_EQ(toUtf8(info.fields[CommandInfo::kFeedPerMin]), "600 мм/мин");
}

TEST(RunEstimateText, TitlePauseAndRemovedCommand) {
  const ControllerParams p = latheParams();
  CommandFacts f = withSegments(off(), off());
  f.time_s = 59.5;
  f.end_s = 3599.4;
  CommandInfo info = makeCommandInfo(7, f, 3725.0, p);
  EXPECT_EQ(toUtf8(info.title), "Время исполнения: 1мин0сек (выполнено: 59мин59сек, всего: 1час2мин5сек)");
  EXPECT_EQ(toUtf8(info.fields[CommandInfo::kPause]), "возможна без зарезания");
  f.pauseGouges = true;
  info = makeCommandInfo(7, f, 3725.0, p);
  EXPECT_EQ(toUtf8(info.fields[CommandInfo::kPause]), "возможна с зарезанием по траектории");
  EXPECT_FALSE(info.removed);

  CommandFacts none;
  info = makeCommandInfo(7, none, 12.0, p);
  EXPECT_TRUE(info.removed);
  ASSERT_EQ(info.description.size(), 1u);
  EXPECT_EQ(toUtf8(info.description[0]), "команда убрана в результате оптимизации");
  for (const auto& field : info.fields) EXPECT_TRUE(field.empty());
  EXPECT_EQ(toUtf8(info.title), "Время исполнения: 0сек (выполнено: 0сек, всего: 12сек)");
}

}  // namespace
}  // namespace kadex
