// The model machine takes firmware programming as a controller does: its
// core flash answers erase, write-page and restart datagrams and keeps the
// image in "simul_flash.bin"; its slaves answer the programming dialogue
// through messages 0x0E and 0x0F with slave texts, and fail on demand.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ModelTestSupport.h"
#include "link/CoreFlasher.h"
#include "link/Datagram.h"
#include "link/SlaveFlasher.h"
#include "model/ModelFlash.h"
#include "model/ModelSlaves.h"
#include "platform/ByteIO.h"
#include "platform/Text.h"

namespace kadex {
namespace {

using modeltest::Host;
using modeltest::modelMillParams;
using modeltest::ScratchDir;

// Drives the model's flash and slaves the way firmware programming reaches them. Erase and page
// datagrams go straight to `ModelFlash`, and the image reaches its file only at restart.
// `FlashChannel` hands every datagram the core flasher sends to that flash and queues any reply
// for `receive`. `SlaveRun` connects a `SlaveFlasher` to the model's message input and feeds it
// the slave-text replies the running model produces. Each dialogue is started with `start` and
// then advanced by `runDialogue` until `finished`.
std::vector<uint8_t> fileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each byte is the seed plus its index, wrapping at 256. Pages with different seeds therefore
// differ in every byte, so a rewrite with other bytes is visible.
std::vector<uint8_t> page(uint8_t seed) {
  std::vector<uint8_t> p(256);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(seed + i);
  return p;
}

TEST(ModelFlash, AnswersEraseAndPagesAndKeepsTheImageAtRestart) {
  ScratchDir dir("flash");
  ModelFlash flash(dir.path / kFlashFileName);
  auto erase = flash.command(coreCommandDatagram(coreEraseWord(1)));
  ASSERT_TRUE(erase);
  ASSERT_EQ(erase->size(), 12u);
  EXPECT_EQ(loadU32(&(*erase)[0]), kDatagramMagicB);
  EXPECT_EQ(loadU32(&(*erase)[4]), kDatagramMagicA);
  EXPECT_EQ(loadU32(&(*erase)[8]), coreEraseWord(1));
  // Erasing unit 1 grows the image to cover units 0 and 1, so the image is 131072 bytes.
  EXPECT_EQ(flash.image().size(), 2u * 65536u);

  struct Case {
    uint32_t offset;
    uint8_t seed;
    uint8_t status;
  };
  // Unit 1 is erased, unit 3 lies past the image. A page written again with
  // the same bytes (its reply was lost) is written; with other bytes it is not erased.
  for (const Case& c : {Case{65536, 5, 0}, Case{65536, 5, 0}, Case{65536, 6, 2}, Case{65536 * 3, 1, 2}}) {
    SCOPED_TRACE(c.offset);
    auto reply = flash.command(coreCommandDatagram(corePageWord(c.offset), page(c.seed)));
    ASSERT_TRUE(reply);
    // A page reply is the 12-byte header plus one status byte. Status 0 means the page was written
    // and 2 means it was refused, as the cases above expect.
    ASSERT_EQ(reply->size(), 13u);
    EXPECT_EQ(loadU32(&(*reply)[8]), corePageWord(c.offset));
    EXPECT_EQ((*reply)[12], c.status);
  }
  // Until restart the image lives only in memory.
  EXPECT_FALSE(std::filesystem::exists(dir.path / kFlashFileName));
  // Restart gives no reply but is counted and saves the image.
  EXPECT_FALSE(flash.command(coreCommandDatagram(kCoreRestartCommand)));
  EXPECT_EQ(flash.restarts(), 1u);
  auto saved = fileBytes(dir.path / kFlashFileName);
  EXPECT_EQ(saved, flash.image());
  EXPECT_TRUE(std::equal(saved.begin() + 65536, saved.begin() + 65536 + 256, page(5).begin()));
  EXPECT_FALSE(std::filesystem::exists(dir.path / "simul_flash.bin.tmp"));
  // A new model reads the image back.
  ModelFlash again(dir.path / kFlashFileName);
  // The page right after the one written with seed 5 is still erased in the reloaded image, so
  // this write succeeds.
  auto reply = again.command(coreCommandDatagram(corePageWord(65536 + 256), page(9)));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)[12], 0);
  EXPECT_TRUE(std::equal(saved.begin(), saved.begin() + 65536 + 256, again.image().begin()));
}

TEST(ModelFlash, OtherDatagramsAreNoCommands) {
  ScratchDir dir("flash_other");
  ModelFlash flash(dir.path / kFlashFileName);
  // One byte short of the 256 a page carries.
  auto shortPage = coreCommandDatagram(corePageWord(0), std::vector<uint8_t>(255));
  auto keepAlive = buildKeepAliveDatagram();
  auto badMagic = coreCommandDatagram(coreEraseWord(0));
  badMagic[0] ^= 1;
  for (const auto& d : {shortPage, keepAlive, badMagic}) EXPECT_FALSE(flash.command(d));
  // Since none of these was a command, nothing was erased and the image was never created.
  EXPECT_TRUE(flash.image().empty());
}

// The core's Ethernet programming against the model's flash in this program.
class FlashChannel final : public CoreDatagramChannel {
 public:
  FlashChannel(ModelFlash& flash, Clock& clock) : flash_(flash), clock_(clock) {}
  // Reports success even when the flash gives no reply, as with restart or non-commands. The
  // flasher then sees the silence only in `receive`.
  bool send(std::span<const uint8_t> d) override {
    if (auto r = flash_.command(d)) replies_.push_back(*r);
    return true;
  }
  // With nothing queued, the simulated clock advances by the whole timeout. This lets the
  // flasher's waits and retries pass in virtual time. Replies come out in the order they were
  // sent.
  std::optional<std::vector<uint8_t>> receive(uint32_t timeout_ms) override {
    if (replies_.empty()) {
      clock_.sleepMs(timeout_ms);
      return std::nullopt;
    }
    auto r = replies_.front();
    replies_.erase(replies_.begin());
    return r;
  }

 private:
  ModelFlash& flash_;
  Clock& clock_;
  std::vector<std::vector<uint8_t>> replies_;
};

TEST(ModelFlash, CoreProgrammingLeavesTheImageInItsFile) {
  ScratchDir dir("flash_core");
  SimulatedClock clock;
  ModelMachine model(clock, dir.path);
  FlashChannel channel(model.flash(), clock);
  CoreFirmware firmware;
  firmware.image.resize(70000);
  // Adding `i >> 9` makes bytes at equal positions of different 512-byte blocks differ, so a page
  // written to the wrong place shows.
  for (size_t i = 0; i < firmware.image.size(); ++i) firmware.image[i] = uint8_t(i * 31 + (i >> 9));
  auto r = flashCoreEthernet(channel, clock, firmware);
  ASSERT_TRUE(r.ok) << toUtf8(r.error);
  auto saved = fileBytes(dir.path / kFlashFileName);
  ASSERT_EQ(saved.size(), 2u * 65536u);
  EXPECT_TRUE(std::equal(firmware.image.begin(), firmware.image.end(), saved.begin()));
  // 70000 bytes need 274 pages, which end at 70144. Everything after that stays erased at 0xFF.
  EXPECT_TRUE(std::all_of(saved.begin() + 70144, saved.end(), [](uint8_t b) { return b == 0xFF; }));
}

// ------------------------------------------------------------------ slaves

struct SlaveRun {
  Host host;
  SlaveFlasher flasher;
  size_t seen = 0;
  // `host` is declared before `flasher`, so it is built first. The flasher's send function and
  // clock refer to it.
  explicit SlaveRun(const std::filesystem::path& dir)
      : host(dir), flasher([this](std::span<const uint8_t> m) { return host.model.sendToModel(m); }, host.clock) {
    ControllerParams p = modelMillParams();
    p.raw()[ControllerParams::kAxisRoleBits + 1] = 0x02;
    host.start(p);
  }
  // Runs the model and hands every slave text to the dialogue until it ends.
  void runDialogue() {
    // The loop runs at most 3000 rounds of 10 ms. `seen` keeps the count of replies already
    // handled, so each slave text reaches the flasher once.
    for (int i = 0; i < 3000 && !flasher.finished(); ++i) {
      host.run(10);
      for (; seen < host.replies.size(); ++seen)
        if (replyType(host.replies[seen]) == uint16_t(ReplyType::SlaveText)) flasher.onSlaveText(host.replies[seen]);
    }
  }
};

TEST(ModelSlaves, AnswerTheWholeDialogueAndKeepTheProgram) {
  ScratchDir dir("slave_ok");
  SlaveRun run(dir.path);
  std::vector<uint8_t> program(2500);
  for (size_t i = 0; i < program.size(); ++i) program[i] = uint8_t(i * 7 + 3);
  ASSERT_TRUE(run.flasher.start(1, program));
  run.runDialogue();
  ASSERT_TRUE(run.flasher.finished());
  auto r = run.flasher.result();
  ASSERT_TRUE(r.ok) << toUtf8(r.error) << " " << toUtf8(r.where);
  // 2500 bytes are sent as three 1024-byte pages, 3072 bytes in all. The last 572 bytes are filled
  // with zeros.
  EXPECT_EQ(r.pages, 3u);
  EXPECT_EQ(r.bytes, 3072u);
  const auto& flash = run.host.core().slaves().flash(1);
  EXPECT_TRUE(std::equal(program.begin(), program.end(), flash.begin()));
  EXPECT_TRUE(std::all_of(flash.begin() + 2500, flash.begin() + 3072, [](uint8_t b) { return b == 0; }));
  run.host.run(10);
  EXPECT_EQ(run.host.core().slaves().selected(), -1);  // the tunnel closed with (0, 0)
}

TEST(ModelSlaves, SlaveToldToFailStopsTheDialogueAtThatStep) {
  // Failure is set at each of these dialogue steps in turn. `where` must then name that step as
  // "шаг N,".
  for (int step : {1, 2, 7, 12, 13}) {
    SCOPED_TRACE(step);
    ScratchDir dir("slave_fail_" + std::to_string(step));
    SlaveRun run(dir.path);
    run.host.core().slaves().setFailure(0, step);
    ASSERT_TRUE(run.flasher.start(0, std::vector<uint8_t>(1500, 0x5A)));
    run.runDialogue();
    ASSERT_TRUE(run.flasher.finished());
    auto r = run.flasher.result();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, kSlaveFailedText);
    EXPECT_NE(r.where.find(u"шаг " + fromUtf8(std::to_string(step)) + u","), std::u16string::npos) << toUtf8(r.where);
    // A failed dialogue leaves the flasher back in state 0.
    EXPECT_EQ(run.flasher.state(), 0);
  }
}

TEST(ModelSlaves, SlaveTextMessagesPadOddLengths) {
  auto even = slaveTextMessage("OK\r\n");
  // The text follows two 16-bit little-endian words: 6, then the count of padding bytes. "OK\r\n"
  // is four bytes long, so it needs no padding.
  EXPECT_EQ(even, (std::vector<uint8_t>{6, 0, 0, 0, 'O', 'K', '\r', '\n'}));
  auto odd = slaveTextMessage("0\r\n");
  // "0\r\n" has three bytes, so one zero byte pads it to four and the second word is 1. Decoding
  // drops that byte again.
  EXPECT_EQ(odd, (std::vector<uint8_t>{6, 0, 1, 0, '0', '\r', '\n', 0}));
  EXPECT_EQ(decodeSlaveText(odd), std::optional<std::string>("0\r\n"));
}

}  // namespace
}  // namespace kadex
