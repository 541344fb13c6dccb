// Stream frames: building them, and finding them again in a stream cut into
// arbitrary pieces, past garbage, bad lengths and bad checksums.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "link/DoutPacketProcess.h"
#include "link/StreamFrame.h"

using namespace kadex;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes preamble() { return Bytes(kFramePreamble, kFramePreamble + kFramePreambleSize); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes controllerFrame(char kind, const Bytes& payload) {
  Bytes out;
  EXPECT_TRUE(appendControllerFrame(out, kind, payload));
  return out;
}

Bytes payloadOf(size_t n, uint8_t seed) {
  Bytes p(n);
  // 'k' (0x6B) never appears, so a payload cannot look like a preamble start.
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = uint8_t(seed + i * 7);
    p[i] = b == 'k' ? 0x6C : b;
  }
  return p;
}

struct Found {
  char kind;
  Bytes payload;
  bool operator==(const Found&) const = default;
};

// Feeds the stream in pieces of the given sizes (the rest at once), collecting
// every frame the parser reports.
std::vector<Found> feed(CDoutPacketProcess& parser, const Bytes& stream, const std::vector<size_t>& pieces) {
  std::vector<Found> found;
  size_t at = 0, piece = 0;
  while (at < stream.size()) {
    size_t n = piece < pieces.size() ? std::min(pieces[piece++], stream.size() - at) : stream.size() - at;
    Bytes block(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + n));
    size_t pos = 0;
    while (parser.Parse(block.data(), block.size(), pos)) {
      auto p = parser.payload();
      found.push_back({parser.Kind(), Bytes(p.begin(), p.end())});
    }
    EXPECT_EQ(pos, block.size());
    at += n;
  }
  return found;
}

}  // namespace

TEST(StreamFrame, OutgoingFrameLayout) {
  Bytes out;
  ASSERT_TRUE(appendStreamFrame(out, Bytes{0x0D}));
  EXPECT_EQ(out, cat({preamble(), {0x00, 0x01, 0x00, 0x0D, 0x0D}}));

  // Length little-endian, checksum the byte sum mod 256 (0x80 + 0x90 + 0x01 = 0x111).
  out.clear();
  ASSERT_TRUE(appendStreamFrame(out, Bytes{0x80, 0x90, 0x01}));
  EXPECT_EQ(out, cat({preamble(), {0x00, 0x03, 0x00, 0x80, 0x90, 0x01, 0x11}}));

  out.clear();
  EXPECT_FALSE(appendStreamFrame(out, Bytes{}));
  EXPECT_FALSE(appendStreamFrame(out, Bytes(0x10000, 1)));
  EXPECT_TRUE(out.empty());
}

TEST(StreamFrame, ControllerFramesMatchHandComputedChecksums) {
  struct Case {
    char kind;
    Bytes payload;
    Bytes expected;
  };
  const Case cases[] = {
      {'1', {0x80, 0x90, 0x01}, cat({preamble(), {'1', 3, 0, 0x80, 0x90, 0x01, 0x11}})},
      // words 0x0201 + 0x0403 = 0x0604
      {'2', {0x01, 0x02, 0x03, 0x04}, cat({preamble(), {'2', 4, 0, 0x04, 0x06, 0x01, 0x02, 0x03, 0x04}})},
      // words 0x00020001 + 0xFFFFFFFF = 0x00020000; folded 0x0000 + 0x0002
      {'3', {0x01, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
       cat({preamble(), {'3', 8, 0, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}})},
  };
  for (const Case& c : cases) {
    Bytes out;
    ASSERT_TRUE(appendControllerFrame(out, c.kind, c.payload)) << c.kind;
    EXPECT_EQ(out, c.expected) << c.kind;
    CDoutPacketProcess parser;
    auto found = feed(parser, c.expected, {});
    ASSERT_EQ(found.size(), 1u) << c.kind;
    EXPECT_EQ(found[0], (Found{c.kind, c.payload}));
  }
  Bytes out;
  EXPECT_FALSE(appendControllerFrame(out, '2', Bytes{1, 2, 3}));
  EXPECT_FALSE(appendControllerFrame(out, '3', Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(out.empty());
}

TEST(FrameParser, TwoFramesInOneBlockReportedOneByOne) {
  Bytes f1 = controllerFrame('1', {0x01, 0x00, 0x05});
  Bytes f2 = controllerFrame('2', {0x02, 0x00, 0x07, 0x00});
  Bytes block = cat({f1, f2});
  CDoutPacketProcess parser;
  size_t pos = 0;
  ASSERT_TRUE(parser.Parse(block.data(), block.size(), pos));
  EXPECT_EQ(pos, f1.size());
  EXPECT_EQ(parser.Kind(), '1');
  EXPECT_EQ(Bytes(parser.payload().begin(), parser.payload().end()), (Bytes{0x01, 0x00, 0x05}));
  ASSERT_TRUE(parser.Parse(block.data(), block.size(), pos));
  EXPECT_EQ(pos, block.size());
  EXPECT_EQ(parser.Kind(), '2');
  EXPECT_EQ(parser.payload().size(), 4u);
  EXPECT_FALSE(parser.Parse(block.data(), block.size(), pos));
  EXPECT_EQ(parser.counters().frames, 2u);
}

// One stream with every kind of frame, garbage, partial preambles, rejected
// lengths and bad checksums; whatever the cut, the same frames come out and
// every other byte is counted as dropped.
TEST(FrameParser, SameFramesForEveryWayOfCuttingTheStream) {
  const Bytes g1 = {0x00, 0xFF, 'Y', '-', 0x13};
  const Bytes g2 = {'k', 'Y', '-', 't'};         // preamble start, then a real frame
  const Bytes g3 = {'k', 'k', 'Y', 0x00, 'k'};  // repeated starts
  Bytes badSum1 = controllerFrame('1', payloadOf(9, 3));
  badSum1.back() ^= 0x01;
  Bytes badSum2 = controllerFrame('2', payloadOf(10, 5));
  badSum2[12] ^= 0x40;  // a payload byte
  Bytes badSum3 = controllerFrame('3', payloadOf(12, 9));
  badSum3[10] ^= 0x02;  // a checksum byte
  const Bytes zeroLength = cat({preamble(), {'1', 0x00, 0x00, 0x21, 0x22}});
  const Bytes tooLong = cat({preamble(), {'1', 0x01, 0x14, 0x33}});  // 5121
  const Bytes oddKind2 = cat({preamble(), {'2', 0x03, 0x00, 0x00, 0x00, 1, 2, 3}});
  const Bytes kind3NotWords = cat({preamble(), {'3', 0x06, 0x00, 0x00, 0x00, 1, 2, 3, 4, 5, 6}});

  std::vector<Found> expected = {
      {'1', payloadOf(1, 1)},      {'2', payloadOf(2, 2)},   {'3', payloadOf(4, 3)},
      {'1', payloadOf(300, 4)},    {'2', payloadOf(64, 5)},  {'3', payloadOf(5120, 6)},
      {'Z', payloadOf(17, 7)},     {'1', payloadOf(5120, 8)}, {'3', payloadOf(8, 9)},
  };
  std::vector<Bytes> frames;
  for (const Found& f : expected) frames.push_back(controllerFrame(f.kind, f.payload));

  Bytes stream = cat({g1, frames[0], g2, frames[1], badSum1, frames[2], g3, frames[3], zeroLength, frames[4],
                      tooLong, frames[5], badSum2, oddKind2, frames[6], kind3NotWords, badSum3, frames[7], g1,
                      frames[8]});
  size_t frameBytes = 0;
  for (const Bytes& f : frames) frameBytes += f.size();

  std::vector<std::vector<size_t>> cuts;
  cuts.push_back({});                                    // whole stream at once
  cuts.push_back(std::vector<size_t>(stream.size(), 1));  // byte by byte
  std::mt19937 rng(20240611);
  for (int trial = 0; trial < 20; ++trial) {
    std::uniform_int_distribution<size_t> size(1, trial < 10 ? 13 : 700);
    std::vector<size_t> pieces;
    for (size_t total = 0; total < stream.size();) total += pieces.emplace_back(size(rng));
    cuts.push_back(pieces);
  }
  for (size_t c = 0; c < cuts.size(); ++c) {
    CDoutPacketProcess parser(5120);
    EXPECT_EQ(feed(parser, stream, cuts[c]), expected) << "cut " << c;
    const FrameCounters& n = parser.counters();
    EXPECT_EQ(n.frames, expected.size()) << "cut " << c;
    EXPECT_EQ(n.checksumErrors, 3u) << "cut " << c;
    EXPECT_EQ(n.lengthErrors, 4u) << "cut " << c;
    EXPECT_EQ(n.bytesDropped, stream.size() - frameBytes) << "cut " << c;
  }
}

// Frames whose length field is refused; the parser hunts for a preamble right
// after the length bytes, so a frame placed there is still found.
TEST(FrameParser, RefusedLengthsResumeAfterLengthField) {
  struct Case {
    const char* what;
    Bytes header;
  };
  const Case cases[] = {
      {"kind 1, length 0", {'1', 0x00, 0x00}},
      {"kind 1, length 5121", {'1', 0x01, 0x14}},
      {"kind 2, odd length", {'2', 0x05, 0x00}},
      {"kind 2, length 5122", {'2', 0x02, 0x14}},
      {"kind 3, length 6", {'3', 0x06, 0x00}},
      {"kind 3, length 0", {'3', 0x00, 0x00}},
  };
  const Bytes good = controllerFrame('1', {0x01, 0x00, 0x44});
  for (const Case& c : cases) {
    CDoutPacketProcess parser(5120);
    auto found = feed(parser, cat({preamble(), c.header, good}), {});
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(found[0].payload, (Bytes{0x01, 0x00, 0x44})) << c.what;
    EXPECT_EQ(parser.counters().lengthErrors, 1u) << c.what;
    EXPECT_EQ(parser.counters().bytesDropped, 10u) << c.what;
  }
}

TEST(FrameParser, LargestPayloadFillsCallerBufferExactly) {
  Bytes buffer(64, 0xEE);
  CDoutPacketProcess parser(buffer.data(), 64);
  Bytes payload = payloadOf(64, 11);
  auto found = feed(parser, cat({controllerFrame('1', payloadOf(65, 1)), controllerFrame('1', payload)}), {});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(buffer, payload);
  EXPECT_EQ(parser.payload().data(), buffer.data());
}

// A failed checksum whose last byte is 'k' leaves the parser one byte into a
// preamble, so a frame starting at that very byte is found.
TEST(FrameParser, ChecksumFailureOnPreambleCharacterKeepsNextFrame) {
  const Bytes good = controllerFrame('2', {0x10, 0x00});
  const Bytes rest(good.begin() + 1, good.end());
  struct Case {
    const char* what;
    Bytes bad;  // a frame whose last byte is 'k' and whose checksum fails
    const char* trace;
  };
  const Case cases[] = {
      {"kind 1", cat({preamble(), {'1', 2, 0, 0x01, 0x02, 'k'}}), "CDoutPacketProcess CSum error [1]\n"},
      {"kind 2", cat({preamble(), {'2', 2, 0, 0x00, 0x00, 0x01, 'k'}}), "CDoutPacketProcess CSum error [2]\n"},
      {"kind 3", cat({preamble(), {'3', 4, 0, 0x00, 0x00, 1, 2, 3, 'k'}}), "CDoutPacketProcess CSum error [3]\n"},
  };
  for (const Case& c : cases) {
    CDoutPacketProcess parser;
    auto found = feed(parser, cat({c.bad, rest}), {});
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(found[0], (Found{'2', {0x10, 0x00}})) << c.what;
    EXPECT_EQ(parser.counters().checksumErrors, 1u) << c.what;
    EXPECT_STREQ(parser.lastTrace(), c.trace) << c.what;
    EXPECT_EQ(parser.counters().bytesDropped, c.bad.size() - 1) << c.what;
  }
}

TEST(FrameParser, FrameCutAnywhereWaitsForItsRest) {
  const Bytes frame = controllerFrame('3', payloadOf(12, 21));
  for (size_t cut = 1; cut < frame.size(); ++cut) {
    CDoutPacketProcess parser;
    size_t pos = 0;
    EXPECT_FALSE(parser.Parse(frame.data(), cut, pos)) << cut;
    EXPECT_EQ(pos, cut);
    pos = 0;
    ASSERT_TRUE(parser.Parse(frame.data() + cut, frame.size() - cut, pos)) << cut;
    EXPECT_EQ(pos, frame.size() - cut);
    EXPECT_EQ(Bytes(parser.payload().begin(), parser.payload().end()), payloadOf(12, 21)) << cut;
  }
}
