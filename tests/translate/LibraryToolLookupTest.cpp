// Tool lookup over the tool libraries, and the parser's tool rules fed from
// a real library: tool change status and offsets, cutting edges, drill radius.
#include <gtest/gtest.h>

#include <string>

#include "support/TestMachines.h"
#include "language/BraceExpression.h"
#include "language/CommandParser.h"
#include "translate/LibraryToolLookup.h"
#include "language/MachineSteps.h"
#include "platform/Text.h"

namespace kadex {
namespace {

// Builds a library record from a UTF-8 name, a type, the first geometry value and a position
// parity (0 unless given); every other field keeps its default.
ToolRecord tool(const char* name, int32_t type, double g0, int32_t parity = 0) {
  ToolRecord t;
  t.name = fromUtf8(name);
  t.type = type;
  t.geometry[0] = g0;
  t.positionParity = parity;
  return t;
}

TEST(LibraryToolLookupTest, FindsByExactNameAndCopiesTheParserValues) {
  ToolLibrary lib;
  ToolRecord r = tool("Фреза 10", 0, 4);
  r.geometry = {4, 10, 0, 0, 0};
  r.calibration = {0.5, 0, -1, 0};
  r.handCorrection = {0, 0, 0.01, 0};
  r.positionParity = 1;
  lib.insert(r);
  LibraryToolLookup lookup(lib);

  auto e = lookup.find(fromUtf8("Фреза 10"));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->type, 0);
  EXPECT_EQ(e->geometry, r.geometry);
  EXPECT_EQ(e->calibration, r.calibration);
  EXPECT_EQ(e->handCorrection, r.handCorrection);
  EXPECT_EQ(e->positionParity, 1);
  // Matching is exact: a different letter case, a trailing blank, a mere prefix or an empty name
  // each find nothing.
  for (const char* other : {"фреза 10", "Фреза 10 ", "Фреза", ""})
    EXPECT_FALSE(lookup.find(fromUtf8(other)).has_value()) << other;
}

TEST(LibraryToolLookupTest, FollowsTheLibraryInUse) {
  ToolLibraries libs;
  libs.lathe.insert(tool("Резец", 0, 1));
  libs.mill.insert(tool("Фреза", 0, 3));
  // The lookup keeps following the libraries object after it is built: before selectKind only the
  // lathe library's tool is found, and after selectKind(Mill) only the mill's.
  LibraryToolLookup lookup(libs);
  EXPECT_TRUE(lookup.find(fromUtf8("Резец")).has_value());
  EXPECT_FALSE(lookup.find(fromUtf8("Фреза")).has_value());
  libs.selectKind(MachineKind::Mill);
  EXPECT_FALSE(lookup.find(fromUtf8("Резец")).has_value());
  EXPECT_EQ(lookup.find(fromUtf8("Фреза"))->geometry[0], 3);
}

// A machine the parser can convert coordinates on: 1 µm steps, 500 mm travel.
MachineRecord parserMachine(bool mill) {
  // Every axis gets 0.001 mm steps, 500 mm of travel and a machine zero shift of 100, so parsed
  // coordinates convert without leaving the travel.
  MachineRecord m = test::directiveMachine(mill);
  int axes = m.axisCount();
  m.params = test::ParamBlockBuilder(m.params).axes(axes, {.stepSize = 0.001f});
  for (int i = 0; i < axes; ++i) {
    m.axisTravel[size_t(i)] = 500;
    m.machineZeroShift[size_t(i)] = 100;
  }
  return m;
}

struct ToolChangeCase {
  const char* name;
  bool mill;
  const char* line;
  ToolStatus status;
  int32_t index;
  double offset0;
};

TEST(LibraryToolLookupTest, ToolChangeTakesStatusAndOffsetsFromTheLibrary) {
  ToolLibrary lib;
  ToolRecord odd = tool("Нечётный", 0, 1, 0);
  odd.calibration = {1, 2, 0, 0};
  odd.handCorrection = {-0.01, 0.02, 0, 0};
  lib.insert(odd);
  lib.insert(tool("Чётный", 0, 1, 1));

  // The expected 0.99 matches the parity-0 tool's calibration 1 plus its hand correction -0.01;
  // the parity-1 tool has neither, so it gives 0. Position n of T is index n-1. Parity is checked
  // only on the lathe (mill false), where the parity-0 tool at T2 is WrongPosition. A T7 directive
  // names a library tool, and it wins over the unknown name in the magazine's slot 6.
  const ToolChangeCase cases[] = {
      {"odd tool in position 1", false, "M6 T1", ToolStatus::Good, 0, 0.99},
      {"odd tool in position 2", false, "M6 T2", ToolStatus::WrongPosition, 1, 0.99},
      {"even tool in position 4", false, "M6 T4", ToolStatus::Good, 3, 0},
      {"parity is a lathe rule", true, "M6 T2", ToolStatus::Good, 1, 0.99},
      {"empty position", false, "M6 T3", ToolStatus::NoToolNamed, 2, 0},
      {"name the library lacks", false, "M600 T5", ToolStatus::ToolNotInLibrary, 4, 0},
      {"directive beats magazine", false, "M6 T7", ToolStatus::Good, 6, 0.99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MachineRecord m = parserMachine(c.mill);
    m.toolSet.positions = {odd.name, odd.name, u"", fromUtf8("Чётный"), u"Потерян", u"", u"Чужой", u""};
    m.context.toolDirectives[6] = odd.name;
    // Filling every offset with 7 beforehand shows that the tool change overwrites them, down to
    // slot 4, which must come out 0.
    m.context.toolOffset.fill(7);
    LibraryToolLookup lookup(lib);
    ProgramCommand cmd;
    ParseResult r = parseCommand(fromUtf8(c.line), m, lookup, cmd);
    ASSERT_TRUE(r.ok) << toUtf8(r.errorText);
    EXPECT_EQ(r.toolStatus, c.status);
    EXPECT_EQ(r.toolIndexOut, c.index);
    EXPECT_EQ(m.context.currentToolIndex, c.index);
    EXPECT_DOUBLE_EQ(m.context.toolOffset[0], c.offset0);
    EXPECT_EQ(m.context.toolOffset[4], 0);
  }
}

struct SpindleToolCase {
  const char* name;
  bool mill;
  ToolRecord working;
  int32_t edges;
  double drillRadius;
};

TEST(LibraryToolLookupTest, SpindleStartTakesCuttingEdgesAndDrillRadius) {
  const SpindleToolCase cases[] = {
      {"mill cutter with 4 teeth", true, tool("Фреза", 0, 4), 4, 0},
      {"mill ball cutter with 3 teeth", true, tool("Сфера", 1, 2.6), 3, 0},
      {"mill drill", true, tool("Сверло", 2, 5), 2, 0},
      {"lathe turning tool", false, tool("Резец", 0, 0.4), 1, 0},
      {"lathe drill", false, tool("Сверло", 8, 6), 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolLibrary lib;
    lib.insert(c.working);
    MachineRecord m = parserMachine(c.mill);
    // The working tool sits at index 1 of the magazine and is the current tool, so M3 reads its
    // library entry.
    m.context.currentToolIndex = 1;
    m.toolSet.positions[1] = c.working.name;
    LibraryToolLookup lookup(lib);
    ProgramCommand cmd;
    ParseResult r = parseCommand(u"M3", m, lookup, cmd);
    ASSERT_TRUE(r.ok) << toUtf8(r.errorText);
    // Field 2 carries the cutting edges: a type-0 mill cutter takes its geometry value (4), the
    // ball cutter's 2.6 gives 3, drills give 2 and the turning tool 1.
    EXPECT_EQ(cmd.record.valueI(2), c.edges);
    // Field 3 holds the negated drill radius in axis-1 steps; only the lathe drill has one, 3 from
    // its geometry value 6, and every other case expects zero steps.
    EXPECT_EQ(cmd.record.value(3), toMachineSteps(m, -c.drillRadius, 1, false).steps);
  }
}

TEST(LibraryToolLookupTest, DivisionByZeroInBracesIsRefusedAsOperand) {
  MachineRecord m = parserMachine(false);
  NoToolLookup none;
  // Brace expansion itself succeeds on 1/0 and 0/0; the parser refuses the resulting operand, and
  // its text names the X word first, as "xinf".
  auto line = expandBraces(u"G0 X{1/0} Z{0/0}", {});
  ASSERT_TRUE(line.has_value());
  ProgramCommand cmd;
  ParseResult r = parseCommand(*line, m, none, cmd);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(toUtf8(r.errorText), "неверный операнд: xinf");
}

}  // namespace
}  // namespace kadex
