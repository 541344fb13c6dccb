// Stop event on an eventfd: set writes a count, reset reads it back, and the
// descriptor polls readable while the count is non-zero.
#include "platform/StopEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace kadex {

StopEvent::StopEvent() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

StopEvent::~StopEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void StopEvent::set() {
  if (fd_ < 0) return;
  uint64_t one = 1;
  // A full counter (never reached in practice) still reads as set.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void StopEvent::reset() {
  if (fd_ < 0) return;
  uint64_t value = 0;
  while (::read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

bool StopEvent::isSet() const { return wait(0); }

bool StopEvent::wait(int timeout_ms) const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0 && (p.revents & POLLIN);
  }
}

}  // namespace kadex
