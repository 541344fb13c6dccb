// Messages from the controller: every field at its offset, refusal of short
// messages and of other types, and the spindle calibration text.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "link/IncomingMessages.h"
#include "platform/ByteIO.h"
#include "support/ParamBlockBuilder.h"

using namespace kadex;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a zero-filled message of the given size with the type in its first two bytes, where every
// decoder checks it before reading any other field.
Bytes message(uint16_t type, size_t size) {
  Bytes m(size, 0);
  storeU16(m.data(), type);
  return m;
}

}  // namespace

// Each field gets its own distinct value, so a decoder reading from a wrong offset or with a wrong
// width fails here. Worked numbers: spindle speed -1536 / 1024 = -1.5 rpm; run time 72000 tenths
// of a second is 7200 s, or 2.0 h; tool byte (3 << 3) | 5 = 0x1D gives magazine position 5 and
// tool-change indicator 3; memory state 0x70000001 gives startup error code 7.
TEST(IncomingMessages, StatusFieldsAtTheirOffsets) {
  Bytes m = message(1, 152);
  uint8_t* p = m.data();
  storeU16(p + 2, 0x0132);
  storeU32(p + 4, 0xCAFE0001);
  for (uint32_t i = 0; i < 8; ++i) storeU32(p + 8 + 4 * i, 0x1000 * (i + 1) + i);
  storeU32(p + 40, 0x30080200);
  storeU32(p + 44, 0x00000500);
  storeU32(p + 48, 0xDEADBEEF);  // not used
  storeU32(p + 52, uint32_t(-1536));
  storeU32(p + 56, 0x00028000);
  storeF32(p + 60, 125.5f);
  storeF32(p + 64, 3.25f);
  storeU32(p + 68, uint32_t(-1));
  storeU32(p + 72, 4711);
  storeU16(p + 76, 7);
  storeU16(p + 78, 9);
  p[80] = 0x18;
  p[81] = (3 << 3) | 5;
  storeU16(p + 82, 0x0821);
  storeU16(p + 84, 0x0822);
  storeU16(p + 86, 0x0823);
  for (uint16_t i = 0; i < 4; ++i) storeU16(p + 88 + 2 * i, uint16_t(0x0900 + i));
  storeU16(p + 100, 0xBEEF);
  storeU16(p + 102, 0x0042);
  storeU32(p + 108, 0x10801080);
  storeU32(p + 112, 0x0000000B);
  storeF32(p + 116, 1.5f);
  storeF32(p + 120, 0.75f);
  storeF32(p + 124, 2.0f);
  storeF32(p + 128, 998.0f);
  storeU16(p + 132, 0xFFFE);
  storeU16(p + 134, 520);
  storeU16(p + 136, 0x1234);
  storeU16(p + 138, 0x0138);
  storeU32(p + 140, 72000);
  storeU16(p + 144, uint16_t(-100));
  storeU32(p + 148, 0x70000001);

  auto s = decodeStatus(m);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->configSignature, 0x0132);
  EXPECT_EQ(s->vin, 0xCAFE0001u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(s->axisPositions_steps[i], 0x1000 * (i + 1) + i) << i;
  EXPECT_EQ(s->flags, 0x30080200u);
  EXPECT_EQ(s->flags2, 0x500u);
  EXPECT_EQ(s->spindleSpeed_rpm1024, -1536);
  EXPECT_DOUBLE_EQ(s->spindleSpeed_rpm(), -1.5);
  EXPECT_EQ(s->feed_65536, 0x28000u);
  EXPECT_EQ(s->expectedRunTime_s, 125.5f);
  EXPECT_EQ(s->elapsedRunTime_s, 3.25f);
  EXPECT_EQ(s->programAddress, -1);
  EXPECT_EQ(s->errorLine, 4711u);
  EXPECT_EQ(s->errorEventCounter, 7);
  EXPECT_EQ(s->completedProgramCounter, 9);
  EXPECT_EQ(s->commandType, 0x18);
  EXPECT_EQ(s->toolByte, 0x1D);
  EXPECT_EQ(s->magazinePosition(), 5);
  EXPECT_EQ(s->toolChangeIndicator(), 3);
  EXPECT_EQ(s->diagSixteenths, 0x0821);
  EXPECT_EQ(s->diagPercentA, 0x0822);
  EXPECT_EQ(s->diagPercentB, 0x0823);
  EXPECT_EQ(s->diagCounts, (std::array<uint16_t, 4>{0x0900, 0x0901, 0x0902, 0x0903}));
  EXPECT_EQ(s->diagBits, 0xBEEF);
  EXPECT_EQ(s->hardwareErrorCode, 0x42);
  EXPECT_EQ(s->curCntr, 0x10801080u);
  EXPECT_EQ(s->moveMode, 11u);
  EXPECT_EQ(s->taskT, 1.5f);
  EXPECT_EQ(s->curT, 0.75f);
  EXPECT_EQ(s->dwellRemaining_s, 2.0f);
  EXPECT_EQ(s->shownSpindleSpeed_rpm, 998.0f);
  EXPECT_EQ(s->statusCounter, 0xFFFE);
  EXPECT_EQ(s->firmwareVersion, kExpectedFirmwareVersion);
  EXPECT_EQ(s->nextSequence, 0x1234);
  EXPECT_EQ(s->diagCount, 0x0138);
  EXPECT_EQ(s->machineRunTime_ds, 72000u);
  EXPECT_DOUBLE_EQ(s->machineRunTime_h(), 2.0);
  EXPECT_EQ(s->spindleAngle_counts, -100);
  EXPECT_EQ(s->memoryState, 0x70000001u);
  EXPECT_EQ(s->startupErrorCode(), 7u);

  // Flags 0x30080200: program executing, ready, math error code 3.
  EXPECT_TRUE(s->has(StatusFlag::ProgramExecuting));
  // The math error code in the top nibble (3 here) is read separately from the MathError flag bit.
  // A code can be present while that flag stays clear.
  EXPECT_TRUE(s->has(StatusFlag::Ready));
  EXPECT_FALSE(s->has(StatusFlag::MathError));
  EXPECT_EQ(s->mathErrorCode(), 3u);
  // Flags2 0x500 yields axis mask 0x05, which is the value shifted down by eight bits.
  EXPECT_EQ(s->hardwareErrorAxes(), 0x05);  // axes 0 and 2
}

// Pins how the two error codes are packed into the status flags. The math code is the top nibble:
// 0xA0000000 gives 10. The axis-skip code is four bits starting at bit 13: 0x2000 gives 1 and
// 0x1E000 gives 15. AxisSkipMask is set exactly when that code is non-zero, while bits 10, 11 and
// 19 add nothing to either code.
TEST(IncomingMessages, StatusFlagCodes) {
  struct Case {
    uint32_t flags;
    uint32_t mathCode, skipCode;
    bool skip;
  };
  const Case cases[] = {
      {0x00000400 | 0xA0000000, 10, 0, false},
      {0x00002000 | 0x00000800, 0, 1, true},
      {0x0001E000, 0, 15, true},
      {0x00080000, 0, 0, false},
  };
  for (const Case& c : cases) {
    ControllerStatus s;
    s.flags = c.flags;
    EXPECT_EQ(s.mathErrorCode(), c.mathCode) << std::hex << c.flags;
    EXPECT_EQ(s.axisSkipCode(), c.skipCode) << std::hex << c.flags;
    EXPECT_EQ(s.has(StatusFlag::AxisSkipMask), c.skip) << std::hex << c.flags;
  }
}

// The three axis counts fold into one 16-bit word; this exact value is what the controller's
// status must echo back in its configSignature field.
TEST(IncomingMessages, ConfigurationSignature) {
  const ControllerParams params = test::ParamBlockBuilder().axisCount(5).arcAxisCount(2).rotaryAxisCount(1);
  EXPECT_EQ(configSignature(params), 0x0215);
}

// For each decoder, a message of exactly the minimum size and any longer one must be accepted. One
// byte short, the next type number, a single byte (too short for the type word) and an empty span
// must all be refused. word2 and word4 carry the sub-markers that the two type-7 decoders tell
// apart.
TEST(IncomingMessages, ShortMessagesAndOtherTypesRefused) {
  using Decoder = std::function<bool(std::span<const uint8_t>)>;
  struct Case {
    const char* what;
    uint16_t type;
    size_t minSize;
    Decoder decode;
    uint16_t word2 = 0, word4 = 0;
  };
  const Case cases[] = {
      {"status", 1, 152, [](auto m) { return decodeStatus(m).has_value(); }},
      {"block ack", 2, 8, [](auto m) { return decodeBlockAck(m).has_value(); }},
      {"announce reply", 3, 6, [](auto m) { return decodeAnnounceReply(m).has_value(); }},
      {"parameter block", 4, 444, [](auto m) { return decodeParams(m).has_value(); }},
      {"event", 5, 10, [](auto m) { return decodeEvent(m).has_value(); }},
      {"slave text", 6, 5, [](auto m) { return decodeSlaveText(m).has_value(); }},
      {"push-button", 7, 8, [](auto m) { return decodePushButton(m).has_value(); }, 0, 7},
      {"spindle table", 7, 106, [](auto m) { return decodeSpindleCalibration(m).has_value(); }, 1},
  };
  for (const Case& c : cases) {
    // Marker words are written only where the message is long enough to hold them, so the short
    // cases stay in bounds.
    auto make = [&](uint16_t type, size_t size) {
      Bytes m = message(type, size);
      if (size >= 4) storeU16(&m[2], c.word2);
      if (size >= 6) storeU16(&m[4], c.word4);
      return m;
    };
    EXPECT_TRUE(c.decode(make(c.type, c.minSize))) << c.what;
    EXPECT_TRUE(c.decode(make(c.type, c.minSize + 3))) << c.what;
    EXPECT_FALSE(c.decode(make(c.type, c.minSize - 1))) << c.what;
    EXPECT_FALSE(c.decode(make(uint16_t(c.type + 1), c.minSize))) << c.what;
    EXPECT_FALSE(c.decode(Bytes{uint8_t(c.type)})) << c.what;
    EXPECT_FALSE(c.decode(Bytes{})) << c.what;
  }
  // replyType needs both bytes of the type word; with one byte it yields nothing.
  EXPECT_EQ(replyType(Bytes{0x07, 0x00}), 7);
  EXPECT_FALSE(replyType(Bytes{0x07}));
}

// Little-endian payload values. The block acknowledgement reads 0x00000400 = 1024 from offset 4.
// The announce reply is a signed 16-bit value, so 0xFFFF means -1. An event is two single bytes (6
// and 2) followed by a 32-bit value at offset 6.
TEST(IncomingMessages, SmallReplies) {
  Bytes ack = {0x02, 0x00, 0, 0, 0x00, 0x04, 0x00, 0x00};
  EXPECT_EQ(decodeBlockAck(ack), 1024u);

  struct ReplyCase {
    Bytes bytes;
    int16_t value;
  };
  const ReplyCase replies[] = {{{3, 0, 0, 0, 0xFF, 0xFF}, -1}, {{3, 0, 0, 0, 0x01, 0x00}, 1}};
  for (const ReplyCase& r : replies) EXPECT_EQ(decodeAnnounceReply(r.bytes), r.value);

  Bytes event = {5, 0, 0, 0, 0x06, 0x02, 0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(decodeEvent(event), (ControllerEvent{6, 2, 0x12345678}));

  // A parameter block is 440 raw bytes after the 4-byte header, returned unchanged; the XOR
  // pattern makes any shifted or reordered byte show up.
  Bytes params = message(4, 444);
  for (size_t i = 0; i < 440; ++i) params[4 + i] = uint8_t(i ^ 0x5A);
  auto block = decodeParams(params);
  ASSERT_TRUE(block);
  for (size_t i = 0; i < 440; ++i) ASSERT_EQ(block->raw()[i], uint8_t(i ^ 0x5A)) << i;

  struct ButtonCase {
    Bytes bytes;
    std::optional<uint16_t> button;
  };
  // A push-button message needs 0 at offset 2 and the marker 7 at offset 4. A 1 at offset 2 marks
  // the calibration table that shares type 7.
  const ButtonCase buttons[] = {
      {{7, 0, 0, 0, 7, 0, 1, 0}, 1},
      {{7, 0, 0, 0, 7, 0, 2, 0}, 2},
      {{7, 0, 0, 0, 6, 0, 1, 0}, std::nullopt},  // not the button marker
      {{7, 0, 1, 0, 7, 0, 1, 0}, std::nullopt},  // calibration-table flavour
  };
  for (const ButtonCase& b : buttons) EXPECT_EQ(decodePushButton(b.bytes), b.button);
}

// When word2 is 1, the last byte is padding and is dropped, so a single text byte then yields
// empty text. When word2 is 0, every byte is kept, a trailing carriage return included.
TEST(IncomingMessages, SlaveText) {
  struct Case {
    Bytes bytes;
    std::string text;
  };
  const Case cases[] = {
      {{6, 0, 0, 0, 'O', 'K', '\r'}, "OK\r"},
      {{6, 0, 1, 0, 'O', 'K', 0x00}, "OK"},  // last byte is padding
      {{6, 0, 1, 0, 'X'}, ""},
      {{6, 0, 0, 0, 'X'}, "X"},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeSlaveText(c.bytes), c.text);
}

namespace {

// Type 7 with word2 = 1 and the point count at offset 4. Sixteen float speeds 100 to 1600 rpm
// start at offset 8, sixteen readings 0, 50, ..., 750 at offset 72, and the full-scale reading
// sits at offset 104, giving 106 bytes in all.
Bytes spindleTable(uint16_t n, uint16_t fullScale) {
  Bytes m = message(7, 106);
  storeU16(&m[2], 1);
  storeU16(&m[4], n);
  for (uint16_t i = 0; i < 16; ++i) {
    storeF32(&m[8 + 4 * i], 100.0f * float(i + 1));
    storeU16(&m[72 + 2 * i], uint16_t(50 * i));
  }
  storeU16(&m[104], fullScale);
  return m;
}

}  // namespace

// The percentage is 100 minus reading * 100 / fullScale. Reading 50 of 1000 shows 95.00 %, and
// slot 15 (1600 rpm, reading 750) shows 25.00 %. With fewer than 16 points, slot 15 is printed as
// the current reading on the final line.
TEST(IncomingMessages, SpindleCalibrationTableAndText) {
  auto t = decodeSpindleCalibration(spindleTable(3, 1000));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->pointCount, 3);
  EXPECT_EQ(t->speed_rpm[15], 1600.0f);
  EXPECT_EQ(t->reading[15], 750);
  EXPECT_EQ(t->fullScaleReading, 1000);
  EXPECT_EQ(spindleCalibrationText(*t),
            u"Калибровочные точки:\n"
            u"100 RPM -> 100.00 %\n"
            u"200 RPM -> 95.00 %\n"
            u"300 RPM -> 90.00 %\n"
            u"сейчас 1600 RPM -> 25.00 %");

  // A count of 20 is clamped to 16 points. The text then lists every slot, each line ending in a
  // newline after the header, for 17 newlines and no current-reading line.
  auto many = decodeSpindleCalibration(spindleTable(20, 1000));
  ASSERT_TRUE(many);
  EXPECT_EQ(many->points(), 16);
  std::u16string text = spindleCalibrationText(*many);
  EXPECT_EQ(text.find(u"сейчас"), std::u16string::npos);
  EXPECT_NE(text.find(u"1600 RPM -> 25.00 %\n"), std::u16string::npos);
  size_t lines = 0;
  for (char16_t c : text) lines += c == u'\n';
  EXPECT_EQ(lines, 17u);

  // A zero full-scale reading must not divide by zero.
  auto zero = decodeSpindleCalibration(spindleTable(1, 0));
  ASSERT_TRUE(zero);
  // With full scale 0, every percentage prints as 0.00 rather than dividing.
  EXPECT_EQ(spindleCalibrationText(*zero), u"Калибровочные точки:\n100 RPM -> 0.00 %\nсейчас 1600 RPM -> 0.00 %");
}
