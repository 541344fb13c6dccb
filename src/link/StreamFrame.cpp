// Stream frame builders.
#include "link/StreamFrame.h"

#include "link/PacketProcess.h"
#include "platform/ByteIO.h"

namespace kadex {

namespace {

// Writes the preamble, the kind byte and the length as a u16 with its low byte first: a length of
// 300 gives 0x2C then 0x01. Callers have already checked that the length is at most
// kMaxStreamPayload, so the two bytes hold all of it.
void appendHeader(std::vector<uint8_t>& out, char kind, size_t length) {
  out.insert(out.end(), kFramePreamble, kFramePreamble + kFramePreambleSize);
  out.push_back(uint8_t(kind));
  out.push_back(uint8_t(length));
  out.push_back(uint8_t(length >> 8));
}

// Sums modulo 256 through the uint8_t cast: the bytes 200 and 100 give 44.
uint8_t byteSum(std::span<const uint8_t> payload) {
  uint8_t sum = 0;
  for (uint8_t b : payload) sum = uint8_t(sum + b);
  return sum;
}

}  // namespace

bool appendStreamFrame(std::vector<uint8_t>& out, std::span<const uint8_t> payload) {
  if (payload.empty() || payload.size() > kMaxStreamPayload) return false;
  appendHeader(out, 0, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  out.push_back(byteSum(payload));
  return true;
}

bool appendControllerFrame(std::vector<uint8_t>& out, char kind, std::span<const uint8_t> payload) {
  // Word size used by the checksum: 2 bytes for '2', 4 for '3', and single bytes for any other
  // kind.
  size_t unit = kind == '2' ? 2 : kind == '3' ? 4 : 1;
  // All checks come before anything is appended, so a false result leaves `out` as it was.
  if (payload.empty() || payload.size() > kMaxStreamPayload || payload.size() % unit != 0) return false;
  appendHeader(out, kind, payload.size());
  if (unit == 1) {
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(byteSum(payload));
    return true;
  }
  // Adds the payload's words as loadU16 or loadU32 read them, wrapping modulo 2^32. Kind '2' keeps
  // the low 16 bits. Kind '3' folds the sum once: 0x0001FFFF gives 0xFFFF + 0x0001, which the
  // uint16_t cast turns into 0x0000.
  uint32_t sum = 0;
  for (size_t at = 0; at < payload.size(); at += unit)
    sum += unit == 2 ? loadU16(&payload[at]) : loadU32(&payload[at]);
  uint16_t check = unit == 2 ? uint16_t(sum) : uint16_t((sum & 0xFFFF) + (sum >> 16));
  // For the word kinds the checksum, low byte first, comes before the payload; the 8-bit kinds put
  // it after.
  out.push_back(uint8_t(check));
  out.push_back(uint8_t(check >> 8));
  out.insert(out.end(), payload.begin(), payload.end());
  return true;
}

}  // namespace kadex
