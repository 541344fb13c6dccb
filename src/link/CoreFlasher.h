// Writing the core processor's firmware into its flash. Two ways in:
//  - USB (flashCoreUsb): the bridge's control pins put the core into its boot
//    ROM's serial boot mode, the first-stage flasher (a boot stream supplied
//    with the controller, read from a file) is streamed raw, then the flasher
//    takes mark, erase and write-page commands in stream frames;
//  - Ethernet (flashCoreEthernet): the running core firmware takes erase,
//    write-page and restart datagrams on the link socket.
// Both run on a worker thread while the machine link's threads are stopped,
// and own the bridge or the socket while they run. Every wait is bounded;
// the result tells what stopped the writing and where. Completion (closing,
// waiting for the restart, connecting again and then telling
// kFirmwareDoneText) is the caller's.
// Times are milliseconds of the injected Clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/FtdiDriver.h"
#include "platform/UdpSocket.h"

namespace kadex {

inline constexpr char16_t kProgramFileOpenText[] = u"Ошибка: не удалось открыть файл с программой";
// The first-stage flasher is the controller maker's firmware: without its
// file the USB way cannot start.
inline constexpr char16_t kFlasherMissingText[] =
    u"Ошибка: не найден файл первичного загрузчика '%s' (он поставляется с контроллером)";
inline constexpr char16_t kBadCpuAnswerText[] = u"Ошибка: неверный ответ процессора";
inline constexpr char16_t kNoEraseAnswerText[] = u"Ошибка: нет ответа на стирание EEPROM";
inline constexpr char16_t kNoPageAnswerText[] = u"Ошибка: нет ответа на запись страницы EEPROM";
inline constexpr char16_t kWrongPageAnswerText[] = u"Ошибка: неверный ответ на запись страницы EEPROM";
inline constexpr char16_t kPageVerifyText[] = u"Ошибка: верификация записи страницы EEPROM не прошла";
inline constexpr char16_t kPageNotErasedText[] = u"Ошибка: страница EEPROM не стерта";
inline constexpr char16_t kPageWriteFailedText[] = u"Ошибка: сбой записи страницы EEPROM";
inline constexpr char16_t kFirmwareDoneText[] = u"Запись завершена успешно";
inline constexpr char16_t kStoppedAtText[] = u"Запись остановлена: %s";

inline constexpr char kFlasherFileName[] = "flasher.ldr";

// USB bridge values.
inline constexpr uint32_t kBootBaudRate = 585938;
inline constexpr uint32_t kFlasherBaudRate = 1000000;
inline constexpr uint8_t kBootPinMask = 0xC0;
inline constexpr uint8_t kRestartPinMask = 0x40;
inline constexpr uint8_t kBitModeBitBang = 4;
inline constexpr uint8_t kBitModeSerial = 0;
inline constexpr uint8_t kBootAnswer[4] = {0xBF, 0x08, 0x00, 0x00};
inline constexpr uint32_t kBootAnswerWait_ms = 200;
inline constexpr uint32_t kFlasherPayloadPause_ms = 50;
inline constexpr uint32_t kFlasherFillPause_ms = 40;
inline constexpr uint32_t kUsbPageWait_ms = 2500;
inline constexpr uint32_t kUsbEraseWaitPerUnit_ms = 3000;

// Flasher commands (stream frames): first words of mark, erase and write page.
inline constexpr uint32_t kFlasherMark = 210, kFlasherErase = 206, kFlasherWritePage = 207;
inline constexpr uint32_t kFlasherMarkArgument = 67584;

// Ethernet values: the third header word of erase, write page and restart.
inline constexpr uint32_t kCoreEraseCommand = 3, kCoreWriteCommand = 2, kCoreRestartCommand = 4;
inline constexpr size_t kCoreCommandPadding = 10;
inline constexpr size_t kCoreEraseReplySize = 12;
inline constexpr size_t kCoreWriteReplySize = 13;
inline constexpr uint32_t kEthernetEraseWait_ms = 3000;
inline constexpr uint32_t kEthernetPageWait_ms = 500;
inline constexpr int kLostRepliesTolerated = 3;

inline constexpr size_t kFlashPage = 256;
inline constexpr size_t kFlashUnit = 65536;
inline constexpr uint32_t kRestartPause_ms = 300;
// Completion: how long the restarted core takes before the link is opened again.
inline constexpr uint32_t kEthernetRestartWait_ms = 5500;
inline constexpr uint32_t kUsbRestartWait_ms = 1500;

// What the programming reports while it runs: progress 0..100 (the progress
// dialog opens before the first and closes after the result) and log lines.
struct FirmwareObserver {
  std::function<void(int percent)> progress;
  std::function<void(const std::u16string& text)> log;
};

struct FirmwareResult {
  bool ok = false;
  std::u16string error;  // the operator's text (empty on success)
  std::u16string where;  // where it stopped, in words (empty on success)
  uint64_t bytes = 0;    // bytes of the flash image confirmed written
  uint64_t pages = 0;    // pages confirmed written
  uint64_t retries = 0;  // commands sent again after a lost reply
};

// The loader file read and prepared for the flash, checked whole before
// anything is touched; and for USB the first-stage flasher, checked too.
struct CoreFirmware {
  std::vector<uint8_t> image;    // the flash image (prepareLoaderImage)
  std::vector<uint8_t> flasher;  // the first-stage boot stream (USB only)
  uint64_t loaderBytes = 0;      // size of the loader file as read
};

// Reads a whole file; nullopt when it cannot be opened or read.
std::optional<std::vector<uint8_t>> readWholeFile(const std::filesystem::path& file);

// Reads and checks the loader file (failure: kProgramFileOpenText, or
// kBadLoaderText for a stream that is not whole) and, when `flasher` is
// given, the first-stage flasher file (missing: kFlasherMissingText with its
// path; not a whole boot stream: kBadLoaderText). On failure `error` holds
// the operator's text and nothing else happened.
std::optional<CoreFirmware> loadCoreFirmware(const std::filesystem::path& loader,
                                             const std::optional<std::filesystem::path>& flasher,
                                             std::u16string* error);

// Flash units of 64 KB an image of `bytes` needs.
constexpr uint32_t flashUnits(size_t bytes) { return uint32_t((bytes + kFlashUnit - 1) / kFlashUnit); }

// The flasher's command frames (kind 0x00 stream frames).
std::vector<uint8_t> flasherMarkFrame();
std::vector<uint8_t> flasherEraseFrame(uint32_t units);
std::vector<uint8_t> flasherWritePageFrame(uint32_t offset, std::span<const uint8_t> data);

// The core's datagrams: the 20-byte header with `word` as its third word,
// ten zero bytes, then the data (write page only).
std::vector<uint8_t> coreCommandDatagram(uint32_t word, std::span<const uint8_t> data = {});
constexpr uint32_t coreEraseWord(uint32_t unit) { return unit * 16777216u + kCoreEraseCommand; }
constexpr uint32_t corePageWord(uint32_t offset) { return (offset / 256) * 65536u + kCoreWriteCommand; }

// USB: the bridge `handle` is open and the link threads are stopped.
FirmwareResult flashCoreUsb(FtdiDriver& driver, FtdiHandle handle, Clock& clock, const CoreFirmware& firmware,
                            const FirmwareObserver& observer = {});

// Where the core's datagrams go and their replies come from: the link socket
// (UdpCoreChannel) or the model machine in this program.
class CoreDatagramChannel {
 public:
  virtual ~CoreDatagramChannel() = default;
  virtual bool send(std::span<const uint8_t> datagram) = 0;
  // One received datagram within timeout_ms; nullopt when none came.
  virtual std::optional<std::vector<uint8_t>> receive(uint32_t timeout_ms) = 0;
};

// The link socket, connected to the controller.
class UdpCoreChannel final : public CoreDatagramChannel {
 public:
  explicit UdpCoreChannel(UdpSocket& socket) : socket_(socket) {}
  bool send(std::span<const uint8_t> datagram) override { return socket_.send(datagram); }
  std::optional<std::vector<uint8_t>> receive(uint32_t timeout_ms) override;

 private:
  UdpSocket& socket_;
};

// Ethernet: the channel reaches the running core and the link threads are stopped.
FirmwareResult flashCoreEthernet(CoreDatagramChannel& channel, Clock& clock, const CoreFirmware& firmware,
                                 const FirmwareObserver& observer = {});

}  // namespace kadex
