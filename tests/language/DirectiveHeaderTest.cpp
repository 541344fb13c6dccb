// Program header reading: header rules, magazine assignment of TOOL lines,
// failing lines, and the quick look for the program's machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestMachines.h"
#include "language/ProgramHeader.h"
#include "platform/Text.h"

namespace kadex {
namespace {

using test::directiveLibrary;
using test::directiveMachine;

// Converts UTF-8 literals to UTF-16 program lines, keeping their order.
std::vector<std::u16string> program(std::initializer_list<const char*> lines) {
  std::vector<std::u16string> out;
  for (const char* l : lines) out.push_back(fromUtf8(l));
  return out;
}

// Header reading stops at the first command line ("N10 G0 ..."), so the #TCP after it leaves the
// tool change point unset. Constants are evaluated inside braces: Z{k*2} gives 10 and X{k} gives
// 5. On this machine index 0 is z and index 1 is x, as the expectations show. A constant left over
// in the state is dropped.
TEST(DirectiveHeaderTest, ReadsHeaderUpToFirstCommandAndFillsMagazine) {
  MachineRecord m = directiveMachine(false);
  ToolLibrary lib = directiveLibrary();
  ToolRecord calibrated;
  calibrated.name = u"T";
  calibrated.calibration = {1, 2, 0, 0};
  lib.insert(calibrated);
  // Every position starts as "old", so the test can see that positions without a TOOL line are
  // emptied, not kept.
  for (auto& p : m.toolSet.positions) p = u"old";
  // Index 2 is position 3, the one named "T" below. Its calibration {1, 2} is expected to reach
  // the tool offsets.
  m.context.currentToolIndex = 2;
  // A point set before reading, so its reset to unsetPoint() is visible.
  m.context.toolChangePoint[0] = 1;
  DirectiveState state;
  state.constants[u"stale"] = u"(1)";

  auto lines = program({
      "; program",
      "",
      "  #MACHINE \"Токарный\"",
      "#CONST k = 5",
      "#TOOL2 \"Резец\"",
      "#TOOL3 \"T\"",
      "#TOOL10 \"Проходной\"",
      "#WZP X0 Z{k*2}",
      "#WCP X{k} Z1",
      "N10 G0 X0 Z0",
      "#TCP X1 Z1",
  });
  // 0 means success. On failure the machine's errorText is printed.
  ASSERT_EQ(readProgramHeader(m, state, lib, lines, false), 0) << toUtf8(m.context.errorText);

  EXPECT_EQ(state.programMachineName, fromUtf8("Токарный"));
  EXPECT_EQ(state.constants.count(u"stale"), 0u);
  EXPECT_EQ(m.context.workZero[0], 10);
  EXPECT_EQ(m.context.workpieceChangePoint[1], 5);
  // The TCP line stands after the first command: not part of the header.
  EXPECT_EQ(m.context.toolChangePoint, ProgramContext::unsetPoint());
  EXPECT_EQ(m.context.directiveFlags, uint32_t(kDirectiveWzpSeen | kDirectiveWcpSeen));

  const std::u16string resec = fromUtf8("Резец");
  EXPECT_EQ(m.toolSet.positions, (std::array<std::u16string, 8>{u"", resec, u"T", u"", u"", u"", u"", u""}));
  EXPECT_EQ(m.context.toolDirectives.size(), 9u);  // positions 1..8 and tool 10
  EXPECT_EQ(m.context.toolDirectives.at(0), u"");
  EXPECT_EQ(m.context.toolDirectives.at(9), fromUtf8("Проходной"));
  // Position 3 is in working position: its offsets follow the new tool.
  EXPECT_EQ(m.context.toolOffset[0], 1);
  EXPECT_EQ(m.context.toolOffset[1], 2);
}

// Without any TOOL line, both the magazine positions and the tool directives stay as they were.
TEST(DirectiveHeaderTest, WithoutToolLinesTheMagazineStays) {
  MachineRecord m = directiveMachine(true);
  m.toolSet.positions[0] = u"keep";
  DirectiveState state;
  auto lines = program({"#WZP X0 Y0 Z0", "G0 X0"});
  ASSERT_EQ(readProgramHeader(m, state, directiveLibrary(), lines, false), 0);
  EXPECT_EQ(m.toolSet.positions[0], u"keep");
  EXPECT_TRUE(m.context.toolDirectives.empty());
}

// With the skip flag (last argument true), the MACHINE and TOOL lines are passed over. Even a TOOL
// naming a tool missing from the library does not fail, while #WZP is still read and flagged.
TEST(DirectiveHeaderTest, SkipFlagLeavesToolsAndMachineAlone) {
  MachineRecord m = directiveMachine(true);
  m.toolSet.positions[1] = u"keep";
  DirectiveState state;
  auto lines = program({"#MACHINE \"Другой\"", "#TOOL1 \"Нет такого\"", "#WZP X0 Y0 Z0"});
  ASSERT_EQ(readProgramHeader(m, state, directiveLibrary(), lines, true), 0);
  EXPECT_TRUE(state.programMachineName.empty());
  EXPECT_TRUE(m.context.toolDirectives.empty());
  EXPECT_EQ(m.toolSet.positions[1], u"keep");
  EXPECT_EQ(m.context.directiveFlags, uint32_t(kDirectiveWzpSeen));
}

// `line` is the 1-based number readProgramHeader is expected to return, and `message` is the
// errorText it leaves.
struct FailingHeader {
  std::initializer_list<const char*> lines;
  int line;
  const char* message;
};

// Each header fails on one line. The returned number counts every line, empty and comment lines
// included, from 1. A repeated directive, bad braces, division by zero, an unknown constant, an
// unknown tool, a constant redefined in another letter case, #CCR on this lathe, and an unknown
// directive are all refused.
TEST(DirectiveHeaderTest, ReturnsTheFailingLineWithItsText) {
  const FailingHeader cases[] = {
      {{"#WZP X0 Y0 Z0", "", "#WZP X1 Y1 Z1"}, 3, "Ошибка: повторная директива"},
      {{";", "#WZP X{1 Y0 Z0"}, 2, "Синтаксическая ошибка в строке '2'"},
      {{"#WZP X{1/0} Y0 Z0"}, 1, "Синтаксическая ошибка в строке '1'"},
      {{"#WZP X{q} Y0 Z0"}, 1, "Синтаксическая ошибка в строке '1'"},
      {{"#TOOL1 \"Резец\"", "#TOOL2 \"Пропал\""}, 2, "Ошибка: инструмент с именем 'Пропал' не найден"},
      {{"#CONST a = 1", "#CONST A = 2"}, 2, "Ошибка: повторное определение константы (строка '2')"},
      {{"#CCR 0.1"}, 1, "Синтаксическая ошибка в строке '1'"},
      {{"", "#BOGUS"}, 2, "Ошибка: неизвестная директива"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    MachineRecord m = directiveMachine(true);
    m.params = test::ParamBlockBuilder(m.params).mill(false);  // a lathe with x, y, z: CCR refused
    DirectiveState state;
    std::vector<std::u16string> lines;
    for (const char* l : c.lines) lines.push_back(fromUtf8(l));
    EXPECT_EQ(readProgramHeader(m, state, directiveLibrary(), lines, false), c.line);
    EXPECT_EQ(toUtf8(m.context.errorText), c.message);
  }
}

TEST(DirectiveHeaderTest, FindsTheProgramMachine) {
  // The name in lower case (for comparing) and as written (for the operator).
  struct {
    std::initializer_list<const char*> lines;
    const char* name;
    const char* written;
  } cases[] = {
      {{"; x", "#MACHINE \"Фрезер-1\"", "#MACHINE \"Второй\""}, "фрезер-1", "Фрезер-1"},
      {{"  #  machine\"Mill\" ; note"}, "mill", "Mill"},
      {{"#Machine \"Токарный ТК-200\""}, "токарный тк-200", "Токарный ТК-200"},
      {{"#MACHINE \"No end quote"}, "no end quote", "No end quote"},
      {{"#MACHINE Mill", "#MACHINE \"Второй\""}, "", ""},  // only the first MACHINE line counts
      {{"#WZP X0", "G0 X0", "#MACHINE \"After\""}, "", ""},
      {{"#WZP X0"}, "", ""},
  };
  // readProgramMachine returns the name in lower case and also stores it, replacing the stale
  // value. programMachineAsWritten keeps the original case. An unquoted name yields empty text,
  // and the later quoted line is then ignored. A MACHINE line after a command is not found.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DirectiveState state;
    state.programMachineName = u"stale";
    std::vector<std::u16string> lines;
    for (const char* l : c.lines) lines.push_back(fromUtf8(l));
    EXPECT_EQ(toUtf8(readProgramMachine(state, lines)), c.name);
    EXPECT_EQ(toUtf8(state.programMachineName), c.name);
    EXPECT_EQ(toUtf8(programMachineAsWritten(lines)), c.written);
  }
}

// A command line starts, after an optional N word, with G or M followed by a digit. "N10 X5" and a
// bare "G" are not command lines, while "N G0" is.
TEST(DirectiveHeaderTest, RecognisesCommandLines) {
  struct {
    const char* line;
    bool command;
  } cases[] = {
      {"G0 X0", true},  {"m30", true},  {"N120 G1 X1", true}, {"n5\tM3 S100", true}, {"N G0", true},
      {"G", false},     {"Gx", false},  {"X10", false},       {"#G0", false},        {"N10 X5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(startsCommandLine(u16(c.line)), c.command) << c.line;
}

}  // namespace
}  // namespace kadex
