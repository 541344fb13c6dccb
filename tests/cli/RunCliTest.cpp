// kadex-cli run on the demo machines, each test in its own copy of the demo
// data folder (the model keeps its card and positions there).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "CliRunner.h"

namespace {

namespace fs = std::filesystem;
using namespace kadex::clitest;
using json = nlohmann::json;

struct RunCli : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("kadex_runcli_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::copy(KADEX_DEMO_DIR, dir, fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(dir); }
  CliRun cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--data-dir", dir.string()});
    return runCliInProcess(args);
  }
  std::vector<json> events(const std::string& out) {
    std::vector<json> v;
    for (const std::string& l : lines(out)) v.push_back(json::parse(l));
    return v;
  }
  std::vector<std::string> texts(const std::vector<json>& ev, const char* kind) {
    std::vector<std::string> t;
    for (const json& e : ev)
      if (e["event"] == kind) t.push_back(e["text"].get<std::string>());
    return t;
  }
};

TEST_F(RunCli, EveryDemoProgramCompletesWhereTheCheckEnds) {
  struct Case {
    const char* file;
    const char* machine;
  } cases[] = {{"turning_thread.lth", kLathe}, {"pocket_arcs.mll", kMill}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = (dir / c.file).string();
    const CliRun check = cli({"--json", "check", "--machine", c.machine, file});
    ASSERT_EQ(check.exitCode, 0) << check.out << check.err;
    const json expected = json::parse(check.out)["finalPositions"];
    fs::remove(dir / "simul_ee.bin");  // the axes start at 0, as the check assumes
    const CliRun r = cli({"--json", "run", "--fast", "--yes", "--machine", c.machine, file});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<json> ev = events(r.out);
    ASSERT_FALSE(ev.empty());
    const json& summary = ev.back();
    EXPECT_EQ(summary["event"], "summary");
    EXPECT_EQ(summary["result"], "complete");
    EXPECT_EQ(summary["completedCount"], 1);
    // The simulated lathe's axes 0 and 1 differ in resolution; the connected
    // machine takes the model's common (finer) one, so only the axis whose
    // resolution stays compares in steps there. The mill compares whole.
    if (std::string(c.machine) == kMill)
      EXPECT_EQ(summary["positions"], expected);
    else
      EXPECT_EQ(summary["positions"][1], expected[1]);
    EXPECT_GT(summary["elapsed_s"].get<double>(), 0.0);
    EXPECT_GT(summary["expectedTotal_s"].get<double>(), 0.0);
    for (const json& e : ev) {
      EXPECT_TRUE(e.contains("event") && e.contains("t")) << e.dump();
    }
    int starts = 0, completes = 0;
    for (const json& e : ev) {
      starts += e["event"] == "start";
      completes += e["event"] == "complete";
    }
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(completes, 1);
  }
}

// --repeat K: K runs in all, the question before each further run, then the
// count of successful runs.
TEST_F(RunCli, RepeatRunsTheProgramKTimesAskingBeforeEachFurtherRun) {
  const std::string file = (dir / "pocket_arcs.mll").string();
  const CliRun r = cli({"--json", "run", "--fast", "--yes", "--machine", kMill, "--repeat", "2", file});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::vector<json> ev = events(r.out);
  int starts = 0, completes = 0;
  for (const json& e : ev) {
    starts += e["event"] == "start";
    completes += e["event"] == "complete";
  }
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(completes, 2);
  std::vector<std::string> questions;
  for (const json& e : ev)
    if (e["event"] == "question") questions.push_back(e["text"].get<std::string>() + " " + e["answer"].get<std::string>());
  // Back at the start of the program for the second run: the start-position
  // question may come too; the repeat question comes exactly once.
  EXPECT_EQ(std::count(questions.begin(), questions.end(), "Повторить программу? Yes"), 1);
  EXPECT_EQ(texts(ev, "message"), std::vector<std::string>{"Повторение программы завершено.\nУспешных запусков 2."});
  EXPECT_EQ(ev.back()["completedCount"], 2);
  EXPECT_EQ(ev.back()["result"], "complete");
}

// The card stays in the data folder: the second run sends no block.
TEST_F(RunCli, SecondRunFindsTheProgramOnTheCard) {
  const std::string file = (dir / "pocket_arcs.mll").string();
  const CliRun first = cli({"--json", "run", "--fast", "--yes", "--machine", kMill, file});
  ASSERT_EQ(first.exitCode, 0) << first.out;
  const json s1 = events(first.out).back();
  EXPECT_EQ(s1["stored"], false);
  EXPECT_GT(s1["blocksSent"].get<int>(), 0);
  fs::remove(dir / "simul_ee.bin");
  const CliRun second = cli({"--json", "run", "--fast", "--yes", "--machine", kMill, file});
  ASSERT_EQ(second.exitCode, 0) << second.out;
  const json s2 = events(second.out).back();
  EXPECT_EQ(s2["stored"], true);
  EXPECT_EQ(s2["blocksSent"], 0);
}

// A card that lists the program although its stored bytes are not the
// program's (an upload cut short on an older model) refuses the start for
// its sum; run control then sends the program once more and starts it,
// with a line in the log, instead of refusing every later run.
TEST_F(RunCli, ProgramFailingItsSumOnTheCardIsSentAgainOnce) {
  const std::string file = (dir / "pocket_arcs.mll").string();
  const CliRun first = cli({"--json", "run", "--fast", "--yes", "--machine", kMill, file});
  ASSERT_EQ(first.exitCode, 0) << first.out;
  {
    // The first program on a blank card lies at card byte 4096.
    std::fstream card(dir / "simul_sd.bin", std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(card);
    card.seekp(4096 + 40);
    card.put(char(0x5A));
  }
  fs::remove(dir / "simul_ee.bin");
  const CliRun second = cli({"--json", "run", "--fast", "--yes", "--machine", kMill, file});
  ASSERT_EQ(second.exitCode, 0) << second.out;
  const std::vector<json> ev = events(second.out);
  EXPECT_EQ(ev.back()["result"], "complete");
  EXPECT_GT(ev.back()["blocksSent"].get<int>(), 0);
  EXPECT_TRUE(texts(ev, "error").empty());
  const auto logs = texts(ev, "log");
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                          [](const std::string& t) { return t.find("sending it again") != std::string::npos; }),
            1);
}

// A start from a line goes where `kadex-cli prepare` says the run control
// starts (the same start preparation), positions the axes first and runs the
// rest of the program to the same end as a whole run. Line 12 (M3) moves on
// to the first motion behind it, line 15 is a feed move.
TEST_F(RunCli, FromLineStartsWherePrepareSaysAndEndsLikeTheWholeProgram) {
  const std::string file = (dir / "pocket_arcs.mll").string();
  const CliRun check = cli({"--json", "check", "--machine", kMill, file});
  ASSERT_EQ(check.exitCode, 0) << check.out;
  const json expected = json::parse(check.out)["finalPositions"];
  for (const char* line : {"12", "15"}) {
    SCOPED_TRACE(line);
    fs::remove(dir / "simul_ee.bin");
    const CliRun prepare = cli({"--json", "prepare", "--machine", kMill, "--line", line, file});
    ASSERT_EQ(prepare.exitCode, 0) << prepare.out << prepare.err;
    const json prepared = json::parse(prepare.out);
    const int64_t address = prepared["adjustedAddress"].get<int64_t>();
    ASSERT_GT(address, 0);
    const CliRun r = cli({"--json", "run", "--fast", "--yes", "--machine", kMill, "--from-line", line, file});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<json> ev = events(r.out);
    std::vector<int64_t> starts;
    for (const json& e : ev)
      if (e["event"] == "start") starts.push_back(e["address"].get<int64_t>());
    EXPECT_EQ(starts, std::vector<int64_t>{address});
    const std::vector<std::string> logs = texts(ev, "log");
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "start program from address " + std::to_string(address) + " [pocket_arcs.mll]"),
              logs.end());
    // No question about the start position: that one is only for a start
    // from the beginning.
    for (const json& e : ev) EXPECT_NE(e["event"], "question") << e.dump();
    EXPECT_EQ(ev.back()["result"], "complete");
    EXPECT_EQ(ev.back()["completedCount"], 1);
    EXPECT_EQ(ev.back()["positions"], expected);
    // The executing lines reported lie at or after the start line.
    for (const json& e : ev) {
      if (e["event"] == "line") {
        EXPECT_GE(e["line"].get<int>(), std::stoi(line)) << e.dump();
      }
    }
  }
}

// Suspended during the plunge to Z-2 (the program is at X10 Y0), a manual
// G0 Z10. Broken off while suspended, the machine stays where the manual move
// took it; resumed, the return takes it back to the suspension point before
// the program goes on cutting along X, and a break then stops it there.
TEST_F(RunCli, SuspendMoveResumeBreakThroughTimedActions) {
  struct Case {
    const char* what;
    std::vector<std::string> actions;
    bool resumed;
  } cases[] = {{"break while suspended", {"10:suspend", "11:cmd:G0 Z10", "13:break"}, false},
               {"resume, then break", {"10:suspend", "11:cmd:G0 Z10", "14:resume", "20:break"}, true}};
  const std::string file = (dir / "pocket_arcs.mll").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir / "simul_ee.bin");
    std::vector<std::string> args = {"--json", "run", "--fast", "--yes", "--machine", kMill};
    for (const std::string& a : c.actions) args.insert(args.end(), {"--at", a});
    args.push_back(file);
    const CliRun r = cli(args);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const std::vector<json> ev = events(r.out);
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back()["result"], "break");
    const std::vector<std::string> logs = texts(ev, "log");
    auto has = [&](const std::string& t) { return std::find(logs.begin(), logs.end(), t) != logs.end(); };
    EXPECT_TRUE(has("start program [pocket_arcs.mll]"));
    EXPECT_TRUE(has("suspend program"));
    EXPECT_EQ(has("resume program"), c.resumed);
    // A break of a suspended program finds the machine ready: it is no
    // program break (nothing executes) and no command break, so no line.
    EXPECT_EQ(has("user break's program"), c.resumed);
    const json& at = ev.back()["programPositions"];
    if (!c.resumed) {
      EXPECT_NEAR(at[0].get<double>(), 10.0, 0.001);
      EXPECT_NEAR(at[2].get<double>(), 10.0, 0.001);  // the manual move
    } else {
      EXPECT_NEAR(at[2].get<double>(), -2.0, 0.001);  // back at the suspension point's depth
      EXPECT_GT(at[0].get<double>(), 11.0);           // and cutting on along X
    }
  }
}

TEST_F(RunCli, WithoutYesEveryQuestionIsNoAndUsageErrorsExitTwo) {
  // A program without a spindle start asks before it runs; No refuses.
  const fs::path file = dir / "nospindle.mll";
  {
    std::ofstream out(file, std::ios::binary);
    out << "#WZP X100 Y100 Z0\r\nG0 Z5\r\nG0 X10 Y10\r\nM30\r\n";
  }
  const CliRun r = cli({"--json", "run", "--fast", "--machine", kMill, file.string()});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  const std::vector<json> ev = events(r.out);
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back()["result"], "refused");
  bool asked = false;
  for (const json& e : ev)
    if (e["event"] == "question") {
      asked = true;
      EXPECT_EQ(e["answer"], "No");
    }
  EXPECT_TRUE(asked);
  EXPECT_EQ(cli({"run", "--fast", "--machine", kMill, "--at", "x:suspend", file.string()}).exitCode, 2);
  EXPECT_EQ(cli({"run", "--fast", "--machine", kMill, "--at", "1:dance", file.string()}).exitCode, 2);
  EXPECT_EQ(cli({"run", "--fast", "--machine", kMill, "--repeat", "0", file.string()}).exitCode, 2);
}

}  // namespace
