// The USB link to a controller behind an FTDI serial bridge: finding the
// bridge that belongs to a machine (description check, drain, VIN match,
// firmware warning), the line set-up, one stream frame per writer round, the
// polling reader's step, the link reset and the USB half of the device
// search. The threads, the output ring and the message handler belong to the
// machine connection; the driver is reached only through FtdiDriver.
// Times are milliseconds of the injected Clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

#include "link/DeviceDiscovery.h"
#include "link/DoutPacketProcess.h"
#include "platform/Clock.h"
#include "platform/FtdiDriver.h"

namespace kadex {

inline constexpr char kBridgeDescription[] = "Korvalinmestad Dozed2";
inline constexpr uint32_t kUsbBaudRate = 1250000;
inline constexpr size_t kUsbReadBlock = 5120;
inline constexpr size_t kUsbDiscoveryReadBlock = 65536;
inline constexpr uint32_t kUsbDrainWait_ms = 200;
inline constexpr uint32_t kUsbDiscoveryWait_ms = 2000;
inline constexpr uint32_t kUsbResetWait_ms = 1000;

inline constexpr char16_t kFirmwareVersionWarning[] = u"Предупреждение: версии интерфейсной программы и станка отличаются";
inline constexpr char16_t kFtdiResetText[] = u"FTDI перезагружен";

struct UsbCounters {
  uint64_t framesWritten = 0;
  uint64_t bytesWritten = 0;
  uint64_t bytesRead = 0;
  uint64_t messages = 0;
  uint64_t bridgesChecked = 0;   // opened for the description check
  uint64_t bridgesRejected = 0;  // wrong description or unreadable programming data
};

// Opens, configures and checks one bridge after the other. One object per
// program: it holds the single open device handle.
class UsbLink {
 public:
  using MessageHandler = std::function<void(std::span<const uint8_t> message)>;

  UsbLink(FtdiDriver& driver, Clock& clock) : driver_(driver), clock_(clock) {}
  ~UsbLink() { close(); }
  UsbLink(const UsbLink&) = delete;
  UsbLink& operator=(const UsbLink&) = delete;

  // Opens the bridge of the machine with `vin`: every bridge with the right
  // description is configured, drained for 200 ms and kept when a status
  // message carries that VIN (with anyDevice: the first such bridge, no
  // drain). A firmware version other than 520 warns once per such status.
  // false: nothing is open and nothing was shown.
  bool open(uint32_t vin, bool anyDevice, const LinkNotice& notice = {});
  void close();
  bool isOpen() const { return handle_ != kNoFtdiDevice; }
  FtdiHandle handle() const { return handle_; }

  // Writer thread: one frame with all the bytes, one Write call, result not checked.
  void writeFrame(std::span<const uint8_t> bytes);

  // Reader thread, one polling step: reads what waits (at most 5120 bytes)
  // and hands every complete frame's message to `handler`. false when no
  // byte waited (the caller then sleeps 5 ms before the next step).
  bool readStep(const MessageHandler& handler);

  // First steps of the operator's link reset: resets the open bridge and
  // waits 1000 ms. Closing, opening again and "FTDI перезагружен" are the
  // machine connection's (resetUsbLink), which stops the threads around it.
  void resetDevice();

  // The USB half of the device search: every bridge with the right
  // description gets the parameter request; a status of exactly 152 bytes
  // gives the VIN and a parameter reply of 444 bytes the block; the bridge is
  // listed as soon as both came and the axis count is not 0, else after
  // 2000 ms it is left out. Needs the link closed (it opens bridges itself).
  void findControllers(DiscoveryList& list);

  UsbCounters counters() const;
  const CDoutPacketProcess& parser() const { return parser_; }

 private:
  // Opens the bridge at `index` when its description is right; kNoFtdiDevice otherwise.
  FtdiHandle openChecked(uint32_t index);
  bool configure(FtdiHandle h);
  size_t readWaiting(FtdiHandle h, std::vector<uint8_t>& into, size_t limit);

  FtdiDriver& driver_;
  Clock& clock_;
  FtdiHandle handle_ = kNoFtdiDevice;
  CDoutPacketProcess parser_{kReaderFrameCapacity};
  std::vector<uint8_t> readBuffer_ = std::vector<uint8_t>(kUsbReadBlock);
  // Written by the writer (frames), the reader (bytes read) or the opener;
  // read from anywhere.
  struct AtomicCounters {
    std::atomic<uint64_t> framesWritten{0}, bytesWritten{0}, bytesRead{0}, messages{0}, bridgesChecked{0},
        bridgesRejected{0};
  } counters_;
};

}  // namespace kadex
