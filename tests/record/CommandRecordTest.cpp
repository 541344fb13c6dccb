// Building, reading and expanding command records.
#include <gtest/gtest.h>

#include "record/CommandRecord.h"

using namespace kadex;

TEST(CommandRecord, BuildPacksMaskedSlotsInOrder) {
  std::array<uint32_t, 20> slots{};
  slots[1] = 0x18000;  // G4 T1.5: 1.5 s × 65536
  slots[2] = CommandRecord::floatBits(100.0f / 60.0f);
  slots[4] = 777;
  // Kind 5 with mask bits 1 and 4 (0x12). Slot 2 is set but unmarked, so it is not packed.
  auto r = CommandRecord::build(5, slots, (1u << 1) | (1u << 4));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind(), CommandKind::Dwell);
  EXPECT_EQ(r->length(), 12);
  EXPECT_EQ(r->mask(), 0x12);
  EXPECT_EQ(r->value(1), 0x18000u);
  EXPECT_EQ(r->value(4), 777u);
  EXPECT_EQ(r->value(2), 0u);  // not marked: absent
  // Layout: kind, length, the mask as two little-endian bytes, then each marked slot as 4
  // little-endian bytes in slot order. 0x18000 becomes 00 80 01 00 and 777 becomes 09 03 00 00,
  // giving 4 + 2 × 4 = 12 bytes.
  std::vector<uint8_t> expected = {5, 12, 0x12, 0, 0x00, 0x80, 0x01, 0, 0x09, 0x03, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(r->bytes().begin(), r->bytes().end()), expected);
}

TEST(CommandRecord, FieldsAboveFifteenAreRefused) {
  std::array<uint32_t, 20> slots{};
  // The mask in the record has 16 bits, so marking slot 16 or higher makes build fail even though
  // slots holds 20 values.
  for (uint32_t bit : {16u, 17u, 19u}) EXPECT_FALSE(CommandRecord::build(8, slots, 1u << bit)) << bit;
}

TEST(CommandRecord, ReadAndExpandRefuseShortRecords) {
  std::array<uint32_t, 20> slots{};
  slots[0] = 9;
  slots[5] = 11;
  // Mask 0x21 marks slots 0 and 5.
  auto r = CommandRecord::build(2, slots, 0x21);
  ASSERT_TRUE(r);
  std::array<uint32_t, CommandRecord::kMaxExpanded> out{};
  ASSERT_TRUE(r->expand(2, out));
  EXPECT_EQ(out[0], 9u);
  EXPECT_EQ(out[5], 11u);
  // expand writes unmarked slots as 0.
  EXPECT_EQ(out[1], 0u);

  std::vector<uint8_t> bytes(r->bytes().begin(), r->bytes().end());
  // One byte short of its own length, the record is refused by read.
  EXPECT_FALSE(CommandRecord::read(std::span(bytes).first(bytes.size() - 1)));  // truncated
  // A length of 8 still passes read but leaves room for only one of the two marked values after
  // the 4-byte header, so expand refuses it.
  bytes[1] = 8;  // length byte smaller than the mask needs
  auto shortRec = CommandRecord::read(bytes);
  ASSERT_TRUE(shortRec);
  EXPECT_FALSE(shortRec->expand(2, out));
  // A length of 3 is shorter than the header itself, so read refuses the record.
  bytes[1] = 3;
  EXPECT_FALSE(CommandRecord::read(bytes));
}

// The kind groups the planner, the corrector and the look-ahead dispatch on,
// and the modes a feed's sign and a spindle record's mode word select.
TEST(CommandRecord, KindGroupsAndModes) {
  struct Case {
    CommandKind kind;
    bool move, plain, arc, shuttle, feed;
  } cases[] = {
      {CommandKind::FeedMove, true, true, false, false, true},
      {CommandKind::RapidMove, true, true, false, false, false},
      {CommandKind::ArcCw, true, true, true, false, true},
      {CommandKind::ArcCcw, true, true, true, false, true},
      {CommandKind::Thread, true, false, false, false, false},
      {CommandKind::ShuttleMove, true, false, false, true, true},
      {CommandKind::ShuttleArcCw, true, false, true, true, true},
      {CommandKind::ShuttleArcCcw, true, false, true, true, true},
      {CommandKind::Dwell, false, false, false, false, false},
      {CommandKind::ToolChange, false, false, false, false, false},
      {CommandKind::ProgramEnd, false, false, false, false, false},
  };
  // The kind's number in each failure message identifies the table row that failed.
  for (const auto& c : cases) {
    const int k = int(c.kind);
    EXPECT_EQ(isMoveKind(c.kind), c.move) << k;
    EXPECT_EQ(isPlainMoveKind(c.kind), c.plain) << k;
    EXPECT_EQ(isArcKind(c.kind), c.arc) << k;
    EXPECT_EQ(isShuttleKind(c.kind), c.shuttle) << k;
    EXPECT_EQ(carriesFeed(c.kind), c.feed) << k;
  }
  // Only the feed's sign selects the mode: negative is per revolution, while zero and positive are
  // per second.
  EXPECT_EQ(feedModeOf(-0.5f), FeedMode::PerRevolution);
  EXPECT_EQ(feedModeOf(10.0f), FeedMode::PerSecond);
  EXPECT_EQ(feedModeOf(0.0f), FeedMode::PerSecond);
  // Each spindle mode word maps back to its own mode.
  EXPECT_EQ(spindleModeOfRecord(uint32_t(SpindleModeWord::Rpm)), SpindleMode::Rpm);
  EXPECT_EQ(spindleModeOfRecord(uint32_t(SpindleModeWord::SurfaceSpeed)), SpindleMode::SurfaceSpeed);
  EXPECT_EQ(spindleModeOfRecord(uint32_t(SpindleModeWord::Positioning)), SpindleMode::Positioning);
}
