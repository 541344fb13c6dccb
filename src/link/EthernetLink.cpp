// Ethernet link: writer steps with the resend list, the reader's acceptance
// rules, opening the link socket, and the Ethernet half of the device search.
#include "link/EthernetLink.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "link/Datagram.h"
#include "platform/ByteIO.h"

namespace kadex {

namespace {

// Returns 0 instead of wrapping when `then` lies after `now`: with now 100 and then 150 the result
// is 0, not about 2^64, so a stored time ahead of the clock never makes a keep-alive look overdue.
uint64_t since(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }

// Little-endian read of four bytes: 01 02 03 04 gives 0x04030201. The caller must make sure that
// `at + 4` is within the span.
uint32_t readU32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

}  // namespace

// Every sink refusal is counted. The false result then ends the writer.
bool EthernetWriter::send(std::span<const uint8_t> datagram) {
  if (sink_.sendDatagram(datagram)) return true;
  ++counters_.sendFailures;
  return false;
}

bool EthernetWriter::keepAlive(const EthernetPeerState& peer) {
  const uint64_t now = clock_.nowMs();
  const uint64_t t = since(now, state_.lastKeepAlive_ms);
  const uint64_t quiet = since(now, peer.lastMessage_ms);
  // A keep-alive is due after 30000 ms without one, or after 1000 ms when the controller has also
  // been quiet for 500 ms. With t 1200 and quiet 600 one is sent; with t 1200 and quiet 100 the
  // round passes.
  if (!(t >= kKeepAliveIdle_ms || (t >= kKeepAliveSilent_ms && quiet >= kKeepAliveQuiet_ms))) return true;
  // A controller silent this long has restarted or gone: what it missed
  // before is of no use to it any more.
  if (quiet >= kResendForget_ms) list_.clear();
  // The keep-alive clock restarts even when the send below fails.
  state_.lastKeepAlive_ms = now;
  ++counters_.keepAlives;
  return send(buildKeepAliveDatagram());
}

bool EthernetWriter::resendCheck(const EthernetPeerState& peer) {
  const uint16_t counter = peer.statusCounter;
  const uint16_t ack = state_.acknowledgedCounter;
  // Two or more statuses since the last data datagram, and the controller
  // still waits for a number we have moved past: it missed datagrams.
  if (counter == ack || counter == uint16_t(ack + 1) || state_.nextSequence == peer.expectedSequence) return true;
  // The counter test is done in 16-bit arithmetic, so an ack of 0xFFFF and a counter of 0 still
  // count as one status.
  const uint16_t expected = peer.expectedSequence;
  // Entries older than the number the controller expects are confirmed and dropped. If no entry
  // carries that number, the whole list goes.
  while (!list_.empty() && list_.front().sequence != expected) {
    list_.pop_front();
  }
  if (list_.empty()) {
    // The writer adopts the controller's number, so the next data datagram carries what it waits
    // for.
    state_.nextSequence = expected;
    return true;
  }
  // Resent entries stay in the list: a resend can be lost as well, and only
  // the controller's expected number moving past them confirms them.
  for (const Entry& e : list_) {
    // On a failed send the writer stops here, and acknowledgedCounter keeps its old value.
    if (!send(e.datagram)) return false;
    ++counters_.resent;
    state_.nextSequence = nextSequenceAfter(e.sequence);
  }
  // Another resend waits for two more statuses.
  state_.acknowledgedCounter = counter;
  return true;
}

bool EthernetWriter::sendData(std::span<const uint8_t> messages, const EthernetPeerState& peer) {
  if (messages.empty()) return true;
  auto datagram = buildDataDatagram(state_.nextSequence, messages);
  // The datagram is not sent and the list and sequence stay unchanged, yet true keeps the writer
  // running.
  if (!datagram) return true;  // longer than a datagram holds: the caller cuts
  // Recording the status counter here restarts the two-status count that resendCheck waits for.
  state_.acknowledgedCounter = peer.statusCounter;
  // The list holds at most 10 entries. Pushed-out entries can no longer be resent.
  while (list_.size() >= kResendListSize) {
    list_.pop_front();
    ++counters_.droppedFromList;
  }
  // The entry is stored before the send, so a datagram whose send fails can still be resent.
  list_.push_back(Entry{state_.nextSequence, *datagram});
  state_.nextSequence = nextSequenceAfter(state_.nextSequence);
  ++counters_.dataSent;
  return send(*datagram);
}

void EthernetWriter::sendLinkClose() { sink_.sendDatagram(buildLinkCloseDatagram()); }

LinkDatagramVerdict acceptLinkDatagram(std::span<const uint8_t> datagram, size_t realLength, UdpEndpoint from,
                                       UdpEndpoint machine, std::span<const uint8_t>* message) {
  // The sender is checked first, so any datagram from elsewhere is OtherSender whatever its
  // content.
  if (from != machine) return LinkDatagramVerdict::OtherSender;
  // A reported length beyond the buffer is refused rather than read past.
  if (realLength > kLinkReceiveBlock || realLength > datagram.size()) return LinkDatagramVerdict::TooLong;
  datagram = datagram.first(realLength);
  if (datagram.size() < 12) return LinkDatagramVerdict::TooShort;
  if (readU32(datagram, 0) != kDatagramMagicB || readU32(datagram, 4) != kDatagramMagicA)
    return LinkDatagramVerdict::WrongMagic;
  // The type is a little-endian u16 at offset 8.
  if ((datagram[8] | datagram[9] << 8) != kIncomingDataType) return LinkDatagramVerdict::WrongType;
  if (message) *message = datagram.subspan(kIncomingDatagramHeaderSize);
  return LinkDatagramVerdict::Accepted;
}

bool openEthernetLink(UdpSocket& socket, const std::optional<std::vector<NetworkAdapter>>& adapters,
                      UdpEndpoint machine, const LinkNotice& notice) {
  // The socket is closed first, so it stays closed on every failure path below.
  socket.close();
  // An adapter list that was not obtained (nullopt) counts as no suitable adapter.
  if (!adapters || !adapterForMachine(*adapters, machine.address)) {
    if (notice) notice(kNoAdapterText);
    return false;
  }
  // A failure to create the socket gives no notice text.
  if (!socket.open()) return false;
  socket.setReceiveBuffer(kLinkReceiveBuffer);
  if (!socket.connect(machine)) {
    if (notice) notice(kConnectFailedText);
    socket.close();
    return false;
  }
  // The keep-alive's result is ignored: the link counts as open once connected.
  socket.send(buildKeepAliveDatagram());
  return true;
}

std::optional<DiscoveredController> acceptDiscoveryReply(std::span<const uint8_t> datagram, size_t realLength,
                                                         uint32_t from) {
  // Only the exact reply size passes, and the buffer must hold it.
  if (realLength != kDiscoveryReplySize || datagram.size() < realLength) return std::nullopt;
  IncomingDatagram in = parseIncomingDatagram(datagram.first(realLength));
  if (in.kind != IncomingDatagram::Kind::DiscoveryReply) return std::nullopt;
  return DiscoveredController{kLinkEthernet, from, in.discovery.vin, in.discovery.params};
}

void findEthernetControllers(const std::vector<NetworkAdapter>& adapters, uint16_t port, DiscoveryList& list,
                             uint32_t wait_ms) {
  std::vector<UdpSocket> sockets;
  const auto request = buildDiscoveryRequestDatagram();
  // One socket per broadcast address stays open through the wait so its replies queue on it. A
  // socket that fails to open is skipped.
  for (uint32_t broadcast : broadcastAddresses(adapters)) {
    UdpSocket s;
    if (!s.open()) continue;
    s.setBroadcast(true);
    s.sendTo(request, UdpEndpoint{broadcast, port});
    sockets.push_back(std::move(s));
  }
  // No socket opened: no wait at all.
  if (sockets.empty()) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  std::vector<uint8_t> buffer(kLinkReceiveBlock);
  for (UdpSocket& s : sockets) {
    UdpEndpoint from;
    // Each socket is drained until receive yields nothing. Entries are keyed by DiscoveryKey, so a
    // later reply replaces an earlier one.
    while (auto n = s.receive(buffer, &from)) {
      if (auto entry = acceptDiscoveryReply(buffer, *n, from.address)) list[DiscoveryKey::of(*entry)] = *entry;
    }
  }
}

uint16_t controllerPortFromEnvironment() {
  const char* env = std::getenv("KADEX_CONTROLLER_PORT");
  if (!env || !*env) return kControllerUdpPort;
  char* end = nullptr;
  // strtol skips leading whitespace, so " 80" gives 80. Trailing text ("80x"), 0, 65536 or an
  // overflowing value all fall back to the default port.
  long v = std::strtol(env, &end, 10);
  if (*end != '\0' || v < 1 || v > 65535) return kControllerUdpPort;
  return uint16_t(v);
}

}  // namespace kadex
