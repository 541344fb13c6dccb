// Controller side of the datagram protocol: discovery replies, data datagrams
// in sequence order, whole-message reassembly, answers as type-10 datagrams.
#include "link/ControllerServer.h"

#include <poll.h>

#include <thread>

#include "link/Datagram.h"
#include "link/IncomingMessages.h"
#include "platform/ByteIO.h"

namespace kadex {

namespace {

// Little-endian 32-bit read, low byte first. The caller must already have checked that four bytes
// exist at `at`.
uint32_t u32At(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// Little-endian 16-bit read. Two bytes must exist at `at`.
uint16_t u16At(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
// Overwrites two bytes in place, low byte first. `at + 1` must already lie inside the vector.
void putU16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
// The append helpers write low byte first, the same order u32At and u16At read.
void appendU16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void appendU32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Byte offsets inside a status message, counted from the end of the incoming datagram header.
// sendToClient overwrites four VIN bytes at the first offset and the two-byte expected sequence
// number at the second.
constexpr size_t kStatusVinOffset = 4;
constexpr size_t kStatusSequenceOffset = 136;

// Erase (3), write page (2) and restart (4): the host's datagram types of
// core firmware programming, told apart from the link's own types.
bool isFirmwareCommand(std::span<const uint8_t> d) {
  // A firmware datagram carries the same four magic words as a link datagram, so it is told apart
  // only by its type at offset 8. Its size beyond the header is not checked here.
  if (d.size() < kDatagramHeaderSize || u32At(d, 0) != kDatagramMagicA || u32At(d, 4) != kDatagramMagicB ||
      u32At(d, 12) != kDatagramMagicB || u32At(d, 16) != kDatagramMagicA)
    return false;
  const uint16_t type = u16At(d, 8);
  return type == 2 || type == 3 || type == 4;
}

}  // namespace

// An empty span gives 0, which the reassembly loop reads as "wait for more bytes". Example: code
// 0x01 with b[2] = 5 gives 6. Code 0x03 needs 12 bytes before its length is known; with the word
// at offset 8 equal to 100 it gives 112.
std::optional<size_t> hostMessageLength(std::span<const uint8_t> b) {
  if (b.empty()) return 0;
  switch (b[0]) {
    case 0x00: case 0x04: case 0x09: case 0x0A: case 0x0B: case 0x0D: case 0x14: case 0x15: return 1;
    case 0x01: return b.size() >= 3 ? 1 + size_t(b[2]) : 0;
    case 0x02: return 32;
    case 0x03: return b.size() >= 12 ? 12 + size_t(u32At(b, 8)) : 0;
    case 0x05: case 0x07: return 8;
    case 0x0C: return 441;
    case 0x0E: return 3;
    case 0x0F: return b.size() >= 3 ? 3 + size_t(u16At(b, 1)) : 0;
    case 0x10: case 0x16: return 5;
    default: return std::nullopt;
  }
}

// clock_ binds either to the caller's clock or to the member steady_. Both generators derive from
// the one seed, so a seeded run is repeatable, but they produce different sequences.
ControllerServer::ControllerServer(ServedController& controller, ControllerServerOptions options)
    : controller_(controller),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : steady_),
      random_(options_.seed),
      firmwareRandom_(options_.seed ^ 0x9E3779B97F4A7C15ull) {}

bool ControllerServer::open(std::string* error) {
  // Every failure closes both sockets, so a failed open leaves nothing bound.
  auto fail = [&](const char* what) {
    if (error) *error = what;
    socket_.close();
    broadcastSocket_.close();
    return false;
  };
  if (!socket_.open()) return fail("cannot create a UDP socket");
  socket_.setBroadcast(true);
  // Undeliverable answers come back as reports: a client whose port is gone.
  socket_.setErrorReports(true);
  if (!socket_.bind(UdpEndpoint{options_.bindAddress, options_.port}))
    return fail("cannot bind the UDP port (in use, or below 1024 without the right to bind it)");
  auto local = socket_.localEndpoint();
  // With port 0 the system picks the port. The real number is read back so that port() reports it
  // and the broadcast socket binds the same one.
  port_ = local ? local->port : options_.port;
  // A socket bound to one address does not see broadcasts to its subnet:
  // a second one bound to the subnet's broadcast address does.
  if (options_.bindAddress != 0) {
    if (auto adapters = readNetworkAdapters()) {
      if (auto adapter = adapterForMachine(*adapters, options_.bindAddress)) {
        uint32_t broadcast = adapter->address | ~adapter->mask;
        // Failing to open or bind the broadcast socket is not an error. The server then runs on
        // socket_ alone and sees only discovery sent straight to its address.
        if (broadcast != options_.bindAddress && broadcastSocket_.open()) {
          broadcastSocket_.setReuseAddress(true);
          // Reuse is set before bind so that the port number already held by socket_ can be bound
          // again on the broadcast address.
          if (!broadcastSocket_.bind(UdpEndpoint{broadcast, port_})) broadcastSocket_.close();
        }
      }
    }
  }
  return true;
}

bool ControllerServer::lose() {
  // With a loss of 0 or less the generator is never drawn from, so a lossless run leaves random_
  // untouched.
  if (options_.loss <= 0) return false;
  std::bernoulli_distribution drop(options_.loss);
  return drop(random_);
}

// Same rule as lose(), but it draws from firmwareRandom_, so status traffic does not shift which
// firmware datagrams are lost.
bool ControllerServer::loseFirmware() {
  if (options_.loss <= 0) return false;
  std::bernoulli_distribution drop(options_.loss);
  return drop(firmwareRandom_);
}

// Returns a copy taken under countersMutex_, so the fields agree with one another.
ControllerServerCounters ControllerServer::counters() const {
  std::lock_guard lock(countersMutex_);
  return counters_;
}

std::optional<UdpEndpoint> ControllerServer::client() const {
  std::lock_guard lock(mutex_);
  return client_;
}

// Called with mutex_ held. Clearing synced_ and partial_ makes the next client's first data
// datagram be taken whatever its number. It only sets *left; callers call hostLeft once mutex_ is
// released.
void ControllerServer::dropClient(bool* left) {
  client_.reset();
  synced_ = false;
  partial_.clear();
  *left = true;
  std::lock_guard c(countersMutex_);
  ++counters_.clientsLeft;
}

bool ControllerServer::admit(UdpEndpoint from, bool* left) {
  const uint64_t now = clock_.nowMs();
  // Another sender replaces the client only after the client has been silent longer than
  // clientSilence_ms. Example: the client was last heard at 10000 ms and another sender arrives at
  // 46000 ms; 36000 > 35000, so the client is dropped.
  if (client_ && *client_ != from && now - clientHeard_ms_ > options_.clientSilence_ms) dropClient(left);
  // A new client always starts unsynced, with an empty reassembly buffer.
  if (!client_) {
    client_ = from;
    synced_ = false;
    partial_.clear();
  }
  if (*client_ != from) {
    std::lock_guard c(countersMutex_);
    ++counters_.otherSender;
    return false;
  }
  // Only admitted datagrams refresh the silence timer.
  clientHeard_ms_ = now;
  return true;
}

void ControllerServer::handleUnreachable(UdpEndpoint to) {
  bool left = false;
  {
    std::lock_guard lock(mutex_);
    if (client_ == to) dropClient(&left);
  }
  // hostLeft runs after mutex_ is released, never under it.
  if (left) controller_.hostLeft();
}

void ControllerServer::handleDatagram(std::span<const uint8_t> d, size_t realLength, UdpEndpoint from) {
  // Told after the lock below is released.
  bool left = false;
  // tellLeft is declared before `lock`, so on every return below the lock is destroyed first.
  // hostLeft therefore runs without mutex_ held.
  struct TellLeft {
    bool& left;
    ServedController& controller;
    ~TellLeft() {
      if (left) controller.hostLeft();
    }
  } tellLeft{left, controller_};
  std::unique_lock lock(mutex_);
  {
    std::lock_guard c(countersMutex_);
    ++counters_.received;
  }
  // realLength can exceed the buffer when a datagram was cut short; such datagrams skip this
  // branch. Firmware datagrams are checked before the draw from random_, so they never consume it.
  if (realLength <= d.size() && isFirmwareCommand(d.first(realLength))) {
    // Core firmware programming: the client's erase, write-page and restart
    // datagrams go to the controller whole, and its reply straight back.
    if (loseFirmware()) {
      std::lock_guard c(countersMutex_);
      ++counters_.lostIncoming;
      return;
    }
    // A firmware datagram also makes its sender the client, and is dropped while another host
    // holds the link.
    if (!admit(from, &left)) return;
    // mutex_ is not held while the controller handles the command. It is retaken only for the loss
    // draw, because firmwareRandom_ is guarded by mutex_.
    lock.unlock();
    auto reply = controller_.firmwareCommand(d.first(realLength));
    {
      std::lock_guard c(countersMutex_);
      ++counters_.firmwareCommands;
    }
    if (!reply) return;
    lock.lock();
    const bool lost = loseFirmware();
    lock.unlock();
    // A lost reply is never sent. firmwareReplies counts only replies the socket accepted.
    const bool sent = !lost && socket_.sendTo(*reply, from);
    std::lock_guard c(countersMutex_);
    if (lost) ++counters_.lostOutgoing;
    if (sent) ++counters_.firmwareReplies;
    return;
  }
  // Every other datagram draws from random_ here, including ones that are ignored further down.
  if (lose()) {
    std::lock_guard c(countersMutex_);
    ++counters_.lostIncoming;
    return;
  }
  auto ignore = [&] {
    std::lock_guard c(countersMutex_);
    ++counters_.ignored;
  };
  if (realLength > d.size() || realLength < kDatagramHeaderSize) return ignore();
  d = d.first(realLength);
  if (u32At(d, 0) != kDatagramMagicA || u32At(d, 4) != kDatagramMagicB || u32At(d, 12) != kDatagramMagicB ||
      u32At(d, 16) != kDatagramMagicA)
    return ignore();
  const uint16_t type = u16At(d, 8), sequence = u16At(d, 10);

  if (type == uint16_t(DatagramType::DiscoveryRequest)) {
    // A discovery request must be exactly one header. The reply goes to the sender without making
    // it the client.
    if (d.size() != kDatagramHeaderSize) return ignore();
    // The reply is the magic words in swapped order, the discovery type, the two 16-bit fields 0
    // and 0xFFFF, the VIN, then the raw parameter block.
    std::vector<uint8_t> reply;
    appendU32(reply, kDatagramMagicB);
    appendU32(reply, kDatagramMagicA);
    appendU16(reply, kIncomingDiscoveryType);
    appendU16(reply, 0);
    appendU16(reply, 0xFFFF);
    appendU32(reply, options_.vin);
    reply.insert(reply.end(), options_.params.raw().begin(), options_.params.raw().end());
    if (lose()) {
      std::lock_guard c(countersMutex_);
      ++counters_.lostOutgoing;
      return;
    }
    socket_.sendTo(reply, from);
    std::lock_guard c(countersMutex_);
    ++counters_.discoveryReplies;
    return;
  }

  if (type == uint16_t(DatagramType::LinkControl)) {
    // A keep-alive may make its sender the client and refreshes the timer. Sequence 0 drops only
    // the current client. Any other sequence number is passed over without a count.
    if (sequence == kKeepAliveSequence) {
      admit(from, &left);
    } else if (sequence == 0) {
      if (client_ == from) {
        dropClient(&left);
      } else {
        std::lock_guard c(countersMutex_);
        ++counters_.otherSender;
      }
    }
    return;
  }

  // A data datagram must carry between 1 and kMaxDatagramPayload payload bytes.
  if (type != uint16_t(DatagramType::Data) || d.size() == kDatagramHeaderSize ||
      d.size() > kDatagramHeaderSize + kMaxDatagramPayload)
    return ignore();
  if (!admit(from, &left)) return;
  // Once synced, a repeated datagram or one after a gap is counted and dropped, and expected_
  // stays where it was.
  if (synced_ && sequence != expected_.load()) {
    std::lock_guard c(countersMutex_);
    ++counters_.outOfSequence;
    return;
  }
  synced_ = true;
  // Example: taking 41 makes 42 expected; taking 0xFFFF makes 1 expected, so 0 is skipped.
  expected_.store(sequence == 0xFFFF ? 1 : uint16_t(sequence + 1));
  {
    std::lock_guard c(countersMutex_);
    ++counters_.dataTaken;
  }

  // Whole messages go to the controller; a message cut at the datagram's end
  // waits for the next datagram in sequence.
  partial_.insert(partial_.end(), d.begin() + kDatagramHeaderSize, d.end());
  // `whole` is the length of the complete messages at the front of partial_, and `messages` is
  // their count.
  size_t whole = 0, messages = 0;
  for (;;) {
    auto len = hostMessageLength(std::span(partial_).subspan(whole));
    if (!len) {
      // An unknown code: nothing after it can be delimited any more.
      std::lock_guard c(countersMutex_);
      // The unknown code and everything after it are discarded. Only the complete messages before
      // it are kept.
      counters_.unknownMessageBytes += partial_.size() - whole;
      partial_.resize(whole);
      break;
    }
    // A length of 0 (too few bytes to tell), or a message running past the buffer, ends the scan.
    // The tail stays in partial_ for the next datagram.
    if (*len == 0 || whole + *len > partial_.size()) break;
    whole += *len;
    ++messages;
  }
  if (whole > 0) {
    // Complete messages are copied out and the lock is released before deliver, so the controller
    // never runs under mutex_. Only the cut tail remains in partial_.
    std::vector<uint8_t> chunk(partial_.begin(), partial_.begin() + std::ptrdiff_t(whole));
    partial_.erase(partial_.begin(), partial_.begin() + std::ptrdiff_t(whole));
    lock.unlock();
    controller_.deliver(chunk);
    std::lock_guard c(countersMutex_);
    counters_.messagesDelivered += messages;
  }
}

void ControllerServer::sendToClient(std::span<const uint8_t> message) {
  std::vector<uint8_t> datagram;
  datagram.reserve(kIncomingDatagramHeaderSize + message.size());
  appendU32(datagram, kDatagramMagicB);
  appendU32(datagram, kDatagramMagicA);
  appendU16(datagram, kIncomingDataType);
  datagram.insert(datagram.end(), message.begin(), message.end());
  // Only a message of at least kStatusMinSize bytes that replyType marks as a status is rewritten,
  // so both offsets lie inside the datagram.
  if (message.size() >= kStatusMinSize && replyType(message) == uint16_t(ReplyType::Status)) {
    // The served controller speaks for the VIN it was given; the numbering is this side's.
    for (int i = 0; i < 4; ++i)
      datagram[kIncomingDatagramHeaderSize + kStatusVinOffset + size_t(i)] = uint8_t(options_.vin >> (8 * i));
    // expected_ is read at send time. Example: after taking datagram 41 the status carries 42.
    putU16(datagram, kIncomingDatagramHeaderSize + kStatusSequenceOffset, expected_.load());
  }
  // The client is read and the loss drawn under mutex_, which also guards random_; the send itself
  // runs after the lock is released.
  std::optional<UdpEndpoint> to;
  {
    std::lock_guard lock(mutex_);
    to = client_;
    if (to && lose()) {
      std::lock_guard c(countersMutex_);
      ++counters_.lostOutgoing;
      return;
    }
  }
  // With no client, the reply is discarded without a count.
  if (!to) return;
  if (socket_.sendTo(datagram, *to)) {
    std::lock_guard c(countersMutex_);
    ++counters_.repliesSent;
  }
}

// Runs on its own thread, started by run(). After each wake it sends every waiting reply before
// waiting again.
void ControllerServer::replyLoop(const StopEvent& stop) {
  // A controller answers with a status every 100 ms, so the wait ends on an
  // answer; its bound only limits how late a stop is seen when none comes.
  while (!stop.isSet()) {
    if (!controller_.waitForReply(std::chrono::milliseconds(100))) continue;
    while (auto reply = controller_.takeReply()) sendToClient(*reply);
  }
}

void ControllerServer::run(const StopEvent& stop) {
  std::thread replies([&] { replyLoop(stop); });
  std::vector<uint8_t> buffer(4096);
  while (!stop.isSet()) {
    // stop's descriptor is polled alongside the sockets, so setting stop wakes a poll that has no
    // timeout.
    pollfd p[3] = {{stop.fd(), POLLIN, 0}, {socket_.fd(), POLLIN, 0}, {broadcastSocket_.fd(), POLLIN, 0}};
    nfds_t n = broadcastSocket_.isOpen() ? 3 : 2;
    // An error or an interrupted poll simply loops and checks stop again.
    if (::poll(p, n, -1) <= 0) continue;
    if (p[0].revents & POLLIN) break;
    // For each open socket, error reports are handled first, then datagrams are read until receive
    // yields no length.
    for (UdpSocket* s : {&socket_, &broadcastSocket_}) {
      if (!s->isOpen()) continue;
      while (auto to = s->takeErrorReport()) handleUnreachable(*to);
      UdpEndpoint from;
      while (auto len = s->receive(buffer, &from)) handleDatagram(buffer, *len, from);
    }
  }
  // replyLoop sees the stop within its 100 ms wait, so this join ends.
  replies.join();
}

}  // namespace kadex
