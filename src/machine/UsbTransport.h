// The machine link's transport for a controller on USB: the writer's chunk
// goes out as one stream frame, the reader polls the bridge and hands on one
// message at a time. The bridge itself (finding, configuring, framing) is
// UsbLink's; this class adds the stop event that ends a reader's 5 ms sleep.
#pragma once

#include <deque>
#include <mutex>

#include "machine/LinkDevices.h"
#include "platform/StopEvent.h"

namespace kadex {

class UsbTransport final : public LinkTransport {
 public:
  UsbTransport(LinkDevices& devices, uint32_t vin, bool anyDevice)
      : devices_(devices), vin_(vin), anyDevice_(anyDevice) {}

  bool open() override;
  void close() override;
  ReaderKind readerKind() const override { return ReaderKind::Polling; }
  size_t maxChunkBytes() const override { return MachineLink::kRingBytes; }
  void sendChunk(std::span<const uint8_t> bytes) override;
  std::optional<std::vector<uint8_t>> receive(std::chrono::milliseconds timeout) override;
  void interrupt() override { stop_.set(); }
  TransportCounters counters() const override { return tally_.counters(); }

 private:
  LinkDevices& devices_;
  uint32_t vin_;
  bool anyDevice_;
  StopEvent stop_;
  // Reader thread only: messages of the last read not yet handed on.
  std::deque<std::vector<uint8_t>> messages_;
  TransportTally tally_;
};

}  // namespace kadex
