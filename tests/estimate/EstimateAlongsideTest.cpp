// The estimate alongside the translation (on a second thread, on the
// records settled so far) gives what the estimate after the translation
// gives: the same total, the same command information for a selected line
// anywhere in the program (before, at and after the window the records pass
// through), and the same failures with their lines and texts.
#include <gtest/gtest.h>

#include <string>

#include "support/ProgramGenerator.h"
#include "estimate/EstimateProgram.h"
#include "language/ProgramBuffer.h"
#include "platform/Text.h"

namespace kadex {
namespace {

ProgramEstimate estimate(const ProgramBuffer& text, bool mill, int selectedLine, bool alongside, size_t window) {
  workload::WorkloadMachine m = workload::workloadMachine(mill);
  EstimateOptions options;
  options.selectedLine = selectedLine;
  options.alongside = alongside;
  options.alongsideWindowBytes = window;
  return estimateProgram(text, m.machine, m.library, options);
}

void expectSameInfo(const std::optional<CommandInfo>& a, const std::optional<CommandInfo>& b) {
  ASSERT_EQ(a.has_value(), b.has_value());
  if (!a) return;
  EXPECT_EQ(a->line, b->line);
  EXPECT_EQ(a->time_s, b->time_s);
  EXPECT_EQ(a->end_s, b->end_s);
  EXPECT_EQ(a->total_s, b->total_s);
  EXPECT_EQ(a->title, b->title);
  EXPECT_EQ(a->description, b->description);
  EXPECT_EQ(a->removed, b->removed);
  EXPECT_EQ(a->fields, b->fields);
  EXPECT_EQ(a->bold, b->bold);
  EXPECT_EQ(a->limitWarning, b->limitWarning);
  EXPECT_EQ(a->noUniformWarning, b->noUniformWarning);
}

// With a window far smaller than the program (the two threads wait for
// each other), and with the usual one when `bothWindows`.
ProgramEstimate expectSameAlongside(const std::string& file, bool mill, int selectedLine, bool bothWindows) {
  const ProgramBuffer text = ProgramBuffer::fromFileBytes(file);
  const ProgramEstimate after = estimate(text, mill, selectedLine, false, 0);
  for (size_t window : {size_t(80) << 10, size_t(256) << 10}) {
    if (window > (size_t(80) << 10) && !bothWindows) break;
    SCOPED_TRACE(window);
    const ProgramEstimate along = estimate(text, mill, selectedLine, true, window);
    EXPECT_EQ(along.failure, after.failure);
    EXPECT_EQ(along.result.ok, after.result.ok);
    EXPECT_EQ(along.result.errorLine, after.result.errorLine);
    EXPECT_EQ(along.result.errorTexts, after.result.errorTexts);
    EXPECT_EQ(along.result.total_s, after.result.total_s);
    expectSameInfo(along.result.info, after.result.info);
  }
  return after;
}

std::string withLine(const std::string& file, size_t index, const std::string& line) {
  size_t at = 0;
  for (size_t i = 0; i < index; ++i) at = file.find("\r\n", at) + 2;
  const size_t end = file.find("\r\n", at) + 2;
  return file.substr(0, at) + (line.empty() ? "" : line + "\r\n") + file.substr(end);
}

TEST(EstimateAlongside, TotalsAndSelectedLinesAreTheSame) {
  for (bool mill : {true, false}) {
    SCOPED_TRACE(mill ? "mill" : "lathe");
    const std::string file = mill ? workload::millProgram(20'000) : workload::latheProgram(20'000);
    // no line, lines in the first and in a later window's worth, the last
    // line (M30), the blank line after it and one past the end
    for (int line : {0, 100, 15'000, 20'000, 20'001, 30'000}) {
      SCOPED_TRACE(line);
      const ProgramEstimate e = expectSameAlongside(file, mill, line, line == 15'000);
      EXPECT_EQ(e.failure, ProgramEstimate::Failure::None);
      EXPECT_GT(e.result.total_s, 0);
      if (line == 100 || line == 15'000) {
        EXPECT_TRUE(e.result.info.has_value());
      }
    }
  }
}

TEST(EstimateAlongside, FailuresAreTheSame) {
  const std::string mill = workload::millProgram(20'000);
  struct Case {
    const char* name;
    std::string file;
    ProgramEstimate::Failure failure;
  } const cases[] = {
      {"translation fails late", withLine(mill, 15'000, "X102 Q5"), ProgramEstimate::Failure::Translation},
      {"no M30", withLine(mill, 19'999, ""), ProgramEstimate::Failure::Translation},
      {"motion core fails late", withLine(mill, 12'000, "M0"), ProgramEstimate::Failure::Run},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramEstimate e = expectSameAlongside(c.file, true, 12'001, true);
    EXPECT_EQ(e.failure, c.failure);
  }
}

}  // namespace
}  // namespace kadex
