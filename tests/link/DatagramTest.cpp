// Ethernet datagrams: the outgoing header with its type and sequence field,
// and reading what the controller sends back.
#include <gtest/gtest.h>

#include <vector>

#include "link/Datagram.h"

using namespace kadex;

namespace {

using Bytes = std::vector<uint8_t>;

// Outgoing header written out by hand: CB 8A 7A 7B, 34 75 85 84, type, sequence, 34 75 85 84, CB 8A 7A 7B.
Bytes outgoingHeader(uint16_t type, uint16_t seq) {
  // Each 16-bit field is written low byte first, so type 8 with sequence 0x8000 becomes 08 00 00
  // 80 in the middle of the header.
  return {0xCB, 0x8A, 0x7A, 0x7B, 0x34, 0x75, 0x85, 0x84, uint8_t(type), uint8_t(type >> 8),
          uint8_t(seq), uint8_t(seq >> 8), 0x34, 0x75, 0x85, 0x84, 0xCB, 0x8A, 0x7A, 0x7B};
}

// The magic words come in the reverse order of the outgoing header, with the type word at offset 8
// and zeros everywhere else; a totalSize under 10 cuts the header itself short, which is how the
// "shorter than a header" case is made.
Bytes incoming(uint16_t type, size_t totalSize) {
  Bytes d(totalSize, 0);
  const Bytes head = {0x34, 0x75, 0x85, 0x84, 0xCB, 0x8A, 0x7A, 0x7B, uint8_t(type), uint8_t(type >> 8)};
  for (size_t i = 0; i < head.size() && i < totalSize; ++i) d[i] = head[i];
  return d;
}

// A discovery reply as the controller sends it: u16 0 at offset 10, u16 0xFFFF at 12.
Bytes discoveryReply(size_t totalSize) {
  // Type 7 already sets the word at offset 10 to 0; only the 0xFFFF at offset 12 has to be added.
  Bytes d = incoming(7, totalSize);
  d[12] = 0xFF;
  d[13] = 0xFF;
  return d;
}

}  // namespace

TEST(Datagram, OutgoingHeaders) {
  struct Case {
    const char* what;
    Bytes built;
    uint16_t type, seq;
  };
  const Case cases[] = {
      {"keep-alive", buildKeepAliveDatagram(), 8, 0x8000},
      {"link close", buildLinkCloseDatagram(), 8, 0},
      {"discovery request", buildDiscoveryRequestDatagram(), 7, 0},
  };
  // Each builder takes no arguments, so it must always produce the same 20 bytes as the
  // hand-written header.
  for (const Case& c : cases) EXPECT_EQ(c.built, outgoingHeader(c.type, c.seq)) << c.what;

  Bytes messages = {0x00, 0x0D, 0x01, 0x1B, 0x04, 0x00, 0x00};
  // A data datagram is a type-11 header carrying the given sequence, followed by the message bytes
  // unchanged.
  auto data = buildDataDatagram(0x1234, messages);
  ASSERT_TRUE(data);
  Bytes expected = outgoingHeader(11, 0x1234);
  expected.insert(expected.end(), messages.begin(), messages.end());
  EXPECT_EQ(*data, expected);
}

// The 20-byte header plus 1480 payload bytes gives the 1500-byte limit; one payload byte more, or
// an empty payload, gives no datagram at all.
TEST(Datagram, DataPayloadBounds) {
  EXPECT_TRUE(buildDataDatagram(1, Bytes(1480, 0x55)));
  EXPECT_EQ(buildDataDatagram(1, Bytes(1480, 0x55))->size(), 1500u);
  EXPECT_FALSE(buildDataDatagram(1, Bytes(1481, 0x55)));
  EXPECT_FALSE(buildDataDatagram(1, Bytes{}));
}

TEST(Datagram, IncomingKindsAndSizes) {
  using K = IncomingDatagram::Kind;
  Bytes badMagic = incoming(10, 20);
  badMagic[0] = 0x35;
  Bytes swappedMagic = outgoingHeader(10, 0);  // the program's own header order is not accepted
  struct Case {
    const char* what;
    Bytes datagram;
    K kind;
    size_t messageSize;
  };
  // Data needs the 10-byte header plus at least 2 message bytes, so 170 bytes leave a 160-byte
  // message. A discovery reply is accepted only at exactly 458 bytes.
  const Case cases[] = {
      {"data, smallest", incoming(10, 12), K::Data, 2},
      {"data, 160 bytes", incoming(10, 170), K::Data, 160},
      {"data, header and one byte", incoming(10, 11), K::Invalid, 0},
      {"data, header only", incoming(10, 10), K::Invalid, 0},
      {"shorter than a header", incoming(10, 9), K::Invalid, 0},
      {"discovery, 457", discoveryReply(457), K::Invalid, 0},
      {"discovery, 459", discoveryReply(459), K::Invalid, 0},
      {"discovery, 458", discoveryReply(458), K::DiscoveryReply, 0},
      {"discovery, 0 instead of 0xFFFF at 12", incoming(7, 458), K::Invalid, 0},
      {"discovery, 0xFFFE at 12", [] { Bytes d = discoveryReply(458); d[12] = 0xFE; return d; }(), K::Invalid, 0},
      {"discovery, type word not 7", [] { Bytes d = discoveryReply(458); d[10] = 1; return d; }(), K::Invalid, 0},
      {"other type", incoming(9, 30), K::Unknown, 0},
      {"bad magic", badMagic, K::Invalid, 0},
      {"outgoing magic order", swappedMagic, K::Invalid, 0},
  };
  for (const Case& c : cases) {
    IncomingDatagram d = parseIncomingDatagram(c.datagram);
    EXPECT_EQ(d.kind, c.kind) << c.what;
    EXPECT_EQ(d.message.size(), c.messageSize) << c.what;
    if (c.kind == K::Data) {
      // The message is a view into the caller's buffer, not a copy, so that buffer must outlive
      // it.
      EXPECT_EQ(d.message.data(), c.datagram.data() + 10) << c.what;
    }
  }
}

TEST(Datagram, DiscoveryReplyCarriesVinAndParameterBlock) {
  Bytes d = discoveryReply(458);
  // The VIN is read low byte first from offsets 14 to 17, which gives 0x12345678.
  d[14] = 0x78, d[15] = 0x56, d[16] = 0x34, d[17] = 0x12;
  // 18 + 440 = 458, so the parameter block runs to the very end of the reply.
  for (size_t i = 0; i < 440; ++i) d[18 + i] = uint8_t(i * 13 + 1);
  IncomingDatagram r = parseIncomingDatagram(d);
  ASSERT_EQ(r.kind, IncomingDatagram::Kind::DiscoveryReply);
  EXPECT_EQ(r.discovery.vin, 0x12345678u);
  for (size_t i = 0; i < 440; ++i) ASSERT_EQ(r.discovery.params.raw()[i], uint8_t(i * 13 + 1)) << i;
}
