// Command lines of a Windows-1251 program buffer are read in one pass when
// they hold only plain ASCII (the common move lines); every other line takes
// the full reading. Translating the same file from the program buffer and
// from its lines decoded beforehand (which always takes the full reading)
// must give the same records line by line, the same line table, tool
// changes, end state, and the same failure with the same text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/ProgramGenerator.h"
#include "language/ProgramBuffer.h"
#include "platform/Text.h"
#include "translate/Translator.h"

namespace {

using namespace kadex;
namespace fs = std::filesystem;

struct Translated {
  int result = -2;
  std::string error;
  std::vector<uint8_t> bytes;
  TranslationOutput out;
};

Translated translate(ProgramLines lines, bool mill, bool checkRun) {
  workload::WorkloadMachine m = workload::workloadMachine(mill);
  DirectiveState directives;
  LowLevelProgram program;
  TranslationRequest request;
  request.forceCheckRun = checkRun;
  Translated t;
  t.result = translateProgram(lines, m.machine, directives, m.library, program, request, t.out);
  t.error = toUtf8(t.out.errorText);
  t.bytes.assign(program.bytes().begin(), program.bytes().end());
  return t;
}

// The records of line `i`: from its line table entry to the next one's.
std::vector<uint8_t> recordsOfLine(const Translated& t, size_t i) {
  const auto& table = t.out.lineTable;
  const size_t from = std::min<size_t>(table[i].offset, t.bytes.size());
  const size_t to = i + 1 < table.size() ? std::min<size_t>(table[i + 1].offset, t.bytes.size()) : t.bytes.size();
  return {t.bytes.begin() + std::ptrdiff_t(from), t.bytes.begin() + std::ptrdiff_t(std::max(from, to))};
}

// Translates `file` both ways and compares everything the translation gives.
void expectSameReading(const std::string& file, bool mill, bool checkRun = false) {
  const ProgramBuffer buffer = ProgramBuffer::fromFileBytes(file);
  std::vector<std::u16string> decoded(buffer.size());
  std::u16string scratch;
  for (size_t i = 0; i < buffer.size(); ++i) decoded[i] = std::u16string(buffer.line(i, scratch));

  const Translated fast = translate(ProgramLines(buffer), mill, checkRun);
  const Translated full = translate(ProgramLines(decoded), mill, checkRun);
  EXPECT_EQ(fast.result, full.result);
  EXPECT_EQ(fast.error, full.error);
  ASSERT_EQ(fast.out.lineTable.size(), full.out.lineTable.size());
  for (size_t i = 0; i < full.out.lineTable.size(); ++i) {
    if (fast.out.lineTable[i] == full.out.lineTable[i] && recordsOfLine(fast, i) == recordsOfLine(full, i)) continue;
    ADD_FAILURE() << "line " << i + 1 << ": " << toUtf8(decoded[i]);
    break;
  }
  EXPECT_EQ(fast.bytes, full.bytes);
  EXPECT_EQ(fast.out.toolChanges, full.out.toolChanges);
  EXPECT_EQ(fast.out.finalPositions, full.out.finalPositions);
  EXPECT_EQ(fast.out.finalTool, full.out.finalTool);
  EXPECT_EQ(fast.out.spindleStarted, full.out.spindleStarted);
  EXPECT_EQ(fast.out.checkRunDone, full.out.checkRunDone);
}

TEST(FastLineReading, GeneratedWorkloadsReadAsByTheFullReading) {
  for (bool mill : {true, false}) {
    SCOPED_TRACE(mill ? "mill" : "lathe");
    const std::string file = mill ? workload::millProgram(20'000) : workload::latheProgram(20'000);
    expectSameReading(file, mill, true);
  }
}

TEST(FastLineReading, DemoProgramsReadAsByTheFullReading) {
  const fs::path demo = fs::path(KADEX_FIXTURES) / ".." / ".." / "resources" / "demo";
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(demo)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".mll" && ext != ".lth") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    expectSameReading(file, ext == ".mll", true);
    ++seen;
  }
  EXPECT_GE(seen, 3);
}

// Lines at the edge of what the one-pass reading takes, each after a valid
// header, and programs that fail on such a line.
TEST(FastLineReading, EdgeLinesReadAsByTheFullReading) {
  const std::string head = "#WZP X0 Y0 Z0\r\nM3 S1500\r\nG0 X100 Y100 Z15\r\n";
  using namespace std::string_literals;
  const std::string bodies[] = {
      // case, blanks and continuations
      "g1 x101 y100.5 fa300\r\nX102 Y101\r\n   x103.25\r\n\r\n    \r\nG1 X104 FA250\r\ny99\r\n"s,
      "G0 X110\r\nX111 Y111 Z14\r\ng0   x112    y112\r\nz13\r\n"s,
      // arcs and their centres, modal centres
      "G1 X100 Y100 fa300\r\nG3 X101 Y101 I1 J0\r\nG2 X102 Y102 I0 J1\r\nX103 Y103\r\nG1 X104 Y104\r\n"s,
      // tabs, line numbers, comments after words and inside lines
      "G1\tX101 fa300\r\n\tX102\r\nN10 G1 X103\r\nn20 X104\r\nG1 X105 ; \xEA\xEE\xEC\xEC\xE5\xED\xF2\r\nX106;y1\r\n"s,
      "G1 X101 fa300\r\n; a plain comment\r\n   ;X1\r\nX102 ;Y1\r\n;\r\nX103\r\n"s,
      // braces, a directive after the header, ":fix"
      "#DEF A 5\r\nG1 X{A+100} fa300\r\nX{A+101}\r\nG1:fix X102\r\nX103\r\n"s,
      // a non-ASCII letter in a command word and after it
      "G1 X101 fa300\r\nG1\xC0 X102\r\nX103\r\n"s,
      // feeds per revolution, dwell and M-codes between moves
      "G1 X101 fr0.1\r\nX102\r\nM5\r\nM3 S1200\r\nG1 X103 fa300\r\nM8\r\nX104\r\nM9\r\n"s,
      // failures: an unknown word, a word without value, travel, NUL, no command
      "G1 X101 fa300\r\nX102 Q5\r\n"s,
      "G1 X101 fa300\r\nX\r\n"s,
      "G1 X101 fa300\r\nX900\r\n"s,
      "G1 X101 fa300\r\nX1\x00" "2\r\n"s,
      "G1 X101 fa300\r\nG9 X1\r\n"s,
      "G1 X101 fa300\r\n- 1\r\n"s,
  };
  for (const std::string& body : bodies) {
    const std::string file = head + body + "M30\r\n";
    SCOPED_TRACE(file);
    expectSameReading(file, true);
    expectSameReading(file, true, true);
  }
  // Continuations before any command word, and a first command word in
  // lower case or with a non-ASCII letter.
  const std::string wholeFiles[] = {
      "#WZP X0 Y0 Z0\r\nX101 Y100 Z15\r\nX102\r\n  Y103\r\nM30\r\n"s,
      "#WZP X0 Y0 Z0\r\nm3 s1500\r\ng0 x101 y100 z15\r\nx102\r\nM30\r\n"s,
      "#WZP X0 Y0 Z0\r\nG0\xC0 X101\r\nX102\r\nG0 X103\r\nX104\r\nM30\r\n"s,
  };
  for (const std::string& file : wholeFiles) {
    SCOPED_TRACE(file);
    expectSameReading(file, true);
  }
}

}  // namespace
