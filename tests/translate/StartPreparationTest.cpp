// Start preparation: the start address adjustment, the pre-run walk (range
// in every RPT copy, arcs, drills, cutting time, tool life, start positions
// and tool) and the copy shift, on programs the translator makes for the
// test machines (1 µm steps, 20000 steps/s on every axis).
#include <gtest/gtest.h>

#include <numbers>

#include "support/RecordBuilder.h"
#include "support/TranslatorTestSupport.h"
#include "data/ToolState.h"
#include "translate/StartPreparation.h"

namespace kadex::testing {
namespace {

using namespace start_text;

std::string utf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
  return out;
}

struct Prepared {
  Translated t;
  PreRunCheck check;
  bool ok = false;
  // Program address where line `line` (1-based) begins.
  uint32_t lineAddress(size_t line) const { return t.out.lineTable[line - 1].offset; }
  int64_t lineOffsetOfError() const {
    return check.errorOffset < 0 ? -1 : int64_t(lineIndexOfOffset(t.out.lineTable, uint32_t(check.errorOffset))) + 1;
  }
};

// Translates `text` and runs the pre-run check from `startLine` (0: from the
// beginning), with the working tool as the tool passed in.
Prepared prepare(TestMachine& m, std::u16string_view text, size_t startLine = 0) {
  Prepared p;
  p.t = translate(m, text);
  EXPECT_EQ(p.t.result, 0) << utf8(p.t.out.errorText);
  p.check.startAddress = startLine == 0 ? 0 : p.lineAddress(startLine);
  p.check.requiredTool = m.machine.context.currentToolIndex;
  p.ok = checkBeforeRun(p.t.out.toolChanges, m.machine, m.library, p.t.program, p.check);
  EXPECT_EQ(p.ok, p.check.ok);
  return p;
}

constexpr char16_t kMill[] = u"#WZP X0 Y0 Z0\n";

TEST(CheckBeforeRun, EmptyProgramPassesAndLeavesTheOutputs) {
  TestMachine m = translatorMill();
  PreRunCheck check;
  check.startPositions = {1, 2, 3, 4, 5, 6, 7, 8};
  check.requiredTool = 5;
  check.errorOffset = 77;
  EXPECT_TRUE(checkBeforeRun({}, m.machine, m.library, LowLevelProgram{}, check));
  EXPECT_EQ(check.errorOffset, -1);
  EXPECT_EQ(check.startPositions, (std::array<int32_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(check.requiredTool, 5);
  EXPECT_TRUE(check.errorText.empty());
}

// The travel of axis 0 is 10000 steps (10 mm) in the grid cases and 300000
// in the others; every failing case names line 3.
TEST(CheckBeforeRun, MoveTargetsInEveryCopy) {
  struct Case {
    const char* name;
    double travel0_mm;
    std::u16string program;
    bool ok;
  };
  const Case cases[] = {
      {"rapid to the last step before the travel end", 300, u"#WZP X0 Y0 Z0\n\nG0 X299.999\nM30", true},
      // The limit is x < travel, also without a grid (one copy).
      {"rapid to exactly the travel end", 300, u"#WZP X0 Y0 Z0\n\nG0 X300\nM30", false},
      // Copies at 5000, 8000, 11000: the third lies beyond 10000.
      {"third copy beyond the travel", 10, u"#WZP X0 Y0 Z0\n#RPT X3 nX3\nG1 X5 fa100\nM30", false},
      {"third copy at 9000", 10, u"#WZP X0 Y0 Z0\n#RPT X3 nX3\nG1 X3 fa100\nM30", true},
      // A negative step moves the copies towards the switch: 4000, 1000, -2000.
      {"copies above step 0", 10, u"#WZP X0 Y0 Z0\n#RPT X-3 nX2\nG1 X4 fa100\nM30", true},
      {"copies below step 0", 10, u"#WZP X0 Y0 Z0\n#RPT X-3 nX3\nG1 X4 fa100\nM30", false},
      // Axis 1 copies: 250000 + 2 x 30000 = 310000.
      {"axis 1 copy beyond the travel", 300, u"#WZP X0 Y0 Z0\n#RPT Y30 nY3\nG0 Y250\nM30", false},
      {"axis 1 copies inside", 300, u"#WZP X0 Y0 Z0\n#RPT Y30 nY2\nG0 Y250\nM30", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine m = translatorMill();
    m.machine.axisTravel[0] = c.travel0_mm;
    Prepared p = prepare(m, c.program);
    EXPECT_EQ(p.ok, c.ok) << utf8(p.check.errorText);
    if (c.ok) {
      EXPECT_EQ(p.check.errorOffset, -1);
      EXPECT_EQ(p.check.errorText, u"");
    } else {
      EXPECT_EQ(p.check.errorText, kRptOutOfRange);
      EXPECT_EQ(p.check.errorOffset, int64_t(p.lineAddress(3)));
      EXPECT_EQ(p.lineOffsetOfError(), 3);
    }
  }
}

TEST(CheckBeforeRun, ArcExtremePoints) {
  struct Case {
    const char* name;
    double travel0_mm;
    std::u16string program;
    std::u16string text;  // empty: passes
  };
  const Case cases[] = {
      // Half circle round (50, 1) through its lowest point (50, -1).
      {"lowest point 1 mm below step 0", 300, u"#WZP X0 Y0 Z0\nG0 X48 Y1\nG3 X52 Y1 I2 J0 fa100\nM30",
       u"Ошибка: дуга выходит за пределы осей\nвыезд за концевой выключатель 1 по оси Y"},
      // The same half circle clockwise passes over the top (50, 3).
      {"the other way round stays inside", 300, u"#WZP X0 Y0 Z0\nG0 X48 Y1\nG2 X52 Y1 I2 J0 fa100\nM30", u""},
      // Rightmost point (45, 15); in copy 3 at 105 mm, 4 mm beyond 101.
      {"rightmost point beyond the travel in copy 3", 101,
       u"#WZP X0 Y0 Z0\n#RPT X30 nX3\nG0 X40 Y10\nG3 X40 Y20 I0 J5 fa100\nM30",
       u"Ошибка: выход за пределы осей по директива RPT\nОшибка: дуга выходит за пределы осей\n"
       u"выезд за предел оси 4 по оси X"},
      // A full circle round (5, 5) with radius 6 leaves on both axes at once:
      // the first extreme point in the order -2pi .. 2pi is theta = -pi.
      {"full circle", 300, u"#WZP X0 Y0 Z0\nG0 X11 Y5\nG3 X11 Y5 I-6 J0 fa100\nM30",
       u"Ошибка: дуга выходит за пределы осей\nвыезд за концевой выключатель 1 по оси X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine m = translatorMill();
    m.machine.axisTravel[0] = c.travel0_mm;
    Prepared p = prepare(m, c.program);
    EXPECT_EQ(p.check.errorText, c.text) << utf8(p.check.errorText);
    EXPECT_EQ(p.ok, c.text.empty());
    if (!c.text.empty()) {
      EXPECT_EQ(p.check.errorOffset, int64_t(p.t.out.lineTable[p.t.out.lineTable.size() - 2].offset));
    }
  }
}

// Lathe: "Сверло 8" (a drill) stands in position 4.
TEST(CheckBeforeRun, DrillMoves) {
  struct Case {
    const char* name;
    std::u16string moves;
    bool ok;
  };
  const Case cases[] = {
      {"along axis 0 on the centre line", u"G0 X0.005 Z20\nG1 Z10 fa100", true},
      {"along axis 0 off the centre line", u"G0 X0.02 Z20\nG1 Z10 fa100", false},
      {"any feed move with an X change", u"G0 X0 Z20\nG1 X1 fa100", false},
      {"rapid moves anywhere", u"G0 X30 Z20\nG0 X10 Z40", true},
      {"an arc", u"G0 X0 Z20\nG2 X0 Z10 I0 K-5 fa100", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine m = translatorLathe();
    Prepared p = prepare(m, u"#WZP Z0 X0\nM6 T4\n" + c.moves + u"\nM30");
    EXPECT_EQ(p.ok, c.ok) << utf8(p.check.errorText);
    if (!c.ok) {
      EXPECT_EQ(p.check.errorText, kWrongDrillMove);
      EXPECT_EQ(p.lineOffsetOfError(), 4);
    }
  }
  // The same moves with a turning tool pass.
  TestMachine m = translatorLathe();
  EXPECT_TRUE(prepare(m, u"#WZP Z0 X0\nM6 T1\nG0 X10 Z20\nG1 X11 fa100\nG2 X11 Z10 I0 K-5 fa100\nM30").ok);
}

// A mill drill may only move along Z.
TEST(CheckBeforeRun, MillDrillMovesOnlyAlongZ) {
  TestMachine m = translatorMill();
  EXPECT_TRUE(prepare(m, std::u16string(kMill) + u"M6 T2\nG0 X10 Y10 Z20\nG1 Z5 fa100\nM30").ok);
  Prepared p = prepare(m, std::u16string(kMill) + u"M6 T2\nG0 X10 Y10 Z20\nG1 Y5 fa100\nM30");
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.check.errorText, kWrongDrillMove);
  EXPECT_EQ(p.lineOffsetOfError(), 4);
}

ToolRecord cutter(std::u16string name, double edges) {
  ToolRecord t = tool(std::move(name), 0, {edges, 6});
  return t;
}

TEST(CheckBeforeRun, CuttingTimePerTool) {
  TestMachine m = translatorMill();
  m.library.insert(cutter(u"Фреза 1", 1));
  m.library.insert(cutter(u"Фреза 4", 4));
  m.machine.toolSet.positions = {u"Фреза 1", u"Фреза 4", u"Фреза 1"};
  // 100 mm at 600 mm/min with one edge: 10000 steps/s, 10 s. With four edges
  // 40000 steps/s, held at the axis limit of 20000: 5 s. The quarter arc of
  // radius 10 mm with one edge: pi/2 x 10000 steps / 10000 steps/s. Moves
  // before the first tool change count for no tool; positions 1 and 3 hold
  // the same name and share its entry.
  Prepared p = prepare(m, std::u16string(kMill) +
                              u"G1 X50 fa600\n"
                              u"M6 T1\nG1 X150 fa600\nG0 X30 Y20\nG3 X20 Y30 I-10 J0 fa600\n"
                              u"M6 T2\nG1 X120 Y30 fa600\n"
                              u"M6 T3\nG1 X220 fa600\nM30");
  EXPECT_TRUE(p.ok) << utf8(p.check.errorText);
  EXPECT_EQ(p.check.cuttingTime_ms, (CuttingTimeTable{{u"Фреза 1", 10000 + 1571 + 10000}, {u"Фреза 4", 5000}}));
}

TEST(CheckBeforeRun, FeedPerRevolutionFollowsTheSpindle) {
  TestMachine m = translatorLathe();
  // 0.1 mm/rev at 1000 rpm = 100 mm/min: 10 mm take 6 s; at 500 rpm 12 s.
  Prepared p = prepare(m, u"#WZP Z0 X0\nM6 T1\nG0 X20 Z50\nM3 S1000\nG1 Z40 fr0.1\nM3 S500\nG1 Z30\nM30");
  EXPECT_TRUE(p.ok) << utf8(p.check.errorText);
  EXPECT_EQ(p.check.cuttingTime_ms, (CuttingTimeTable{{u"Проходной", 6000 + 12000}}));

  // Surface speed 100 m/min at a radius of 10 mm: 1592 rpm, 2.653 mm/s, so
  // 10 mm take 3769 ms. The reference (X 0) lies below the position on this
  // axis; taking that as "at the spindle's maximum" would give 2000 ms.
  Prepared css = prepare(m, u"#WZP Z0 X0\nM6 T1\nG0 X10 Z50\nM3 S100css\nG1 Z40 fr0.1\nM30");
  EXPECT_TRUE(css.ok) << utf8(css.check.errorText);
  EXPECT_EQ(css.check.cuttingTime_ms, (CuttingTimeTable{{u"Проходной", 3769}}));
  // At the reference itself the spindle runs at its maximum: 3000 rpm, 5 mm/s.
  Prepared centre = prepare(m, u"#WZP Z0 X0\nM6 T1\nG0 X0 Z50\nM3 S100css\nG1 Z40 fr0.1\nM30");
  EXPECT_EQ(centre.check.cuttingTime_ms, (CuttingTimeTable{{u"Проходной", 2000}}));
}

TEST(ToolLife, ReportNumbers) {
  struct Case {
    const char* name;
    uint32_t usage_ds, period_ds, tracking;
    uint32_t need_ms;
    std::u16string text;
  };
  const Case cases[] = {
      {"30 minutes needed, 90 used of 100", 54000, 60000, 1, 1800000,
       u"Ресурса инструмента 'Резец' не хватает.\nТребуется 30.0 минут. Не хватает 20.0 минут.\n"
       u"Период стойкости превышен в 1.2 раз.\n"},
      {"shortfall capped at the need", 70000, 60000, 1, 600000,
       u"Ресурса инструмента 'Резец' не хватает.\nТребуется 10.0 минут. Не хватает 10.0 минут.\n"
       u"Период стойкости превышен в 1.3 раз.\n"},
      {"period 0", 0, 0, 1, 60000,
       u"Ресурса инструмента 'Резец' не хватает.\nТребуется 1.0 минут. Не хватает 1.0 минут.\n"
       u"Период стойкости превышен в 0.0 раз.\n"},
      {"exactly used up is enough", 54000, 60000, 1, 600000, u""},
      {"one tenth more is not", 54001, 60000, 1, 600000,
       u"Ресурса инструмента 'Резец' не хватает.\nТребуется 10.0 минут. Не хватает 0.0 минут.\n"
       u"Период стойкости превышен в 1.0 раз.\n"},
      {"not tracked", 70000, 60000, 0, 600000, u""},
      {"no time needed", 70000, 60000, 1, 0, u""},
      // Usage near the 32-bit limit must not wrap round to "plenty left".
      {"worn out at the counter's end", 4294967295u, 60000, 1, 600000,
       u"Ресурса инструмента 'Резец' не хватает.\nТребуется 10.0 минут. Не хватает 10.0 минут.\n"
       u"Период стойкости превышен в 71582.9 раз.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolLibrary library;
    ToolRecord t = tool(u"Резец", 0, {0.4});
    t.usage_ds = c.usage_ds;
    t.lifePeriod_ds = c.period_ds;
    t.lifeTracking = c.tracking;
    library.insert(t);
    EXPECT_EQ(toolLifeReport({{u"Резец", c.need_ms}, {u"Нет в библиотеке", 600000}}, library), c.text);
  }
}

// The walk's cutting time meets the library's usage: the warnings come after
// a walk without errors, with error offset -1, one paragraph per tool in
// name order.
TEST(ToolLife, ReportedAfterTheWalk) {
  TestMachine m = translatorMill();
  ToolRecord a = cutter(u"Фреза 1", 1), b = cutter(u"Фреза 4", 4);
  for (ToolRecord* t : {&a, &b}) {
    t->lifeTracking = 1;
    t->lifePeriod_ds = 6000;  // 10 minutes
    t->usage_ds = 5990;       // 1 s left
  }
  m.library.insert(a);
  m.library.insert(b);
  m.machine.toolSet.positions = {u"Фреза 4", u"Фреза 1"};
  Prepared p = prepare(m, std::u16string(kMill) + u"M6 T1\nG1 X100 fa600\nM6 T2\nG1 X200 fa600\nM30");
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.check.errorOffset, -1);
  // 10 s more on "Фреза 1": 6090 of 6000; 5 s on "Фреза 4": 6040.
  EXPECT_EQ(p.check.errorText,
            u"Ресурса инструмента 'Фреза 1' не хватает.\nТребуется 0.2 минут. Не хватает 0.1 минут.\n"
            u"Период стойкости превышен в 1.0 раз.\n"
            u"Ресурса инструмента 'Фреза 4' не хватает.\nТребуется 0.1 минут. Не хватает 0.1 минут.\n"
            u"Период стойкости превышен в 1.0 раз.\n");
  // A range error ends the walk before tool life is looked at.
  Prepared q = prepare(m, std::u16string(kMill) + u"M6 T1\nG1 X100 fa600\nG0 X300\nM30");
  EXPECT_EQ(q.check.errorText, kRptOutOfRange);
}

// Run after run the tool's usage grows by the cutting time the check
// computes, in the connection's unit (tenths of a second), until the check
// before the next run reports the tool: 10 minutes of life, 3 minutes of
// cutting per run, so the fourth run is the first that does not fit.
TEST(ToolLife, UsageGrowsUntilTheNextRunIsReported) {
  TestMachine m = translatorMill();
  ToolRecord t = cutter(u"Фреза 1", 1);
  t.lifeTracking = 1;
  t.lifePeriod_ds = 6000;
  m.library.insert(t);
  m.machine.toolSet.positions[0] = u"Фреза 1";
  // 3 x 250 mm at 250 mm/min: 180 s.
  const std::u16string program =
      std::u16string(kMill) + u"M6 T1\nG1 X250 fa250\nG1 X0\nG1 X250\nG0 X0\nM30";
  for (int run = 1; run <= 4; ++run) {
    SCOPED_TRACE(run);
    Prepared p = prepare(m, program);
    EXPECT_EQ(p.check.cuttingTime_ms, (CuttingTimeTable{{u"Фреза 1", 180000}}));
    ToolRecord* used = m.library.find(u"Фреза 1");
    EXPECT_EQ(used->usage_ds, uint32_t(1800 * (run - 1)));
    if (run < 4) {
      EXPECT_TRUE(p.ok) << utf8(p.check.errorText);
    } else {
      EXPECT_FALSE(p.ok);
      EXPECT_EQ(p.check.errorOffset, -1);
      EXPECT_EQ(p.check.errorText,
                u"Ресурса инструмента 'Фреза 1' не хватает.\nТребуется 3.0 минут. Не хватает 2.0 минут.\n"
                u"Период стойкости превышен в 1.2 раз.\n");
    }
    // The run cuts: the usage the connection counts is added to the record.
    used->usage_ds += p.check.cuttingTime_ms[u"Фреза 1"] / 100;
  }
}

TEST(CheckBeforeRun, StartPositionsAndRequiredTool) {
  TestMachine m = translatorMill();
  m.machine.toolSet.positions[2] = u"Фреза 6";
  const std::u16string program = std::u16string(kMill) + u"G0 X10 Y20\nM6 T2\nG0 X30\nM6 T3\nG0 Y5\nM30";
  // From line 4: positions before that record acts; the tool change on
  // line 3 lies below the start.
  Prepared p = prepare(m, program, 4);
  EXPECT_TRUE(p.ok) << utf8(p.check.errorText);
  EXPECT_EQ(p.check.startPositions, (std::array<int32_t, 8>{10000, 20000, 0}));
  EXPECT_EQ(p.check.requiredTool, 1);
  // From the tool change on line 5: it is not below the start.
  Prepared q = prepare(m, program, 5);
  EXPECT_EQ(q.check.startPositions, (std::array<int32_t, 8>{30000, 20000, 0}));
  EXPECT_EQ(q.check.requiredTool, 1);
  Prepared r = prepare(m, program, 6);
  EXPECT_EQ(r.check.requiredTool, 2);
}

// The walk starts where the machine stands, limited to the travel the way
// the parser limits a position.
TEST(CheckBeforeRun, StartsFromTheCurrentPositionWithinTheTravel) {
  TestMachine m = translatorMill();
  m.machine.live.axisSteps = {123456, 999999999, 7};
  Prepared p = prepare(m, std::u16string(kMill) + u"G0 Z1\nM30", 2);
  EXPECT_EQ(p.check.startPositions, (std::array<int32_t, 8>{123456, 300000, 7}));
}

// With a tool change point set, a tool change moves there; on a mill the
// new tool's offsets count (Z = 20 mm + 15 mm calibration). An axis whose
// point is not set goes to the end of its travel, where the next move fails.
// The machine's tool offsets are those of before the call however the walk
// ends.
TEST(CheckBeforeRun, ToolChangeMovesToTheChangePoint) {
  struct Case {
    const char* name;
    double x, y;
    bool ok;
    std::array<int32_t, 8> start;
  };
  const Case cases[] = {
      {"point set on every axis", 10, 15, true, {10000, 15000, 5000}},
      {"X and Y not set", kPointNotSet, kPointNotSet, false, {300000, 300000, 5000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine m = translatorMill();
    ToolRecord t = cutter(u"Фреза 1", 1);
    t.calibration = {0, 0, 15, 0};
    m.library.insert(t);
    m.machine.toolSet.positions[1] = u"Фреза 1";
    Translated r = translate(m, std::u16string(kMill) + u"G0 X10\nM6 T2\nG0 X5\nM30");
    ASSERT_EQ(r.result, 0) << utf8(r.out.errorText);
    m.machine.context.toolChangePoint = ProgramContext::unsetPoint();
    m.machine.context.toolChangePoint[0] = c.x;
    m.machine.context.toolChangePoint[1] = c.y;
    m.machine.context.toolChangePoint[2] = 20;
    m.machine.context.toolOffset = {0.5, 0.25, 0.125, 0, 0, 0, 0, 0.75};
    const ProgramContext::AxisValues offsetBefore = m.machine.context.toolOffset;
    PreRunCheck check;
    check.startAddress = r.out.lineTable[3].offset;
    EXPECT_EQ(checkBeforeRun(r.out.toolChanges, m.machine, m.library, r.program, check), c.ok)
        << utf8(check.errorText);
    EXPECT_EQ(check.startPositions, c.start);
    EXPECT_EQ(m.machine.context.toolOffset, offsetBefore);
  }
}

// A rotary axis with 0.01 degree per step stays in (-180, 180] degrees.
TEST(CheckBeforeRun, RotaryAxisWraps) {
  TestMachine m = translatorRotaryMill(u'a');
  const std::u16string head = std::u16string(kMill) + u"G0 A270\n";
  EXPECT_EQ(prepare(m, head + u"G0 X1\nM30", 3).check.startPositions[3], -9000);
  // 540 degrees: exactly 180, which is kept.
  EXPECT_EQ(prepare(m, head + u"G0 A270\nG0 X1\nM30", 4).check.startPositions[3], 18000);
  EXPECT_EQ(prepare(m, head + u"G0 A-360\nG0 X1\nM30", 4).check.startPositions[3], -9000);
  // -180 degrees is outside (-180, 180]: it is kept as 180.
  EXPECT_EQ(prepare(m, head + u"G0 A-450\nG0 X1\nM30", 4).check.startPositions[3], 18000);
}

// A damaged record stops the walk with a text that says so; the address
// adjustment refuses to start at one rather than walking off.
TEST(CheckBeforeRun, MalformedRecordStopsWithAText) {
  TestMachine m = translatorMill();
  const CommandRecord move = test::rec(2, {{4, 1000}});
  struct Case {
    const char* name;
    std::vector<uint8_t> tail;
  };
  const Case cases[] = {
      {"length byte short of the mask", {2, 8, 0x30, 0x00, 1, 0, 0, 0}},
      {"length byte 0", {2, 0, 0x00, 0x00}},
      {"record cut off", {2, 8, 0x10, 0x00, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(move.bytes().begin(), move.bytes().end());
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    const LowLevelProgram program(bytes);
    PreRunCheck check;
    EXPECT_FALSE(checkBeforeRun({}, m.machine, m.library, program, check));
    EXPECT_EQ(check.errorOffset, -1);
    EXPECT_EQ(check.errorText, u"Внутренняя ошибка программы: повреждённая запись по адресу 8");
    std::vector<uint8_t> prepared{9};
    uint32_t address = move.length();
    EXPECT_EQ(adjustStartAddress(program, address, prepared), StartAdjust::Impossible);
    EXPECT_TRUE(prepared.empty());
  }
}

TEST(AdjustStartAddress, MovesBehindTheFirstMotion) {
  TestMachine m = translatorMill();
  Translated r = translate(m, std::u16string(kMill) +
                                  u"#TCP X10 Y10 Z20\nG4 T1\nG1 X10 fa100\nM6 T2\nM60\nM3 S1000\nM30\n; end");
  ASSERT_EQ(r.result, 0) << utf8(r.out.errorText);
  const auto& lines = r.out.lineTable;
  const auto record = [&](size_t line) {
    return *CommandRecord::read(r.program.bytes().subspan(lines[line - 1].offset));
  };
  std::vector<uint8_t> prepared{42};

  uint32_t address = lines[2].offset;  // G4 T1
  EXPECT_EQ(adjustStartAddress(r.program, address, prepared), StartAdjust::Start);
  EXPECT_EQ(address, lines[4].offset);  // just behind G1
  EXPECT_TRUE(prepared.empty());

  address = lines[4].offset;  // M6 T2 with the change point set: it moves
  EXPECT_EQ(adjustStartAddress(r.program, address, prepared), StartAdjust::StartWithToolChange);
  EXPECT_EQ(address, lines[5].offset);
  const CommandRecord change = record(5);
  std::vector<uint8_t> expected{1};
  expected.insert(expected.end(), change.bytes().begin(), change.bytes().end());
  EXPECT_EQ(prepared, expected);
  EXPECT_EQ(prepared[1], 23);

  address = lines[5].offset;  // M60: the end-switch search goes first
  EXPECT_EQ(adjustStartAddress(r.program, address, prepared), StartAdjust::Start);
  EXPECT_EQ(address, lines[6].offset);
  ASSERT_EQ(prepared.size(), record(6).length() + 1u);
  EXPECT_EQ(prepared[1], 19);

  for (size_t line : {7, 8, 9}) {  // M3 then M30, M30, behind the end
    SCOPED_TRACE(line);
    address = lines[line - 1].offset;
    EXPECT_EQ(adjustStartAddress(r.program, address, prepared), StartAdjust::Impossible);
    EXPECT_TRUE(prepared.empty());
  }

  // Without a change point the tool change record has no move: it is
  // passed over like any other record.
  TestMachine plain = translatorMill();
  Translated s = translate(plain, std::u16string(kMill) + u"M6 T2\nG0 X5\nM30");
  ASSERT_EQ(s.result, 0);
  address = s.out.lineTable[1].offset;
  EXPECT_EQ(adjustStartAddress(s.program, address, prepared), StartAdjust::Start);
  EXPECT_EQ(address, s.out.lineTable[3].offset);
  EXPECT_TRUE(prepared.empty());
}

TEST(ShiftStartToCopy, PlacesCopyC) {
  struct Case {
    const char* name;
    bool mill;
    int32_t sign0;
    int64_t copy;
    std::array<int32_t, 2> expected;
  };
  // Grid: 3 copies 10 mm apart along axis 0, 2 copies 20 mm apart along 1.
  const Case cases[] = {
      {"copy 5 on a mill", true, 1, 5, {1000 + 10000, 2000 + 20000}},
      {"copy 3 on a mill", true, 1, 3, {1000 + 20000, 2000}},
      {"copy 5 on a lathe: axis 1 stays", false, 1, 5, {1000 + 10000, 2000}},
      {"copy 1", true, 1, 1, {1000, 2000}},
      {"copy 0", true, 1, 0, {1000, 2000}},
      {"reversed axis 0", true, -1, 2, {1000 - 10000, 2000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine m = c.mill ? translatorMill() : translatorLathe();
    m.machine.axisSign[0] = c.sign0;
    m.machine.context.rptStep = {10, 20};
    m.machine.context.rptCount = {3, 2};
    std::array<int32_t, 8> positions{1000, 2000, 3000};
    shiftStartToCopy(m.machine, positions, c.copy);
    EXPECT_EQ(positions, (std::array<int32_t, 8>{c.expected[0], c.expected[1], 3000}));
  }
}

}  // namespace
}  // namespace kadex::testing
