// UDP datagrams of the Ethernet link.
// Outgoing datagrams carry a 20-byte header (two magic words, type, sequence
// field, the magic words again) and, for data, up to 1480 bytes of messages;
// incoming ones a 10-byte header (magic words swapped, type) and one message
// or a discovery reply. Sockets, sequence numbering and resending belong to
// the Ethernet transport; this file only builds and reads the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "data/ControllerParams.h"

namespace kadex {

inline constexpr uint32_t kDatagramMagicA = 0x7B7A8ACB;
inline constexpr uint32_t kDatagramMagicB = 0x84857534;
inline constexpr uint16_t kControllerUdpPort = 22;
inline constexpr size_t kDatagramHeaderSize = 20;
inline constexpr size_t kIncomingDatagramHeaderSize = 10;
inline constexpr size_t kMaxDatagramPayload = 1480;
inline constexpr size_t kDiscoveryReplySize = 458;

// Types of outgoing datagrams.
enum class DatagramType : uint16_t {
  DiscoveryRequest = 7,
  LinkControl = 8,  // keep-alive (sequence 0x8000) or link close (sequence 0)
  Data = 11,
};
inline constexpr uint16_t kKeepAliveSequence = 0x8000;

// Types of incoming datagrams.
inline constexpr uint16_t kIncomingDataType = 10;
inline constexpr uint16_t kIncomingDiscoveryType = 7;

// Header with type and sequence field, then the payload. nullopt when the
// payload exceeds 1480 bytes (the transport cuts longer runs itself).
std::optional<std::vector<uint8_t>> buildDatagram(DatagramType type, uint16_t sequence,
                                                  std::span<const uint8_t> payload = {});
std::optional<std::vector<uint8_t>> buildDataDatagram(uint16_t sequence, std::span<const uint8_t> messages);
std::vector<uint8_t> buildKeepAliveDatagram();
std::vector<uint8_t> buildLinkCloseDatagram();
std::vector<uint8_t> buildDiscoveryRequestDatagram();

struct DiscoveryReply {
  uint32_t vin = 0;
  ControllerParams params;
};

struct IncomingDatagram {
  enum class Kind {
    Invalid,         // wrong magic words, too short, or a known type of the wrong size
    Data,            // one message in `message`
    DiscoveryReply,  // `discovery` filled
    Unknown,         // well-formed header of a type this program does not read
  };
  Kind kind = Kind::Invalid;
  uint16_t type = 0;
  std::span<const uint8_t> message;  // points into the datagram passed in
  DiscoveryReply discovery;
};

// Reads a received datagram: type 10 of at least 12 bytes carries one message
// (all bytes after the header); type 7 of exactly 458 bytes is a discovery
// reply when its u16 at offset 10 is 0 and its u16 at offset 12 is 0xFFFF.
// The returned message span refers to `datagram`.
IncomingDatagram parseIncomingDatagram(std::span<const uint8_t> datagram);

}  // namespace kadex
