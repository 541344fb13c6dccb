// The check run alongside the translation (on a second thread, on the
// records settled so far) gives what the check run after the translation
// gives: the same result and text, program bytes, line table with its strip
// flags, tool changes and end state, and leaves the machine the same. Large
// programs go through a window far smaller than they are, so the two
// threads wait for each other many times; failures of the translation, of
// its end checks and of the check run itself come at every stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/ProgramGenerator.h"
#include "language/ProgramBuffer.h"
#include "platform/Text.h"
#include "translate/Translator.h"

namespace {

using namespace kadex;

struct Translated {
  int result = -2;
  std::string error;
  std::vector<uint8_t> bytes;
  TranslationOutput out;
  int32_t toolAfter = 0;
  std::u16string contextError;
};

struct Asks {
  bool force = true, modeStrip = false, pauseStrip = false;
};

Translated translate(const ProgramBuffer& text, bool mill, Asks asks, bool alongside, size_t window) {
  workload::WorkloadMachine m = workload::workloadMachine(mill);
  DirectiveState directives;
  LowLevelProgram program;
  TranslationRequest request;
  request.forceCheckRun = asks.force;
  request.modeStripShown = asks.modeStrip;
  request.pauseStripShown = asks.pauseStrip;
  request.checkRunAlongside = alongside;
  request.alongsideWindowBytes = window;
  Translated t;
  t.result = translateProgram(text, m.machine, directives, m.library, program, request, t.out);
  t.error = toUtf8(t.out.errorText);
  t.bytes.assign(program.bytes().begin(), program.bytes().end());
  t.toolAfter = m.machine.context.currentToolIndex;
  t.contextError = m.machine.context.errorText;
  return t;
}

// Translates `file` with the check run after and alongside (a small and the
// usual window) and compares everything; returns the outcome.
Translated expectSameAlongside(const std::string& file, bool mill, Asks asks = {}) {
  const ProgramBuffer text = ProgramBuffer::fromFileBytes(file);
  const Translated after = translate(text, mill, asks, false, 0);
  for (size_t window : {size_t(80) << 10, size_t(256) << 10}) {
    SCOPED_TRACE(window);
    const Translated along = translate(text, mill, asks, true, window);
    EXPECT_EQ(along.result, after.result);
    EXPECT_EQ(along.error, after.error);
    EXPECT_TRUE(along.bytes == after.bytes);
    EXPECT_EQ(along.out.lineTable.size(), after.out.lineTable.size());
    for (size_t i = 0; i < std::min(after.out.lineTable.size(), along.out.lineTable.size()); ++i) {
      if (along.out.lineTable[i] == after.out.lineTable[i]) continue;
      ADD_FAILURE() << "line " << i + 1 << ": offset " << along.out.lineTable[i].offset << " flags "
                    << along.out.lineTable[i].flags << ", after the translation " << after.out.lineTable[i].offset
                    << " flags " << after.out.lineTable[i].flags;
      break;
    }
    EXPECT_EQ(along.out.toolChanges, after.out.toolChanges);
    EXPECT_EQ(along.out.finalPositions, after.out.finalPositions);
    EXPECT_EQ(along.out.finalTool, after.out.finalTool);
    EXPECT_EQ(along.out.spindleStarted, after.out.spindleStarted);
    EXPECT_EQ(along.out.checkRunDone, after.out.checkRunDone);
    EXPECT_EQ(along.toolAfter, after.toolAfter);
    EXPECT_EQ(along.contextError, after.contextError);
  }
  return after;
}

// The file's CR LF lines with line `index` (from 0) replaced, or removed
// when `line` is empty.
std::string withLine(const std::string& file, size_t index, const std::string& line) {
  size_t at = 0;
  for (size_t i = 0; i < index; ++i) at = file.find("\r\n", at) + 2;
  const size_t end = file.find("\r\n", at) + 2;
  return file.substr(0, at) + (line.empty() ? "" : line + "\r\n") + file.substr(end);
}

size_t countFlags(const TranslationOutput& out, uint32_t flag) {
  size_t n = 0;
  for (const LineEntry& e : out.lineTable) n += (e.flags & flag) != 0;
  return n;
}

TEST(CheckRunAlongside, GeneratedWorkloadsGiveTheSameTranslation) {
  for (bool mill : {true, false}) {
    SCOPED_TRACE(mill ? "mill" : "lathe");
    const std::string file = mill ? workload::millProgram(25'000) : workload::latheProgram(25'000);
    const Translated t = expectSameAlongside(file, mill, {.force = false, .modeStrip = true, .pauseStrip = true});
    ASSERT_EQ(t.result, 0) << t.error;
    EXPECT_TRUE(t.out.checkRunDone);
    // the comparison covers marks of both strips (the lathe's pauses)
    EXPECT_GT(countFlags(t.out, kLineMode), 100u);
    if (!mill) {
      EXPECT_GT(countFlags(t.out, kLinePause), 1000u);
    }
  }
}

// Contour correction keeps the last move open until the next one is known:
// only what lies before it is handed over, and records behind it move when
// it is patched.
TEST(CheckRunAlongside, ContourCorrectedProgramGivesTheSameTranslation) {
  std::string file = "#WZP X100 Y100 Z0\r\nM3 S2000\r\nG0 Z5\r\nG0 X10 Y0\r\nG1 Z2 fa100\r\n";
  for (int i = 0; i < 2000; ++i)
    file += "#CCL 0.1\r\nG1 X40 Y0 fa300\r\nG3 X50 Y10 I0 J10\r\nG1 Y30\r\nG3 X40 Y40 I-10 J0\r\nG1 X10\r\n"
            "G3 X0 Y30 I0 J-10\r\nG1 Y10\r\nG3 X10 Y0 I10 J0\r\n#CCL 0\r\n";
  file += "G0 Z5\r\nM30\r\n";
  const Translated t = expectSameAlongside(file, true, {.force = false, .modeStrip = true});
  ASSERT_EQ(t.result, 0) << t.error;
  EXPECT_GT(t.bytes.size(), size_t(200) << 10);
}

// A program end with a grid runs the program again from its start: the
// check run alongside waits for the whole program there.
TEST(CheckRunAlongside, GridRepeatGivesTheSameTranslation) {
  const std::string mill = workload::millProgram(15'000);
  const size_t afterWzp = mill.find("\r\n", mill.find("#WZP")) + 2;
  const std::string file = mill.substr(0, afterWzp) + "#RPT X1 nX2 Y1 nY2\r\n" + mill.substr(afterWzp);
  const Translated t = expectSameAlongside(file, true, {.force = false, .modeStrip = true});
  ASSERT_EQ(t.result, 0) << t.error;
  EXPECT_GT(countFlags(t.out, kLineMode), 100u);
}

TEST(CheckRunAlongside, FailuresAtEveryStageAreTheSame) {
  const std::string mill = workload::millProgram(20'000);
  const std::string lathe = workload::latheProgram(20'000);
  struct Case {
    const char* name;
    std::string file;
    bool mill;
  } const cases[] = {
      {"translation fails early", withLine(mill, 40, "X102 Q5"), true},
      {"translation fails late", withLine(mill, 15'000, "X102 Q5"), true},
      {"no M30", withLine(mill, 19'999, ""), true},
      {"motion core fails late", withLine(mill, 12'000, "M0"), true},
      {"shuttle fails late", withLine(lathe, 12'000, "shuttle_move Z10 fr0.2 dig0.5 angle0 twist0 flat6 skip1"),
       false},
      {"travel", withLine(mill, 18'000, "X900"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Translated t = expectSameAlongside(c.file, c.mill);
    EXPECT_NE(t.result, 0);
  }
}

}  // namespace
