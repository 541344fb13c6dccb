// kadex-cli devices and serve. Every search here is limited to the `lo`
// adapter and every served controller listens on 127.0.0.1 only, so no
// datagram ever leaves the computer.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


#include <cstdlib>
#include <thread>

#include "CliRunner.h"
#include "ServeProcess.h"
#include "link/ControllerServer.h"
#include "platform/NetworkAdapters.h"
#include "platform/StopEvent.h"
#include "support/ScratchDir.h"
#include "support/ParamBlockBuilder.h"

using namespace kadex;
using namespace kadex::clitest;

namespace {

// True only when the adapter list can be read and limiting it to `lo` leaves at least one adapter;
// every test that searches or serves on loopback skips otherwise.
bool haveLoopback() {
  auto a = readNetworkAdapters();
  return a && !limitAdapters(*a, {"lo"}).empty();
}

// A controller that answers discovery only.
class SilentController final : public ServedController {
 public:
  // Accepts every datagram and never queues a reply, so only the server's own discovery answers
  // reach the network.
  bool deliver(std::span<const uint8_t>) override { return true; }
  std::optional<std::vector<uint8_t>> takeReply() override { return std::nullopt; }
  // Sleeps the whole timeout before reporting that no reply came, so a caller that waits in a loop
  // does not spin without pause.
  bool waitForReply(std::chrono::milliseconds t) override {
    std::this_thread::sleep_for(t);
    return false;
  }
};

// Runs a ControllerServer on its own thread for the test's lifetime; the destructor sets the stop
// event and joins before the members are destroyed, so the thread never uses a destroyed server or
// controller.
struct InProcessServer {
  SilentController controller;
  StopEvent stop;
  std::unique_ptr<ControllerServer> server;
  std::thread thread;
  explicit InProcessServer(uint32_t vin) {
    ControllerServerOptions o;
    o.bindAddress = ipv4(127, 0, 0, 1);
    // Port 0 lets the system choose a free port; port() then reports the one actually bound.
    o.port = 0;
    o.vin = vin;
    // The three axes and the model name set here are what `devices` reports, e.g. the "ФС-300" in
    // the expected output line.
    o.params = test::ParamBlockBuilder(o.params).axisCount(3).modelName(u"ФС-300");
    server = std::make_unique<ControllerServer>(controller, o);
    // open() runs before the thread starts; a failure is only recorded as a test failure, and
    // run() is still started.
    EXPECT_TRUE(server->open(nullptr));
    thread = std::thread([this] { server->run(stop); });
  }
  ~InProcessServer() {
    stop.set();
    thread.join();
  }
  std::string port() const { return std::to_string(server->port()); }
};

}  // namespace

TEST(DevicesCommand, FindsAServedControllerOnLoopback) {
  if (!haveLoopback()) GTEST_SKIP() << "no loopback adapter";
  // The same VIN prints as the hex digits "ABC12" in text output but as the number 0xABC12 in
  // JSON.
  InProcessServer served(0xABC12);
  CliRun r = runCliInProcess({"devices", "--adapter", "lo", "--controller-port", served.port()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "VIN: ABC12, ФС-300 (eth)\n");

  // The same through the environment, as JSON.
  ::setenv("KADEX_ADAPTERS", "lo", 1);
  ::setenv("KADEX_CONTROLLER_PORT", served.port().c_str(), 1);
  // With the variables set, no `--adapter` or `--controller-port` is given; `--json` is a global
  // option and goes before the command name.
  r = runCliInProcess({"--json", "devices"});
  ::unsetenv("KADEX_ADAPTERS");
  ::unsetenv("KADEX_CONTROLLER_PORT");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto j = nlohmann::json::parse(lines(r.out).at(0));
  EXPECT_EQ(j["vin"], 0xABC12);
  EXPECT_EQ(j["model"], "ФС-300");
  EXPECT_EQ(j["interface"], "eth");
  EXPECT_EQ(j["ip"], "127.0.0.1");
  // The JSON record has exactly these four keys and nothing else.
  EXPECT_EQ(j.size(), 4u);
}

TEST(DevicesCommand, NothingFoundAndUsage) {
  if (!haveLoopback()) GTEST_SKIP() << "no loopback adapter";
  // A port nobody serves.
  CliRun r = runCliInProcess({"devices", "--adapter", "lo", "--controller-port", "9"});
  // No answer from any controller is a failure (exit 1), not a usage error: stdout stays empty and
  // the message goes to stderr.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("Не найдено ни одного устройства"), std::string::npos) << r.err;

  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // Each case is a usage error (exit 2): a missing value, port 0, a value with trailing text such
  // as "22x", or an extra positional argument.
  const Case cases[] = {
      {{"devices", "--adapter"}, "--adapter needs"},
      {{"devices", "--adapter", "lo", "--controller-port", "0"}, "--controller-port needs"},
      {{"devices", "--adapter", "lo", "--controller-port", "22x"}, "--controller-port needs"},
      {{"devices", "--adapter", "lo", "extra"}, "unexpected argument"},
  };
  for (const Case& c : cases) {
    CliRun u = runCliInProcess(c.args);
    EXPECT_EQ(u.exitCode, 2) << c.says;
    EXPECT_NE(u.err.find(c.says), std::string::npos) << u.err;
  }
}

TEST(ServeCommand, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const std::string demo = KADEX_DEMO_DIR;
  // A loss of 1 and of -0.1 are both rejected, as are port 65536 and a host name instead of a
  // numeric address for --bind.
  const Case cases[] = {
      {{"--data-dir", demo, "serve", "--model", "ТК-200", "--loss", "1"}, "--loss needs"},
      {{"--data-dir", demo, "serve", "--model", "ТК-200", "--loss", "-0.1"}, "--loss needs"},
      {{"--data-dir", demo, "serve", "--model", "ТК-200", "--port", "65536"}, "--port needs"},
      {{"--data-dir", demo, "serve", "--model", "ТК-200", "--bind", "localhost"}, "--bind needs"},
      {{"--data-dir", demo, "serve", "--model", "ТК-200", "--seed", "x"}, "--seed needs"},
      {{"--data-dir", demo, "serve", "--model", "ТК-200", "--port"}, "--port needs a value"},
  };
  for (const Case& c : cases) {
    CliRun r = runCliInProcess(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // Serving with neither a model nor a machine named is also a usage error.
  CliRun none = runCliInProcess({"--data-dir", demo, "serve"});
  EXPECT_EQ(none.exitCode, 2);
}

#if KADEX_HAVE_MODEL

// `kadex-cli serve` of a stored machine on 127.0.0.1, found by
// `kadex-cli devices --adapter lo`; SIGTERM ends it cleanly.
TEST(ServeCommand, ServedModelIsFoundOnLoopback) {
  if (!haveLoopback()) GTEST_SKIP() << "no loopback adapter";
  // The model keeps its card files in the data folder: a copy of the demo's.
  const test::ScratchDir scratch("serve");
  const std::filesystem::path& dir = scratch.path;
  // The served model writes its card files into the data folder, so it gets a copy and the demo
  // folder stays untouched.
  std::filesystem::copy(KADEX_DEMO_DIR, dir, std::filesystem::copy_options::recursive);
  ServeProcess serve({"--data-dir", dir.string(), "serve", "--machine", kLathe, "--bind", "127.0.0.1", "--port", "0"});
  ASSERT_GT(serve.pid, 0);
  ASSERT_NE(serve.firstLine.find("serving VIN 00200"), std::string::npos) << serve.firstLine;
  // Serve runs in another process, so the search uses the built executable rather than the
  // in-process runner.
  CliRun r = runCliExecutable("devices --adapter lo --controller-port " + serve.port());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "VIN: 00200, ТК-200 (eth)\n");
  EXPECT_EQ(serve.stop(), 0);
}
#endif
