// Building and reading Ethernet datagrams.
#include "link/Datagram.h"

#include "platform/ByteIO.h"

namespace kadex {

std::optional<std::vector<uint8_t>> buildDatagram(DatagramType type, uint16_t sequence,
                                                  std::span<const uint8_t> payload) {
  // A payload over 1480 bytes is refused, so an outgoing datagram never exceeds 20 + 1480 = 1500
  // bytes.
  if (payload.size() > kMaxDatagramPayload) return std::nullopt;
  ByteWriter w;
  // Outgoing order is A, B, type, sequence, B, A; incoming datagrams start B, A instead.
  w.u32(kDatagramMagicA);
  w.u32(kDatagramMagicB);
  w.u16(uint16_t(type));
  w.u16(sequence);
  w.u32(kDatagramMagicB);
  w.u32(kDatagramMagicA);
  w.bytes(payload);
  return std::move(w.bytes());
}

std::optional<std::vector<uint8_t>> buildDataDatagram(uint16_t sequence, std::span<const uint8_t> messages) {
  // An empty message run gives nullopt rather than a header-only data datagram.
  if (messages.empty()) return std::nullopt;
  return buildDatagram(DatagramType::Data, sequence, messages);
}

std::vector<uint8_t> buildKeepAliveDatagram() {
  // The dereference cannot fail, because an empty payload is always within the limit; link close
  // differs only by sequence 0.
  return *buildDatagram(DatagramType::LinkControl, kKeepAliveSequence);
}

std::vector<uint8_t> buildLinkCloseDatagram() { return *buildDatagram(DatagramType::LinkControl, 0); }

std::vector<uint8_t> buildDiscoveryRequestDatagram() { return *buildDatagram(DatagramType::DiscoveryRequest, 0); }

IncomingDatagram parseIncomingDatagram(std::span<const uint8_t> datagram) {
  IncomingDatagram out;
  // Too short or wrong magic leaves kind Invalid and type 0.
  if (datagram.size() < kIncomingDatagramHeaderSize) return out;
  if (loadU32(&datagram[0]) != kDatagramMagicB || loadU32(&datagram[4]) != kDatagramMagicA) return out;
  out.type = loadU16(&datagram[8]);
  if (out.type == kIncomingDataType) {
    // A message has at least its u16 type.
    if (datagram.size() < kIncomingDatagramHeaderSize + 2) return out;
    out.kind = IncomingDatagram::Kind::Data;
    // The span points into the caller's buffer and is valid only while that buffer lives.
    out.message = datagram.subspan(kIncomingDatagramHeaderSize);
    return out;
  }
  if (out.type == kIncomingDiscoveryType) {
    // A reply also carries u16 0 at offset 10 and u16 0xFFFF at offset 12;
    // a datagram without them is no answer to a discovery request.
    if (datagram.size() != kDiscoveryReplySize || loadU16(&datagram[10]) != 0 || loadU16(&datagram[12]) != 0xFFFF)
      return out;
    out.kind = IncomingDatagram::Kind::DiscoveryReply;
    // The VIN sits at offset 14 and the parameter block starts at 18.
    out.discovery.vin = loadU32(&datagram[14]);
    out.discovery.params = ControllerParams(datagram.subspan(18, ControllerParams::kSize));
    return out;
  }
  // The type read at offset 8 is kept, so callers can still see which type it was.
  out.kind = IncomingDatagram::Kind::Unknown;
  return out;
}

}  // namespace kadex
