// The one interface through which the machine link reaches a controller:
// the simulated machine (the model in memory), and the USB and Ethernet links
// that plug in behind the same calls. The link's writer thread hands it
// chunks of queued bytes, its reader thread takes whole received messages;
// opening, closing and the peer's start and stop come from Connect and
// Disconnect on the user-interface thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kadex {

// Which reader the link runs: polling (USB, simulated) treats 2000 ms without
// a message as silence, the socket reader (Ethernet) 1000 ms.
enum class ReaderKind { Polling, Socket };

inline constexpr uint64_t kPollingSilence_ms = 2000;
inline constexpr uint64_t kSocketSilence_ms = 1000;

struct TransportCounters {
  uint64_t chunksSent = 0;
  uint64_t bytesSent = 0;
  uint64_t messagesReceived = 0;
  uint64_t chunksLost = 0;  // dropped because the peer's queue was full
};

// The counters as a transport keeps them: counted by the link threads, read
// by any thread.
class TransportTally {
 public:
  void chunkSent(size_t bytes) {
    chunksSent_.fetch_add(1);
    bytesSent_.fetch_add(bytes);
  }
  void chunkLost() { chunksLost_.fetch_add(1); }
  void messageReceived() { received_.fetch_add(1); }
  uint64_t messagesReceived() const { return received_.load(); }
  TransportCounters counters() const {
    TransportCounters c;
    c.chunksSent = chunksSent_.load();
    c.bytesSent = bytesSent_.load();
    c.messagesReceived = received_.load();
    c.chunksLost = chunksLost_.load();
    return c;
  }

 private:
  std::atomic<uint64_t> chunksSent_{0}, bytesSent_{0}, received_{0}, chunksLost_{0};
};

class LinkTransport {
 public:
  virtual ~LinkTransport() = default;

  // Opens the device or socket (Connect step 4). false: no thread is started.
  virtual bool open() = 0;
  // Called once both link threads run (Connect step 7): starts the model.
  virtual void start() {}
  // Called before the threads are told to stop (Disconnect step 2): stops
  // the model; harmless when it does not run.
  virtual void stop() {}
  // Closes the device or socket (Disconnect with close).
  virtual void close() {}

  virtual ReaderKind readerKind() const = 0;
  // The most bytes the writer puts into one chunk.
  virtual size_t maxChunkBytes() const = 0;

  // Writer thread: one chunk of queued bytes (one or more whole messages, or
  // a piece of a long one when maxChunkBytes cuts it). Must not block long.
  virtual void sendChunk(std::span<const uint8_t> bytes) = 0;
  // Writer thread, after every wait for data (so at least every 100 ms): the
  // keep-alive and resend steps of the Ethernet link.
  virtual void writerIdle() {}
  // Writer thread, as it ends: the Ethernet link-close datagram.
  virtual void writerEnding() {}
  // True once a send has failed for good (Ethernet): the writer then ends,
  // and the link stays silent until it is opened again. Any thread.
  virtual bool sendFailed() const { return false; }
  // Reader thread: waits up to `timeout` of real time for one received
  // message; nullopt when none came or interrupt() was called.
  virtual std::optional<std::vector<uint8_t>> receive(std::chrono::milliseconds timeout) = 0;
  // Makes a waiting receive return at once, and every later one until the
  // next open(); called by Disconnect.
  virtual void interrupt() = 0;

  virtual TransportCounters counters() const = 0;
};

}  // namespace kadex
