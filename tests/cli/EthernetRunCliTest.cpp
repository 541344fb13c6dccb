// kadex-cli run on an Ethernet machine. `kadex-cli serve` plays the
// controller on 127.0.0.1 with the demo mill's model (its card in its own
// copy of the demo data folder); the client's settings hold the same mill as
// a real Ethernet machine at 127.0.0.1, and the run goes through the
// Ethernet transport with the adapters limited to `lo`. Without loss the run
// ends where `run --fast` on the model ends; with 30 % of the datagrams lost
// in each direction at least one of three attempts completes, every other
// one ends within a bound with a clear message, and after a completed run
// the served card holds exactly the translated program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "CliRunner.h"
#include "ServeProcess.h"
#include "data/SettingsFile.h"
#include "platform/NetworkAdapters.h"
#include "platform/Sha1.h"
#include "platform/Text.h"
#include "platform/UdpSocket.h"

#if KADEX_HAVE_MODEL
#include "model/ModelFiles.h"
#include "record/ProgramAnnounce.h"
#include "support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;
using namespace kadex;
using namespace kadex::clitest;
using json = nlohmann::json;

constexpr char kEthernetMill[] = "Фрезерный ФС-300 по сети";

bool haveLoopback() {
  auto a = readNetworkAdapters();
  return a && !limitAdapters(*a, {"lo"}).empty();
}

// A copy of the demo data folder whose model starts with a blank card at
// the axes' zero.
struct Folder {
  const kadex::test::ScratchDir scratch;
  const fs::path& path = scratch.path;
  explicit Folder(const std::string& tag) : scratch("ethrun_" + tag) {
    fs::copy(KADEX_DEMO_DIR, path, fs::copy_options::recursive);
    fs::remove(path / "simul_ee.bin");
    fs::remove(path / "simul_sd.bin");
  }
  std::string quoted() const { return "--data-dir '" + path.string() + "' "; }
};

// The client's folder: the demo mill also as a real Ethernet machine at
// 127.0.0.1 with the same VIN and parameter block.
void addEthernetMill(const fs::path& dir) { addRealMill(dir, kEthernetMill, kLinkEthernet, ipv4(127, 0, 0, 1)); }

struct Outcome {
  int exitCode = -1;
  std::vector<json> events;
  double seconds = 0;
  const json& summary() const { return events.back(); }
  std::vector<std::string> errors() const {
    std::vector<std::string> e;
    for (const json& j : events)
      if (j["event"] == "error") e.push_back(j["text"]);
    return e;
  }
};

// The built kadex-cli with `args` (shell-quoted), ended by `timeout` after
// limit_s seconds so that a run that never ends fails instead of hanging.
Outcome runBounded(const std::string& args, int limit_s, const std::string& environment = "") {
  Outcome o;
  const std::string cmd =
      environment + "timeout -k 5 " + std::to_string(limit_s) + " '" + KADEX_CLI_EXE + "' " + args + " 2>/dev/null";
  const auto start = std::chrono::steady_clock::now();
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return o;
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  const int status = pclose(p);
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const std::string& l : lines(out)) {
    json j = json::parse(l, nullptr, false);
    if (!j.is_discarded()) o.events.push_back(std::move(j));
  }
  return o;
}

std::string hex(const Sha1Digest& d) {
  std::string s;
  for (uint8_t b : d) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", b);
    s += h;
  }
  return s;
}

// The card of the served model holds the translated program: the directory
// entry announced for it, and bytes that add up to its sum and hash to its
// digest.
void expectCardHolds(const fs::path& dir, const json& program) {
  CardImage card(dir / "simul_sd.bin");
  const auto directory = card.readDirectory();
  const uint32_t length = program["length"], sum = program["sum"];
  auto entry = std::find_if(directory.begin(), directory.end(),
                            [&](const CardImage::Entry& e) { return e.length == length && e.identity[5] == sum; });
  ASSERT_NE(entry, directory.end()) << "no directory entry for the program";
  std::vector<uint8_t> bytes(length);
  ASSERT_TRUE(card.read(entry->address, bytes));
  EXPECT_EQ(programWordSum(bytes), sum);
  EXPECT_EQ(hex(sha1(bytes)), program["sha1"]);
  const auto words = announceDigestWords(sha1(bytes));
  EXPECT_TRUE(std::equal(words.begin(), words.end(), entry->identity.begin()));
}

struct EthernetRun : ::testing::Test {
  Folder client{"client"};
  void SetUp() override {
    if (!haveLoopback()) GTEST_SKIP() << "no loopback adapter";
    addEthernetMill(client.path);
  }
  // The mill served from `server` on a free port of 127.0.0.1.
  std::unique_ptr<ServeProcess> serve(const Folder& server, double loss, int seed) {
    std::vector<std::string> args = {"--data-dir", server.path.string(), "serve", "--machine", kMill,
                                     "--bind", "127.0.0.1", "--port", "0"};
    if (loss > 0) args.insert(args.end(), {"--loss", std::to_string(loss), "--seed", std::to_string(seed)});
    return std::make_unique<ServeProcess>(args);
  }
  // The run on the Ethernet mill, with the adapter and port as options or,
  // viaEnvironment, as KADEX_ADAPTERS and KADEX_CONTROLLER_PORT.
  Outcome runOver(const ServeProcess& served, const std::string& file, int limit_s, bool viaEnvironment = false) {
    const std::string target = "--adapter lo --controller-port " + served.port() + " ";
    const std::string environment = "KADEX_ADAPTERS=lo KADEX_CONTROLLER_PORT=" + served.port() + " ";
    return runBounded(client.quoted() + "--json run --yes --machine '" + kEthernetMill + "' " +
                          (viaEnvironment ? "" : target) + "'" + file + "'",
                      limit_s, viaEnvironment ? environment : "");
  }
};

// A real machine runs in real time on the model's controller only: the
// options that need the model in this process are usage errors, and a machine
// whose link cannot be opened ends the run at once with the link's message.
TEST_F(EthernetRun, RealMachineUsageAndNoSuitableAdapter) {
  const std::string file = demo("pocket_arcs.mll");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--fast"}, "--fast needs a simulated machine"},
      {{"--at", "1:alarm"}, "needs a simulated machine"},
      {{"--at", "1:input:2"}, "needs a simulated machine"},
      {{"--controller-port", "0"}, "--controller-port needs"},
      {{"--controller-port"}, "--controller-port needs"},
      {{"--adapter"}, "--adapter needs"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--data-dir", client.path.string(), "run", "--machine", kEthernetMill, file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliRun r = runCliInProcess(args);
    EXPECT_EQ(r.exitCode, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // An adapter list without the machine's subnet: the link is not opened.
  const CliRun r = runCliInProcess(
      {"--data-dir", client.path.string(), "--json", "run", "--machine", kEthernetMill, "--adapter", "no-such-adapter", file});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("could not be reached"), std::string::npos) << r.err;
  const auto out = lines(r.out);
  ASSERT_GE(out.size(), 2u) << r.out;
  EXPECT_EQ(json::parse(out.front())["text"], "Не найден соответствующий сетевой адаптер");
  EXPECT_EQ(json::parse(out.back())["result"], "refused");
  // Between them only the event log's lines: nothing was uploaded or started.
  for (size_t i = 1; i + 1 < out.size(); ++i) EXPECT_EQ(json::parse(out[i])["event"], "log") << out[i];
}

TEST_F(EthernetRun, DemoProgramEndsWhereTheFastRunOnTheModelEnds) {
  const std::string file = demo("pocket_arcs.mll");
  Folder fast("fast");
  const Outcome reference = runBounded(fast.quoted() + "--json run --fast --yes --machine '" + kMill + "' '" + file + "'", 120);
  ASSERT_EQ(reference.exitCode, 0);
  ASSERT_EQ(reference.summary()["result"], "complete");

  Folder server("server");
  auto served = serve(server, 0, 1);
  ASSERT_NE(served->firstLine.find("serving VIN"), std::string::npos) << served->firstLine;
  const Outcome run = runOver(*served, file, 180, true);
  EXPECT_EQ(served->stop(), 0);
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.exitCode, 0) << run.summary().dump();
  const json& s = run.summary();
  EXPECT_EQ(s["result"], "complete");
  EXPECT_EQ(s["completedCount"], 1);
  EXPECT_EQ(s["stored"], false);
  EXPECT_EQ(s["positions"], reference.summary()["positions"]);
  EXPECT_EQ(s["program"], reference.summary()["program"]);
  EXPECT_TRUE(run.errors().empty());
  expectCardHolds(server.path, s["program"]);
}

// The served controller killed while it runs the program: the run ends with
// "Ошибка: станок не отвечает" once the silence outlasts the run's bound,
// although the last status said the program executes (the link's silence
// check clears that flag after a second).
TEST_F(EthernetRun, ControllerKilledDuringTheRunEndsItWithNoAnswer) {
  const std::string file = demo("pocket_arcs.mll");
  Folder server("killed");
  auto served = serve(server, 0, 1);
  ASSERT_NE(served->firstLine.find("serving VIN"), std::string::npos) << served->firstLine;
  const std::string cmd = "timeout -k 5 60 '" + std::string(KADEX_CLI_EXE) + "' " + client.quoted() +
                          "--json run --yes --machine '" + kEthernetMill + "' --adapter lo --controller-port " +
                          served->port() + " '" + file + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<json> events;
  std::array<char, 8192> line;
  bool killed = false;
  while (std::fgets(line.data(), int(line.size()), p)) {
    json j = json::parse(line.data(), nullptr, false);
    if (j.is_discarded()) continue;
    events.push_back(j);
    if (!killed && j["event"] == "line") {  // the program executes on the served model
      ::kill(served->pid, SIGKILL);
      killed = true;
    }
  }
  const int status = pclose(p);
  ASSERT_TRUE(killed);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["event"], "summary") << "the run did not end";
  EXPECT_EQ(events.back()["result"], "error");
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
  std::vector<std::string> errors;
  for (const json& j : events)
    if (j["event"] == "error") errors.push_back(j["text"]);
  EXPECT_EQ(errors, std::vector<std::string>{"Ошибка: станок не отвечает"});
}

// In real time on the served controller, a suspend during a 5 s feed move is
// reached only at the end of that block: a resume asked meanwhile waits for
// the pause (said once) and the program then runs to its end; a suspend with
// nothing after it ends the run with a message and a break.
TEST_F(EthernetRun, SuspendAndResumeInRealTimeWaitForThePause) {
  const fs::path program = client.path / "feed_block.mll";
  {
    std::ofstream out(program, std::ios::binary);
    out << "#WZP X0 Y0 Z0\r\nG0 X1 Y1 Z1\r\nG1 X51 fa600\r\nG0 X2 Y2\r\nM30\r\n";
  }
  struct Case {
    std::vector<std::string> actions;
    const char* result;
    const char* says;
  } cases[] = {{{"3:suspend", "4:resume"}, "complete", "--at 4:resume waits: "},
               {{"3:suspend"}, "break", "the program stays suspended and no timed action is left"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    Folder server(std::string("pause_") + c.result);
    auto served = serve(server, 0, 1);
    std::string at;
    for (const std::string& a : c.actions) at += "--at " + a + " ";
    const Outcome run = runBounded(client.quoted() + "--json run --yes --machine '" + kEthernetMill +
                                       "' --adapter lo --controller-port " + served->port() + " " + at + "'" +
                                       program.string() + "'",
                                   60);
    served->stop();
    ASSERT_FALSE(run.events.empty());
    ASSERT_EQ(run.summary()["event"], "summary") << "the run did not end";
    EXPECT_EQ(run.summary()["result"], c.result);
    bool said = false, resumed = false;
    for (const json& e : run.events) {
      said |= e["event"] == "message" && e["text"].get<std::string>().find(c.says) != std::string::npos;
      resumed |= e["event"] == "log" && e["text"] == "resume program";
    }
    EXPECT_TRUE(said) << c.says << "\n" << json(run.events).dump(1);
    EXPECT_EQ(resumed, std::string(c.result) == "complete");
  }
}

// A program of three blocks that runs in a few seconds: 150 tiny rapid
// moves, no spindle (the question about it is answered Yes), so that the
// upload meets the loss and the run stays short.
std::string shortProgram(const fs::path& dir) {
  const fs::path file = dir / "short_moves.mll";
  std::ofstream out(file, std::ios::binary);
  out << "#WZP X0 Y0 Z0\r\nG0 X1 Y1 Z1\r\n";
  for (int i = 0; i < 150; ++i) out << (i % 2 ? "G0 X1 Y1 Z1\r\n" : "G0 X1.01 Y1.01 Z1.01\r\n");
  out << "G1 X2 Y2 fa600\r\nM30\r\n";
  return file.string();
}

TEST_F(EthernetRun, UnderThirtyPercentLossSomeAttemptCompletesAndNoneHangs) {
  const std::string file = shortProgram(client.path);
  Folder fast("fast");
  const Outcome reference = runBounded(fast.quoted() + "--json run --fast --yes --machine '" + kMill + "' '" + file + "'", 120);
  ASSERT_EQ(reference.exitCode, 0);
  ASSERT_EQ(reference.summary()["blocksSent"], 3);

  constexpr int kLimit_s = 60;
  int completed = 0;
  for (int seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    Folder server("server" + std::to_string(seed));
    auto served = serve(server, 0.3, seed);
    const Outcome run = runOver(*served, file, kLimit_s + 30);
    served->stop();
    ASSERT_FALSE(run.events.empty());
    EXPECT_LT(run.seconds, kLimit_s) << "the attempt did not end within its bound";
    const json& s = run.summary();
    ASSERT_EQ(s["event"], "summary");
    if (s["result"] == "complete") {
      ++completed;
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(s["positions"], reference.summary()["positions"]);
      EXPECT_EQ(s["program"], reference.summary()["program"]);
      expectCardHolds(server.path, s["program"]);
    } else {
      // Ended with a clear message: the machine stopped answering, or the
      // start's sum check refused a program that did not arrive whole.
      EXPECT_EQ(run.exitCode, 1);
      const auto errors = run.errors();
      ASSERT_FALSE(errors.empty()) << s.dump();
      EXPECT_TRUE(errors.back() == "Ошибка: станок не отвечает" ||
                  errors.back().rfind("Ошибка: программа на станке не совпадает", 0) == 0)
          << errors.back();
    }
  }
  EXPECT_GE(completed, 1);
}

}  // namespace
#endif
