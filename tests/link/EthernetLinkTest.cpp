// Ethernet link rules without a network: the adapter rule, the sequence
// numbering, the resend list and its rule, the keep-alive, the reader's
// acceptance rules and the discovery reply rules.
#include <gtest/gtest.h>

#include <cstdlib>

#include "link/Datagram.h"
#include "link/EthernetLink.h"
#include "support/ParamBlockBuilder.h"

using namespace kadex;

namespace {

using Bytes = std::vector<uint8_t>;

struct RecordingSink final : DatagramSink {
  std::vector<Bytes> sent;
  bool fail = false;
  bool sendDatagram(std::span<const uint8_t> d) override {
    if (fail) return false;
    sent.emplace_back(d.begin(), d.end());
    return true;
  }
};

uint16_t typeOf(const Bytes& d) { return uint16_t(d[8] | d[9] << 8); }
uint16_t sequenceOf(const Bytes& d) { return uint16_t(d[10] | d[11] << 8); }

struct WriterFixture : ::testing::Test {
  SimulatedClock clock;
  EthernetSequenceState state;
  RecordingSink sink;
  EthernetWriter writer{state, sink, clock};
  EthernetPeerState peer;
  const Bytes message{0x0D};

  std::vector<uint16_t> sentSequences() const {
    std::vector<uint16_t> s;
    for (const auto& d : sink.sent)
      if (typeOf(d) == 11) s.push_back(sequenceOf(d));
    return s;
  }
  std::vector<uint16_t> listSequences() const {
    std::vector<uint16_t> s;
    for (const auto& e : writer.resendList()) s.push_back(e.sequence);
    return s;
  }
};

NetworkAdapter adapter(const char* name, const char* address, const char* mask) {
  return NetworkAdapter{name, *parseIpv4(address), *parseIpv4(mask)};
}

Bytes incoming(uint16_t type, size_t size) {
  Bytes d(size, 0);
  const Bytes head = {0x34, 0x75, 0x85, 0x84, 0xCB, 0x8A, 0x7A, 0x7B, uint8_t(type), uint8_t(type >> 8)};
  std::copy_n(head.begin(), std::min(size, head.size()), d.begin());
  return d;
}

}  // namespace

TEST(EthernetAdapters, AdapterRule) {
  const uint32_t machine = ipv4(192, 168, 1, 50);
  auto chosen = adapterForMachine(
      {adapter("eth0", "192.168.1.10", "255.255.255.0"), adapter("eth1", "10.0.0.5", "255.0.0.0")}, machine);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->name, "eth0");
  // Order does not matter for a single suitable adapter; with two, the last wins.
  chosen = adapterForMachine(
      {adapter("eth1", "10.0.0.5", "255.0.0.0"), adapter("eth0", "192.168.1.10", "255.255.255.0")}, machine);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->name, "eth0");
  chosen = adapterForMachine(
      {adapter("a", "192.168.1.10", "255.255.255.0"), adapter("b", "192.168.0.1", "255.255.0.0")}, machine);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->name, "b");
  // A mask of 0 would match every address: it never suits.
  EXPECT_FALSE(adapterForMachine({adapter("z", "0.0.0.0", "0.0.0.0")}, machine));
  EXPECT_FALSE(adapterForMachine({adapter("eth1", "10.0.0.5", "255.0.0.0")}, machine));
}

TEST(EthernetAdapters, BroadcastAddressesAndLimits) {
  std::vector<NetworkAdapter> list = {adapter("lo", "127.0.0.1", "255.0.0.0"),
                                      adapter("eth0", "192.168.1.10", "255.255.255.0"),
                                      adapter("none", "0.0.0.0", "255.0.0.0")};
  EXPECT_EQ(broadcastAddresses(list), (std::vector<uint32_t>{ipv4(127, 255, 255, 255), ipv4(192, 168, 1, 255)}));
  auto lo = limitAdapters(list, {"lo"});
  ASSERT_EQ(lo.size(), 1u);
  EXPECT_EQ(lo[0].name, "lo");
  EXPECT_EQ(limitAdapters(list, {}).size(), 3u);
  EXPECT_TRUE(limitAdapters(list, {"wlan9"}).empty());

  ::setenv("KADEX_ADAPTERS", "lo,,eth0", 1);
  EXPECT_EQ(adapterNamesFromEnvironment(), (std::vector<std::string>{"lo", "eth0"}));
  ::unsetenv("KADEX_ADAPTERS");
  EXPECT_TRUE(adapterNamesFromEnvironment().empty());

  EXPECT_EQ(parseIpv4("192.168.1.50"), ipv4(192, 168, 1, 50));
  for (const char* bad : {"192.168.1", "192.168.1.256", "a.b.c.d", "1.2.3.4x", ""})
    EXPECT_FALSE(parseIpv4(bad)) << bad;
}

TEST(EthernetAdapters, ControllerPortOverride) {
  ::unsetenv("KADEX_CONTROLLER_PORT");
  EXPECT_EQ(controllerPortFromEnvironment(), 22);
  ::setenv("KADEX_CONTROLLER_PORT", "40022", 1);
  EXPECT_EQ(controllerPortFromEnvironment(), 40022);
  for (const char* bad : {"0", "65536", "22a", "-5"}) {
    ::setenv("KADEX_CONTROLLER_PORT", bad, 1);
    EXPECT_EQ(controllerPortFromEnvironment(), 22) << bad;
  }
  ::unsetenv("KADEX_CONTROLLER_PORT");
}

// After 65535 data datagrams the numbering goes on 0xFFFF, 1, 2: 0 is never used again.
TEST_F(WriterFixture, NumberingAfter65535) {
  for (int i = 0; i < 65535; ++i) ASSERT_TRUE(writer.sendData(message, peer));
  EXPECT_EQ(sequenceOf(sink.sent.front()), 0);
  EXPECT_EQ(sequenceOf(sink.sent.back()), 65534);
  sink.sent.clear();
  for (int i = 0; i < 3; ++i) writer.sendData(message, peer);
  EXPECT_EQ(sentSequences(), (std::vector<uint16_t>{0xFFFF, 1, 2}));
  EXPECT_EQ(nextSequenceAfter(0xFFFF), 1);
  EXPECT_EQ(nextSequenceAfter(0), 1);
}

// With 12 datagrams sent and none confirmed, the resend list holds the newest 10.
TEST_F(WriterFixture, ResendListKeepsNewestTen) {
  for (int i = 0; i < 12; ++i) writer.sendData(message, peer);
  EXPECT_EQ(listSequences(), (std::vector<uint16_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(writer.counters().droppedFromList, 2u);
  // The stored datagram is the one that was sent.
  EXPECT_EQ(writer.resendList().back().datagram, sink.sent.back());
}

// Expected 7 with 5, 6, 7, 8 in the list: 5 and 6 are dropped, 7 and 8 are
// sent again, the next number becomes 9.
TEST_F(WriterFixture, ResendFromTheExpectedNumber) {
  state.nextSequence = 5;
  peer.statusCounter = 100;
  for (int i = 0; i < 4; ++i) writer.sendData(message, peer);
  const Bytes seven = sink.sent[2], eight = sink.sent[3];
  sink.sent.clear();

  peer.expectedSequence = 7;
  peer.statusCounter = 101;  // one status since the last datagram: too early to tell
  ASSERT_TRUE(writer.resendCheck(peer));
  EXPECT_TRUE(sink.sent.empty());

  peer.statusCounter = 102;
  ASSERT_TRUE(writer.resendCheck(peer));
  ASSERT_EQ(sink.sent.size(), 2u);
  EXPECT_EQ(sink.sent[0], seven);
  EXPECT_EQ(sink.sent[1], eight);
  EXPECT_EQ(state.nextSequence, 9);
  EXPECT_EQ(state.acknowledgedCounter, 102);
  // 7 and 8 stay listed until the controller's number passes them: a resend can be lost too.
  EXPECT_EQ(listSequences(), (std::vector<uint16_t>{7, 8}));

  // The controller took them: expected 9 equals the next number, nothing moves.
  sink.sent.clear();
  peer.expectedSequence = 9;
  peer.statusCounter = 110;
  ASSERT_TRUE(writer.resendCheck(peer));
  EXPECT_TRUE(sink.sent.empty());
}

TEST_F(WriterFixture, ResendWithoutTheExpectedEntry) {
  // Empty list: the next number becomes the controller's.
  state.nextSequence = 40;
  peer.expectedSequence = 3;
  peer.statusCounter = 5;
  ASSERT_TRUE(writer.resendCheck(peer));
  EXPECT_EQ(state.nextSequence, 3);
  EXPECT_TRUE(sink.sent.empty());

  // The list does not hold the expected number: it empties, the number is taken over.
  writer.sendData(message, peer);  // 3
  writer.sendData(message, peer);  // 4
  peer.expectedSequence = 20;
  peer.statusCounter = 8;
  sink.sent.clear();
  ASSERT_TRUE(writer.resendCheck(peer));
  EXPECT_TRUE(writer.resendList().empty());
  EXPECT_EQ(state.nextSequence, 20);
  EXPECT_TRUE(sink.sent.empty());

  // A failed resend ends the writer.
  writer.sendData(message, peer);  // 20
  peer.expectedSequence = 20;
  peer.statusCounter = 30;
  sink.fail = true;
  EXPECT_FALSE(writer.resendCheck(peer));
  EXPECT_FALSE(writer.sendData(message, peer));
}

// Keep-alive: every 30 s, or after 1 s when the controller has been quiet
// for 500 ms; 2 s of silence also empties the resend list.
TEST_F(WriterFixture, KeepAliveTiming) {
  writer.start();
  auto keepAlives = [&] {
    int n = 0;
    for (const auto& d : sink.sent) n += typeOf(d) == 8 && sequenceOf(d) == 0x8000;
    return n;
  };
  auto advance = [&](uint64_t ms) { clock.advanceTicks(ms * 200); };
  // The controller talks all the time: only the 30 s keep-alive.
  for (int i = 0; i < 300; ++i) {
    advance(100);
    peer.lastMessage_ms = clock.nowMs();
    ASSERT_TRUE(writer.keepAlive(peer));
  }
  EXPECT_EQ(keepAlives(), 1);
  EXPECT_EQ(state.lastKeepAlive_ms, 30000u);

  // Quiet for 500 ms and 1000 ms since the last keep-alive: one more.
  writer.sendData(message, peer);
  peer.lastMessage_ms = clock.nowMs();
  advance(999);
  writer.keepAlive(peer);
  EXPECT_EQ(keepAlives(), 1);
  advance(1);
  writer.keepAlive(peer);
  EXPECT_EQ(keepAlives(), 2);
  EXPECT_EQ(writer.resendList().size(), 1u);  // quiet for 1 s only: the list stays
  advance(1000);
  writer.keepAlive(peer);
  EXPECT_EQ(keepAlives(), 3);
  EXPECT_TRUE(writer.resendList().empty());  // 2 s of silence

  sink.fail = true;
  advance(1000);
  EXPECT_FALSE(writer.keepAlive(peer));

  writer.sendLinkClose();
  sink.fail = false;
  writer.sendLinkClose();
  EXPECT_EQ(typeOf(sink.sent.back()), 8);
  EXPECT_EQ(sequenceOf(sink.sent.back()), 0);
}

// The reader takes type 10 of at least 12 bytes with the controller's magic
// words from the machine's address and port; everything else is refused and
// never read past its length.
TEST(EthernetReader, AcceptanceRules) {
  const UdpEndpoint machine{ipv4(192, 168, 1, 50), 22};
  Bytes good = incoming(10, 12);
  good[10] = 0x0A;
  good[11] = 0x0B;
  Bytes wrongMagic = good;
  wrongMagic[0] ^= 1;
  Bytes swappedMagic = good;
  std::swap_ranges(swappedMagic.begin(), swappedMagic.begin() + 4, swappedMagic.begin() + 4);
  struct Case {
    const char* what;
    Bytes datagram;
    size_t realLength;
    UdpEndpoint from;
    LinkDatagramVerdict verdict;
  };
  const Case cases[] = {
      {"12 bytes", good, 12, machine, LinkDatagramVerdict::Accepted},
      {"2048 bytes", incoming(10, 2048), 2048, machine, LinkDatagramVerdict::Accepted},
      {"11 bytes", incoming(10, 11), 11, machine, LinkDatagramVerdict::TooShort},
      {"longer than the receive block", incoming(10, 2048), 3000, machine, LinkDatagramVerdict::TooLong},
      {"other port", good, 12, {machine.address, 23}, LinkDatagramVerdict::OtherSender},
      {"other address", good, 12, {ipv4(192, 168, 1, 51), 22}, LinkDatagramVerdict::OtherSender},
      {"wrong magic", wrongMagic, 12, machine, LinkDatagramVerdict::WrongMagic},
      {"outgoing magic order", swappedMagic, 12, machine, LinkDatagramVerdict::WrongMagic},
      {"type 7", incoming(7, 458), 458, machine, LinkDatagramVerdict::WrongType},
  };
  for (const Case& c : cases) {
    std::span<const uint8_t> message;
    EXPECT_EQ(acceptLinkDatagram(c.datagram, c.realLength, c.from, machine, &message), c.verdict) << c.what;
    if (c.verdict == LinkDatagramVerdict::Accepted) {
      EXPECT_EQ(message.size(), c.realLength - 10) << c.what;
    }
  }
  std::span<const uint8_t> message;
  ASSERT_EQ(acceptLinkDatagram(good, 12, machine, machine, &message), LinkDatagramVerdict::Accepted);
  EXPECT_EQ(Bytes(message.begin(), message.end()), (Bytes{0x0A, 0x0B}));
}

// Discovery replies: exactly 458 bytes, word 7 at offset 8, 0xFFFF at offset 12.
TEST(EthernetDiscovery, ReplyRules) {
  auto reply = [](size_t size) {
    Bytes d = incoming(7, size);
    d[12] = d[13] = 0xFF;
    if (size >= 18) d[14] = 0x45, d[15] = 0x23, d[16] = 0x01;
    if (size >= 458) {
      const ControllerParams p = test::ParamBlockBuilder().axisCount(2).modelName(u"Mill-3");
      std::copy(p.raw().begin(), p.raw().end(), d.begin() + 18);
    }
    return d;
  };
  const uint32_t from = ipv4(127, 0, 0, 1);
  auto entry = acceptDiscoveryReply(reply(458), 458, from);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->vin, 0x12345u);
  EXPECT_EQ(entry->ipAddress, from);
  EXPECT_EQ(entry->linkInterface, kLinkEthernet);
  EXPECT_EQ(entry->params.axisCount(), 2u);
  EXPECT_EQ(discoveryEntryText(*entry), u"VIN: 12345, Mill-3 (eth)");

  EXPECT_FALSE(acceptDiscoveryReply(reply(457), 457, from));
  Bytes long459 = reply(459);
  EXPECT_FALSE(acceptDiscoveryReply(long459, 459, from));
  EXPECT_FALSE(acceptDiscoveryReply(reply(458), 600, from)) << "cut by the receive buffer";
  Bytes not0xFFFF = reply(458);
  not0xFFFF[13] = 0x7F;
  EXPECT_FALSE(acceptDiscoveryReply(not0xFFFF, 458, from));
  Bytes word8 = reply(458);
  word8[10] = 1;  // the 32-bit word at offset 8 is then 0x10007
  EXPECT_FALSE(acceptDiscoveryReply(word8, 458, from));
}
