// UDP socket on POSIX calls. The socket is non-blocking; waits are poll()
// calls on the socket and, when given, the stop event's descriptor.
#include "platform/UdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/StopEvent.h"

namespace kadex {

namespace {

// The address is already in network order and is stored as it is. Only the host-order port needs
// htons.
sockaddr_in toSockaddr(UdpEndpoint e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = e.address;
  a.sin_port = htons(e.port);
  return a;
}

// Polls fd for `events` and, when given, the stop event.
WaitResult waitFor(int fd, short events, int timeout_ms, const StopEvent* stop) {
  // When stop is null or has no descriptor, n stays 1 and the -1 entry is never polled.
  pollfd p[2] = {{fd, events, 0}, {stop ? stop->fd() : -1, POLLIN, 0}};
  nfds_t n = stop && stop->valid() ? 2 : 1;
  for (;;) {
    int r = ::poll(p, n, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return WaitResult::Error;
    if (r == 0) return WaitResult::Timeout;
    // The stop event is checked before the socket, so a set stop wins even when the socket is
    // ready at the same moment.
    if (n == 2 && (p[1].revents & POLLIN)) return WaitResult::Stopped;
    // POLLERR counts as ready so that the caller's next send or recvmsg reports the error itself.
    // Other events, such as POLLHUP or POLLNVAL alone, give Error.
    if (p[0].revents & (events | POLLERR)) return WaitResult::Ready;
    return WaitResult::Error;
  }
}

// A receive header for one buffer, the sender's address and ancillary data.
msghdr messageHeader(sockaddr_in& peer, iovec& iov, char* control, size_t controlSize) {
  // The header points into the caller's peer, iov and control, so these must live until the
  // recvmsg call has returned.
  msghdr msg{};
  msg.msg_name = &peer;
  msg.msg_namelen = sizeof peer;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = controlSize;
  return msg;
}

ssize_t receiveMessage(int fd, msghdr& msg, int flags) {
  ssize_t r;
  do {
    r = ::recvmsg(fd, &msg, flags);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

std::optional<uint32_t> parseIpv4(const char* text) {
  int a, b, c, d;
  char tail;
  // The trailing %c makes any text after the fourth number give 5 conversions, which is refused.
  // "1.2.3" gives 3 and is refused too.
  if (!text || std::sscanf(text, "%d.%d.%d.%d%c", &a, &b, &c, &d, &tail) != 4) return std::nullopt;
  for (int v : {a, b, c, d})
    if (v < 0 || v > 255) return std::nullopt;
  return ipv4(uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d));
}

UdpSocket& UdpSocket::operator=(UdpSocket&& o) noexcept {
  if (this != &o) {
    // The current descriptor is closed before the other one is taken over. The self-check keeps a
    // self-move from closing the socket it keeps.
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

bool UdpSocket::open() {
  close();
  // The socket is opened non-blocking, so a send or receive never blocks. Every wait goes through
  // poll in waitFor instead.
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return fd_ >= 0;
}

void UdpSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool UdpSocket::setReceiveBuffer(int bytes) {
  return fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

int UdpSocket::receiveBuffer() const {
  int v = 0;
  socklen_t len = sizeof v;
  // The socket must be open, or -1 is returned. Linux reports about twice the size that
  // setReceiveBuffer asked for.
  if (fd_ < 0 || ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &v, &len) != 0) return -1;
  return v;
}

bool UdpSocket::setBroadcast(bool on) {
  int v = on ? 1 : 0;
  return fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &v, sizeof v) == 0;
}

bool UdpSocket::setReuseAddress(bool on) {
  int v = on ? 1 : 0;
  return fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v) == 0;
}

bool UdpSocket::setDestinationInfo(bool on) {
  int v = on ? 1 : 0;
  return fd_ >= 0 && ::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &v, sizeof v) == 0;
}

bool UdpSocket::bind(UdpEndpoint local) {
  sockaddr_in a = toSockaddr(local);
  // As with every setter here, a socket that is not open gives false without any system call.
  return fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

std::optional<UdpEndpoint> UdpSocket::localEndpoint() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return std::nullopt;
  // The address stays in network order and the port is turned back to host order, matching
  // UdpEndpoint. After binding to port 0 this shows the port the system chose.
  return UdpEndpoint{a.sin_addr.s_addr, ntohs(a.sin_port)};
}

bool UdpSocket::connect(UdpEndpoint peer) {
  sockaddr_in a = toSockaddr(peer);
  // After connecting, send goes to this peer without an address.
  return fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

bool UdpSocket::send(std::span<const uint8_t> datagram, const StopEvent* stop) {
  return sendImpl(datagram, nullptr, stop);
}

bool UdpSocket::sendTo(std::span<const uint8_t> datagram, UdpEndpoint to, const StopEvent* stop) {
  return sendImpl(datagram, &to, stop);
}

bool UdpSocket::sendImpl(std::span<const uint8_t> datagram, const UdpEndpoint* to, const StopEvent* stop) {
  if (fd_ < 0) return false;
  sockaddr_in a{};
  if (to) a = toSockaddr(*to);
  for (;;) {
    // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE.
    ssize_t r = to ? ::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&a), sizeof a)
                   : ::send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    if (r == ssize_t(datagram.size())) return true;
    // A partial send is a failure and is not retried.
    if (r >= 0) return false;
    if (errno == EINTR) continue;
    // The send is pending: wait for room or the stop event, which fails it.
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // The wait has no time limit: only room in the socket, the stop event or a poll error ends it.
    // When there is room, the loop tries the send again.
    if (waitFor(fd_, POLLOUT, -1, stop) != WaitResult::Ready) return false;
  }
}

WaitResult UdpSocket::waitReadable(int timeout_ms, const StopEvent* stop) const {
  if (fd_ < 0) return WaitResult::Error;
  return waitFor(fd_, POLLIN, timeout_ms, stop);
}

std::optional<size_t> UdpSocket::receive(std::span<uint8_t> buffer, UdpEndpoint* from, uint32_t* to) {
  if (fd_ < 0) return std::nullopt;
  sockaddr_in src{};
  iovec iov{buffer.data(), buffer.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr msg = messageHeader(src, iov, control, sizeof control);
  // MSG_DONTWAIT keeps this call from waiting; callers wait first with waitReadable. MSG_TRUNC
  // makes r the full datagram length.
  const ssize_t r = receiveMessage(fd_, msg, MSG_DONTWAIT | MSG_TRUNC);
  if (r < 0) return std::nullopt;
  if (from) *from = UdpEndpoint{src.sin_addr.s_addr, ntohs(src.sin_port)};
  // to stays 0 when no IP_PKTINFO data arrived, for example when setDestinationInfo is off. If
  // several were present, the last one wins.
  if (to) {
    *to = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        // The data is copied out with memcpy because CMSG_DATA need not be aligned for in_pktinfo.
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        *to = info.ipi_addr.s_addr;
      }
    }
  }
  // With MSG_TRUNC the result is the datagram's real length even when the
  // buffer held only its start, so callers can refuse oversize datagrams.
  return size_t(r);
}

bool UdpSocket::setErrorReports(bool on) {
  int v = on ? 1 : 0;
  return fd_ >= 0 && ::setsockopt(fd_, IPPROTO_IP, IP_RECVERR, &v, sizeof v) == 0;
}

std::optional<UdpEndpoint> UdpSocket::takeErrorReport() {
  if (fd_ < 0) return std::nullopt;
  for (;;) {
    sockaddr_in dst{};
    uint8_t data[64];
    iovec iov{data, sizeof data};
    alignas(cmsghdr) char control[512];
    msghdr msg = messageHeader(dst, iov, control, sizeof control);
    // MSG_ERRQUEUE reads queued error reports instead of datagrams. When the queue is empty, the
    // call fails and the method gives nullopt.
    const ssize_t r = receiveMessage(fd_, msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (r < 0) return std::nullopt;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      // A report that is not "unreachable" is still removed from the queue. The loop then reads
      // the next report until one matches or the queue is empty.
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
      sock_extended_err e;
      std::memcpy(&e, CMSG_DATA(c), sizeof e);
      // Only "unreachable" says that nobody receives there; other reports
      // (a datagram too big, a local send error) are taken and passed over.
      if (e.ee_origin == SO_EE_ORIGIN_ICMP && e.ee_type == 3 && msg.msg_namelen >= sizeof dst)
        return UdpEndpoint{dst.sin_addr.s_addr, ntohs(dst.sin_port)};
    }
  }
}

}  // namespace kadex
