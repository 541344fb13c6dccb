// Receiving side of the USB stream framing: the abstract frame parser and the
// counters every parser keeps for the diagnostics window.
// Parsers only find frames; what a payload means is decided by the message
// decoder (IncomingMessages.h). Lengths and positions are in bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kadex {

// Seven ASCII characters that open every stream frame in both directions.
inline constexpr char kFramePreamble[7] = {'k', 'Y', '-', 't', 'r', 'e', 'l'};
inline constexpr size_t kFramePreambleSize = 7;
// Payload capacity every reader of the program gives its parser.
inline constexpr int kReaderFrameCapacity = 5120;

struct FrameCounters {
  uint64_t frames = 0;          // complete frames with a right checksum
  uint64_t checksumErrors = 0;  // frames dropped for their checksum
  uint64_t lengthErrors = 0;    // frames dropped for a length of 0, above capacity, or not whole words
  uint64_t bytesDropped = 0;    // bytes that turned out not to belong to an accepted frame
};

// Debug trace sink for dropped frames; never shown to the operator.
using FrameTraceSink = void (*)(const char* text);

class CPacketProcess {
 public:
  virtual ~CPacketProcess();

  // Consumes data[position .. length-1] one byte at a time. Returns true as soon
  // as a frame is complete and its checksum is right: position then points just
  // past the frame and payload() holds its payload. Returns false when the input
  // runs out; a frame cut between two calls continues on the next one.
  virtual bool Parse(const uint8_t* data, size_t length, size_t& position) = 0;
  bool Parse(std::span<const uint8_t> data, size_t& position) { return Parse(data.data(), data.size(), position); }

  // Kind byte of the last frame; 0 for the base.
  virtual char Kind() const { return 0; }

  // Payload of the last accepted frame (valid until the next Parse call).
  std::span<const uint8_t> payload() const { return {buffer_, size_t(frameLength_)}; }
  int capacity() const { return capacity_; }
  int state() const { return state_; }
  const FrameCounters& counters() const { return counters_; }

  // Where rejected frames are traced (none by default); also kept in lastTrace().
  void setTraceSink(FrameTraceSink sink) { trace_ = sink; }
  const char* lastTrace() const { return lastTrace_; }

  CPacketProcess(const CPacketProcess&) = delete;
  CPacketProcess& operator=(const CPacketProcess&) = delete;

 protected:
  // With no buffer the parser allocates capacity bytes and owns them.
  CPacketProcess(uint8_t* buffer, int capacity);
  void traceDrop(const char* text) {
    lastTrace_ = text;
    if (trace_) trace_(text);
  }

  int capacity_ = 0;
  uint8_t* buffer_ = nullptr;
  uint8_t* cursor_ = nullptr;
  int state_ = 0;
  int count_ = 0;
  int payloadLength_ = 0;
  bool ownsBuffer_ = false;
  uint32_t checksum_ = 0;
  uint32_t received_ = 0;
  char kind_ = 0;

  int frameLength_ = 0;   // payload length of the last accepted frame
  size_t candidate_ = 0;  // bytes of the frame being assembled (for bytesDropped)
  FrameCounters counters_;
  FrameTraceSink trace_ = nullptr;
  const char* lastTrace_ = "";
};

}  // namespace kadex
