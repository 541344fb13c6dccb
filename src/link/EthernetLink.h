// The Ethernet link to a controller over UDP: the program-wide sequence
// state, the writer's keep-alive, resend and data steps with the resend list,
// the reader's acceptance rules, opening the link socket by the adapter rule,
// and the Ethernet half of the device search. Threads and the output ring
// belong to the machine connection; the datagram layouts to Datagram.h.
// Times are milliseconds of the injected Clock; addresses network order.
//
// Sequence rules in one picture (writer side):
//
//   next ──► stamped into each data datagram, then 0xFFFF → 1 (0 never again)
//   resend list: [oldest … newest], at most 10, owned by the writer
//   controller says "expected = e" in every status (offset 136)
//   when ≥ 2 statuses came since the last data datagram and next ≠ e:
//      drop from the front until the front carries e (none left: next := e),
//      then send the rest again in order, next := last resent + 1.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/DeviceDiscovery.h"
#include "platform/Clock.h"
#include "platform/NetworkAdapters.h"
#include "platform/UdpSocket.h"

namespace kadex {

class StopEvent;

inline constexpr int kLinkReceiveBuffer = 32768;
inline constexpr size_t kLinkReceiveBlock = 2048;
inline constexpr size_t kResendListSize = 10;
inline constexpr uint64_t kKeepAliveIdle_ms = 30000;
inline constexpr uint64_t kKeepAliveSilent_ms = 1000;
inline constexpr uint64_t kKeepAliveQuiet_ms = 500;
inline constexpr uint64_t kResendForget_ms = 2000;
inline constexpr uint32_t kDiscoveryWait_ms = 500;

inline constexpr char16_t kNoAdapterText[] = u"Не найден соответствующий сетевой адаптер";
inline constexpr char16_t kConnectFailedText[] = u"Не удалось подсоединить socket";
inline constexpr char16_t kNoDeviceFoundText[] = u"Не найдено ни одного устройства";

// The next sequence number after `n`: 0xFFFF is followed by 1.
constexpr uint16_t nextSequenceAfter(uint16_t n) { return n == 0xFFFF ? 1 : uint16_t(n + 1); }

// Program-wide state of the Ethernet link; survives a reconnect. Only the
// writer thread of the one connected link touches it.
struct EthernetSequenceState {
  uint16_t nextSequence = 0;
  uint16_t acknowledgedCounter = 0;
  uint64_t lastKeepAlive_ms = 0;
};

// What the writer reads of the machine (written by the reader thread).
struct EthernetPeerState {
  uint16_t statusCounter = 0;
  uint16_t expectedSequence = 1;
  uint64_t lastMessage_ms = 0;
};

// Where the writer's datagrams go: the link socket (with the stop event) or
// a test's recorder. false: the send failed or the link is being stopped.
class DatagramSink {
 public:
  virtual ~DatagramSink() = default;
  virtual bool sendDatagram(std::span<const uint8_t> datagram) = 0;
};

struct EthernetWriterCounters {
  uint64_t dataSent = 0;
  uint64_t resent = 0;
  uint64_t keepAlives = 0;
  uint64_t droppedFromList = 0;  // oldest entries pushed out of the full list
  uint64_t sendFailures = 0;
};

// The writer's Ethernet steps. A step returning false ends the writer.
class EthernetWriter {
 public:
  struct Entry {
    uint16_t sequence = 0;
    std::vector<uint8_t> datagram;
  };

  EthernetWriter(EthernetSequenceState& state, DatagramSink& sink, Clock& clock)
      : state_(state), sink_(sink), clock_(clock) {}

  // Writer start: the keep-alive clock starts now.
  void start() { state_.lastKeepAlive_ms = clock_.nowMs(); }
  // Every round: keep-alive when due.
  bool keepAlive(const EthernetPeerState& peer);
  // Every round: resend what the controller missed.
  bool resendCheck(const EthernetPeerState& peer);
  // One data datagram with `messages` (at most 1480 bytes).
  bool sendData(std::span<const uint8_t> messages, const EthernetPeerState& peer);
  // As the writer ends: the link-close datagram, result ignored.
  void sendLinkClose();

  const std::deque<Entry>& resendList() const { return list_; }
  const EthernetWriterCounters& counters() const { return counters_; }

 private:
  bool send(std::span<const uint8_t> datagram);

  EthernetSequenceState& state_;
  DatagramSink& sink_;
  Clock& clock_;
  std::deque<Entry> list_;
  EthernetWriterCounters counters_;
};

// Why the reader refused a datagram.
enum class LinkDatagramVerdict { Accepted, OtherSender, TooShort, TooLong, WrongMagic, WrongType };

// The reader's acceptance rules: at least 12 bytes (and no more than the
// 2048-byte receive block), the magic words of the controller's direction,
// type 10, from `machine` (address and port). On acceptance `message` holds
// bytes 10 to the end.
LinkDatagramVerdict acceptLinkDatagram(std::span<const uint8_t> datagram, size_t realLength, UdpEndpoint from,
                                       UdpEndpoint machine, std::span<const uint8_t>* message);

// Opens the link socket of a machine at `machine`: chooses the adapter by the
// adapter rule among `adapters` (none suits: kNoAdapterText), creates the
// socket with its 32768-byte receive buffer, connects it (failure:
// kConnectFailedText) and sends one keep-alive. Texts go to `notice`.
bool openEthernetLink(UdpSocket& socket, const std::optional<std::vector<NetworkAdapter>>& adapters,
                      UdpEndpoint machine, const LinkNotice& notice = {});

// A datagram of the device search that is a discovery reply: exactly 458
// bytes, the controller's magic words, 32-bit word 7 at offset 8 and u16
// 0xFFFF at offset 12. The entry is filled from offsets 14 and 18.
std::optional<DiscoveredController> acceptDiscoveryReply(std::span<const uint8_t> datagram, size_t realLength,
                                                         uint32_t from);

// The Ethernet half of the device search: one discovery request to `port` of
// each adapter's broadcast address, a wait of `wait_ms` of real time, then
// every reply waiting on each socket goes into `list` (a later reply with the
// same VIN replaces the earlier one).
void findEthernetControllers(const std::vector<NetworkAdapter>& adapters, uint16_t port, DiscoveryList& list,
                             uint32_t wait_ms = kDiscoveryWait_ms);

// The controller port of the client side: KADEX_CONTROLLER_PORT when it is
// set to a port number, else 22.
uint16_t controllerPortFromEnvironment();

}  // namespace kadex
