// Buffer ownership of the frame parsers.
#include "link/PacketProcess.h"

namespace kadex {

CPacketProcess::CPacketProcess(uint8_t* buffer, int capacity) : capacity_(capacity < 0 ? 0 : capacity) {
  if (buffer) {
    buffer_ = buffer;
  } else {
    buffer_ = new uint8_t[size_t(capacity_) + 1];
    ownsBuffer_ = true;
  }
  cursor_ = buffer_;
}

CPacketProcess::~CPacketProcess() {
  if (ownsBuffer_) delete[] buffer_;
}

}  // namespace kadex
