// kadex-cli run on the demo machines, each test in its own copy of the demo
// data folder (the model keeps its card and positions there).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "CliRunner.h"
#include "support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;
using namespace kadex::clitest;
using json = nlohmann::json;

struct RunCli : ::testing::Test {
  const kadex::test::ScratchDir scratch{"runcli"};
  const fs::path dir = scratch.path;
  void SetUp() override { fs::copy(KADEX_DEMO_DIR, dir, fs::copy_options::recursive); }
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

// The built kadex-cli with `args`, ended by `timeout` so that a run that
// never ends fails the test instead of hanging it; its JSON Lines.
struct BoundedRun {
  int exitCode = -1;
  std::vector<json> events;
};
BoundedRun runBounded(const std::vector<std::string>& args, int limit_s) {
  std::string cmd = "timeout -k 5 " + std::to_string(limit_s) + " '" + KADEX_CLI_EXE + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " 2>/dev/null";
  BoundedRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  const int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (const std::string& l : lines(out)) {
    json j = json::parse(l, nullptr, false);
    if (!j.is_discarded()) r.events.push_back(std::move(j));
  }
  return r;
}

// The demo mill's program with a 10 s feed move along X from about 5 s on:
// a suspend at 5 s is reached only when that block ends, near 13 s.
std::string longBlockProgram(const fs::path& dir) {
  const fs::path file = dir / "long_block.mll";
  std::ofstream out(file, std::ios::binary);
  out << "#WZP X0 Y0 Z0\r\nG0 X10 Y10 Z5\r\nM3 S2000\r\nG1 X110 fa600\r\nG1 Y40 fa600\r\nG0 X20 Y20 Z10\r\nM30\r\n";
  return file.string();
}

// Timed actions that meet the machine on its way to a pause wait for the
// pause and are then carried out; an action that cannot be carried out is
// said as a `message` naming it; a run left suspended with no action to
// come, or held by the model's emergency switch with nothing to release it,
// ends with a message instead of waiting (each run is bounded, so a hang
// fails here).
TEST_F(RunCli, TimedActionsWaitForThePauseOrAreReportedAndTheRunAlwaysEnds) {
  struct Case {
    std::vector<std::string> actions;
    const char* result;
    std::vector<std::string> logged;   // event-log lines that must be there
    std::string messageAction;         // a message names this action ...
    std::string says;                  // ... and says this
  } cases[] = {
      {{"5:suspend", "8:resume"}, "complete", {"suspend program", "resume program"}, "8:resume",
       "waits: Программа ещё не приостановлена: станок завершает текущий кадр"},
      {{"5:button:2", "8:button:1"}, "complete", {"suspend program", "resume program"}, "8:button:1", "waits: "},
      {{"5:suspend", "7:cmd:G0 Z20", "11:resume"}, "complete",
       {"suspend program", "single command: G0 Z20", "resume program"}, "7:cmd:G0 Z20", "waits: "},
      {{"5:suspend", "7:cmd:G0 Z20", "11:resume", "30:break"}, "complete", {"resume program"}, "30:break",
       "not carried out: the run ended before it"},
      {{"5:cmd:G0 X1000"}, "complete", {}, "5:cmd:G0 X1000",
       "not carried out: Ручная команда не выполнена: выполняется программа"},
      {{"3:resume"}, "complete", {}, "3:resume", "not carried out: no program is suspended"},
      // The Start button while the program executes: run control's refusal, with its reason.
      {{"3:button:1"}, "complete", {}, "", "Ошибка: на станке уже выполняется программа"},
      {{"5:suspend"}, "break", {"suspend program"}, "", "the program stays suspended and no timed action is left"},
      {{"5:alarm"}, "error", {"user break's program"}, "", "the model's emergency switch stays on"},
  };
  const std::string file = longBlockProgram(dir);
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.actions) what += a + " ";
    SCOPED_TRACE(what);
    fs::remove(dir / "simul_ee.bin");
    std::vector<std::string> args = {"--data-dir", dir.string(), "--json", "run", "--fast", "--yes", "--machine", kMill};
    for (const std::string& a : c.actions) args.insert(args.end(), {"--at", a});
    args.push_back(file);
    const BoundedRun r = runBounded(args, 120);
    ASSERT_FALSE(r.events.empty());
    const json& summary = r.events.back();
    ASSERT_EQ(summary["event"], "summary") << "the run did not end";
    EXPECT_EQ(summary["result"], c.result);
    EXPECT_EQ(r.exitCode, std::string(c.result) == "complete" ? 0 : 1);
    const std::vector<std::string> logs = texts(r.events, "log");
    for (const std::string& l : c.logged) EXPECT_NE(std::find(logs.begin(), logs.end(), l), logs.end()) << l;
    bool said = false;
    for (const json& e : r.events) {
      if (e["event"] != "message") continue;
      const std::string text = e["text"];
      const bool named = c.messageAction.empty() ? !e.contains("action") : e.value("action", "") == c.messageAction;
      said |= named && text.find(c.says) != std::string::npos;
    }
    EXPECT_TRUE(said) << "no message '" << c.says << "'";
    if (std::string(c.result) == "complete") {
      // The program ran to its end: back at X20 Y20 Z10, whatever happened on the way.
      const json& at = summary["programPositions"];
      EXPECT_NEAR(at[0].get<double>(), 20.0, 0.001);
      EXPECT_NEAR(at[2].get<double>(), 10.0, 0.001);
    }
  }
}

// Refusals of the start options say why, in the same words as prepare's.
TEST_F(RunCli, StartOptionRefusalsSayWhyAsPrepareDoes) {
  const std::string file = longBlockProgram(dir);  // 7 lines, no repeat grid
  struct Case {
    std::vector<std::string> runOptions, prepareOptions;
    int exitCode;
    std::string says;
  } cases[] = {
      {{"--from-line", "28"}, {"--line", "28"}, 2, "the program has 7 lines, not 28"},
      {{"--from-line", "2147483647"}, {"--line", "2147483647"}, 2, "needs a line number from 1 to 1000000000"},
      {{"--from-line", "4", "--copy", "2"}, {"--line", "4", "--copy", "2"}, 1,
       "Ошибка: неверно задан номер повтора.\nДолжно быть число от 1 до 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> run = {"run", "--fast", "--yes", "--machine", kMill};
    run.insert(run.end(), c.runOptions.begin(), c.runOptions.end());
    run.push_back(file);
    const CliRun r = cli(run);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("start"), std::string::npos) << "nothing may start: " << r.out;
    std::vector<std::string> prepare = {"prepare", "--machine", kMill};
    prepare.insert(prepare.end(), c.prepareOptions.begin(), c.prepareOptions.end());
    prepare.push_back(file);
    const CliRun p = cli(prepare);
    EXPECT_EQ(p.exitCode, c.exitCode);
    EXPECT_NE(p.err.find(c.says), std::string::npos) << p.err;
  }
  // A copy only chooses where a start from a line begins.
  const CliRun copyAlone = cli({"run", "--fast", "--yes", "--machine", kMill, "--copy", "2", file});
  EXPECT_EQ(copyAlone.exitCode, 2);
  EXPECT_NE(copyAlone.err.find("--copy needs --from-line"), std::string::npos) << copyAlone.err;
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
