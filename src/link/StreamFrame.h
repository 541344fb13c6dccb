// Building stream frames for the USB byte stream.
// The program sends kind 0x00 frames (preamble, 0x00, u16 L, payload, 8-bit
// sum); the controller answers with kinds "1", "2" and "3", which the parser
// in DoutPacketProcess.h reads. Building the controller's kinds here lets a
// stand-in controller (tests, benchmarks, a loopback bridge) speak the stream.
// What goes into one frame is the transport's choice.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kadex {

inline constexpr size_t kStreamFrameOverhead = 11;  // preamble, kind, u16 length, 8-bit sum
inline constexpr size_t kMaxStreamPayload = 0xFFFF;

// Appends one outgoing frame to out. False (out unchanged) for an empty
// payload or one longer than a u16 length can state.
bool appendStreamFrame(std::vector<uint8_t>& out, std::span<const uint8_t> payload);

// Appends one frame as the controller sends it: kind '2' (u16 word checksum,
// even length), '3' (folded u32 word checksum, length a multiple of 4) or any
// other kind byte (8-bit sum after the payload). False (out unchanged) when
// the payload is empty, too long or not whole words for its kind.
bool appendControllerFrame(std::vector<uint8_t>& out, char kind, std::span<const uint8_t> payload);

}  // namespace kadex
