// kadex-cli estimate on the demo programs and machines, and on small program
// files written by the test: totals, the command information of a line, the
// per-line profile, failures and usage errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "CliRunner.h"
#include "support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

using namespace kadex::clitest;

// "--json" goes before the command name, as a global option.
CliRun estimate(std::vector<std::string> args) {
  // Always points at the demo data folder and moves every "--json" to before "estimate", e.g.
  // {"--json", "--machine", M, f} becomes {"--data-dir", demo, "--json", "estimate", "--machine",
  // M, f}.
  std::vector<std::string> all = {"--data-dir", KADEX_DEMO_DIR};
  bool json = false;
  for (auto it = args.begin(); it != args.end();)
    if (*it == "--json") {
      json = true;
      // erase returns the next element's iterator, so the loop only advances when nothing was
      // removed.
      it = args.erase(it);
    } else {
      ++it;
    }
  if (json) all.push_back("--json");
  all.push_back("estimate");
  all.insert(all.end(), args.begin(), args.end());
  return runCliInProcess(all);
}

// A program file in Windows-1251 (ASCII texts only) with CR LF line ends.
std::string withCrLf(const std::string& text) {
  // Puts a CR before each LF, e.g. "G4 T1\nM30\n" becomes "G4 T1\r\nM30\r\n"; an existing CR LF
  // would gain a second CR.
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}
struct ProgramFile : kadex::test::ScratchFile {
  // The scratch file is named after the tag with the ".lth" suffix and holds the CR LF text.
  ProgramFile(const std::string& tag, const std::string& text) : ScratchFile(tag + ".lth", withCrLf(text)) {}
};

TEST(EstimateCli, DemoPrograms) {
  struct Case {
    const char* file;
    const char* machine;
    int exitCode;
    std::string output;  // start of the output
  } cases[] = {
      {"turning_thread.lth", kLathe, 0, "total: "},
      {"pocket_arcs.mll", kMill, 0, "total: "},
      {"travel_error.mll", kMill, 1, "Ошибка в строке 7: выход за допустимые координаты по оси x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const CliRun r = estimate({"--machine", c.machine, demo(c.file)});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    // rfind from position 0 matches only at the start, so this checks that the output begins with
    // the expected text.
    EXPECT_EQ(r.out.rfind(c.output, 0), 0u) << r.out;
  }
}

TEST(EstimateCli, ProfileAndLineAgreeWithTheTotal) {
  const CliRun r = estimate({"--json", "--machine", kLathe, "--profile", "--line", "17", demo("turning_thread.lth")});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto j = nlohmann::json::parse(r.out);
  const double total = j["total_s"];
  EXPECT_GT(total, 10.0);
  double sum = 0, lastEnd = 0;
  double line17 = -1, line17End = -1;
  for (const auto& l : j["lines"]) {
    // Each profile row is [line number, time of that line, end time]; the end must equal the
    // running sum and grow strictly.
    const double t = l[1], end = l[2];
    sum += t;
    EXPECT_NEAR(end, sum, 1e-6) << l.dump();
    EXPECT_GT(end, lastEnd);
    lastEnd = end;
    if (l[0] == 17) {
      line17 = t;
      line17End = end;
    }
  }
  // The per-line times add up to the reported total.
  EXPECT_NEAR(sum, total, 1e-6);
  // "Z-40" continues the feed per revolution of the line before it
  const auto& line = j["line"];
  EXPECT_EQ(line["number"], 17);
  EXPECT_NEAR(double(line["time_s"]), line17, 1e-9);
  EXPECT_NEAR(double(line["end_s"]), line17End, 1e-9);
  EXPECT_EQ(line["fields"]["feedPerRev"], "0.15 мм/об");
  EXPECT_EQ(line["fields"]["spindleRpm"], "1200 об/мин");
  // The highlighted fields must come in exactly this order.
  EXPECT_EQ(line["bold"], nlohmann::json::array({"spindleRpm", "feedPerRev"}));
  EXPECT_EQ(line["description"].size(), 3u);
}

TEST(EstimateCli, DwellProgramTotals) {
  // Lines are 1 #WZP, 2 G4 T1.5, 3 comment, 4 G4 T2, 5 M30.
  ProgramFile f("dwell", "#WZP Z-200 X-100\nG4 T1.5\n; rest\nG4 T2\nM30\n");
  // 1.5 s and 2 s of dwell, and 3 ms for the spindle switched off by M30
  const CliRun r = estimate({"--json", "--machine", kLathe, "--line", "3", "--profile", f.path.string()});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto j = nlohmann::json::parse(r.out);
  // 1.5 s + 2 s + 0.003 s = 3.503 s, which the text total rounds to "4сек".
  EXPECT_NEAR(double(j["total_s"]), 3.503, 1e-6);
  EXPECT_EQ(j["total"], "4сек");
  EXPECT_TRUE(j["line"].is_null());  // a comment line has no dialog
  const auto lines = j["lines"];
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0][0], 2);
  EXPECT_EQ(lines[1][0], 4);
  EXPECT_EQ(lines[2][0], 5);

  const CliRun human = estimate({"--machine", kLathe, "--line", "4", f.path.string()});
  ASSERT_EQ(human.exitCode, 0) << human.err;
  EXPECT_EQ(human.out,
            "total: 4сек (3.503 s)\n"
            "line 4: Время исполнения: 2сек (выполнено: 4сек, всего: 4сек)\n"
            "  по прямой: 2.00 сек, 0.000 мм, равномерно, 0.000 мм/сек\n"
            "Шпиндель: *откл.*; откл.\n"
            "Подача: -; *0 мм/мин*; 0.0 мм/сек\n"
            "Пауза: возможна без зарезания\n");
}

TEST(EstimateCli, FailuresAndUsage) {
  ProgramFile noFeed("nofeed", "#WZP Z-200 X-100\nG4 T1\nG1 Z-5\nM30\n");
  ProgramFile noEnd("noend", "#WZP Z-200 X-100\nG4 T1\n");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
  } cases[] = {
      {{"--machine", kLathe, noFeed.path.string()}, 1, "Ошибка: превышена (или некорректная) подача\nline 3\n"},
      {{"--json", "--machine", kLathe, noFeed.path.string()},
       1,
       R"({"failure":"run","errors":["Ошибка: превышена (или некорректная) подача"],"errorLine":3})"
       "\n"},
      {{"--machine", kLathe, noEnd.path.string()}, 1, "Ошибка: в конце программы должна быть команда M30\n"},
      {{"--machine", kLathe, "--line", "0", noEnd.path.string()}, 2, ""},
      {{"--machine", kLathe, "--line", noEnd.path.string()}, 2, ""},
      {{"--machine", kLathe, "/nonexistent/program.lth"}, 2, ""},
      {{noEnd.path.string()}, 2, ""},
  };
  // Usage errors (exit 2) leave stdout empty and must explain themselves on stderr; run failures
  // (exit 1) print their message on stdout.
  for (const auto& c : cases) {
    const CliRun r = estimate(c.args);
    // The last argument identifies the case in the failure message.
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args.back() << r.out << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
    if (c.exitCode == 2) {
      EXPECT_FALSE(r.err.empty());
    }
  }
}

}  // namespace
