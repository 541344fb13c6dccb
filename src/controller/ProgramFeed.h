// ProgramFeed: the records of a program handed from the thread that writes
// them (the translator) to a thread that runs them through the motion core
// (the check run, the estimate) while the writing goes on, so that the two
// use two processor cores. Only settled bytes travel: bytes the writer will
// never change again (a move record stays open while the contour correction
// may still patch its end point).
// The feed keeps a bounded window of them: the writer waits while the window
// is full (the reader is behind), the reader waits while what it needs is not
// settled yet. Neither ever spins: both wait on one condition variable. When
// the writer finishes, the reader reads the whole final program instead, which
// the writer leaves untouched until the reader is done.
//
//   offsets:  0 ........ released_ ........ settled_ ............ (final size)
//   window:              [ bytes kept in ring_ ]
//   invariants: released_ <= settled_, settled_ - released_ <= capacity;
//   byte at offset o (released_ <= o < settled_) lives at ring_[o % capacity].
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace kadex {

class ProgramFeed {
 public:
  // `capacity`: bytes the window holds at most.
  explicit ProgramFeed(size_t capacity = size_t(256) << 10);
  ProgramFeed(const ProgramFeed&) = delete;
  ProgramFeed& operator=(const ProgramFeed&) = delete;

  enum class State { Open, Finished, Aborted };

  // --- writer
  // Appends settled bytes, waiting for room when the window is full, and
  // says how many program lines now lie wholly in the settled bytes: the
  // first line not counted starts at or after their end. Does nothing once
  // the reader has stopped or the feed has ended.
  void append(std::span<const uint8_t> bytes, size_t settledLines);
  // The whole final program; it and `program` must stay unchanged until the
  // reader is done. Its first settled() bytes are the appended ones.
  void finish(std::span<const uint8_t> program, size_t lineCount);
  // No program follows (the translation failed): the reader gives up.
  void abort();

  // --- reader
  // Waits until at least `end` bytes are settled or the feed has ended.
  // `settled` receives the settled bytes (the final size once finished) and
  // `lines` the settled lines. A reader asks for at most half the capacity
  // past what it released; asking for more waits for the end.
  State waitFor(uint64_t end, uint64_t& settled, size_t& lines);
  // Waits for the end of the feed (from then on the reader reads only the
  // final program).
  State waitForEnd();
  // Copies `n` bytes from offset `from` into `out`; bytes past the final
  // program are left as they were. Bytes outside the window (released, or
  // not settled yet) are read from the final program after waiting for it.
  // False when the feed was aborted.
  bool read(uint64_t from, size_t n, uint8_t* out);
  // The reader will not read bytes below `offset` again before the end.
  void release(uint64_t offset);
  // The reader wants nothing more: the writer no longer waits or copies.
  void stopReading();

 private:
  // The reader waits for the end: the window is dropped so that the writer
  // never waits for room that the reader will not make. Called locked.
  void stopWindow();

  size_t capacity_;
  // One mutex guards every field below it; `changed_` is signalled whenever
  // any of them changes.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint8_t> ring_;
  uint64_t released_ = 0;
  uint64_t settled_ = 0;
  size_t lines_ = 0;
  State state_ = State::Open;
  bool readerStopped_ = false;  // no more bytes are kept in the window
  std::span<const uint8_t> final_;
};

}  // namespace kadex
