// USB transport: stream frames out, polled messages in.
#include "machine/UsbTransport.h"

namespace kadex {

bool UsbTransport::open() {
  stop_.reset();
  messages_.clear();
  return devices_.usb().open(vin_, anyDevice_, devices_.notice);
}

void UsbTransport::close() { devices_.usb().close(); }

void UsbTransport::sendChunk(std::span<const uint8_t> bytes) {
  devices_.usb().writeFrame(bytes);
  tally_.chunkSent(bytes.size());
}

std::optional<std::vector<uint8_t>> UsbTransport::receive(std::chrono::milliseconds /*timeout*/) {
  if (stop_.isSet()) return std::nullopt;
  if (messages_.empty()) {
    bool read = devices_.usb().readStep(
        [&](std::span<const uint8_t> m) { messages_.emplace_back(m.begin(), m.end()); });
    // Nothing waited: the polling reader's 5 ms pause, cut short by a stop.
    if (!read && stop_.wait(5)) return std::nullopt;
  }
  if (messages_.empty()) return std::nullopt;
  auto m = std::move(messages_.front());
  messages_.pop_front();
  tally_.messageReceived();
  return m;
}

}  // namespace kadex
