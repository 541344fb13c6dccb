// The bounded hand-over of settled program bytes between a writer and a
// reader thread: bytes arrive whole and in order through a window much
// smaller than the program, the writer's waits end when the reader makes
// room, every wait of the reader ends with the bytes, the end or the abort,
// and reading outside the window waits for the final program. No test
// depends on timing: the threads only meet through the feed.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "controller/ProgramFeed.h"

using namespace kadex;

namespace {

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + i / 251);
  return v;
}

}  // namespace

// A reader that asks for a little more than it has, reads it and gives back
// what lies behind, through windows of a few sizes and pieces of a few
// lengths (all below half the window, so the window is never dropped).
TEST(ProgramFeed, BytesAndLinesArriveInOrderThroughASmallWindow) {
  const std::vector<uint8_t> program = pattern(20000);
  struct Case {
    size_t capacity, piece, ask;
  } cases[] = {{64, 1, 8}, {64, 31, 16}, {1000, 97, 300}, {4096, 2000, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.capacity << " / " << c.piece << " / " << c.ask);
    ProgramFeed feed(c.capacity);
    std::vector<uint8_t> got;
    std::vector<size_t> linesSeen;
    ProgramFeed::State last = ProgramFeed::State::Open;
    std::thread reader([&] {
      uint64_t settled = 0;
      size_t lines = 0;
      while (true) {
        last = feed.waitFor(got.size() + c.ask, settled, lines);
        linesSeen.push_back(lines);
        if (last == ProgramFeed::State::Aborted) return;
        if (got.size() >= settled && last == ProgramFeed::State::Finished) return;
        const size_t n = size_t(settled - got.size());
        std::vector<uint8_t> piece(n);
        if (!feed.read(got.size(), n, piece.data())) return;
        got.insert(got.end(), piece.begin(), piece.end());
        feed.release(got.size());
      }
    });
    // the writer: line k is the bytes [k * piece, (k + 1) * piece)
    size_t sent = 0;
    for (size_t line = 0; sent < program.size(); ++line) {
      const size_t n = std::min(c.piece, program.size() - sent);
      feed.append(std::span<const uint8_t>(program).subspan(sent, n), line + 1);
      sent += n;
    }
    feed.finish(program, (program.size() + c.piece - 1) / c.piece);
    reader.join();
    EXPECT_EQ(last, ProgramFeed::State::Finished);
    EXPECT_EQ(got, program);
    EXPECT_TRUE(std::is_sorted(linesSeen.begin(), linesSeen.end()));
    EXPECT_EQ(linesSeen.back(), (program.size() + c.piece - 1) / c.piece);
  }
}

TEST(ProgramFeed, AbortEndsEveryWaitOfTheReader) {
  ProgramFeed feed(64);
  const std::vector<uint8_t> bytes = pattern(10);
  feed.append(bytes, 1);
  ProgramFeed::State waited = ProgramFeed::State::Open, ended = ProgramFeed::State::Open;
  bool readBeyond = true;
  std::thread reader([&] {
    uint64_t settled = 0;
    size_t lines = 0;
    waited = feed.waitFor(40, settled, lines);
    uint8_t b[4];
    readBeyond = feed.read(8, 4, b);
    ended = feed.waitForEnd();
  });
  feed.abort();
  reader.join();
  EXPECT_EQ(waited, ProgramFeed::State::Aborted);
  EXPECT_FALSE(readBeyond);
  EXPECT_EQ(ended, ProgramFeed::State::Aborted);
  // what was appended before is no longer given out either
  uint8_t b = 0;
  EXPECT_FALSE(feed.read(0, 1, &b));
}

// Bytes given back, or asked for beyond the window, come from the final
// program; the writer meanwhile never waits for room (it would wait for
// ever: this reader makes none).
TEST(ProgramFeed, ReadingOutsideTheWindowWaitsForTheFinalProgram) {
  const std::vector<uint8_t> program = pattern(5000);
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    ProgramFeed feed(64);
    feed.append(std::span<const uint8_t>(program).first(40), 1);
    feed.release(30);
    std::vector<uint8_t> got(100);
    bool ok = false;
    std::thread reader([&] {
      if (way == 0) ok = feed.read(10, got.size(), got.data());   // released
      if (way == 1) ok = feed.read(35, got.size(), got.data());   // not settled yet
      if (way == 2) {
        uint64_t settled = 0;
        size_t lines = 0;
        ok = feed.waitFor(1000, settled, lines) == ProgramFeed::State::Finished && settled == program.size() &&
             lines == 9 && feed.read(10, got.size(), got.data());
      }
    });
    // far more than the window holds, in pieces it could hold
    for (size_t at = 40; at < program.size(); at += 20)
      feed.append(std::span<const uint8_t>(program).subspan(at, std::min<size_t>(20, program.size() - at)), 2);
    feed.finish(program, 9);
    reader.join();
    EXPECT_TRUE(ok);
    const size_t from = way == 1 ? 35 : 10;
    EXPECT_EQ(got, std::vector<uint8_t>(program.begin() + std::ptrdiff_t(from),
                                        program.begin() + std::ptrdiff_t(from + got.size())));
  }
}

TEST(ProgramFeed, MoreThanHalfTheWindowAtOnceDropsTheWindowInsteadOfWaiting) {
  const std::vector<uint8_t> program = pattern(100);
  ProgramFeed feed(16);
  feed.append(program, 3);  // would never fit: must return without a reader
  uint64_t settled = 0;
  size_t lines = 0;
  // the window is gone: the reader waits for the end
  std::thread reader([&] { EXPECT_EQ(feed.waitFor(10, settled, lines), ProgramFeed::State::Finished); });
  feed.finish(program, 3);
  reader.join();
  EXPECT_EQ(settled, program.size());
  EXPECT_EQ(lines, 3u);
  // A reader that stops reading lets the writer go on without waiting.
  ProgramFeed other(16);
  other.stopReading();
  for (int i = 0; i < 10; ++i) other.append(std::span<const uint8_t>(program).first(8), size_t(i));
  other.finish(program, 10);
  uint8_t b = 0;
  EXPECT_TRUE(other.read(99, 1, &b));
  EXPECT_EQ(b, program[99]);
}
