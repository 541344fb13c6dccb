// The command parser with the translator's context and the machine's tool
// data: modal arc centre, corrections, tool changes, change points, repeat
// grid, shuttle depths and thread settings.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "language/CommandParser.h"
#include "language/Directives.h"
#include "support/MapToolLookup.h"
#include "support/TestMachines.h"
#include "platform/Format.h"
#include "platform/Text.h"

using namespace kadex;
using kadex::test::binaryStepLathe;
using kadex::test::binaryStepMill;
using kadex::test::MapToolLookup;
using namespace kadex::parser_text;

namespace {

// Forwards to parseCommand with the machine record by reference, so a line it accepts can change
// m.context (tool index, offsets) and the tests read those changes from m afterwards; with no
// lookup given, a shared empty NoToolLookup is used, and ctx may stay null.
ParseResult parse(MachineRecord& m, std::u16string_view line, ProgramCommand& out, ParseContext* ctx = nullptr,
                  const ToolLookup* tools = nullptr) {
  // Static, so the reference handed to parseCommand stays valid after this helper returns; every
  // call without tools shares this one instance.
  static const NoToolLookup noTools;
  return parseCommand(line, m, tools ? *tools : noTools, out, ctx);
}

// Only the type, the first geometry value and the position parity are set; every other field of
// the entry keeps its default, so calibration and hand correction are zero unless a test sets
// them.
ToolLookupEntry tool(int32_t type, double g0, int32_t parity = 0) {
  ToolLookupEntry t;
  t.type = type;
  t.geometry[0] = g0;
  t.positionParity = parity;
  return t;
}

}  // namespace

// With the lathe's scales (Z 512 steps per mm, X -1024 per mm) I1 K2 store {1024, -1024}: the
// first component comes from K and the second from I.
TEST(CommandParserContext, ArcCentreIsModalAndKeptOnlyOnSuccess) {
  MachineRecord m = binaryStepLathe();
  std::array<int32_t, 2> modal{};
  ParseContext ctx;
  ctx.modalArcCentre = &modal;
  ProgramCommand out;
  ASSERT_TRUE(parse(m, u"G2 X10 Z0 I1 K2", out, &ctx).ok);
  EXPECT_EQ(modal, (std::array<int32_t, 2>{1024, -1024}));
  // Only I5 is given here, and the line is refused, yet the stored centre is unchanged, so the
  // modal value is written only after a line is accepted.
  ASSERT_FALSE(parse(m, u"G3 X10 Z0 I5 fa0", out, &ctx).ok);
  EXPECT_EQ(modal, (std::array<int32_t, 2>{1024, -1024}));
  ASSERT_TRUE(parse(m, u"G2 X20 Z0", out, &ctx).ok);
  EXPECT_EQ(out.record.valueI(6), 1024);
  EXPECT_EQ(out.record.valueI(7), -1024);
  // K3 × 512 = 1536 replaces the first component, while the second is still taken from the modal
  // centre; the modal centre is then updated to the merged pair.
  ASSERT_TRUE(parse(m, u"G3 X20 Z0 K3", out, &ctx).ok);  // one given, one taken
  EXPECT_EQ(out.record.valueI(6), 1536);
  EXPECT_EQ(out.record.valueI(7), -1024);
  EXPECT_EQ(modal, (std::array<int32_t, 2>{1536, -1024}));
}

// Tool 2's own correction and the M600 corrections add together on each linear target; tool 3's
// correction is not used while the current index stays 2.
TEST(CommandParserContext, CorrectionsOfToolDirectivesAndOfM6AddToLinearTargets) {
  MachineRecord m = binaryStepLathe();
  m.context.currentToolIndex = 2;
  ToolCorrections corrections{{2, {0, 0.05}}, {3, {0, 0.1}}};
  std::array<double, 8> m6{};
  ParseContext ctx;
  ctx.toolCorrections = &corrections;
  ctx.m6Corrections = &m6;
  ProgramCommand out;

  ASSERT_TRUE(parse(m, u"G1 X10", out, &ctx).ok);
  // Only tool 2's X correction of 0.05 applies here, and the result rounds to the nearest step.
  EXPECT_EQ(out.record.value(5), 143309u);  // (10.05 - 150) * -1024 = 143308.8

  ASSERT_TRUE(parse(m, u"M600 T3 dx0.1 dz-0.05", out, &ctx).ok);
  // The stored order is Z first, then X, so dz lands in index 0; an M600 line stores corrections
  // without changing the current tool index.
  EXPECT_EQ(m6, (std::array<double, 8>{-0.05, 0.1}));
  EXPECT_EQ(m.context.currentToolIndex, 2);
  ASSERT_FALSE(parse(m, u"M600 T3 dx0.1 dz0.5", out, &ctx).ok);  // refused line: corrections kept
  EXPECT_EQ(m6, (std::array<double, 8>{-0.05, 0.1}));

  ASSERT_TRUE(parse(m, u"G1 X10 Z0", out, &ctx).ok);
  EXPECT_EQ(out.record.value(5), 143206u);  // (10 + 0.05 + 0.1 - 150) * -1024 = 143206.4
  EXPECT_EQ(out.record.value(4), 25574u);   // (0 - 0.05 + 50) * 512 = 25574.4

  // A plain M600 with no dx or dz zeroes every stored correction instead of keeping the old ones.
  ASSERT_TRUE(parse(m, u"M600 T3", out, &ctx).ok);  // a new tool change clears them
  EXPECT_EQ(m6, (std::array<double, 8>{}));
}

// A Good or WrongPosition change writes calibration plus hand correction ({1 - 0.01, 2 + 0.02} =
// {0.99, 2.02}) into the offsets; any other status zeroes them. The index is T minus one.
TEST(CommandParserContext, ToolChangeSetsWorkingToolOffsetsAndStatus) {
  MapToolLookup tools;
  ToolLookupEntry cutter = tool(0, 0.4, 0);
  cutter.calibration = {1, 2, 0, 0};
  cutter.handCorrection = {-0.01, 0.02, 0, 0};
  tools.tools[u"Резец"] = cutter;
  struct Case {
    bool mill;
    const char16_t* line;
    int position;  // magazine index holding the name
    const char16_t* name;
    ToolStatus status;
    int32_t index;
  } cases[] = {
      {false, u"M6 T3", 2, u"Резец", ToolStatus::Good, 2},
      {false, u"M6 T2", 1, u"Резец", ToolStatus::WrongPosition, 1},  // parity 0: odd positions only
      {true, u"M6 T2", 1, u"Резец", ToolStatus::Good, 1},            // mills have no parity rule
      {false, u"M6 T3", 0, u"Резец", ToolStatus::NoToolNamed, 2},
      {false, u"M6 T3", 2, u"Призрак", ToolStatus::ToolNotInLibrary, 2},
      {false, u"M6 T12", 2, u"Резец", ToolStatus::NoToolNamed, 11},  // beyond the magazine, no directive
  };
  for (const auto& c : cases) {
    MachineRecord m = c.mill ? binaryStepMill() : binaryStepLathe();
    m.toolSet.positions[size_t(c.position)] = c.name;
    // Presetting 7 shows that every status overwrites all eight offsets, including axes the tool
    // leaves at zero.
    m.context.toolOffset.fill(7);
    ProgramCommand out;
    ParseResult r = parse(m, c.line, out, nullptr, &tools);
    ASSERT_TRUE(r.ok) << toUtf8(c.line);
    EXPECT_EQ(r.toolStatus, c.status) << toUtf8(c.line) << " " << c.position;
    EXPECT_EQ(r.toolIndexOut, c.index);
    EXPECT_EQ(m.context.currentToolIndex, c.index);
    ProgramContext::AxisValues expected{};
    if (c.status == ToolStatus::Good || c.status == ToolStatus::WrongPosition) expected = {0.99, 2.02};
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(m.context.toolOffset[i], expected[i], 1e-12) << i;
  }

  // A tool directive binds an index to a name ahead of the magazine.
  MachineRecord m = binaryStepLathe();
  // With no magazine entry at index 11, this directive is what resolves T12 to a named tool.
  m.context.toolDirectives[11] = u"Резец";
  ProgramCommand out;
  ParseResult r = parse(m, u"M6 T12", out, nullptr, &tools);
  EXPECT_EQ(r.toolStatus, ToolStatus::WrongPosition);  // index 11 is odd
  // The tool index sits in the upper 16 bits of word 1.
  EXPECT_EQ(out.record.value(1), 11u * 65536);

  // A refused tool change changes nothing.
  m.context.toolOffset.fill(3);
  // The line is refused, so the index stays at 11 from the previous change and the offsets keep
  // the 3s set just before.
  r = parse(m, u"M6 T1 dx1", out, nullptr, &tools);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(m.context.currentToolIndex, 11);
  EXPECT_EQ(m.context.toolOffset[0], 3);
}

// Without a ParseContext the same line always reports Good, so the current-tool check happens only
// when a context is passed.
TEST(CommandParserContext, CurrentToolIsCheckedOnlyWithAContext) {
  MapToolLookup tools;
  tools.tools[u"Резец"] = tool(0, 0.4);
  struct Case {
    int32_t current;
    const char16_t* magazineName;
    bool directive;
    ToolStatus status;
  } cases[] = {
      {0, u"Резец", false, ToolStatus::Good},
      {0, u"", false, ToolStatus::CurrentToolUndefined},
      {0, u"Призрак", false, ToolStatus::CurrentToolUndefined},
      {8, u"Резец", false, ToolStatus::CurrentToolUndefined},
      {0, u"", true, ToolStatus::Good},  // a tool directive names the working position
  };
  // The magazine name is always at position 0; a current index of 8 finds no name there, and a
  // directive at the current index is accepted even with an empty name.
  for (const auto& c : cases) {
    MachineRecord m = binaryStepLathe();
    m.context.currentToolIndex = c.current;
    m.toolSet.positions[0] = c.magazineName;
    if (c.directive) m.context.toolDirectives[c.current] = u"";
    ParseContext ctx;
    ProgramCommand out;
    EXPECT_EQ(parse(m, u"G1 X1 fa10", out, &ctx, &tools).toolStatus, c.status) << c.current;
    EXPECT_EQ(parse(m, u"G1 X1 fa10", out, nullptr, &tools).toolStatus, ToolStatus::Good);
  }
}

// On the lathe a drill gives 2 edges and a reference at x = -10 / 2 = -5 mm; any other tool, or no
// tool, gives 1 edge and x = 0, that is (0 - 150) × -1024 = 153600. On mills the three tools shown
// give 4, 3 and 2 edges with reference 0.
TEST(CommandParserContext, SpindleCommandsTakeEdgesAndDrillReferenceFromTheTool) {
  MapToolLookup tools;
  tools.tools[u"Сверло"] = tool(kLatheDrillType, 10);
  tools.tools[u"Фреза"] = tool(0, 4);
  tools.tools[u"Шар"] = tool(1, 2.6);
  tools.tools[u"СверлоФ"] = tool(kMillDrillType, 6);
  tools.tools[u"Резец"] = tool(3, 1);
  struct Case {
    bool mill;
    const char16_t* name;
    uint32_t edges;
    uint32_t reference;
  } cases[] = {
      {false, u"Сверло", 2, 158720},  // x = -5 mm: (-5 - 150) * -1024
      {false, u"Резец", 1, 153600},
      {false, u"", 1, 153600},
      {true, u"Фреза", 4, 0},
      {true, u"Шар", 3, 0},
      {true, u"СверлоФ", 2, 0},
  };
  for (const auto& c : cases) {
    MachineRecord m = c.mill ? binaryStepMill() : binaryStepLathe();
    m.toolSet.positions[0] = c.name;
    ProgramCommand out;
    ASSERT_TRUE(parse(m, u"M3 S1000", out, nullptr, &tools).ok);
    EXPECT_EQ(out.record.value(2), c.edges) << toUtf8(c.name);
    EXPECT_EQ(out.record.value(3), c.reference) << toUtf8(c.name);
  }
}

// An out-of-range point still parses; outOfRangeAxes returns a bit per axis instead of refusing
// the line.
TEST(CommandParserContext, ToolChangeMovesToTheToolChangePoint) {
  ProgramCommand out;
  MachineRecord l = binaryStepLathe();
  l.context.toolChangePoint = {100, 50, kPointNotSet, kPointNotSet, kPointNotSet, kPointNotSet, kPointNotSet,
                               kPointNotSet};
  l.context.toolOffset = {1, 1};  // a lathe moves there without the tool offset
  ParseResult r = parse(l, u"M6 T1", out);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(out.record.value(4), 76800u);   // (100 + 50) * 512
  EXPECT_EQ(out.record.value(5), 102400u);  // (50 - 150) * -1024
  EXPECT_EQ(r.outOfRangeAxes, 0u);

  // X = 150 converts to step 0, so bit 1 (value 2) marks the second axis.
  l.context.toolChangePoint[1] = 150;  // step 0: below 10 steps
  r = parse(l, u"M6 T1", out);
  EXPECT_EQ(r.outOfRangeAxes, 2u);
  ASSERT_TRUE(parse(l, u"M600 T1", out).ok);  // M600 does not move
  EXPECT_FALSE(out.record.has(4));

  MachineRecord m = binaryStepMill();
  // Mask 0x3 marks axes 0 and 1 as free, and they move to 1 mm (1024 steps) whatever the stored
  // point holds.
  m.params = test::ParamBlockBuilder(m.params).tcpFreeAxes(0x3);
  m.context.toolChangePoint[2] = 30;
  m.context.toolOffset[2] = 2;  // a mill moves there with it
  r = parse(m, u"M6 T1", out);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(out.record.value(4), 1024u);  // free axes: 1 mm from step 0
  EXPECT_EQ(out.record.value(5), 1024u);
  EXPECT_EQ(out.record.value(6), 28672u);  // (30 - 2) * 1024
  EXPECT_EQ(r.outOfRangeAxes, 0u);
}

// Mask 0x33 selects words 0, 1, 4 and 5: the point as Z (10 + 50) × 512 and X (20 - 150) × -1024,
// then grid step 5 × 512 = 2560 and count 3.
TEST(CommandParserContext, ProgramEndCarriesWorkpieceChangePointAndRepeatGrid) {
  ProgramCommand out;
  MachineRecord l = binaryStepLathe();
  l.context.workpieceChangePoint[0] = 10;
  l.context.workpieceChangePoint[1] = 20;
  l.context.rptStep = {5, 7};
  l.context.rptCount = {3, 2};
  ASSERT_TRUE(parse(l, u"M30", out).ok);
  EXPECT_EQ(out.record.mask(), 0x33);  // the second grid axis needs three linear axes
  EXPECT_EQ(out.record.value(4), 30720u);
  EXPECT_EQ(out.record.value(5), 133120u);
  EXPECT_EQ(out.record.value(0), 2560u);
  EXPECT_EQ(out.record.value(1), 3u);

  // A count of 0 drops the first grid axis, so only words 2 and 3 are set: step -2 mm × 1024 =
  // -2048, and count 2.
  MachineRecord m = binaryStepMill();
  m.context.rptStep = {5, -2};
  m.context.rptCount = {0, 2};
  ASSERT_TRUE(parse(m, u"M30", out).ok);
  EXPECT_EQ(out.record.mask(), 0x0C);
  EXPECT_EQ(out.record.valueI(2), -2048);
  EXPECT_EQ(out.record.value(3), 2u);
}

// Depths become spindle angles in quarter turns through 4 × acos(1 - depth / radius) / π, with
// dig0.5 = 512 steps and the radius taken from the current X position.
TEST(CommandParserContext, FlatsTurnShuttleDepthsIntoSpindleAngles) {
  MachineRecord m = binaryStepLathe();
  std::array<int32_t, 8> position{};
  position[1] = 133120;  // x = 20 mm: 20480 steps from the spindle axis at 153600
  ParseContext ctx;
  ctx.currentPosition = &position;
  ProgramCommand out;
  ParseResult r = parse(m, u"shuttle_move fr0.1 X10 dig0.5 angle90 twist1 flat6 skip2", out, &ctx);
  ASSERT_TRUE(r.ok) << toUtf8(r.errorText);
  const double pi = std::numbers::pi;
  EXPECT_EQ(out.record.valueF(8), float(4 * std::acos(1 - 512.0 / 20480) / pi));
  EXPECT_EQ(out.record.valueF(9), float(4 * std::acos(1 - 512.0 / 10240) / pi));  // radius at X10
  // flat6 gives the low half; skip2 gives 3 in the high half, and without flat or skip the next
  // line gives 1 in each half.
  EXPECT_EQ(out.record.value(12), (3u << 16) | 6u);

  ASSERT_TRUE(parse(m, u"shuttle_move fr0.1 dig0.5 skip0", out, &ctx).ok);
  EXPECT_EQ(out.record.value(12), (1u << 16) | 1u);
  EXPECT_EQ(out.record.valueF(9), float(4 * std::acos(1 - 512.0 / 20480) / pi));  // no X: start radius

  struct Case {
    const char16_t* line;
    std::u16string error;
  } cases[] = {
      {u"shuttle_move fr0.1 X10 flat6", formatText(kValueRequired, {u"DIG"})},
      {u"shuttle_move fr0.1 dig20 flat6", kDepthReachesRadius},     // 20480 steps = the radius
      {u"shuttle_move fr0.1 X1 dig0-1 flat6", kDepthReachesRadius},  // at X1 the radius is 1024 steps
  };
  for (const auto& c : cases) {
    r = parse(m, c.line, out, &ctx);
    EXPECT_FALSE(r.ok) << toUtf8(c.line);
    EXPECT_EQ(toUtf8(r.errorText), toUtf8(c.error)) << toUtf8(c.line);
  }
  // With radius 0 even a tiny depth reaches the radius, so the line is refused.
  position[1] = 153600;  // on the spindle axis: no radius at all
  r = parse(m, u"shuttle_move fr0.1 X10 dig0-1 flat2", out, &ctx);
  EXPECT_EQ(toUtf8(r.errorText), toUtf8(kDepthReachesRadius));
}

// The mask 0x2F covers words 0, 1, 2, 3 and 5: spindle 300 × 1024, wait flag plus angle, feed
// -pitch / 60, lead-in 2 and lead-out 1 packed as 512 and 256 in the low and high halves, and X
// (10 - 150) × -1024.
TEST(CommandParserContext, ThreadTakesTheThreadSettings) {
  MachineRecord m = binaryStepLathe();
  ThreadSettings thread;
  thread.pitch_mm = 1.5;
  thread.spindle_rpm = 300;
  thread.leadIn_mm = 2;
  thread.leadOut_mm = 1;
  thread.waitFlags = ThreadSettings::kWaitIn;
  ParseContext ctx;
  ctx.thread = &thread;
  ProgramCommand out;
  ParseResult r = parse(m, u"G32 X10 angle90", out, &ctx);
  ASSERT_TRUE(r.ok) << toUtf8(r.errorText);
  EXPECT_EQ(out.kind(), CommandKind::Thread);
  EXPECT_EQ(out.record.mask(), 0x2F);
  EXPECT_EQ(out.record.value(0), 307200u);
  EXPECT_EQ(out.record.value(1), 1u | (1048576u << 8));  // wait in, 90 degrees of 2^22
  EXPECT_EQ(out.record.valueF(2), float(-1.5 / 60));
  EXPECT_EQ(out.record.value(3), 512u | (256u << 16));
  EXPECT_EQ(out.record.value(5), 143360u);

  // After the reset only the pitch is set, so the spindle word is written as 0 and the lead and
  // wait words are left out of the mask.
  thread = {};
  thread.pitch_mm = 2;
  ASSERT_TRUE(parse(m, u"G32 Z0", out, &ctx).ok);
  EXPECT_EQ(out.record.mask(), 0x15);  // spindle speed 0 (as set), feed, axis
  EXPECT_EQ(out.record.value(0), 0u);
}
