// Firmware programming: the loader file check and its flash image, the core
// over Ethernet against a stand-in core (lost and bad replies), the core over
// USB against the fake bridge (pins, baud rates, the flasher stream and every
// command frame), the slave dialogue, and the target menu.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <map>
#include <set>

#include "support/FirmwareStreams.h"
#include "link/CoreFlasher.h"
#include "link/Datagram.h"
#include "link/DoutPacketProcess.h"
#include "link/FirmwareTargets.h"
#include "link/FirmwareWorker.h"
#include "link/LoaderFile.h"
#include "link/SlaveFlasher.h"
#include "platform/ByteIO.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "support/FakeFtdi.h"

namespace kadex {
namespace {

using test::loaderFile;
using test::StreamBuilder;
using test::syntheticFlasher;

// This is the expected image of a stream that needs no splitting: the file unchanged, with
// kLoaderTrailingZeros zero bytes after it.
std::vector<uint8_t> withZeros(std::vector<uint8_t> v) {
  v.insert(v.end(), kLoaderTrailingZeros, 0);
  return v;
}

// ---------------------------------------------------------------- loader file

TEST(LoaderFile, WholeStreamPassesAndIsKeptAsItIs) {
  // A single size gives three blocks: the first block, one payload block and the final block. Two
  // sizes therefore give four.
  auto file = loaderFile({100, 65535});
  auto check = checkLoaderStream(file);
  ASSERT_TRUE(check.ok()) << check.problem;
  EXPECT_EQ(check.blocks.size(), 4u);
  EXPECT_TRUE(check.blocks.back().final());
  // 65535 bytes is not split: the image is the file and 256 zero bytes.
  EXPECT_EQ(prepareLoaderImage(file), withZeros(file));
}

TEST(LoaderFile, DamagedStreamsAreRefusedWhole) {
  const auto good = loaderFile({300});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  auto badSum = good;
  // Headers are 16 bytes long, so the second header starts at byte 16.
  badSum[16 + 2] ^= 0x01;  // the second header's checksum
  cases.push_back({"bad header checksum", badSum});
  auto noSignature = good;
  noSignature[3] = 0xAC;
  // Byte 2 gets the same bit change as byte 3, so the header checksum still matches and only the
  // signature test can refuse the stream.
  noSignature[2] ^= 0xAD ^ 0xAC;  // checksum right, signature wrong
  cases.push_back({"no signature", noSignature});
  cases.push_back({"no final block", StreamBuilder().block(kLoaderFirstFlag, 0, 0, 20).block(0, 0, 4).bytes});
  auto cut = good;
  // Dropping the last byte leaves a block whose payload reaches past the end of the file.
  cut.resize(cut.size() - 1);
  cases.push_back({"payload past the end", cut});
  auto tail = good;
  // One stray byte after the final block has to be read as a header that does not fit.
  tail.push_back(0);
  cases.push_back({"header past the end", tail});
  cases.push_back({"empty", {}});
  // Every damage refuses the whole stream: no blocks are reported and no image is produced.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto check = checkLoaderStream(c.bytes);
    EXPECT_FALSE(check.ok());
    EXPECT_TRUE(check.blocks.empty());
    EXPECT_FALSE(prepareLoaderImage(c.bytes).has_value());
  }
}

TEST(LoaderFile, BlockAbove65535IsSplitInTwoWithRecomputedChecksums) {
  // 100000 is above 65535, so the block is split into two halves of 50000. This adds one 16-byte
  // header, and the 256 trailing zeros come after it.
  auto file = loaderFile({100000});
  auto image = prepareLoaderImage(file);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->size(), file.size() + 16 + 256);
  // The trailing zeros are stripped so that checkLoaderStream sees only the rewritten block
  // stream.
  std::vector<uint8_t> stream(image->begin(), image->end() - 256);
  auto check = checkLoaderStream(stream);
  ASSERT_TRUE(check.ok()) << check.problem;  // every checksum right
  ASSERT_EQ(check.blocks.size(), 4u);
  const auto& first = check.blocks[0];
  const auto& a = check.blocks[1];
  const auto& b = check.blocks[2];
  EXPECT_EQ(a.count, 50000u);
  EXPECT_EQ(b.count, 50000u);
  EXPECT_EQ(a.target, 0x1000u);
  EXPECT_EQ(b.target, 0x1000u + 50000u);
  EXPECT_FALSE(a.final());
  // The first block announces one header more.
  EXPECT_EQ(first.argument, loadU32(&file[12]) + 16);
  // The payload keeps its order.
  std::vector<uint8_t> original(file.begin() + 32, file.begin() + 32 + 100000);
  std::vector<uint8_t> joined(stream.begin() + 32, stream.begin() + 32 + 50000);
  joined.insert(joined.end(), stream.begin() + 32 + 50000 + 16, stream.begin() + 32 + 100000 + 16);
  EXPECT_EQ(joined, original);
  EXPECT_TRUE(std::all_of(image->end() - 256, image->end(), [](uint8_t v) { return v == 0; }));
}

TEST(LoaderFile, FillBlockAbove65535IsSplitWithoutPayload) {
  // A fill block has a count but no payload bytes, so splitting it only rewrites its headers.
  auto file = StreamBuilder()
                  .block(kLoaderFirstFlag, 0, 0, 48)
                  .block(kLoaderFillFlag, 0x2000, 70001)
                  .block(kLoaderFinalFlag, 0, 0)
                  .bytes;
  auto image = prepareLoaderImage(file);
  ASSERT_TRUE(image);
  std::vector<uint8_t> stream(image->begin(), image->end() - 256);
  auto check = checkLoaderStream(stream);
  ASSERT_TRUE(check.ok()) << check.problem;
  ASSERT_EQ(check.blocks.size(), 4u);
  // The first part gets 70001 ÷ 8 = 8750 (integer division), times 4 = 35000. The second part gets
  // the remaining 35001 and starts 35000 further on.
  EXPECT_EQ(check.blocks[1].count, 35000u);  // (70001 ÷ 8) × 4
  EXPECT_EQ(check.blocks[2].count, 35001u);
  EXPECT_EQ(check.blocks[2].target, 0x2000u + 35000u);
  EXPECT_TRUE(check.blocks[2].fill());
  // The first block was built with 48 as its argument; the one added header raises it to 48 + 16 =
  // 64.
  EXPECT_EQ(check.blocks[0].argument, 64u);
}

TEST(LoaderFile, SyntheticFlasherHasTheMakersShape) {
  auto flasher = syntheticFlasher();
  auto check = checkLoaderStream(flasher);
  ASSERT_TRUE(check.ok()) << check.problem;
  // 0x1A38 is 6712, which is 6728 − 16: the size of the flasher after its first header.
  EXPECT_EQ(flasher.size(), 6728u);
  EXPECT_EQ(check.blocks.size(), 8u);
  EXPECT_EQ(check.blocks[0].target, 0xFFA00000u);
  EXPECT_EQ(check.blocks[0].argument, 0x1A38u);
  EXPECT_EQ(check.blocks[0].argument, flasher.size() - 16);
}

// ------------------------------------------------------------ core, Ethernet

// A stand-in for the running core: keeps a flash, answers erase and page
// datagrams, and loses the replies it is told to lose.
class FakeCoreChannel final : public CoreDatagramChannel {
 public:
  explicit FakeCoreChannel(Clock& clock) : clock_(clock) {}

  // The flash is grown in 65536-byte units filled with 0xFF as erase datagrams arrive. Page writes
  // outside it are dropped.
  std::vector<uint8_t> flash;
  std::vector<uint32_t> words;   // third word of every datagram, in order
  int pageRepliesToLose = 0;     // the next page replies lost
  // When set, this status goes in as the 13th byte of every page reply, after the 12-byte echo.
  std::optional<uint8_t> pageStatus;  // a status other than 0 for every page
  bool eraseSilent = false;
  int restarts = 0;

  // Every datagram must be at least 30 bytes: magic words at offsets 0, 4, 12 and 16, the command
  // word at 8, and ten zero bytes up to offset 29. The reply echoes that word between the magic
  // words in swapped order.
  bool send(std::span<const uint8_t> d) override {
    EXPECT_GE(d.size(), 30u);
    EXPECT_EQ(loadU32(&d[0]), kDatagramMagicA);
    EXPECT_EQ(loadU32(&d[4]), kDatagramMagicB);
    EXPECT_EQ(loadU32(&d[12]), kDatagramMagicB);
    EXPECT_EQ(loadU32(&d[16]), kDatagramMagicA);
    EXPECT_TRUE(std::all_of(d.begin() + 20, d.begin() + 30, [](uint8_t v) { return v == 0; }));
    const uint32_t word = loadU32(&d[8]);
    words.push_back(word);
    std::vector<uint8_t> reply(12);
    storeU32(&reply[0], kDatagramMagicB);
    storeU32(&reply[4], kDatagramMagicA);
    storeU32(&reply[8], word);
    // The low 16 bits choose the command. An erase carries its unit in the top byte, and a write
    // carries its page number from bit 16 up.
    switch (word & 0xFFFF) {
      case kCoreEraseCommand: {
        EXPECT_EQ(d.size(), 30u);
        size_t unit = word >> 24;
        // For example, word 16777216 + 3 is unit 1, which grows the flash to 131072 bytes.
        if (flash.size() < (unit + 1) * 65536) flash.resize((unit + 1) * 65536, 0xFF);
        if (!eraseSilent) replies_.push_back(reply);
        break;
      }
      case kCoreWriteCommand: {
        EXPECT_EQ(d.size(), 30u + 256u);
        size_t at = size_t(word >> 16) * 256;
        if (at + 256 <= flash.size()) std::copy(d.begin() + 30, d.end(), flash.begin() + std::ptrdiff_t(at));
        reply.push_back(pageStatus.value_or(0));
        if (pageRepliesToLose > 0) {
          --pageRepliesToLose;
        } else {
          // A status of the running core passes by first.
          replies_.push_back({0x34, 0x75, 0x85, 0x84, 0xCB, 0x8A, 0x7A, 0x7B, 10, 0, 1, 0});
          replies_.push_back(reply);
        }
        break;
      }
      case kCoreRestartCommand: ++restarts; break;
      default: ADD_FAILURE() << "unknown command word " << word;
    }
    return true;
  }
  std::optional<std::vector<uint8_t>> receive(uint32_t timeout_ms) override {
    // With nothing queued, the whole timeout passes on the simulated clock, so every lost reply
    // costs simulated time only.
    if (replies_.empty()) {
      clock_.sleepMs(timeout_ms);
      return std::nullopt;
    }
    auto r = replies_.front();
    replies_.pop_front();
    return r;
  }

 private:
  Clock& clock_;
  std::deque<std::vector<uint8_t>> replies_;
};

CoreFirmware firmwareOf(const std::vector<uint8_t>& loader) {
  CoreFirmware f;
  // The result of prepareLoaderImage is dereferenced without a check, so every loader passed in
  // here must be a valid stream.
  f.image = *prepareLoaderImage(loader);
  f.loaderBytes = loader.size();
  f.flasher = syntheticFlasher();
  return f;
}

// Collects each progress value and each log line that flashing reports, in the order they arrive.
struct Recorded {
  std::vector<int> progress;
  std::vector<std::u16string> log;
  FirmwareObserver observer() {
    return {[this](int p) { progress.push_back(p); }, [this](const std::u16string& t) { log.push_back(t); }};
  }
};

TEST(CoreFlashEthernet, WritesTheImageUnitByUnitAndRestarts) {
  SimulatedClock clock;
  FakeCoreChannel core(clock);
  // 70000 bytes is split in two, and the resulting image exceeds 65536 bytes, so two erase units
  // are needed.
  auto firmware = firmwareOf(loaderFile({70000, 3000}));
  Recorded rec;
  auto r = flashCoreEthernet(core, clock, firmware, rec.observer());
  ASSERT_TRUE(r.ok) << toUtf8(r.error);
  const size_t size = firmware.image.size();
  EXPECT_EQ(r.bytes, size);
  EXPECT_EQ(r.pages, (size + 255) / 256);
  EXPECT_EQ(r.retries, 0u);
  ASSERT_GE(core.flash.size(), size);
  EXPECT_TRUE(std::equal(firmware.image.begin(), firmware.image.end(), core.flash.begin()));
  // Two units erased first (k in the top byte), then pages by number, then restart.
  ASSERT_GE(core.words.size(), 3u);
  // Erase unit 0 is word 3, unit 1 is 1 << 24 plus 3, page 0 is word 2, page 1 is 65536 plus 2,
  // and restart is word 4.
  EXPECT_EQ(core.words[0], 3u);
  EXPECT_EQ(core.words[1], 16777216u + 3u);
  EXPECT_EQ(core.words[2], 2u);
  EXPECT_EQ(core.words[3], 65536u + 2u);
  EXPECT_EQ(core.words.back(), 4u);
  EXPECT_EQ(core.restarts, 1);
  EXPECT_EQ(rec.progress.front(), 0);
  EXPECT_TRUE(std::find(rec.progress.begin(), rec.progress.end(), 30) != rec.progress.end());
  EXPECT_TRUE(std::find(rec.progress.begin(), rec.progress.end(), 92) != rec.progress.end());
  EXPECT_TRUE(std::is_sorted(rec.progress.begin(), rec.progress.end()));
  EXPECT_EQ(rec.progress.back(), 100);
}

TEST(CoreFlashEthernet, ThreeLostPageRepliesAreToleratedTheFourthEndsIt) {
  // Three lost page replies are retried and flashing still succeeds. The fourth ends it with no
  // page counted as written and no restart.
  for (int lost : {3, 4}) {
    SCOPED_TRACE(lost);
    SimulatedClock clock;
    FakeCoreChannel core(clock);
    core.pageRepliesToLose = lost;
    auto firmware = firmwareOf(loaderFile({1000}));
    auto r = flashCoreEthernet(core, clock, firmware);
    if (lost == 3) {
      EXPECT_TRUE(r.ok) << toUtf8(r.error);
      EXPECT_EQ(r.retries, 3u);
      EXPECT_TRUE(std::equal(firmware.image.begin(), firmware.image.end(), core.flash.begin()));
      EXPECT_EQ(core.restarts, 1);
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, kNoPageAnswerText);
      EXPECT_EQ(r.pages, 0u);
      EXPECT_NE(r.where.find(u"страница 1 из"), std::u16string::npos) << toUtf8(r.where);
      EXPECT_EQ(core.restarts, 0);
    }
  }
}

TEST(CoreFlashEthernet, PageStatusAndSilentEraseGiveTheirTexts) {
  struct Case {
    std::optional<uint8_t> status;
    bool eraseSilent;
    const char16_t* text;
  };
  // Page statuses 1, 2 and 7 each map to their own text, and an erase that gets no reply maps to
  // the no-erase text.
  for (const Case& c : {Case{1, false, kPageVerifyText}, Case{2, false, kPageNotErasedText},
                        Case{7, false, kPageWriteFailedText}, Case{std::nullopt, true, kNoEraseAnswerText}}) {
    SCOPED_TRACE(toUtf8(c.text));
    SimulatedClock clock;
    FakeCoreChannel core(clock);
    core.pageStatus = c.status;
    core.eraseSilent = c.eraseSilent;
    Recorded rec;
    auto r = flashCoreEthernet(core, clock, firmwareOf(loaderFile({600})), rec.observer());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.text);
    EXPECT_FALSE(r.where.empty());
    EXPECT_EQ(core.restarts, 0);
    ASSERT_GE(rec.log.size(), 2u);
    // The last log line repeats the stopped-at text filled in with the place where flashing
    // stopped.
    EXPECT_EQ(rec.log.back(), formatText(kStoppedAtText, {r.where}));
  }
}

// ----------------------------------------------------------------- core, USB

// The core behind the bridge: its boot ROM answers the boot-mode entry,
// takes the raw flasher stream at the boot baud rate, then the flasher takes
// command frames at 1,000,000 baud and answers erase and pages.
struct UsbCore {
  std::vector<uint8_t> rawFlasher;
  std::vector<uint8_t> flash;
  std::vector<std::vector<uint8_t>> frames;  // command payloads in order
  bool bootAnswers = true;
  std::optional<uint32_t> pageReplyOverride;
  // Splits the bytes written at the flasher baud rate into command frames.
  CDoutPacketProcess parser{70000};

  void attach(test::FakeBridge& b) {
    b.onWrite = [this](test::FakeBridge& self, const test::Bytes& w) { onWrite(self, w); };
  }
  void reply(test::FakeBridge& self, uint32_t value) {
    test::Bytes m(4);
    test::putU32(m, 0, value);
    auto f = test::controllerFrame(m);
    self.incoming.insert(self.incoming.end(), f.begin(), f.end());
  }
  void onWrite(test::FakeBridge& self, const test::Bytes& w) {
    // Writes made while the bridge is in bit-bang mode are pin states, so only writes in serial
    // mode carry data.
    const bool serial = self.bitModes.empty() || self.bitModes.back().second == kBitModeSerial;
    if (!serial) return;  // pin states, not data
    if (self.baud == kBootBaudRate) {
      // A lone 0x40 byte at the boot baud rate, sent before any flasher bytes, is the boot-mode
      // entry. Anything else at that rate is the raw flasher.
      if (w.size() == 1 && w[0] == 0x40 && rawFlasher.empty()) {
        // Junk first, then the answer: the program skips what comes before it.
        if (bootAnswers) self.incoming.insert(self.incoming.end(), {0x55, 0xBF, 0x08, 0x00, 0x00});
        return;
      }
      rawFlasher.insert(rawFlasher.end(), w.begin(), w.end());
      return;
    }
    ASSERT_EQ(self.baud, kFlasherBaudRate);
    size_t pos = 0;
    // A single write can hold several frames, so parsing continues from pos until no complete
    // frame is left.
    while (parser.Parse(w, pos)) {
      auto p = parser.payload();
      ASSERT_EQ(parser.Kind(), 0);
      frames.emplace_back(p.begin(), p.end());
      const uint32_t cmd = loadU32(&p[0]);
      if (cmd == kFlasherErase) {
        ASSERT_EQ(p.size(), 12u);
        EXPECT_EQ(loadU32(&p[4]), uint32_t(-7));
        // The third word is the unit count minus one, so 0 sizes the flash to a single 65536-byte
        // unit.
        flash.assign((loadU32(&p[8]) + 1) * 65536, 0xFF);
        reply(self, 1);
      } else if (cmd == kFlasherWritePage) {
        // 276 bytes is a 20-byte header plus one 256-byte page. Its third word is a byte offset,
        // and the reply echoes that offset unless the override replaces it.
        ASSERT_EQ(p.size(), 276u);
        EXPECT_EQ(loadU32(&p[4]), uint32_t(-8));
        const uint32_t at = loadU32(&p[8]);
        EXPECT_EQ(loadU32(&p[12]), 0u);
        EXPECT_EQ(loadU32(&p[16]), 0u);
        std::copy(p.begin() + 20, p.end(), flash.begin() + at);
        reply(self, pageReplyOverride.value_or(at));
      } else {
        // Any other frame must be a 268-byte mark frame, with 67584 at offset 8 and zeros after
        // it.
        ASSERT_EQ(cmd, kFlasherMark);
        ASSERT_EQ(p.size(), 268u);
        EXPECT_EQ(loadU32(&p[4]), uint32_t(-11));
        EXPECT_EQ(loadU32(&p[8]), 67584u);
        EXPECT_TRUE(std::all_of(p.begin() + 12, p.end(), [](uint8_t v) { return v == 0; }));
      }
    }
  }
};

struct UsbFixture {
  SimulatedClock clock;
  test::FakeFtdiDriver driver{clock};
  FtdiHandle handle = kNoFtdiDevice;
  UsbCore core;
  // The core is attached to the bridge before the device is opened, so it sees every write from
  // the very first one.
  UsbFixture() {
    test::FakeBridge b;
    b.serial = "A1";
    driver.bridges.push_back(std::move(b));
    core.attach(driver.bridges[0]);
    handle = driver.openBySerial("A1");
  }
  test::FakeBridge& bridge() { return driver.bridges[0]; }
};

TEST(CoreFlashUsb, PinsBaudRatesFlasherAndEveryCommandFrame) {
  UsbFixture f;
  auto firmware = firmwareOf(loaderFile({700}));
  Recorded rec;
  auto r = flashCoreUsb(f.driver, f.handle, f.clock, firmware, rec.observer());
  ASSERT_TRUE(r.ok) << toUtf8(r.error);
  auto& b = f.bridge();
  // Boot entry: pins 0x80 then 0xC0 in bit-bang mode, 100 ms apart, back to
  // the serial port 600 ms later, then 0x40; restart through pin 0x40 at the end.
  std::vector<std::string> pins;
  // Only the bit-mode switches and the writes are kept; other trace lines are ignored.
  for (const auto& line : b.trace)
    if (line.find("bitmode") != std::string::npos || line.find("write") != std::string::npos) pins.push_back(line);
  // Eight lines in all: five for entering boot mode and three for the restart at the end.
  ASSERT_EQ(pins.size(), 8u);
  EXPECT_EQ(pins[0], "t=0 bitmode C0 4");
  EXPECT_EQ(pins[1], "t=0 write 80");
  EXPECT_EQ(pins[2], "t=100 write C0");
  EXPECT_EQ(pins[3], "t=700 bitmode C0 0");
  EXPECT_EQ(pins[4], "t=700 write 40");
  const size_t n = pins.size();
  EXPECT_NE(pins[n - 3].find("bitmode 40 4"), std::string::npos);
  EXPECT_NE(pins[n - 2].find("write 00"), std::string::npos);
  EXPECT_NE(pins[n - 1].find("bitmode 40 0"), std::string::npos);
  EXPECT_EQ(b.bauds, (std::vector<uint32_t>{kBootBaudRate, kFlasherBaudRate}));
  EXPECT_TRUE(b.flowControlOff);
  // The flasher went raw, whole; the image page by page.
  EXPECT_EQ(f.core.rawFlasher, firmware.flasher);
  ASSERT_GE(f.core.flash.size(), firmware.image.size());
  EXPECT_TRUE(std::equal(firmware.image.begin(), firmware.image.end(), f.core.flash.begin()));
  // mark, erase, then (page, mark) per page.
  const size_t pages = (firmware.image.size() + 255) / 256;
  // One mark frame and one erase frame come first, then a page frame and a mark frame for each
  // page.
  ASSERT_EQ(f.core.frames.size(), 2 + 2 * pages);
  EXPECT_EQ(loadU32(&f.core.frames[0][0]), kFlasherMark);
  EXPECT_EQ(loadU32(&f.core.frames[1][0]), kFlasherErase);
  EXPECT_EQ(loadU32(&f.core.frames[1][8]), 0u);  // one unit: units − 1
  for (size_t i = 0; i < pages; ++i) {
    EXPECT_EQ(loadU32(&f.core.frames[2 + 2 * i][0]), kFlasherWritePage);
    EXPECT_EQ(loadU32(&f.core.frames[2 + 2 * i][8]), i * 256);
    EXPECT_EQ(loadU32(&f.core.frames[3 + 2 * i][0]), kFlasherMark);
  }
  EXPECT_EQ(r.pages, pages);
  EXPECT_EQ(rec.progress.front(), 0);
  EXPECT_TRUE(std::find(rec.progress.begin(), rec.progress.end(), 16) != rec.progress.end());
  EXPECT_EQ(rec.progress.back(), 100);
}

TEST(CoreFlashUsb, NoBootAnswerAndWrongPageAnswerStopWhereTheyHappen) {
  {
    UsbFixture f;
    f.core.bootAnswers = false;
    auto r = flashCoreUsb(f.driver, f.handle, f.clock, firmwareOf(loaderFile({700})));
    EXPECT_FALSE(r.ok);
    // Without a boot answer, neither the flasher nor any command frame is sent.
    EXPECT_EQ(r.error, kBadCpuAnswerText);
    EXPECT_TRUE(f.core.rawFlasher.empty());  // nothing after the failed entry
    EXPECT_TRUE(f.core.frames.empty());
  }
  {
    UsbFixture f;
    // A page reply that does not echo the page's offset stops flashing at page 1.
    f.core.pageReplyOverride = 12345;
    auto r = flashCoreUsb(f.driver, f.handle, f.clock, firmwareOf(loaderFile({700})));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, kWrongPageAnswerText);
    EXPECT_NE(r.where.find(u"страница 1 из"), std::u16string::npos);
  }
}

// ------------------------------------------------------------------- slaves

struct SlaveRig {
  SimulatedClock clock;
  std::vector<std::vector<uint8_t>> sent;
  // The flasher's send callback records every message and always reports success.
  SlaveFlasher flasher{[this](std::span<const uint8_t> m) {
                         sent.emplace_back(m.begin(), m.end());
                         return true;
                       },
                       clock};
  // The text of slave data message i.
  std::string text(size_t i) const {
    // Data messages start with 0x0F and carry their text from offset 3; every other message counts
    // as control.
    const auto& m = sent.at(i);
    if (m[0] != 0x0F) return "<control>";
    return std::string(m.begin() + 3, m.end());
  }
  void say(const std::string& line) { flasher.onText(line + "\r\n"); }
};

TEST(SlaveFlasher, TwoThousandBytesArePaddedAndWrittenInTwoRounds) {
  SlaveRig rig;
  std::vector<uint8_t> program(2000);
  for (size_t i = 0; i < program.size(); ++i) program[i] = uint8_t(i * 13);
  // Index 2 selects slave 3, as the first control message shows.
  ASSERT_TRUE(rig.flasher.start(2, program));
  // Slave 3 selected, held and let go, the tunnel set up, then "?".
  ASSERT_EQ(rig.sent.size(), 4u);
  EXPECT_EQ(rig.sent[0], (std::vector<uint8_t>{0x0E, 3, 0}));
  EXPECT_EQ(rig.sent[1], (std::vector<uint8_t>{0x0E, 3, 1}));
  EXPECT_EQ(rig.sent[2], (std::vector<uint8_t>{0x0E, 0x10, 0x21}));
  EXPECT_EQ(rig.text(3), "?");
  // State 1 means the flasher is waiting for the first answer to "?".
  EXPECT_EQ(rig.flasher.state(), 1);
  for (const char* line : {"Synchronized", "Synchronized", "OK", "12000", "OK", "A 0", "0", "0", "0", "0", "0", "0",
                           "0", "0", "0"})
    rig.say(line);
  std::vector<std::string> texts;
  for (size_t i = 4; i < rig.sent.size(); ++i) texts.push_back(rig.text(i));
  const std::string block0(reinterpret_cast<const char*>(program.data()), 1024);
  // 2000 bytes are padded with 48 zero bytes to 2048, so two rounds of 1024 bytes are written.
  std::string block1(reinterpret_cast<const char*>(program.data() + 1024), 976);
  block1.append(48, '\0');
  const std::vector<std::string> expected = {"Synchronized\r\n", "12000\r\n", "A 0\r\n", "U 23130\r\n", "P 0 1\r\n",
                                             "E 0 1\r\n", "P 0 1\r\n", "W 268439552 1024\r\n",
                                             block0 + "C 0 268439552 1024\r\n", "W 268439552 1024\r\n",
                                             block1 + "C 1024 268439552 1024\r\n", "<control>"};
  EXPECT_EQ(texts, expected);
  // The dialogue ends by sending 0x0E 0 0, which also ends it on failure.
  EXPECT_EQ(rig.sent.back(), (std::vector<uint8_t>{0x0E, 0, 0}));
  EXPECT_EQ(rig.flasher.state(), 0);
  ASSERT_TRUE(rig.flasher.finished());
  auto r = rig.flasher.result();
  EXPECT_TRUE(r.ok);
  // The byte count includes the padding: 2048, not 2000.
  EXPECT_EQ(r.bytes, 2048u);
  EXPECT_EQ(r.pages, 2u);
}

TEST(SlaveFlasher, FirstAnswerIsAnySyncEndingOrShortLineButNotALongOne) {
  struct Case {
    std::string line;
    bool accepted;
  };
  // A first answer is accepted if it ends in "Synchronized" or is at most 11 characters long. The
  // 12-character line and the long text are refused.
  for (const Case& c : {Case{"Synchronized", true}, Case{"xx?Synchronized", true}, Case{"Boot 2.1", true},
                        Case{"12345678901", true}, Case{"123456789012", false}, Case{"Loader not ready", false}}) {
    SCOPED_TRACE(c.line);
    SlaveRig rig;
    ASSERT_TRUE(rig.flasher.start(0, std::vector<uint8_t>(10, 1)));
    rig.flasher.onText("\r\n\n");  // empty lines are ignored
    rig.say(c.line);
    if (c.accepted) {
      EXPECT_EQ(rig.flasher.state(), 2);
      EXPECT_EQ(rig.text(rig.sent.size() - 1), "Synchronized\r\n");
    } else {
      EXPECT_EQ(rig.flasher.state(), 0);
      EXPECT_EQ(rig.sent.back(), (std::vector<uint8_t>{0x0E, 0, 0}));
      auto r = rig.flasher.result();
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, kSlaveFailedText);
    }
  }
}

TEST(SlaveFlasher, AnswersSplitOverMessagesWrongAnswersAndSilence) {
  SlaveRig rig;
  ASSERT_TRUE(rig.flasher.start(0, std::vector<uint8_t>(10, 1)));
  // A type-6 message whose u16 at offset 2 is 1 drops its last byte.
  std::vector<uint8_t> m = {6, 0, 1, 0, 'S', 'y', 'n', 'c', 'h', 'r', 'o', 'n', 'i', 'z', 'e', 'd', '\r', '\n', 'X'};
  rig.flasher.onSlaveText(m);
  EXPECT_EQ(rig.flasher.state(), 2);
  // Text split over several calls is gathered until a newline completes the line.
  rig.flasher.onText("Synchro");
  rig.flasher.onText("nized\n");
  EXPECT_EQ(rig.flasher.state(), 3);
  rig.say("ERR");  // "OK" expected
  EXPECT_EQ(rig.flasher.state(), 0);
  // The failure place names step 3, where "OK" was expected.
  EXPECT_NE(rig.flasher.result().where.find(u"шаг 3"), std::u16string::npos);

  SlaveRig silent;
  ASSERT_TRUE(silent.flasher.start(1, std::vector<uint8_t>(10, 1)));
  // Waiting exactly kSlaveAnswerWait_ms is still tolerated; one millisecond more ends the dialogue
  // and releases the slave.
  silent.clock.sleepMs(kSlaveAnswerWait_ms);
  silent.flasher.checkSilence();
  EXPECT_EQ(silent.flasher.state(), 1);
  silent.clock.sleepMs(1);
  silent.flasher.checkSilence();
  EXPECT_EQ(silent.flasher.state(), 0);
  EXPECT_FALSE(silent.flasher.result().ok);
  EXPECT_EQ(silent.sent.back(), (std::vector<uint8_t>{0x0E, 0, 0}));
}

TEST(SlaveFlasher, EmptyOrUnreadableProgramIsRefusedBeforeTheDialogue) {
  SlaveRig rig;
  // An empty program is refused before anything is sent.
  EXPECT_FALSE(rig.flasher.start(0, {}));
  EXPECT_TRUE(rig.sent.empty());
  std::u16string error;
  EXPECT_FALSE(loadSlaveProgram("/nonexistent/slave.bin", &error));
  EXPECT_EQ(error, u"Ошибка: не удалось открыть файл '/nonexistent/slave.bin'");
}

// -------------------------------------------------------------- target menu

TEST(FirmwareTargets, SlavesFromRoleBitsThenTheCore) {
  ControllerParams p;
  p.raw()[ControllerParams::kAxisRoleBits + 0] = 0x01;
  p.raw()[ControllerParams::kAxisRoleBits + 2] = 0x06;
  // The slaves are listed from the set role bytes 0 and 2, numbered from 1, followed by a
  // separator and the core entry.
  auto menu = firmwareTargetMenu(p, 0x02, true);
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].text, u"перешить slave 1");
  EXPECT_EQ(menu[1].text, u"перешить slave 3");
  EXPECT_EQ(menu[1].slave, 2);
  EXPECT_EQ(menu[2].kind, FirmwareTarget::Kind::Separator);
  EXPECT_EQ(menu[3].text, u"перешить ядро");
  EXPECT_EQ(firmwareTargetMenu(p, 0, false).back().text, u"перешить не отвечающее ядро по USB");
  // When the first argument is true the core counts as answering. Otherwise it answers only for a
  // value below 2000; 2000 or no value means it does not.
  EXPECT_TRUE(coreAnswers(true, std::nullopt));
  EXPECT_TRUE(coreAnswers(false, 1999));
  EXPECT_FALSE(coreAnswers(false, 2000));
  EXPECT_FALSE(coreAnswers(false, std::nullopt));
}

}  // namespace
}  // namespace kadex

namespace kadex {
namespace {

// The worker runs the Ethernet programming off the caller's thread, tells
// the result once, refuses a second job meanwhile and is joined by its owner.
TEST(FirmwareWorker, RunsOneJobAndIsJoinedByItsOwner) {
  SimulatedClock clock;
  FakeCoreChannel core(clock);
  auto firmware = firmwareOf(loaderFile({3000}));
  std::atomic<int> calls{0};
  std::atomic<bool> ok{false};
  std::mutex gate;
  // The test holds the gate, so the job blocks until the second start has been tried.
  std::unique_lock hold(gate);
  {
    FirmwareWorker worker;
    ASSERT_TRUE(worker.start(
        [&] {
          std::lock_guard wait(gate);  // held by the test until it has tried a second start
          return flashCoreEthernet(core, clock, firmware);
        },
        [&](const FirmwareResult& r) {
          ok.store(r.ok);
          ++calls;
        }));
    EXPECT_TRUE(worker.running());
    // A second job is refused while the first is still running.
    EXPECT_FALSE(worker.start([] { return FirmwareResult{}; }, nullptr));
    // Releasing the gate lets the job run flashCoreEthernet to the end.
    hold.unlock();
  }  // the destructor joins
  // The worker's destructor has joined the thread by this point, so the result callback has run
  // exactly once.
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(ok.load());
  EXPECT_EQ(core.restarts, 1);
}

}  // namespace
}  // namespace kadex
