// The help window's placement record in the profile.
#include "data/HelpPlacement.h"

#include <gtest/gtest.h>

#include "platform/ByteIO.h"

namespace kadex {
namespace {

TEST(HelpPlacementTest, RecordLayoutAndRoundTrip) {
  // Coordinates go left, top, right, bottom; a negative left has to come back as a signed 32-bit
  // value.
  const HelpPlacement p{-20, 30, 700, 530, true};
  const auto bytes = encodeHelpPlacement(p);
  ASSERT_EQ(bytes.size(), kHelpPlacementBytes);
  // The first word holds 1, and a record with 2 there is refused below; the coordinates follow
  // from offset 4, and the flag sits at offset 20 as 0 or 1.
  EXPECT_EQ(loadU32(&bytes[0]), 1u);
  EXPECT_EQ(int32_t(loadU32(&bytes[4])), -20);
  EXPECT_EQ(int32_t(loadU32(&bytes[16])), 530);
  EXPECT_EQ(loadU32(&bytes[20]), 1u);
  EXPECT_EQ(decodeHelpPlacement(bytes), p);
  const HelpPlacement defaults;
  EXPECT_EQ(defaults, (HelpPlacement{10, 10, 512, 256, false}));
}

TEST(HelpPlacementTest, OtherSizesVersionsAndRectanglesAreNotUsed) {
  // Each bad record is the default one with a single 32-bit word replaced. Left and top are both
  // 10 there, so a right of 10 leaves no width and a bottom of 20 leaves 10 pixels of height.
  auto with = [](size_t at, uint32_t v) {
    auto b = encodeHelpPlacement(HelpPlacement{});
    storeU32(&b[at], v);
    return b;
  };
  auto longer = encodeHelpPlacement(HelpPlacement{});
  longer.push_back(0);
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      std::vector<uint8_t>(44, 0),  // the size of a foreign platform record
      longer,
      with(0, 2),                   // another version
      with(12, 10),                 // right == left
      with(16, 20),                 // 10 pixels high
      with(12, 100000),             // wider than 32767
      with(4, uint32_t(-2000000000)),
  };
  for (size_t i = 0; i < bad.size(); ++i) EXPECT_FALSE(decodeHelpPlacement(bad[i])) << i;
}

}  // namespace
}  // namespace kadex
