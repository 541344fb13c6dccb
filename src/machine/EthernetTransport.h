// The machine link's transport for a controller on Ethernet: the writer's
// keep-alive, resend and data steps over the link socket, the reader's
// acceptance rules, and every wait also ending on the link's stop event.
// The writer needs the machine's status counter, the controller's expected
// sequence number and the time of its last message; the transport takes them
// from the same status messages it hands on (with the same length,
// signature and VIN checks as the link), so it needs nothing of the link.
// A failed send ends the writer's work: it is logged once, and from then on
// received datagrams are dropped too, so the machine shows as not answering
// until the link is opened again.
#pragma once

#include <atomic>

#include "machine/LinkDevices.h"
#include "platform/StopEvent.h"
#include "platform/UdpSocket.h"

namespace kadex {

struct EthernetReaderCounters {
  uint64_t accepted = 0;
  uint64_t otherSender = 0, tooShort = 0, tooLong = 0, wrongMagic = 0, wrongType = 0;
  uint64_t droppedAfterFailure = 0;
};

class EthernetTransport final : public LinkTransport, private DatagramSink {
 public:
  EthernetTransport(LinkDevices& devices, const LinkSetup& setup);

  bool open() override;
  void close() override { socket_.close(); }
  ReaderKind readerKind() const override { return ReaderKind::Socket; }
  size_t maxChunkBytes() const override { return kMaxDatagramPayload; }
  void sendChunk(std::span<const uint8_t> bytes) override;
  void writerIdle() override;
  void writerEnding() override;
  std::optional<std::vector<uint8_t>> receive(std::chrono::milliseconds timeout) override;
  void interrupt() override { stop_.set(); }
  TransportCounters counters() const override { return tally_.counters(); }

  EthernetReaderCounters readerCounters() const;
  EthernetWriterCounters writerCounters() const;  // writer thread's figures, read after it ended
  bool sendFailed() const override { return failed_.load(); }
  // Test seam: from now on every datagram the link socket would send fails,
  // as a send refused by the system does. Any thread.
  void faultSends() { faultSends_.store(true); }

 private:
  bool sendDatagram(std::span<const uint8_t> datagram) override;
  EthernetPeerState peer() const;
  void fail();
  void takeStatus(std::span<const uint8_t> message);

  LinkDevices& devices_;
  LinkSetup setup_;
  UdpEndpoint machine_;
  UdpSocket socket_;
  StopEvent stop_;
  EthernetWriter writer_;
  std::atomic<bool> failed_{false};
  std::atomic<bool> faultSends_{false};

  // Written by the reader thread, read by the writer thread.
  std::atomic<uint16_t> statusCounter_{0};
  std::atomic<uint16_t> expectedSequence_{1};
  std::atomic<uint64_t> lastMessage_{0};
  // Reader thread only.
  uint16_t signature_ = 0;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kLinkReceiveBlock);

  TransportTally tally_;
  std::atomic<uint64_t> otherSender_{0}, tooShort_{0}, tooLong_{0}, wrongMagic_{0}, wrongType_{0}, droppedAfterFailure_{0};
};

}  // namespace kadex
