// A manual-reset event that a poll() can wait on together with a socket: the
// link's stop event. Built on an eventfd, so a thread blocked on a socket
// wakes as soon as another thread sets the event; it stays set until reset.
// Owns only its descriptor; the sockets that wait with it live in UdpSocket.
#pragma once

#include <cstdint>

namespace kadex {

class StopEvent {
 public:
  StopEvent();
  ~StopEvent();
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;

  // Any thread.
  void set();
  void reset();
  bool isSet() const;
  // Waits up to timeout_ms of real time (negative: without limit); true when set.
  bool wait(int timeout_ms) const;

  // Readable while the event is set; for poll().
  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace kadex
