// Messages to the controller, against their byte layouts, and the program
// announce against an independently known SHA-1 digest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/OutgoingMessages.h"
#include "record/ProgramAnnounce.h"

using namespace kadex;

namespace {

using Bytes = std::vector<uint8_t>;

// Each value becomes four bytes, least significant first, so 0x01020304 gives 04 03 02 01, the
// order every multi-byte field below is expected in.
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Expected layouts are written as a header part followed by le32 fields, joined here in the order
// given.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The record's bytes are copied into a vector so that EXPECT_EQ compares contents and prints them
// on failure.
Bytes recordBytes(const CommandRecord& r) { return Bytes(r.bytes().begin(), r.bytes().end()); }

}  // namespace

TEST(OutgoingMessages, OneByteCodes) {
  const std::pair<MessageCode, uint8_t> simple[] = {
      {MessageCode::Stop, 0x00},           {MessageCode::Suspend, 0x04},
      {MessageCode::StopManualMove, 0x09}, {MessageCode::ClearErrors, 0x0A},
      {MessageCode::ContinueAfterEndSwitch, 0x0B}, {MessageCode::RequestParams, 0x0D},
  };
  // A code without a body encodes to a message holding only its own byte.
  for (auto [code, byte] : simple) EXPECT_EQ(encodeSimple(code), Message{byte}) << int(byte);
  // Codes that need a body get no message from encodeSimple, so they cannot be sent by mistake
  // without one.
  for (MessageCode withBody : {MessageCode::ExecuteRecord, MessageCode::ProgramAnnounce, MessageCode::ProgramBlock,
                               MessageCode::Start, MessageCode::SlaveSerial, MessageCode::JogSpeed})
    EXPECT_FALSE(encodeSimple(withBody)) << int(withBody);
}

TEST(OutgoingMessages, FixedLayouts) {
  float speed = 1234.5f;
  uint32_t speedBits;
  // The float's bit pattern is taken by memcpy, so the expected jog bytes are its IEEE-754
  // encoding, little-endian after code 0x16.
  std::memcpy(&speedBits, &speed, 4);
  struct Case {
    const char* what;
    Message built;
    Bytes expected;
  };
  // Start is 0x05, three zero bytes, then the address in le32; passing false switches the code to
  // 0x07. Slave serial is 0x0F, a two-byte length (3 gives 03 00), then the bytes.
  const Case cases[] = {
      {"start", encodeStart(0x00012345), {0x05, 0, 0, 0, 0x45, 0x23, 0x01, 0x00}},
      {"start from beginning", encodeStart(0), {0x05, 0, 0, 0, 0, 0, 0, 0}},
      {"start without tool usage", encodeStart(0x200, false), {0x07, 0, 0, 0, 0x00, 0x02, 0, 0}},
      {"slave control", encodeSlaveControl(0x11, 0xF0), {0x0E, 0x11, 0xF0}},
      {"slave serial", *encodeSlaveSerial(Bytes{'A', 'T', 0x0D}), {0x0F, 0x03, 0x00, 'A', 'T', 0x0D}},
      {"jog speed", encodeJogSpeed(speed), cat({{0x16}, le32(speedBits)})},
      {"jog to rest", encodeJogSpeed(0.0f), {0x16, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.built, c.expected) << c.what;
  // An empty payload is refused, and so is one of 0x10000 bytes, one more than the two-byte length
  // field can hold.
  EXPECT_FALSE(encodeSlaveSerial(Bytes{}));
  EXPECT_FALSE(encodeSlaveSerial(Bytes(0x10000, 1)));
}

TEST(OutgoingMessages, JogSpeedInStepsPerSecond) {
  // Both cases fit speed / 60 / step: 600 / 60 / 0.01 = 1000 and -120 / 60 / 0.001 = -2000.
  EXPECT_FLOAT_EQ(jogStepsPerSecond(600.0, 0.01), 1000.0f);
  EXPECT_FLOAT_EQ(jogStepsPerSecond(-120.0, 0.001), -2000.0f);
  // A zero, negative, NaN or infinite step yields 0 instead of a division result, so the jog comes
  // to rest.
  for (double bad : {0.0, -0.01, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    EXPECT_EQ(jogStepsPerSecond(600.0, bad), 0.0f) << bad;
}

TEST(OutgoingMessages, ExecuteRecordWithTwoValuesIsThirteenBytes) {
  std::array<uint32_t, 20> slots{};
  slots[0] = 2;
  slots[1] = 0xFFFFFFFF;
  auto record = CommandRecord::build(0x1C, slots, 0x3);
  ASSERT_TRUE(record);
  // Code 0x01, then the record: id 0x1C, length 12 (4 header bytes plus two 4-byte values), mask
  // 0x0003 for slots 0 and 1, and the two values; 1 + 12 = 13 bytes.
  EXPECT_EQ(encodeExecuteRecord(*record), (Bytes{0x01, 0x1C, 12, 0x03, 0x00, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(OutgoingMessages, DirectlyBuiltRecords) {
  std::array<std::optional<int32_t>, 8> setPositions{};
  setPositions[0] = 100;
  setPositions[2] = -2;
  const int32_t rapid[] = {-1, 0x01020304};
  struct Case {
    const char* what;
    CommandRecord record;
    Bytes expected;
  };
  // Axis i sits in slot 4 + i: two rapid values give mask 0x30, and positions 0 and 2 give 0x50.
  // The sensor's second value is 1 when exactly one of "back" and "sign -1" holds.
  const Case cases[] = {
      {"rapid move", *rapidMoveRecord(rapid), cat({{0x02, 12, 0x30, 0x00}, le32(0xFFFFFFFF), le32(0x01020304)})},
      {"zero rotary axis", zeroRotaryAxisRecord(3), cat({{0x19, 8, 0x01, 0x00}, le32(3)})},
      {"turret position", turretPositionRecord(5), cat({{0x1A, 8, 0x01, 0x00}, le32(5)})},
      {"manual queue empty", manualQueueEmptyRecord(), {0x1B, 4, 0x00, 0x00}},
      {"sensor, forward, sign +1", sensorApproachRecord(2, false, 1), cat({{0x1C, 12, 0x03, 0}, le32(2), le32(0)})},
      {"sensor, forward, sign -1", sensorApproachRecord(2, false, -1), cat({{0x1C, 12, 0x03, 0}, le32(2), le32(1)})},
      {"sensor, back, sign +1", sensorApproachRecord(0, true, 1), cat({{0x1C, 12, 0x03, 0}, le32(0), le32(1)})},
      {"sensor, back, sign -1", sensorApproachRecord(0, true, -1), cat({{0x1C, 12, 0x03, 0}, le32(0), le32(0)})},
      {"set axis positions", setAxisPositionsRecord(setPositions),
       cat({{0x1F, 12, 0x50, 0x00}, le32(100), le32(uint32_t(-2))})},
      {"prepare address start", prepareAddressStartRecord(), {0x20, 4, 0x00, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(recordBytes(c.record), c.expected) << c.what;

  const int32_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  auto full = rapidMoveRecord(eight);
  ASSERT_TRUE(full);
  // Eight axes fill slots 4 to 11, so the mask is 0x0FF0, the length is 4 + 8 × 4 = 36, and slot
  // 11 holds the eighth value.
  EXPECT_EQ(full->mask(), 0x0FF0);
  EXPECT_EQ(full->length(), 36);
  EXPECT_EQ(full->valueI(11), 8);
  const int32_t nine[9] = {};
  // Nine values are refused, since only eight axis slots exist.
  EXPECT_FALSE(rapidMoveRecord(nine));
}

TEST(ProgramAnnounce, DigestWordsLastBytesFirst) {
  // SHA-1("abc") = a9993e36 4706816a ba3e2571 7850c26c 9cd0d89d
  const std::string abc = "abc";
  ProgramAnnounce a = makeProgramAnnounce(std::span(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()));
  EXPECT_EQ(a.length_bytes, 3u);
  // The five big-endian digest words come in reverse order: the last word, 9cd0d89d, comes first.
  EXPECT_EQ(a.digestWords, (std::array<uint32_t, 5>{0x9cd0d89d, 0x7850c26c, 0xba3e2571, 0x4706816a, 0xa9993e36}));
  // Three bytes hold no whole 32-bit word, so the sum stays 0.
  EXPECT_EQ(a.wordSum, 0u);  // no whole word
}

TEST(ProgramAnnounce, WordSumWrapsAndSkipsTrailingBytes) {
  struct Case {
    Bytes program;
    uint32_t sum;
  };
  // Little-endian words are added modulo 2^32 and leftover bytes are ignored: 1 + 0xFFFFFFFF + 2
  // wraps to 2, and 1 followed by three loose bytes gives 1.
  const Case cases[] = {
      {{}, 0},
      {{0x01, 0x02, 0x03, 0x04}, 0x04030201},
      {{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0}, 2},
      {{1, 0, 0, 0, 0x09, 0x09, 0x09}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(programWordSum(c.program), c.sum) << c.program.size();
}

TEST(ProgramAnnounce, MessageLayout) {
  ProgramAnnounce a;
  a.length_bytes = 0x1000;
  a.digestWords = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555};
  a.wordSum = 0xA0B0C0D0;
  Message m = encodeProgramAnnounce(a);
  // Code 2, the length, the digest words in stored order and the word sum, each four bytes
  // little-endian, eight fields in all.
  EXPECT_EQ(m, cat({le32(2), le32(0x1000), le32(0x11111111), le32(0x22222222), le32(0x33333333), le32(0x44444444),
                    le32(0x55555555), le32(0xA0B0C0D0)}));
  EXPECT_EQ(m.size(), kProgramAnnounceSize);
}

TEST(OutgoingMessages, ProgramCutIntoBlocksOfAtMost1024) {
  Bytes program(2500);
  for (size_t i = 0; i < program.size(); ++i) program[i] = uint8_t(i * 31 + 7);
  std::vector<Message> blocks = encodeProgramBlocks(program);
  // 2500 bytes split as 1024 + 1024 + 452; each block is code 3, offset, size, then that slice of
  // the program.
  ASSERT_EQ(blocks.size(), 3u);
  const uint32_t offsets[] = {0, 1024, 2048};
  const uint32_t sizes[] = {1024, 1024, 452};
  for (size_t b = 0; b < 3; ++b) {
    Bytes expected = cat({le32(3), le32(offsets[b]), le32(sizes[b])});
    expected.insert(expected.end(), program.begin() + offsets[b], program.begin() + offsets[b] + sizes[b]);
    EXPECT_EQ(blocks[b], expected) << b;
  }
  // Exactly 2048 bytes give two blocks, with no empty third one. A single block must hold 1 to
  // 1024 bytes.
  EXPECT_EQ(encodeProgramBlocks(Bytes(2048, 1)).size(), 2u);
  EXPECT_TRUE(encodeProgramBlocks(Bytes{}).empty());
  EXPECT_FALSE(encodeProgramBlock(0, Bytes{}));
  EXPECT_FALSE(encodeProgramBlock(0, Bytes(1025, 0)));
  EXPECT_TRUE(encodeProgramBlock(0, Bytes(1024, 0)));
}
