// A UDP socket over POSIX sockets, as the Ethernet link and the device search
// use it: receive buffer size, broadcast, bind, connect, send and receive.
// Every wait on the socket can also wake on a StopEvent, so a link that is
// being stopped never stays blocked in the network. Addresses are IPv4 in
// network order (first octet in the lowest byte), ports in host order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kadex {

class StopEvent;

struct UdpEndpoint {
  uint32_t address = 0;  // network order
  uint16_t port = 0;     // host order
  bool operator==(const UdpEndpoint&) const = default;
};

// "%d.%d.%d.%d" → network-order address; nullopt when it does not read.
std::optional<uint32_t> parseIpv4(const char* text);
// Network-order address from its four octets, first octet first.
constexpr uint32_t ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}

enum class WaitResult { Ready, Timeout, Stopped, Error };

class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket() { close(); }
  UdpSocket(UdpSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  UdpSocket& operator=(UdpSocket&& o) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  bool open();  // a fresh IPv4 datagram socket, non-blocking
  void close();
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool setReceiveBuffer(int bytes);
  int receiveBuffer() const;  // as the system reports it; -1 on failure
  bool setBroadcast(bool on);
  bool setReuseAddress(bool on);
  // Delivers the destination address of each datagram (receive's `to`).
  bool setDestinationInfo(bool on);
  // Keeps the reports of datagrams that could not be delivered (the
  // receiver's port is closed, its host unreachable) for takeErrorReport.
  bool setErrorReports(bool on);
  bool bind(UdpEndpoint local);
  std::optional<UdpEndpoint> localEndpoint() const;
  bool connect(UdpEndpoint peer);

  // Sends one datagram (to the connected peer, or to `to`). When the socket
  // is not ready at once, waits until it is or `stop` is set (stop: false).
  bool send(std::span<const uint8_t> datagram, const StopEvent* stop = nullptr);
  bool sendTo(std::span<const uint8_t> datagram, UdpEndpoint to, const StopEvent* stop = nullptr);

  // Waits up to timeout_ms (negative: without limit) until a datagram waits
  // or `stop` is set.
  WaitResult waitReadable(int timeout_ms, const StopEvent* stop = nullptr) const;
  // Takes one waiting datagram without waiting: its real length (when that
  // exceeds buffer.size(), only the start was stored), sender and, with setDestinationInfo, the address it was
  // sent to. nullopt when none waits or on error.
  std::optional<size_t> receive(std::span<uint8_t> buffer, UdpEndpoint* from = nullptr,
                                uint32_t* to = nullptr);
  // Takes one waiting report of an undeliverable datagram (setErrorReports)
  // without waiting: the endpoint that datagram was sent to. nullopt when
  // none waits.
  std::optional<UdpEndpoint> takeErrorReport();

 private:
  bool sendImpl(std::span<const uint8_t> datagram, const UdpEndpoint* to, const StopEvent* stop);
  int fd_ = -1;
};

}  // namespace kadex
