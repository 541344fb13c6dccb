// kadex-cli pendant list and watch on a scripted HID backend: no real
// device is ever opened here.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CliRunner.h"
#include "PendantBackend.h"
#include "support/HidDescriptors.h"

using namespace kadex;
using namespace kadex::clitest;
using namespace kadex::hidtest;

namespace {

// Hands kadex-cli a backend that forwards to the test's own.
class Forward final : public HidBackend {
 public:
  // Forward keeps only a reference, so the scripted backend must outlive every Forward the CLI
  // creates; the fixture member does.
  explicit Forward(ScriptedHidBackend& b) : b_(b) {}
  std::vector<HidDeviceInfo> enumerate() override { return b_.enumerate(); }
  std::unique_ptr<HidDevice> open(const std::string& path) override { return b_.open(path); }

 private:
  ScriptedHidBackend& b_;
};

class PendantCliTest : public testing::Test {
 protected:
  // Three scripted devices are added at hidraw0, hidraw1 and hidraw2. The one at hidraw1 has a
  // short descriptor, and the listing test expects it to be left out.
  PendantCliTest() {
    pad = &backend.add("/dev/hidraw0", u"Game maker", u"Game pad", kGamePad);
    backend.add("/dev/hidraw1", u"Shop", u"Broken", Bytes{0x05, 0x01, 0xC0});
    box = &backend.add("/dev/hidraw2", u"Shop", u"Jog box", kJogBox);
    // The previous factory is saved and then restored in the destructor; otherwise later tests
    // would get a factory that captures this destroyed fixture.
    saved = cli::pendantBackendFactory();
    // The lambda captures this, so every backend the CLI asks for forwards to this fixture's
    // scripted devices.
    cli::pendantBackendFactory() = [this] { return std::make_unique<Forward>(backend); };
  }
  ~PendantCliTest() override { cli::pendantBackendFactory() = saved; }

  ScriptedHidBackend backend;
  ScriptedDevice* pad = nullptr;
  // pad and box point at devices owned by backend and are used to queue reports before a watch.
  ScriptedDevice* box = nullptr;
  std::function<std::unique_ptr<HidBackend>()> saved;
};

TEST_F(PendantCliTest, ListShowsEveryReadableDevice) {
  CliRun r = runCliInProcess({"pendant", "list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The plain form prints the path, manufacturer, product and the counts of buttons and axes; the
  // unreadable hidraw1 does not appear.
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{"/dev/hidraw0: Game maker, Game pad (кнопок: 12, осей: 4)",
                                                    "/dev/hidraw2: Shop, Jog box (кнопок: 8, осей: 2)"}));
  r = runCliInProcess({"--json", "pendant", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto l = lines(r.out);
  ASSERT_EQ(l.size(), 2u);
  const auto j = nlohmann::json::parse(l[1]);
  EXPECT_EQ(j["path"], "/dev/hidraw2");
  EXPECT_EQ(j["manufacturer"], "Shop");
  EXPECT_EQ(j["product"], "Jog box");
  // The jog box reports button indices 0 to 7, and its two values follow at indices 8 and 9.
  EXPECT_EQ(j["buttons"], nlohmann::json({0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(j["values"], nlohmann::json::parse(R"([{"index":8,"logicalMin":-127,"bits":8},)"
                                               R"({"index":9,"logicalMin":-8,"bits":8}])"));
  EXPECT_EQ(nlohmann::json::parse(l[0])["values"].size(), 4u);
}

TEST_F(PendantCliTest, WatchNumbersControlsAsTheOperatorDoes) {
  box->push(jogBoxReport(0x12, 1, -8));
  // Only two output lines are expected for the three queued reports, because this one is dropped.
  box->push(Bytes{0x01, 0x00});  // a report of the wrong length is left out
  box->push(jogBoxReport(0x00, 0, 0));
  // Unplugging after the queue is delivered ends the watch with exit code 0 once every report has
  // been read.
  box->unplugAfterQueued();
  CliRun r = runCliInProcess({"pendant", "watch", "--device", "/dev/hidraw2"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Buttons and axes are numbered from 1. The mask 0x12 has bits 1 and 4 set, which print as
  // buttons 2 and 5. An all-zero report lists only the axes.
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{"кнопка 2, кнопка 5; ось 1=1, ось 2=-8", "ось 1=0, ось 2=0"}));

  // Bit 11 of 0x800 shows up in the JSON as button 12; the first value, at index 12, is numbered 1
  // and carries -3.
  pad->push(gamePadReport(0x800, -3, 0, 0, 0));
  pad->unplugAfterQueued();
  // Without --device, the watch takes the first enumerated device, which is the game pad at
  // hidraw0.
  r = runCliInProcess({"pendant", "watch", "--json"});  // the first device
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto j = nlohmann::json::parse(lines(r.out).at(0));
  EXPECT_EQ(j["buttons"], nlohmann::json({12}));
  EXPECT_EQ(j["values"][0], nlohmann::json::parse(R"({"number":1,"index":12,"value":-3})"));
  EXPECT_EQ(j["values"].size(), 4u);
}

TEST_F(PendantCliTest, WatchEndsAfterItsSecondsWithoutReports) {
  // The jog box has nothing queued and stays plugged in, so the watch stops after 0.01 s with no
  // output and exit code 0.
  const CliRun r = runCliInProcess({"pendant", "watch", "--device", "/dev/hidraw2", "--seconds", "0.01"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(PendantCliTest, RefusesBadArguments) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  // Bad arguments give exit code 2. A path whose device cannot be read gives exit code 1 with the
  // device-not-found message.
  const std::vector<Case> cases = {
      {{"pendant"}, 2, "give list or watch"},
      {{"pendant", "show"}, 2, "unknown subcommand 'show'"},
      {{"pendant", "list", "extra"}, 2, "unexpected argument 'extra'"},
      {{"pendant", "watch", "--seconds", "0"}, 2, "--seconds needs a number of seconds above 0"},
      {{"pendant", "watch", "--seconds", "x"}, 2, "--seconds needs a number of seconds above 0"},
      {{"pendant", "watch", "--device"}, 2, "--device needs a device path"},
      {{"pendant", "watch", "--device", "/dev/hidraw1"}, 1, "Устройство не найдено: /dev/hidraw1"},
  };
  for (const Case& c : cases) {
    const CliRun r = runCliInProcess(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args.back();
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // With every scripted device removed, list exits with code 1 and prints its message on stderr
  // only.
  backend.devices.clear();
  const CliRun r = runCliInProcess({"pendant", "list"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "HID-устройства не найдены\n");
}

}  // namespace
