// Bounded chunk ring between the link and the model machine.
#include "machine/ChunkRing.h"

namespace kadex {

// Writes into slot (first_ + count_) % kChunks: with first_ 30 and count_ 5 that is slot 3. The
// notify comes after the lock is released.
bool ChunkRing::push(std::span<const uint8_t> bytes) {
  {
    std::lock_guard lock(mutex_);
    if (count_ == kChunks) {
      ++lost_;
      return false;
    }
    chunks_[(first_ + count_) % kChunks].assign(bytes.begin(), bytes.end());
    ++count_;
  }
  ready_.notify_one();
  return true;
}

std::optional<ChunkRing::Chunk> ChunkRing::pop() {
  std::lock_guard lock(mutex_);
  if (count_ == 0) return std::nullopt;
  // Moving out and then clearing leaves the slot empty and ready for the next push.
  Chunk c = std::move(chunks_[first_]);
  chunks_[first_].clear();
  first_ = (first_ + 1) % kChunks;
  --count_;
  return c;
}

std::optional<ChunkRing::Chunk> ChunkRing::waitPop(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wake-ups. The wait ends on a chunk, on interrupt or when
  // the timeout runs out.
  ready_.wait_for(lock, timeout, [&] { return count_ > 0 || interrupted_; });
  // An interrupt wins over waiting chunks: they stay in the ring for a later pop.
  if (count_ == 0 || interrupted_) return std::nullopt;
  Chunk c = std::move(chunks_[first_]);
  chunks_[first_].clear();
  first_ = (first_ + 1) % kChunks;
  --count_;
  return c;
}

void ChunkRing::interrupt() {
  {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
  }
  // notify_all, so every waiting taker wakes, not just one.
  ready_.notify_all();
}

void ChunkRing::clearInterrupt() {
  std::lock_guard lock(mutex_);
  interrupted_ = false;
}

void ChunkRing::clear() {
  std::lock_guard lock(mutex_);
  for (auto& c : chunks_) c.clear();
  first_ = 0;
  count_ = 0;
}

size_t ChunkRing::size() const {
  std::lock_guard lock(mutex_);
  return count_;
}

uint64_t ChunkRing::lostChunks() const {
  std::lock_guard lock(mutex_);
  return lost_;
}

}  // namespace kadex
