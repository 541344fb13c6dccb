// Building, reading and expanding command records.
#include <gtest/gtest.h>

#include "controller/CommandRecord.h"

using namespace kadex;

TEST(CommandRecord, BuildPacksMaskedSlotsInOrder) {
  std::array<uint32_t, 20> slots{};
  slots[1] = 0x18000;  // G4 T1.5: 1.5 s × 65536
  slots[2] = CommandRecord::floatBits(100.0f / 60.0f);
  slots[4] = 777;
  // Mask 0x12 marks slots 1 and 4, so slot 2 is left out. The bytes are kind, length, the 16-bit
  // mask low byte first, then each marked slot as a little-endian word: 4 + 2 × 4 = 12 bytes, and
  // 777 is 0x309, giving 09 03 00 00.
  auto r = CommandRecord::build(5, slots, (1u << 1) | (1u << 4));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind(), 5);
  EXPECT_EQ(r->length(), 12);
  EXPECT_EQ(r->mask(), 0x12);
  EXPECT_EQ(r->value(1), 0x18000u);
  EXPECT_EQ(r->value(4), 777u);
  EXPECT_EQ(r->value(2), 0u);  // not marked: absent
  std::vector<uint8_t> expected = {5, 12, 0x12, 0, 0x00, 0x80, 0x01, 0, 0x09, 0x03, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(r->bytes().begin(), r->bytes().end()), expected);
}

TEST(CommandRecord, FieldsAboveFifteenAreRefused) {
  std::array<uint32_t, 20> slots{};
  // The record mask has 16 bits, so build refuses bits 16 to 19 even though the slot array reaches
  // them.
  for (uint32_t bit : {16u, 17u, 19u}) EXPECT_FALSE(CommandRecord::build(8, slots, 1u << bit)) << bit;
}

TEST(CommandRecord, ReadAndExpandRefuseShortRecords) {
  std::array<uint32_t, 20> slots{};
  slots[0] = 9;
  slots[5] = 11;
  auto r = CommandRecord::build(2, slots, 0x21);
  ASSERT_TRUE(r);
  std::array<uint32_t, CommandRecord::kMaxExpanded> out{};
  ASSERT_TRUE(r->expand(2, out));
  EXPECT_EQ(out[0], 9u);
  EXPECT_EQ(out[5], 11u);
  EXPECT_EQ(out[1], 0u);

  std::vector<uint8_t> bytes(r->bytes().begin(), r->bytes().end());
  EXPECT_FALSE(CommandRecord::read(std::span(bytes).first(bytes.size() - 1)));  // truncated
  // Mask 0x21 needs 4 + 2 × 4 = 12 bytes. Read still accepts a length byte of 8, and only expand
  // catches the shortfall.
  bytes[1] = 8;  // length byte smaller than the mask needs
  auto shortRec = CommandRecord::read(bytes);
  ASSERT_TRUE(shortRec);
  EXPECT_FALSE(shortRec->expand(2, out));
  bytes[1] = 3;
  EXPECT_FALSE(CommandRecord::read(bytes));
}
