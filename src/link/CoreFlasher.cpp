// Core firmware programming over USB and Ethernet: see CoreFlasher.h.
#include "link/CoreFlasher.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "link/Datagram.h"
#include "link/DoutPacketProcess.h"
#include "link/LoaderFile.h"
#include "link/StreamFrame.h"
#include "platform/ByteIO.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace kadex {

namespace {

// Appends low byte first.
void appendU32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Wraps the payload in one stream frame via appendStreamFrame.
std::vector<uint8_t> frameOf(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> frame;
  appendStreamFrame(frame, payload);
  return frame;
}

// Example: 0x1000 gives "0x001000". At least six digits are written, and 16 bytes hold any 32-bit
// value.
std::u16string hexOffset(uint32_t offset) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06X", offset);
  return fromUtf8(text);
}

// The progress and log of one run, and how it ends.
class Run {
 public:
  // `size_` is the image length. Page numbers and progress are both measured against it.
  Run(const FirmwareObserver& observer, size_t imageBytes) : observer_(observer), size_(imageBytes) {}

  void progress(int percent) {
    if (observer_.progress) observer_.progress(percent);
  }
  // Spreads the written bytes over 30 to 92 percent. Example: with a 100000-byte image and 50000
  // bytes written, 30 + 50000*62/100000 = 61. The max with 1 keeps an empty image from dividing by
  // zero.
  void pageProgress(uint64_t written) { progress(int(30 + written * 62 / std::max<size_t>(size_, 1))); }
  void log(const std::u16string& text) {
    if (observer_.log) observer_.log(text);
  }
  // Logs the error, then the place it stopped. `result` keeps the pages, bytes and retries counted
  // so far.
  FirmwareResult fail(std::u16string_view error, std::u16string where) {
    result.ok = false;
    result.error = std::u16string(error);
    result.where = std::move(where);
    log(result.error);
    log(formatText(kStoppedAtText, {result.where}));
    return result;
  }
  FirmwareResult done() {
    result.ok = true;
    return result;
  }
  // Pages are numbered from 1, and the total is rounded up. Example: offset 2*kFlashPage is page
  // 3, and an image one byte longer than kFlashPage has 2 pages.
  std::u16string pageWhere(uint32_t offset) const {
    const uint64_t pages = (size_ + kFlashPage - 1) / kFlashPage;
    return formatText(u"страница %d из %d (смещение %s)", {int(offset / kFlashPage + 1), int(pages), hexOffset(offset)});
  }

  FirmwareResult result;

 private:
  const FirmwareObserver& observer_;
  size_t size_;
};

// The USB side: raw writes, bounded reads of frames from the flasher.
class UsbPort {
 public:
  // Keeps references, so the driver and the clock must outlive the port.
  UsbPort(FtdiDriver& driver, FtdiHandle handle, Clock& clock) : driver_(driver), handle_(handle), clock_(clock) {}

  void write(std::span<const uint8_t> bytes) { driver_.write(handle_, bytes); }
  void writeByte(uint8_t b) { write(std::span<const uint8_t>(&b, 1)); }

  // Reads and throws away what waits, at most `limit` bytes.
  void readAway(size_t limit) {
    // A failed or zero count reads nothing.
    auto waiting = driver_.bytesWaiting(handle_);
    if (!waiting || *waiting == 0) return;
    std::vector<uint8_t> scratch(std::min<size_t>(*waiting, limit));
    driver_.read(handle_, scratch);
  }

  // Reads what waits (at most 5120 bytes) into `into`; false when nothing waited.
  bool readSome(std::vector<uint8_t>& into) {
    auto waiting = driver_.bytesWaiting(handle_);
    if (!waiting || *waiting == 0) return false;
    std::vector<uint8_t> block(std::min<size_t>(*waiting, 5120));
    // `into` is replaced rather than appended to. A read of 0 bytes counts as nothing waiting.
    size_t n = driver_.read(handle_, block);
    into.assign(block.begin(), block.begin() + std::ptrdiff_t(n));
    return n > 0;
  }

  // The boot ROM's answer: the four bytes in order within the wait; bytes
  // before them are skipped.
  bool waitBootAnswer(uint32_t wait_ms) {
    const uint64_t start = clock_.nowMs();
    size_t matched = 0;
    std::vector<uint8_t> bytes;
    for (;;) {
      if (readSome(bytes)) {
        for (uint8_t b : bytes) {
          if (b == kBootAnswer[matched]) {
            if (++matched == std::size(kBootAnswer)) return true;
          } else {
            matched = b == kBootAnswer[0] ? 1 : 0;
          }
        }
        // After data arrives it reads again at once. The wait only runs out while nothing arrives.
        continue;
      }
      if (clock_.nowMs() - start >= wait_ms) return false;
      clock_.sleepMs(kPollSleep_ms);
    }
  }

  // The next 4-byte reply frame of the flasher within the wait. Bytes read
  // past that frame stay for the next wait.
  std::optional<uint32_t> waitReply(uint32_t wait_ms) {
    // Bytes left in pending_ at pos_ from an earlier call are parsed first. Frames whose payload
    // is not four bytes pass by.
    const uint64_t start = clock_.nowMs();
    for (;;) {
      while (pos_ < pending_.size()) {
        if (!parser_.Parse(pending_, pos_)) break;
        auto m = parser_.payload();
        if (m.size() == 4) return loadU32(m.data());
      }
      // pending_ is reset only once it is used up. parser_ itself lives as long as the port does.
      pending_.clear();
      pos_ = 0;
      if (readSome(pending_)) continue;
      if (clock_.nowMs() - start >= wait_ms) return std::nullopt;
      clock_.sleepMs(kPollSleep_ms);
    }
  }

 private:
  static constexpr uint32_t kPollSleep_ms = 5;
  FtdiDriver& driver_;
  FtdiHandle handle_;
  Clock& clock_;
  CDoutPacketProcess parser_{kReaderFrameCapacity};
  std::vector<uint8_t> pending_;
  size_t pos_ = 0;
};

}  // namespace

// Returns nullopt when the file cannot be opened or a read fails. An empty file gives an empty
// vector.
std::optional<std::vector<uint8_t>> readWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// The loader file must be non-empty and accepted by prepareLoaderImage. loaderBytes records the
// file's size before that step. The flasher is optional, but when named it must be non-empty and
// pass checkLoaderStream.
std::optional<CoreFirmware> loadCoreFirmware(const std::filesystem::path& loader,
                                             const std::optional<std::filesystem::path>& flasher,
                                             std::u16string* error) {
  auto fail = [&](std::u16string text) -> std::optional<CoreFirmware> {
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  auto bytes = readWholeFile(loader);
  if (!bytes || bytes->empty()) return fail(kProgramFileOpenText);
  CoreFirmware firmware;
  firmware.loaderBytes = bytes->size();
  auto image = prepareLoaderImage(*bytes);
  if (!image) return fail(kBadLoaderText);
  firmware.image = std::move(*image);
  if (flasher) {
    auto stream = readWholeFile(*flasher);
    if (!stream || stream->empty())
      return fail(formatText(kFlasherMissingText, {fromUtf8(flasher->string())}));
    if (!checkLoaderStream(*stream).ok()) return fail(kBadLoaderText);
    firmware.flasher = std::move(*stream);
  }
  return firmware;
}

// Layout: the mark word, uint32_t(-11), the argument, then 256 zero bytes.
std::vector<uint8_t> flasherMarkFrame() {
  std::vector<uint8_t> p;
  appendU32(p, kFlasherMark);
  appendU32(p, uint32_t(-11));
  appendU32(p, kFlasherMarkArgument);
  p.resize(p.size() + 256, 0);
  return frameOf(p);
}

// The third word is units - 1. Example: 3 units send 2.
std::vector<uint8_t> flasherEraseFrame(uint32_t units) {
  std::vector<uint8_t> p;
  appendU32(p, kFlasherErase);
  appendU32(p, uint32_t(-7));
  appendU32(p, units - 1);
  return frameOf(p);
}

// Data longer than a page is cut to kFlashPage bytes; shorter data is padded with zeros to a full
// page.
std::vector<uint8_t> flasherWritePageFrame(uint32_t offset, std::span<const uint8_t> data) {
  std::vector<uint8_t> p;
  appendU32(p, kFlasherWritePage);
  appendU32(p, uint32_t(-8));
  appendU32(p, offset);
  appendU32(p, 0);
  appendU32(p, 0);
  const size_t n = std::min(data.size(), kFlashPage);
  p.insert(p.end(), data.begin(), data.begin() + std::ptrdiff_t(n));
  p.resize(p.size() + (kFlashPage - n), 0);
  return frameOf(p);
}

// The header uses the same word order isFirmwareCommand checks, and the low half of `word` lands
// at offset 8 as the type. Then come kCoreCommandPadding zero bytes and the data.
std::vector<uint8_t> coreCommandDatagram(uint32_t word, std::span<const uint8_t> data) {
  std::vector<uint8_t> d;
  appendU32(d, kDatagramMagicA);
  appendU32(d, kDatagramMagicB);
  appendU32(d, word);
  appendU32(d, kDatagramMagicB);
  appendU32(d, kDatagramMagicA);
  d.resize(d.size() + kCoreCommandPadding, 0);
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

FirmwareResult flashCoreUsb(FtdiDriver& driver, FtdiHandle handle, Clock& clock, const CoreFirmware& firmware,
                            const FirmwareObserver& observer) {
  const std::vector<uint8_t>& image = firmware.image;
  Run run(observer, image.size());
  UsbPort port(driver, handle, clock);
  driver.setFlowControlNone(handle);
  driver.setBaudRate(handle, kBootBaudRate);

  // Boot-mode entry through the two control pins, then back to the serial port.
  run.log(u"Вход процессора в режим загрузки");
  // In bit-bang mode each written byte sets the pins under kBootPinMask. The two pauses hold each
  // state before serial mode returns.
  driver.setBitMode(handle, kBootPinMask, kBitModeBitBang);
  port.writeByte(0x80);
  clock.sleepMs(100);
  port.writeByte(0xC0);
  clock.sleepMs(600);
  driver.setBitMode(handle, kBootPinMask, kBitModeSerial);
  // Everything waiting is thrown away before the 0x40 byte, so waitBootAnswer sees only what
  // follows it.
  port.readAway(SIZE_MAX);
  port.writeByte(0x40);
  if (!port.waitBootAnswer(kBootAnswerWait_ms)) return run.fail(kBadCpuAnswerText, u"вход в режим загрузки");

  // The first-stage flasher, raw, block by block.
  run.progress(0);
  run.log(u"Загрузка первичного загрузчика");
  std::span<const uint8_t> flasher = firmware.flasher;
  size_t at = 0;
  // Each block is a header with its code word at offset 0 and byte count at 8. A fill block has no
  // payload and only pauses. The final flag ends the loop after that block's payload.
  for (int block = 1;; ++block) {
    const std::u16string where = formatText(u"блок %d первичного загрузчика", {block});
    // `at` never exceeds the stream size, so this unsigned difference cannot wrap.
    if (flasher.size() - at < kLoaderHeaderSize) return run.fail(kBadLoaderText, where);
    auto header = flasher.subspan(at, kLoaderHeaderSize);
    const uint32_t code = loadU32(&header[0]), count = loadU32(&header[8]);
    port.write(header);
    at += kLoaderHeaderSize;
    if (code & kLoaderFillFlag) {
      clock.sleepMs(kFlasherFillPause_ms);
    } else {
      if (count > flasher.size() - at) return run.fail(kBadLoaderText, where);
      port.write(flasher.subspan(at, count));
      at += count;
      clock.sleepMs(kFlasherPayloadPause_ms);
    }
    if (code & kLoaderFinalFlag) break;
  }
  run.progress(16);
  clock.sleepMs(100);
  // The baud rate changes only after the flasher has been sent, and up to 1024 stale bytes are
  // discarded.
  driver.setBaudRate(handle, kFlasherBaudRate);
  port.readAway(1024);

  const uint32_t units = flashUnits(image.size());
  port.write(flasherMarkFrame());
  run.log(formatText(u"Стирание flash: %d блок(ов) по 64 КБ", {int(units)}));
  port.write(flasherEraseFrame(units));
  // The wait is (units + 1) times the per-unit wait. Example: 3 units wait four times
  // kUsbEraseWaitPerUnit_ms.
  auto erased = port.waitReply(units * kUsbEraseWaitPerUnit_ms + kUsbEraseWaitPerUnit_ms);
  // Comparing the optional with 1 fails both on no reply and on any other value.
  if (erased != 1u) return run.fail(kNoEraseAnswerText, formatText(u"стирание %d блок(ов)", {int(units)}));

  run.progress(30);
  // Each page's reply must echo that page's offset, and a mark frame follows every accepted page.
  for (uint32_t w = 0; w < image.size(); w += kFlashPage) {
    auto data = std::span(image).subspan(w, std::min(kFlashPage, image.size() - w));
    port.write(flasherWritePageFrame(w, data));
    auto reply = port.waitReply(kUsbPageWait_ms);
    if (!reply) return run.fail(kNoPageAnswerText, run.pageWhere(w));
    if (*reply != w) return run.fail(kWrongPageAnswerText, run.pageWhere(w));
    ++run.result.pages;
    run.result.bytes += data.size();
    run.pageProgress(w + data.size());
    port.write(flasherMarkFrame());
  }

  run.progress(92);
  clock.sleepMs(kRestartPause_ms);
  // The core restarts from its flash.
  driver.setBitMode(handle, kRestartPinMask, kBitModeBitBang);
  port.writeByte(0x00);
  clock.sleepMs(100);
  driver.setBitMode(handle, kRestartPinMask, kBitModeSerial);
  run.progress(100);
  return run.done();
}

// Returns nullopt when the wait ends without data or the read fails. A length beyond the 2048-byte
// buffer is clipped to it.
std::optional<std::vector<uint8_t>> UdpCoreChannel::receive(uint32_t timeout_ms) {
  if (socket_.waitReadable(int(timeout_ms)) != WaitResult::Ready) return std::nullopt;
  std::vector<uint8_t> buffer(2048);
  auto n = socket_.receive(buffer);
  if (!n) return std::nullopt;
  buffer.resize(std::min(*n, buffer.size()));
  return buffer;
}

namespace {

// The core's reply to the command with third word `word`: the controller's
// magic words, the same word and, for a page, the status byte.
std::optional<uint8_t> coreReply(std::span<const uint8_t> d, uint32_t word, size_t size) {
  // The size must match exactly. Only replies longer than an erase reply carry the status byte at
  // offset 12; an erase gives 0.
  if (d.size() != size || loadU32(&d[0]) != kDatagramMagicB || loadU32(&d[4]) != kDatagramMagicA ||
      loadU32(&d[8]) != word)
    return std::nullopt;
  return size > kCoreEraseReplySize ? d[12] : uint8_t(0);
}

// The deadline covers the whole wait. Each receive gets the time left, and datagrams that do not
// match are consumed and skipped.
std::optional<uint8_t> waitCoreReply(CoreDatagramChannel& channel, Clock& clock, uint32_t word, size_t size,
                                     uint32_t wait_ms) {
  const uint64_t start = clock.nowMs();
  for (;;) {
    const uint64_t elapsed = clock.nowMs() - start;
    if (elapsed >= wait_ms) return std::nullopt;
    auto d = channel.receive(uint32_t(wait_ms - elapsed));
    if (!d) continue;
    // Statuses of the running core and late replies to earlier commands pass by.
    if (auto status = coreReply(*d, word, size)) return status;
  }
}

}  // namespace

FirmwareResult flashCoreEthernet(CoreDatagramChannel& channel, Clock& clock, const CoreFirmware& firmware,
                                 const FirmwareObserver& observer) {
  const std::vector<uint8_t>& image = firmware.image;
  Run run(observer, image.size());
  run.progress(0);
  // `lost` counts across the whole run, not per command. retries also counts the loss that ends
  // the run.
  int lost = 0;
  // A lost reply costs one of the run's three; the command is sent again
  // (erasing a unit twice does no harm).
  auto lose = [&]() {
    ++run.result.retries;
    return ++lost <= kLostRepliesTolerated;
  };
  const uint32_t units = flashUnits(image.size());
  run.log(formatText(u"Стирание flash: %d блок(ов) по 64 КБ", {int(units)}));
  // Each unit is erased by its own datagram, and the loop waits for its reply before the next one.
  for (uint32_t k = 0; k < units; ++k) {
    const auto datagram = coreCommandDatagram(coreEraseWord(k));
    for (;;) {
      channel.send(datagram);
      if (waitCoreReply(channel, clock, coreEraseWord(k), kCoreEraseReplySize, kEthernetEraseWait_ms)) break;
      if (!lose()) return run.fail(kNoEraseAnswerText, formatText(u"стирание блока %d из %d", {int(k + 1), int(units)}));
    }
  }
  run.progress(30);
  for (uint32_t c = 0; c < image.size(); c += kFlashPage) {
    // The last page is zero-padded to full size, as on USB.
    std::vector<uint8_t> page(kFlashPage, 0);
    const size_t n = std::min(kFlashPage, image.size() - c);
    std::copy_n(image.begin() + std::ptrdiff_t(c), n, page.begin());
    const auto datagram = coreCommandDatagram(corePageWord(c), page);
    std::optional<uint8_t> status;
    for (;;) {
      channel.send(datagram);
      status = waitCoreReply(channel, clock, corePageWord(c), kCoreWriteReplySize, kEthernetPageWait_ms);
      if (status) break;
      if (!lose()) return run.fail(kNoPageAnswerText, run.pageWhere(c));
    }
    // A status is checked only after a matching reply has arrived. A bad status ends the run
    // without resending.
    switch (*status) {
      case 0: break;
      case 1: return run.fail(kPageVerifyText, run.pageWhere(c));
      case 2: return run.fail(kPageNotErasedText, run.pageWhere(c));
      default: return run.fail(kPageWriteFailedText, run.pageWhere(c));
    }
    ++run.result.pages;
    run.result.bytes += n;
    run.pageProgress(c + n);
  }
  run.progress(92);
  clock.sleepMs(kRestartPause_ms);
  // The restart is sent once and not acknowledged; the run reports success without waiting.
  channel.send(coreCommandDatagram(kCoreRestartCommand));
  run.progress(100);
  return run.done();
}

}  // namespace kadex
