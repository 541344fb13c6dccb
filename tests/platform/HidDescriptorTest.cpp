// The HID descriptor parser on descriptors written from the usage tables
// (game pad, jog wheel box, keyboard) and on malformed ones, and the
// decoding of input reports into data items.
#include <gtest/gtest.h>

#include <vector>

#include "platform/HidDescriptor.h"
#include "support/HidDescriptors.h"

using namespace kadex;
using namespace kadex::hidtest;

namespace {

// Returns count consecutive indices starting at first; range(0, 12) is 0..11, matching how buttons
// are listed by data item index.
std::vector<uint32_t> range(uint32_t first, uint32_t count) {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < count; ++i) v.push_back(first + i);
  return v;
}

// On a refused descriptor the expectation fails with the parser's error text, but an empty layout
// is still returned. The rest of the test then fails on its checks instead of dereferencing
// nothing.
HidLayout parsed(const Bytes& d) {
  HidParseResult r = parseHidDescriptor(d);
  EXPECT_TRUE(r.layout) << r.error;
  return r.layout ? *r.layout : HidLayout{};
}

TEST(HidDescriptor, GamePadHasTwelveButtonsAndFourSignedAxes) {
  const HidLayout l = parsed(kGamePad);
  EXPECT_EQ(l.buttons, range(0, 12));
  ASSERT_EQ(l.values.size(), 4u);
  // Value items follow the twelve buttons at indices 12..15. Each is {logical minimum -127, 8
  // bits, not relative}, in the order the fields appear in the other checks.
  for (uint32_t i = 12; i < 16; ++i) EXPECT_EQ(l.values.at(i), (HidValueInfo{-127, 8, false})) << i;
  EXPECT_FALSE(l.reportIds);
  // Without report ids the whole 6-byte report is data, and expectedLength is asked with id 0.
  EXPECT_EQ(l.expectedLength(0), 6u);
}

TEST(HidDescriptor, JogBoxHasARelativeWheelAndALeverInReportOne) {
  const HidLayout l = parsed(kJogBox);
  EXPECT_EQ(l.buttons, range(0, 8));
  ASSERT_EQ(l.values.size(), 2u);
  EXPECT_EQ(l.values.at(8), (HidValueInfo{-127, 8, true}));
  EXPECT_EQ(l.values.at(9), (HidValueInfo{-8, 8, false}));
  EXPECT_TRUE(l.reportIds);
  // With report ids the length counts the id byte, so report 1 is 4 bytes long. An id the
  // descriptor never declares, here 2, gives 0.
  EXPECT_EQ(l.expectedLength(1), 4u);
  EXPECT_EQ(l.expectedLength(2), 0u);
}

// Key array usage 0 would be item 8. It is left out of buttons because an empty slot must never
// read as a pressed key, so the keys run from item 9 to item 109.
TEST(HidDescriptor, KeyboardHasButtonsOnlyAndNoEventIsNoButton) {
  const HidLayout l = parsed(kKeyboard);
  EXPECT_TRUE(l.values.empty());
  // 8 modifiers (0..7), then the key array: usage 0 (index 8) means "no key".
  std::vector<uint32_t> want = range(0, 8);
  for (uint32_t i = 9; i < 8 + 102; ++i) want.push_back(i);
  EXPECT_EQ(l.buttons, want);
  EXPECT_EQ(l.expectedLength(0), 8u);
}

TEST(HidDescriptor, DecodesPressedButtonsAndEveryValue) {
  const HidLayout pad = parsed(kGamePad);
  // Mask 0x801 sets bits 0 and 11, so only those two buttons appear. Every value appears even when
  // 0 (item 14). Values stay raw 8-bit patterns: -5 becomes 0xFB.
  auto items = pad.decode(gamePadReport(0x801, -5, 127, 0, -127));
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (std::vector<HidDataItem>{{0, 1}, {11, 1}, {12, 0xFB}, {13, 127}, {14, 0}, {15, 0x81}}));
  // hidSignedValue sign-extends the raw bits using the value's info: 0xFB gives -5 and 0x81 gives
  // -127.
  EXPECT_EQ(hidSignedValue(0xFB, pad.values.at(12)), -5);
  EXPECT_EQ(hidSignedValue(0x81, pad.values.at(15)), -127);

  const HidLayout box = parsed(kJogBox);
  // Mask 0x84 presses buttons 2 and 7. The lever at -8 arrives as raw 0xF8.
  items = box.decode(jogBoxReport(0x84, 1, -8));
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (std::vector<HidDataItem>{{2, 1}, {7, 1}, {8, 1}, {9, 0xF8}}));

  const HidLayout kb = parsed(kKeyboard);
  // Left shift, and the keys "a" (usage 4) and "b" (usage 5); empty slots are 0.
  items = kb.decode(Bytes{0x02, 0x00, 0x04, 0x05, 0, 0, 0, 0});
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (std::vector<HidDataItem>{{1, 1}, {12, 1}, {13, 1}}));
}

TEST(HidDescriptor, ReportsOfAnotherLengthOrIdGiveNothing) {
  const HidLayout box = parsed(kJogBox);
  // Refused in turn: empty input, id 1 with 3 and 5 bytes, the right length under undeclared id 2,
  // and one far longer than any report.
  const std::vector<Bytes> bad = {{}, {0x01, 0x00, 0x00}, {0x01, 0, 0, 0, 0}, {0x02, 0, 0, 0}, Bytes(16384, 0x01)};
  for (const Bytes& r : bad) EXPECT_FALSE(box.decode(r)) << r.size();
  const HidLayout pad = parsed(kGamePad);
  // Exactly 6 bytes decode for the game pad. A seventh byte is not ignored but refuses the whole
  // report.
  EXPECT_FALSE(pad.decode(Bytes(7, 0)));
  EXPECT_TRUE(pad.decode(Bytes(6, 0)));
}

TEST(HidDescriptor, ValuesAndRangesBeyondTheOrdinary) {
  // An absolute wheel counter of 16 bits (0..65535) with a logical maximum
  // whose top bit is set, and three values sharing one usage range.
  const Bytes d = {0x05, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x09, 0x37, 0x15, 0x00, 0x27, 0xFF, 0xFF, 0x00, 0x00,
                   0x75, 0x10, 0x95, 0x01, 0x81, 0x02, 0x19, 0x30, 0x29, 0x32, 0x15, 0x00, 0x26, 0xFF, 0x00,
                   0x75, 0x08, 0x95, 0x03, 0x81, 0x02, 0xC0};
  const HidLayout l = parsed(d);
  EXPECT_TRUE(l.buttons.empty());
  ASSERT_EQ(l.values.size(), 4u);
  // The 16-bit value keeps logical minimum 0. The three values of the shared usage range become
  // items 1..3, one per usage, with item 3 checked here.
  EXPECT_EQ(l.values.at(0), (HidValueInfo{0, 16, false}));
  EXPECT_EQ(l.values.at(3), (HidValueInfo{0, 8, false}));
  // Multi-byte values are read little-endian, so 0x34 0x12 gives 0x1234. With minimum 0 the byte
  // 0xFF stays 255.
  auto items = l.decode(Bytes{0x34, 0x12, 1, 2, 0xFF});
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (std::vector<HidDataItem>{{0, 0x1234}, {1, 1}, {2, 2}, {3, 0xFF}}));
}

struct Malformed {
  const char* name;
  Bytes descriptor;
};

// Each row's name becomes the instantiated test's name through the lambda at the end of the table.
class HidDescriptorMalformed : public testing::TestWithParam<Malformed> {};

// Refusal means no layout and a non-empty reason; the reason text itself is not pinned.
TEST_P(HidDescriptorMalformed, IsRefusedWithAReason) {
  const HidParseResult r = parseHidDescriptor(GetParam().descriptor);
  EXPECT_FALSE(r.layout);
  EXPECT_FALSE(r.error.empty());
}

// Opens depth collections, then closes them all; nested(2) is A1 00 A1 00 C0 C0, balanced but
// depth levels deep.
Bytes nested(int depth) {
  Bytes d;
  for (int i = 0; i < depth; ++i) d.insert(d.end(), {0xA1, 0x00});
  for (int i = 0; i < depth; ++i) d.push_back(0xC0);
  return d;
}

// Emits n pushes followed by n pops, so the only fault possible is the depth itself.
Bytes pushes(int n) {
  Bytes d(size_t(n), 0xA4);
  d.insert(d.end(), size_t(n), 0xB4);
  return d;
}

// Each row breaks one rule. The depth and push rows use limit + 1, and the test below checks the
// limits themselves.
INSTANTIATE_TEST_SUITE_P(
    Table, HidDescriptorMalformed,
    testing::Values(Malformed{"empty", {}}, Malformed{"truncated_item", {0x05, 0x01, 0x26, 0xFF}},
                    Malformed{"truncated_long_item", {0xFE, 0x05, 0x00, 0x01}},
                    Malformed{"end_without_collection", {0xC0}},
                    Malformed{"collection_not_closed", {0xA1, 0x01, 0x09, 0x01}},
                    Malformed{"nested_too_deep", nested(kHidMaxCollectionDepth + 1)},
                    Malformed{"push_too_deep", pushes(kHidMaxPushDepth + 1)}, Malformed{"pop_without_push", {0xB4}},
                    Malformed{"report_id_zero", {0x85, 0x00}},
                    Malformed{"field_wider_than_32_bits", {0x75, 0x21, 0x95, 0x01, 0x81, 0x02}},
                    Malformed{"report_too_long", {0x75, 0x08, 0x96, 0xFF, 0xFF, 0x81, 0x02}},
                    Malformed{"usage_range_reversed",
                              {0x05, 0x09, 0x19, 0x08, 0x29, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02}},
                    Malformed{"usage_range_huge",
                              {0x05, 0x09, 0x19, 0x01, 0x2A, 0xFF, 0xFF, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02}},
                    Malformed{"field_without_report_id",
                              {0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x85, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}},
                    Malformed{"longer_than_4096_bytes", Bytes(kHidMaxDescriptorBytes + 1, 0x00)},
                    Malformed{"reserved_item_type", {0x0C}}),
    [](const testing::TestParamInfo<Malformed>& i) { return i.param.name; });

// Exactly at the limits both parse, while one more is refused above, so an off-by-one in either
// bound fails one of the two.
TEST(HidDescriptor, DepthAndPushAtTheirLimitsAreAccepted) {
  EXPECT_TRUE(parseHidDescriptor(nested(kHidMaxCollectionDepth)).layout);
  EXPECT_TRUE(parseHidDescriptor(pushes(kHidMaxPushDepth)).layout);
}

}  // namespace
