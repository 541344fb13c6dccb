// The stream-frame parser of every USB reader (and of discovery over USB).
// Fed arbitrary pieces of the byte stream from the controller, it reports each
// complete frame whose checksum is right and silently drops everything else,
// finding its way back by the preamble. It allocates nothing per frame.
#pragma once

#include "link/PacketProcess.h"

namespace kadex {

class CDoutPacketProcess : public CPacketProcess {
 public:
  // Parser that allocates and owns capacity bytes of payload buffer.
  explicit CDoutPacketProcess(int capacity = kReaderFrameCapacity) : CPacketProcess(nullptr, capacity) {}
  // Parser that collects payloads into the caller's buffer of capacity bytes.
  CDoutPacketProcess(uint8_t* buffer, int capacity) : CPacketProcess(buffer, capacity) {}

  bool Parse(const uint8_t* data, size_t length, size_t& position) override;
  using CPacketProcess::Parse;
  char Kind() const override { return kind_; }

 private:
  bool step(uint8_t b);
  bool finishByte(bool accepted);
};

}  // namespace kadex
