// A ring of 32 byte chunks between two threads: the simulated machine's
// queues in both directions (host to model and model to host). One side
// appends whole chunks, the other takes them in order; a chunk that finds the
// ring full is dropped and counted, never waited for, so a stuck model can
// not stall the link. The taker may wait for a chunk with a real-time bound.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace kadex {

class ChunkRing {
 public:
  static constexpr size_t kChunks = 32;
  using Chunk = std::vector<uint8_t>;

  // Appends a copy of `bytes` as one chunk; false (and one more lost chunk)
  // when all 32 places are taken.
  bool push(std::span<const uint8_t> bytes);
  // The oldest chunk, or nullopt when the ring is empty.
  std::optional<Chunk> pop();
  // Like pop, but waits up to `timeout` for a chunk; returns nullopt early
  // once interrupt() was called (until clearInterrupt()).
  std::optional<Chunk> waitPop(std::chrono::milliseconds timeout);
  void interrupt();
  void clearInterrupt();
  // Empties the ring; the lost-chunk counter stays.
  void clear();

  size_t size() const;
  uint64_t lostChunks() const;

 private:
  // Guards every field below.
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::array<Chunk, kChunks> chunks_;
  size_t first_ = 0;  // index of the oldest chunk
  size_t count_ = 0;  // chunks held, 0..kChunks
  uint64_t lost_ = 0;
  bool interrupted_ = false;
};

}  // namespace kadex
