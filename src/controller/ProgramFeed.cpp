// The bounded hand-over of settled program bytes; see ProgramFeed.h.
#include "controller/ProgramFeed.h"

#include <algorithm>
#include <cstring>

namespace kadex {

ProgramFeed::ProgramFeed(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

void ProgramFeed::append(std::span<const uint8_t> bytes, size_t settledLines) {
  std::unique_lock lock(mutex_);
  // More than half the window at once could wait for room that a reader
  // waiting for these very bytes never makes: the window is dropped instead.
  if (bytes.size() > capacity_ / 2) stopWindow();
  // Waiting for room while the window holds more than half of it leaves the
  // reader's next wish (kept below half the window past what it released)
  // already settled: the reader moves on and makes room.
  changed_.wait(lock, [&] {
    return readerStopped_ || state_ != State::Open || capacity_ - size_t(settled_ - released_) >= bytes.size();
  });
  if (readerStopped_ || state_ != State::Open) return;
  if (ring_.empty()) ring_.resize(capacity_);
  for (size_t done = 0; done < bytes.size();) {
    const size_t at = size_t((settled_ + done) % capacity_);
    const size_t piece = std::min(bytes.size() - done, capacity_ - at);
    std::memcpy(ring_.data() + at, bytes.data() + done, piece);
    done += piece;
  }
  settled_ += bytes.size();
  lines_ = std::max(lines_, settledLines);
  changed_.notify_all();
}

void ProgramFeed::finish(std::span<const uint8_t> program, size_t lineCount) {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::Open) return;
    final_ = program;
    settled_ = program.size();
    lines_ = lineCount;
    state_ = State::Finished;
  }
  changed_.notify_all();
}

void ProgramFeed::abort() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::Open) return;
    state_ = State::Aborted;
  }
  changed_.notify_all();
}

ProgramFeed::State ProgramFeed::waitFor(uint64_t end, uint64_t& settled, size_t& lines) {
  std::unique_lock lock(mutex_);
  // What the window can never hold comes only with the end: the writer must
  // not wait for room meanwhile.
  if (end - released_ > capacity_ / 2) stopWindow();
  changed_.wait(lock, [&] { return state_ != State::Open || settled_ >= end; });
  settled = settled_;
  lines = lines_;
  return state_;
}

ProgramFeed::State ProgramFeed::waitForEnd() {
  std::unique_lock lock(mutex_);
  stopWindow();
  changed_.wait(lock, [&] { return state_ != State::Open; });
  return state_;
}

bool ProgramFeed::read(uint64_t from, size_t n, uint8_t* out) {
  std::unique_lock lock(mutex_);
  if (state_ == State::Open && (from < released_ || from + n > settled_)) {
    stopWindow();
    changed_.wait(lock, [&] { return state_ != State::Open; });
  }
  if (state_ == State::Aborted) return false;
  if (state_ == State::Finished) {
    if (from < final_.size()) {
      const size_t have = std::min<uint64_t>(n, final_.size() - from);
      std::memcpy(out, final_.data() + from, have);
    }
    return true;
  }
  for (size_t done = 0; done < n;) {
    const size_t at = size_t((from + done) % capacity_);
    const size_t piece = std::min(n - done, capacity_ - at);
    std::memcpy(out + done, ring_.data() + at, piece);
    done += piece;
  }
  return true;
}

void ProgramFeed::release(uint64_t offset) {
  {
    std::lock_guard lock(mutex_);
    offset = std::min(offset, settled_);
    if (offset <= released_) return;
    released_ = offset;
  }
  changed_.notify_all();
}

void ProgramFeed::stopReading() {
  std::lock_guard lock(mutex_);
  stopWindow();
}

void ProgramFeed::stopWindow() {
  if (readerStopped_) return;
  readerStopped_ = true;
  changed_.notify_all();
}

}  // namespace kadex
