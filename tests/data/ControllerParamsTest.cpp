// The parameter block keeps its bytes and reads fields at their offsets.
#include <gtest/gtest.h>

#include "data/ControllerParams.h"

using namespace kadex;

// The block is filled with a repeating byte pattern so any reordering would show; raw() must give
// it back unchanged, and axisCount and directionWord must read the same bytes as loadU32 at offset
// 4 and loadU16 at offset 304.
TEST(ControllerParams, UnchartedBytesTravelUnchanged) {
  std::vector<uint8_t> raw(ControllerParams::kSize);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 7 + 3);
  ControllerParams p(raw);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), p.raw().begin()));
  EXPECT_EQ(p.axisCount(), loadU32(&raw[4]));
  EXPECT_EQ(p.directionWord(), loadU16(&raw[304]));
}

TEST(ControllerParams, NamesAndKind) {
  ControllerParams p;
  p.setModelName(u"ABCDEFGHIJKLMNOP");  // exactly 16: no terminator
  EXPECT_EQ(p.modelName(), u"ABCDEFGHIJKLMNOP");
  p.setModelName(u"Lathe");
  EXPECT_EQ(p.modelName(), u"Lathe");
  p.setAxisName(0, u"Z");
  p.setAxisName(1, u"XA");
  EXPECT_EQ(p.axisName(0), u"Z");
  EXPECT_EQ(p.axisName(1), u"XA");
  EXPECT_FALSE(p.isMill());
  p.setU16(ControllerParams::kMachineKindWord, 1);
  EXPECT_TRUE(p.isMill());
  // This is the second axis's slot, four bytes past kAxisKindCode; the stored 0x5100 comes back as
  // 0x51, the value shifted down by eight bits in this case.
  p.setU32(ControllerParams::kAxisKindCode + 4, 0x5100);
  EXPECT_EQ(p.axisKindCode(1), 0x51u);
  // The linear count is the axis count less the rotary count: 3 − 1 = 2.
  p.setU32(ControllerParams::kAxisCount, 3);
  p.setU32(ControllerParams::kRotaryAxisCount, 1);
  EXPECT_EQ(p.linearAxisCount(), 2u);
}
