// Firmware programming through the machine link and the model machine, with
// every thread running: the slave dialogue driven by the link's reader thread
// while the caller's thread starts it and watches it (success and a slave
// told to fail), and the core's Ethernet programming of a simulated machine
// through its model's flash.
#include <gtest/gtest.h>

#include "LinkTestSupport.h"
#include "link/SlaveFlasher.h"
#include "machine/ModelCoreChannel.h"
#include "machine/ModelMachinePort.h"

#if KADEX_HAVE_MODEL
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "model/ModelCore.h"
#include "platform/Text.h"
#include "support/ScratchDir.h"

namespace kadex {
namespace {

using namespace linktest;

struct FirmwareLinkFixture : ::testing::Test {
  const test::ScratchDir scratch{"fw_link"};
  const std::filesystem::path dir = scratch.path;
};

// Hands the link's slave texts to the dialogue; notes the statuses.
class DialogueEvents final : public LinkEvents {
 public:
  explicit DialogueEvents(SlaveFlasher& flasher) : flasher_(flasher) {}
  void statusUpdate(uint32_t) override { statuses.fetch_add(1); }
  void slaveText(const std::string& text) override { flasher_.onText(text); }
  std::atomic<int> statuses{0};

 private:
  SlaveFlasher& flasher_;
};

// Waits (real time, bounded) until `done` holds.
bool waitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

TEST_F(FirmwareLinkFixture, SlaveDialogueRunsOnTheReaderThreadToItsEnd) {
  for (int failStep : {0, 11}) {
    SCOPED_TRACE(failStep);
    SteadyClock clock;
    MachineLink* linkPtr = nullptr;
    SlaveFlasher flasher([&linkPtr](std::span<const uint8_t> m) { return linkPtr && linkPtr->send(m); }, clock);
    DialogueEvents events(flasher);
    ModelMachine* model = nullptr;
    ModelPortFactory ports = [&]() -> std::unique_ptr<ModelPort> {
      auto p = std::make_unique<ModelMachinePort>(clock, dir);
      p->model().core().slaves().setFailure(3, failStep);
      model = &p->model();
      return p;
    };
    MachineLink link(testSetup(true, 0), clock, events, standardTransports(ports));
    linkPtr = &link;
    ASSERT_TRUE(link.connect());
    ASSERT_TRUE(waitUntil([&] { return events.statuses.load() > 0; }));
    std::vector<uint8_t> program(3000);
    for (size_t i = 0; i < program.size(); ++i) program[i] = uint8_t(i ^ (i >> 8));
    ASSERT_TRUE(flasher.start(3, program));
    ASSERT_TRUE(waitUntil([&] { return flasher.finished(); }));
    link.disconnect();
    auto r = flasher.result();
    if (failStep == 0) {
      EXPECT_TRUE(r.ok) << toUtf8(r.error) << " " << toUtf8(r.where);
      EXPECT_EQ(r.pages, 3u);
      const auto& flash = model->core().slaves().flash(3);
      EXPECT_TRUE(std::equal(program.begin(), program.end(), flash.begin()));
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, kSlaveFailedText);
      EXPECT_NE(r.where.find(u"шаг 11"), std::u16string::npos) << toUtf8(r.where);
    }
    EXPECT_EQ(flasher.state(), 0);
  }
}

TEST_F(FirmwareLinkFixture, CoreOfASimulatedMachineThroughItsModelsFlash) {
  SimulatedClock clock;
  ModelMachinePort port(clock, dir);
  ModelCoreChannel channel(port, clock);
  CoreFirmware firmware;
  firmware.image.assign(1000, 0x3C);
  auto r = flashCoreEthernet(channel, clock, firmware);
  ASSERT_TRUE(r.ok) << toUtf8(r.error);
  EXPECT_EQ(r.pages, 4u);
  std::ifstream in(dir / "simul_flash.bin", std::ios::binary);
  std::vector<uint8_t> saved{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(saved.size(), 65536u);
  EXPECT_TRUE(std::all_of(saved.begin(), saved.begin() + 1000, [](uint8_t b) { return b == 0x3C; }));
}

}  // namespace
}  // namespace kadex
#endif
