// USB link: opening by description and VIN, framing, the polling step, reset
// and the USB device search.
#include "link/UsbLink.h"

#include "link/IncomingMessages.h"
#include "link/OutgoingMessages.h"
#include "link/StreamFrame.h"

namespace kadex {

// Each counter is loaded on its own, so the figures can come from slightly different moments while
// the other threads keep counting.
UsbCounters UsbLink::counters() const {
  UsbCounters c;
  c.framesWritten = counters_.framesWritten.load();
  c.bytesWritten = counters_.bytesWritten.load();
  c.bytesRead = counters_.bytesRead.load();
  c.messages = counters_.messages.load();
  c.bridgesChecked = counters_.bridgesChecked.load();
  c.bridgesRejected = counters_.bridgesRejected.load();
  return c;
}

// Fails with kNoFtdiDevice when the serial number cannot be read, the open fails or the
// description is not kBridgeDescription. bridgesChecked counts only bridges that actually opened.
// A rejected bridge is closed here, so the caller only ever gets a handle to keep.
FtdiHandle UsbLink::openChecked(uint32_t index) {
  auto serial = driver_.serialNumber(index);
  if (!serial) return kNoFtdiDevice;
  FtdiHandle h = driver_.openBySerial(*serial);
  if (h == kNoFtdiDevice) return kNoFtdiDevice;
  ++counters_.bridgesChecked;
  auto description = driver_.readDescription(h);
  if (!description || *description != kBridgeDescription) {
    ++counters_.bridgesRejected;
    driver_.close(h);
    return kNoFtdiDevice;
  }
  return h;
}

// Reads the current line state, changes only these fields and writes it back. It then sets the
// baud rate, no flow control and special characters off. The && chain stops at the first failing
// call and returns false.
bool UsbLink::configure(FtdiHandle h) {
  auto line = driver_.getLineState(h);
  if (!line) return false;
  line->length = 28;
  line->byteSize = 8;
  line->stopBits = 0;
  line->parityCheck = false;
  return driver_.setLineState(h, *line) && driver_.setBaudRate(h, kUsbBaudRate) && driver_.setFlowControlNone(h) &&
         driver_.setSpecialCharactersOff(h);
}

// Appends at most `limit` bytes to `into`. The vector grows by the reported count first and then
// shrinks to what read actually delivered. It returns 0 when the query fails or nothing waits.
size_t UsbLink::readWaiting(FtdiHandle h, std::vector<uint8_t>& into, size_t limit) {
  auto waiting = driver_.bytesWaiting(h);
  if (!waiting || *waiting == 0) return 0;
  size_t n = std::min<size_t>(*waiting, limit);
  size_t at = into.size();
  into.resize(at + n);
  size_t got = driver_.read(h, std::span(into).subspan(at, n));
  into.resize(at + got);
  counters_.bytesRead += got;
  return got;
}

bool UsbLink::open(uint32_t vin, bool anyDevice, const LinkNotice& notice) {
  // Closing first releases any handle from before, so a false result leaves nothing open.
  close();
  auto count = driver_.countDevices();
  if (!count) return false;
  for (uint32_t i = 0; i < *count; ++i) {
    FtdiHandle h = openChecked(i);
    if (h == kNoFtdiDevice) continue;
    // A bridge whose line cannot be set up is of no use either.
    if (!configure(h)) {
      driver_.close(h);
      continue;
    }
    if (anyDevice) {
      handle_ = h;
      return true;
    }
    // Drain: what waited from before is thrown away; what comes within
    // 200 ms is what the controller says now.
    std::vector<uint8_t> bytes;
    readWaiting(h, bytes, kUsbDiscoveryReadBlock);
    bytes.clear();
    clock_.sleepMs(kUsbDrainWait_ms);
    readWaiting(h, bytes, kUsbDiscoveryReadBlock);
    // A fresh parser for each bridge, separate from parser_, so a frame from one bridge never
    // mixes with another's bytes.
    CDoutPacketProcess parser(kReaderFrameCapacity);
    bool found = false;
    // Parsing does not stop at the first match: every status with this VIN and another firmware
    // version raises the notice again.
    for (size_t pos = 0; parser.Parse(bytes, pos);) {
      auto message = parser.payload();
      if (message.size() < kStatusMinSize || replyType(message) != uint16_t(ReplyType::Status)) continue;
      auto status = decodeStatus(message);
      if (!status || status->vin != vin) continue;
      found = true;
      if (status->firmwareVersion != kExpectedFirmwareVersion && notice) notice(kFirmwareVersionWarning);
    }
    if (found) {
      handle_ = h;
      return true;
    }
    // No matching status within the drain: this bridge is closed and the next one tried.
    driver_.close(h);
  }
  return false;
}

void UsbLink::close() {
  if (handle_ != kNoFtdiDevice) driver_.close(handle_);
  handle_ = kNoFtdiDevice;
}

// The frame is built in a local buffer sized for payload plus overhead. A payload longer than
// kMaxStreamPayload makes appendStreamFrame fail, and then nothing is written or counted.
void UsbLink::writeFrame(std::span<const uint8_t> bytes) {
  if (handle_ == kNoFtdiDevice || bytes.empty()) return;
  std::vector<uint8_t> frame;
  frame.reserve(bytes.size() + kStreamFrameOverhead);
  if (!appendStreamFrame(frame, bytes)) return;
  driver_.write(handle_, frame);
  ++counters_.framesWritten;
  counters_.bytesWritten += frame.size();
}

// Reads min(waiting, kUsbReadBlock) bytes into the fixed readBuffer_. It parses with the member
// parser_, which lives across steps, unlike the local parsers of open and findControllers.
bool UsbLink::readStep(const MessageHandler& handler) {
  if (handle_ == kNoFtdiDevice) return false;
  auto waiting = driver_.bytesWaiting(handle_);
  if (!waiting || *waiting == 0) return false;
  size_t n = driver_.read(handle_, std::span(readBuffer_).first(std::min<size_t>(*waiting, kUsbReadBlock)));
  counters_.bytesRead += n;
  for (size_t pos = 0; parser_.Parse(readBuffer_.data(), n, pos);) {
    ++counters_.messages;
    if (handler) handler(parser_.payload());
  }
  // True whenever bytes arrived, even when they completed no frame.
  return n > 0;
}

void UsbLink::resetDevice() {
  if (handle_ != kNoFtdiDevice) driver_.reset(handle_);
  // The wait happens even when no bridge is open.
  clock_.sleepMs(kUsbResetWait_ms);
}

void UsbLink::findControllers(DiscoveryList& list) {
  auto count = driver_.countDevices();
  if (!count) return;
  // The request is encoded once and reused for every bridge.
  auto request = encodeSimple(MessageCode::RequestParams);
  for (uint32_t i = 0; i < *count; ++i) {
    FtdiHandle h = openChecked(i);
    if (h == kNoFtdiDevice) continue;
    if (!configure(h)) {
      driver_.close(h);
      continue;
    }
    std::vector<uint8_t> frame;
    appendStreamFrame(frame, *request);
    driver_.write(h, frame);

    CDoutPacketProcess parser(kReaderFrameCapacity);
    std::optional<uint32_t> vin;
    ControllerParams params;
    // Each bridge gets its own kUsbDiscoveryWait_ms, counted from just after its request was
    // written.
    const uint64_t start = clock_.nowMs();
    std::vector<uint8_t> bytes;
    bool listed = false;
    while (!listed && clock_.nowMs() - start < kUsbDiscoveryWait_ms) {
      bytes.clear();
      if (readWaiting(h, bytes, kUsbDiscoveryReadBlock) == 0) {
        // Nothing waiting: sleep 10 ms so the loop polls instead of spinning.
        clock_.sleepMs(10);
        continue;
      }
      for (size_t pos = 0; !listed && parser.Parse(bytes, pos);) {
        auto message = parser.payload();
        auto type = replyType(message);
        // The sizes must match exactly. vin and params live outside the read loop, so the status
        // and the parameter reply may arrive in different reads.
        if (type == uint16_t(ReplyType::Status) && message.size() == kStatusMinSize) {
          if (auto status = decodeStatus(message)) vin = status->vin;
        } else if (type == uint16_t(ReplyType::Params) && message.size() == kParamsReplySize) {
          if (auto p = decodeParams(message)) params = *p;
        }
        // Listing needs both parts. The list is keyed by DiscoveryKey, so a controller seen again
        // replaces its entry. USB entries carry port 0.
        if (vin && params.axisCount() != 0) {
          const DiscoveredController found{kLinkUsb, 0, *vin, params};
          list[DiscoveryKey::of(found)] = found;
          listed = true;
        }
      }
    }
    // Every bridge is closed afterwards, listed or not, so the search leaves no device open.
    driver_.close(h);
  }
}

}  // namespace kadex
