// The controller's side of the Ethernet datagram protocol, so that a
// controller stand-in (the model machine) can be reached over UDP like a real
// one: discovery replies with the VIN and parameter block, data datagrams
// taken in sequence order and reassembled into whole messages, the expected
// sequence number written into every status, and every answer sent back as
// one type-10 datagram (a status with the served VIN). A seeded loss rate drops datagrams in both
// directions, to exercise the link's resend rules. The controller itself sits
// behind ServedController; this file knows nothing of the model.
//
// Sequence rule of this side: after start or a link close it takes the first
// data datagram whatever its number; from then on only the expected number
// (the number after the last one taken, 0xFFFF → 1). Anything else is
// dropped and counted, so a lost datagram is never skipped silently and a
// resent one is never taken twice. Datagrams lost before the first one taken
// cannot be told from datagrams never sent; the link's first message after
// connecting is the parameter request, which it repeats until answered.
//
// One host at a time: the first sender of a keep-alive or data datagram
// becomes the client, every answer goes to it, and the datagrams of any other
// sender are dropped and counted until the client has left: by its link
// close, by falling silent for longer than a host ever is while its link is
// open (it sends a keep-alive at least every 30 s), or when its address
// reports that nobody listens there any more (its process ended). Only then
// may another host take its place, so a stray or malformed stream from
// elsewhere never reaches the controller.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "data/ControllerParams.h"
#include "platform/Clock.h"
#include "platform/NetworkAdapters.h"
#include "platform/StopEvent.h"
#include "platform/UdpSocket.h"

namespace kadex {

// The controller behind the server. deliver gets whole messages (one or more);
// replies are whole messages, one per call.
class ServedController {
 public:
  virtual ~ServedController() = default;
  virtual bool deliver(std::span<const uint8_t> messages) = 0;
  // The client left (link close, silence, or its port is gone).
  virtual void hostLeft() {}
  virtual std::optional<std::vector<uint8_t>> takeReply() = 0;
  // Waits up to `timeout` of real time until a reply waits.
  virtual bool waitForReply(std::chrono::milliseconds timeout) = 0;
  // A core firmware-programming datagram (erase, write page, restart) whole,
  // header included: the reply datagram, or nullopt when there is none.
  virtual std::optional<std::vector<uint8_t>> firmwareCommand(std::span<const uint8_t> /*datagram*/) {
    return std::nullopt;
  }
};

// Length of the host message that starts at bytes[0], as the controller
// reads it: 0 when more bytes are needed to tell, nullopt for an unknown code.
std::optional<size_t> hostMessageLength(std::span<const uint8_t> bytes);

struct ControllerServerOptions {
  uint32_t bindAddress = 0;  // network order; 0: every local address
  uint16_t port = 22;        // 0: any free port (tests)
  double loss = 0;           // fraction of datagrams dropped in each direction
  uint64_t seed = 1;
  uint32_t vin = 0;
  ControllerParams params;
  // Silence after which the client counts as gone, in ms of `clock`.
  uint64_t clientSilence_ms = 35000;
  Clock* clock = nullptr;  // nullptr: the steady clock
};

struct ControllerServerCounters {
  uint64_t received = 0;
  uint64_t dataTaken = 0;
  uint64_t outOfSequence = 0;   // data datagrams dropped for their number
  uint64_t ignored = 0;         // wrong magic, size, type, or another destination
  uint64_t discoveryReplies = 0;
  uint64_t repliesSent = 0;
  uint64_t lostIncoming = 0;    // dropped by the loss rate
  uint64_t lostOutgoing = 0;
  uint64_t messagesDelivered = 0;
  uint64_t unknownMessageBytes = 0;  // dropped because the message code is unknown
  uint64_t otherSender = 0;     // keep-alive, close or data from a host that is not the client
  uint64_t clientsLeft = 0;     // clients that closed, fell silent or whose port went away
  uint64_t firmwareCommands = 0;  // erase, write-page and restart datagrams taken
  uint64_t firmwareReplies = 0;
};

class ControllerServer {
 public:
  ControllerServer(ServedController& controller, ControllerServerOptions options);

  // Binds the port (and, for a single address, its subnet's broadcast
  // address, so discovery broadcasts arrive). false with a reason.
  bool open(std::string* error);
  uint16_t port() const { return port_; }

  // Serves until `stop` is set.
  void run(const StopEvent& stop);

  ControllerServerCounters counters() const;
  uint16_t expectedSequence() const { return expected_.load(); }
  std::optional<UdpEndpoint> client() const;

  // One received datagram, as the serving loop hands it on (tests call it
  // directly to play several hosts).
  void handleDatagram(std::span<const uint8_t> datagram, size_t realLength, UdpEndpoint from);
  // A datagram sent to `to` came back as undeliverable (nobody listens there).
  void handleUnreachable(UdpEndpoint to);

 private:
  // With mutex_ held: true when `from` is (or now becomes) the client;
  // *left when the silent client it replaces has gone.
  bool admit(UdpEndpoint from, bool* left);
  void dropClient(bool* left);
  void sendToClient(std::span<const uint8_t> message);
  bool lose();
  bool loseFirmware();
  void replyLoop(const StopEvent& stop);

  ServedController& controller_;
  ControllerServerOptions options_;
  UdpSocket socket_;           // the bound address and port; every answer leaves here
  UdpSocket broadcastSocket_;  // the subnet's broadcast address, discovery only
  uint16_t port_ = 0;
  SteadyClock steady_;
  Clock& clock_;

  // Guards the client, the loss generator and the reassembly buffer.
  mutable std::mutex mutex_;
  std::optional<UdpEndpoint> client_;
  uint64_t clientHeard_ms_ = 0;  // last datagram from the client
  bool synced_ = false;
  std::mt19937_64 random_;
  // Firmware datagrams and their replies draw their losses from a generator
  // of their own: a seeded run loses the same ones whatever the status
  // traffic does meanwhile.
  std::mt19937_64 firmwareRandom_;
  std::vector<uint8_t> partial_;  // start of a message cut at a datagram's end

  std::atomic<uint16_t> expected_{1};
  mutable std::mutex countersMutex_;
  ControllerServerCounters counters_;
};

}  // namespace kadex
