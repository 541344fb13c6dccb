// Ethernet transport: the writer steps over the link socket and the reader's
// acceptance rules, with the stop event in every wait.
#include "machine/EthernetTransport.h"

#include "link/IncomingMessages.h"

namespace kadex {

// signature_ starts from the setup's parameter block; takeStatus replaces it when the controller
// sends its own block.
EthernetTransport::EthernetTransport(LinkDevices& devices, const LinkSetup& setup)
    : devices_(devices),
      setup_(setup),
      machine_{setup.ipAddress, devices.controllerPort},
      writer_(devices.ethernetState(), *this, devices.clock()),
      signature_(configSignature(setup.params)) {}

// Resetting the stop event and the failure flag lets a transport that failed or was interrupted
// work again after opening. lastMessage_ is set to now, so the writer measures silence from the
// opening and not from 0. The writer starts only once the socket is open.
bool EthernetTransport::open() {
  stop_.reset();
  failed_.store(false);
  devices_.usb().close();
  if (!openEthernetLink(socket_, devices_.adapters(), machine_, devices_.notice)) return false;
  lastMessage_.store(devices_.clock().nowMs());
  writer_.start();
  return true;
}

// With faultSends_ set, every send fails before reaching the socket. stop_ lets a waiting send end
// when the link stops.
bool EthernetTransport::sendDatagram(std::span<const uint8_t> datagram) {
  if (faultSends_.load()) return false;
  return socket_.send(datagram, &stop_);
}

EthernetPeerState EthernetTransport::peer() const {
  return EthernetPeerState{statusCounter_.load(), expectedSequence_.load(), lastMessage_.load()};
}

void EthernetTransport::fail() {
  // exchange makes only the first failure log. A failure after stop_ was set is not logged.
  if (failed_.exchange(true)) return;
  if (devices_.log && !stop_.isSet()) devices_.log(u"link: error: sending to the controller failed, the link stays silent until it is opened again");
}

void EthernetTransport::sendChunk(std::span<const uint8_t> bytes) {
  if (failed_.load()) return;
  // A refused chunk calls fail(); the tally counts only chunks the writer accepted.
  if (!writer_.sendData(bytes, peer())) return fail();
  tally_.chunkSent(bytes.size());
}

void EthernetTransport::writerIdle() {
  if (failed_.load()) return;
  const EthernetPeerState p = peer();
  // || skips resendCheck once keepAlive has failed.
  if (!writer_.keepAlive(p) || !writer_.resendCheck(p)) fail();
}

void EthernetTransport::writerEnding() {
  // Sent without waiting: a full socket or a stop already set skips it.
  if (socket_.isOpen() && !faultSends_.load()) socket_.send(buildLinkCloseDatagram());
}

void EthernetTransport::takeStatus(std::span<const uint8_t> message) {
  auto type = replyType(message);
  if (type == uint16_t(ReplyType::Params)) {
    // A real machine takes the controller's block whole; the signature follows it.
    if (auto p = decodeParams(message)) signature_ = configSignature(*p);
    return;
  }
  // A status updates the writer's figures only when it has full length, the current signature and
  // this setup's VIN.
  if (type != uint16_t(ReplyType::Status) || message.size() < kStatusMinSize) return;
  auto status = decodeStatus(message);
  if (!status || status->configSignature != signature_ || status->vin != setup_.vin) return;
  statusCounter_.store(status->statusCounter);
  expectedSequence_.store(status->nextSequence);
}

std::optional<std::vector<uint8_t>> EthernetTransport::receive(std::chrono::milliseconds timeout) {
  // nullopt on a closed socket, a set stop, a timeout, or a wait ended by the stop.
  if (!socket_.isOpen() || stop_.isSet()) return std::nullopt;
  if (socket_.waitReadable(int(timeout.count()), &stop_) != WaitResult::Ready) return std::nullopt;
  UdpEndpoint from;
  auto n = socket_.receive(buffer_, &from);
  if (!n) return std::nullopt;
  // After a failure the datagram is still read, which keeps the socket drained, but it is dropped
  // and counted.
  if (failed_.load()) {
    droppedAfterFailure_.fetch_add(1);
    return std::nullopt;
  }
  std::span<const uint8_t> message;
  switch (acceptLinkDatagram(buffer_, *n, from, machine_, &message)) {
    case LinkDatagramVerdict::Accepted: break;
    case LinkDatagramVerdict::OtherSender: otherSender_.fetch_add(1); return std::nullopt;
    case LinkDatagramVerdict::TooShort: tooShort_.fetch_add(1); return std::nullopt;
    case LinkDatagramVerdict::TooLong: tooLong_.fetch_add(1); return std::nullopt;
    case LinkDatagramVerdict::WrongMagic: wrongMagic_.fetch_add(1); return std::nullopt;
    case LinkDatagramVerdict::WrongType: wrongType_.fetch_add(1); return std::nullopt;
  }
  // Only accepted datagrams renew lastMessage_. A copy is returned because the next receive reuses
  // buffer_.
  lastMessage_.store(devices_.clock().nowMs());
  takeStatus(message);
  tally_.messageReceived();
  return std::vector<uint8_t>(message.begin(), message.end());
}

EthernetReaderCounters EthernetTransport::readerCounters() const {
  EthernetReaderCounters c;
  // The accepted figure comes from the tally, which counts each message handed on by receive.
  c.accepted = tally_.messagesReceived();
  c.otherSender = otherSender_.load();
  c.tooShort = tooShort_.load();
  c.tooLong = tooLong_.load();
  c.wrongMagic = wrongMagic_.load();
  c.wrongType = wrongType_.load();
  c.droppedAfterFailure = droppedAfterFailure_.load();
  return c;
}

EthernetWriterCounters EthernetTransport::writerCounters() const { return writer_.counters(); }

}  // namespace kadex
