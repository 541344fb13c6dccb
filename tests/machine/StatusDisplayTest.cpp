// The status display values.
#include <gtest/gtest.h>

#include <vector>

#include "link/IncomingMessages.h"
#include "machine/RunControl.h"
#include "machine/StatusDisplay.h"
#include "support/ParamBlockBuilder.h"

namespace kadex {
namespace {

// The angle is shown only for a main spindle (role bit 7) of kind 81 or 82.
TEST(StatusDisplay, SpindlePositionableNeedsAMainSpindleThatRunsInStepMode) {
  // Every case sets only axis 3; kinds 80 and 82 sit on either side of 81, and role 0x01 pairs a
  // step kind with an axis that is not the main spindle.
  struct Case {
    uint8_t role;
    uint32_t kind;
    bool positionable;
  } cases[] = {{0x80, 80, false}, {0x80, 81, true}, {0x80, 82, true}, {0x01, 81, false}, {0x80, 6, false}};
  for (const Case& c : cases) {
    const ControllerParams p = test::ParamBlockBuilder().axisRole(3, c.role).axisKind(3, c.kind);
    EXPECT_EQ(spindlePositionable(p), c.positionable) << c.kind << " " << int(c.role);
  }
  // An empty parameter block has no main spindle, so it gives false.
  EXPECT_FALSE(spindlePositionable(ControllerParams{}));
}

TEST(StatusDisplay, PositionAndWorkTimeTexts) {
  // Three decimals with rounding; a value that rounds to zero prints without a minus sign, while
  // -0.0006 already reaches -0.001.
  EXPECT_EQ(positionText(-0.0004), u"0.000");
  EXPECT_EQ(positionText(-0.0006), u"-0.001");
  EXPECT_EQ(positionText(12.3456), u"12.346");
  EXPECT_FALSE(workTimeText(-1).has_value());  // the field keeps its text
  // 6000 shows as 10.0, so the count is divided by 600; zero still gives text, 0.0.
  EXPECT_EQ(workTimeText(6000), u"10.0");
  EXPECT_EQ(workTimeText(0), u"0.0");
  EXPECT_EQ(shownMagazinePosition(7), 7);
  EXPECT_EQ(shownMagazinePosition(8), 0);
  EXPECT_EQ(shownMagazinePosition(-1), 0);
}

// Builds a record with the given type and the first two geometry values; the other three stay 0.
ToolRecord tool(int32_t type, double g0, double g1) {
  ToolRecord t;
  t.type = type;
  t.geometry = {g0, g1, 0, 0, 0};
  return t;
}

TEST(StatusDisplay, CuttingValuesByMachineAndToolKind) {
  // With n = 1000 rpm and 2 mm/s (120 mm/min), the turning case gives vc = 2π·25·1000/1000 =
  // 157.08 → 157.1 and f = 120/1000 = 0.120 per revolution; the lathe drill takes radius 8/2 = 4
  // and two teeth, so vc = 25.1 and f = 0.060; four end-mill teeth give 0.030.
  const ToolRecord turning = tool(0, 0.4, 0), latheDrill = tool(kLatheDrill, 8, 0);
  const ToolRecord endMill = tool(0, 4, 6), ball = tool(kMillBallCutter, 2, 2), millDrill = tool(kMillDrill, 5, 0);
  struct Case {
    MachineKind kind;
    const ToolRecord* tool;
    int teeth;
    double radius;
    const char16_t* vc;
    const char16_t* f;
    const char16_t* label;
  } cases[] = {
      // Lathe: r is the position of axis 2 (25 mm), n = 1000 rpm, feed 2 mm/s.
      {MachineKind::Lathe, &turning, 1, 25, u"157.1", u"0.120", status_text::kPerRevLabel},
      {MachineKind::Lathe, &latheDrill, 2, 4, u"25.1", u"0.060", status_text::kPerToothLabel},
      {MachineKind::Lathe, nullptr, 1, 0, u"", u"0.120", status_text::kPerRevLabel},
      {MachineKind::Mill, &endMill, 4, 3, u"18.8", u"0.030", status_text::kPerToothLabel},
      {MachineKind::Mill, &ball, 2, 2, u"12.6", u"0.060", status_text::kPerToothLabel},
      {MachineKind::Mill, &millDrill, 2, 2.5, u"15.7", u"0.060", status_text::kPerToothLabel},
      {MachineKind::Mill, nullptr, 1, 0, u"", u"0.120", status_text::kPerRevLabel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(&c - cases));
    CuttingInputs in;
    in.kind = c.kind;
    in.tool = c.tool;
    in.axis2Position = 25;
    in.spindle_rpm = 1000;
    in.feed_mm_s = 2;
    const CuttingValues v = cuttingValues(in);
    EXPECT_EQ(v.teeth, c.teeth);
    EXPECT_DOUBLE_EQ(v.radius, c.radius);
    EXPECT_EQ(v.vc, c.vc);
    EXPECT_EQ(v.feedPerTooth, c.f);
    EXPECT_EQ(v.feedLabel, c.label);
    EXPECT_EQ(v.n, u"1000");
    EXPECT_EQ(v.nLabel, status_text::kSpeedLabel);
    // vf is the 2 mm/s feed times 60 for the per-minute text, and the same feed with one decimal
    // for the per-second text.
    EXPECT_EQ(v.vfPerMin, u"120");
    EXPECT_EQ(v.vfPerSec, u"2.0");
  }

  // A stopped, positionable, ready spindle: n shows the angle with one decimal, the negative
  // second-spindle speed shows as 0, and no feed per tooth is shown.
  CuttingInputs in;
  in.kind = MachineKind::Lathe;
  in.tool = &turning;
  in.spindle_rpm = 0;
  in.secondSpindle_rpm = -5;
  in.spindleAngle_deg = 123.45;
  in.spindlePositionable = true;
  in.ready = true;
  CuttingValues v = cuttingValues(in);
  EXPECT_EQ(v.n, u"123.5");
  EXPECT_EQ(v.nLabel, status_text::kAngleLabel);
  EXPECT_EQ(v.np, u"0");
  EXPECT_EQ(v.feedPerTooth, u"");  // n = 0
  in.fault = true;  // in the fault state the speed is shown again
  v = cuttingValues(in);
  EXPECT_EQ(v.nLabel, status_text::kSpeedLabel);
}

// Bits 16 and 17 of flags2 form one field: 1 forward, 2 reverse, 3 no spindle icon. ManualOrPause
// gives the stop icon with flags2 bit 0x8000 and the pause icon without it.
TEST(StatusDisplay, StateIcons) {
  struct Case {
    uint32_t flags, flags2;
    bool manual;
    uint32_t icons;
  } cases[] = {
      {0, 0, false, 0},
      {StatusFlag::BufferUnderrun, 0, false, kIconClock},
      {0x800, 0, false, kIconBurst},
      {StatusFlag::MathError, 0, false, kIconRoot},
      {0, 0x80000, false, kIconCoolant},
      {StatusFlag::ManualOrPause, 0x8000, false, kIconStop},
      {StatusFlag::ManualOrPause, 0, false, kIconPause},
      {0, 0, true, kIconPause},
      {0, 1u << 16, false, kIconSpindleForward},
      {0, 2u << 16, false, kIconSpindleReverse},
      {0, 3u << 16, false, 0},
      {StatusFlag::UnexpectedSpindleStop | StatusFlag::SpindleOverrun, 0, false, kIconSpindleStopped | kIconSpiral},
  };
  for (const Case& c : cases) EXPECT_EQ(stateIcons(c.flags, c.flags2, c.manual), c.icons) << int(&c - cases);
}

TEST(StatusDisplay, ExecutingLineWalksBothWaysAndReportsChangesOnly) {
  // update returns the 1-based number of the last entry whose address is not above the given one,
  // and only when it differs from the previous result: 7 finds entry 2 (address 5), then 11 finds
  // it again and gives nullopt.
  const std::vector<LineEntry> table = {{0, 0}, {5, 0}, {12, 0}, {12, 0}, {20, 0}};
  ExecutingLine e;
  EXPECT_EQ(e.update(table, 7), 2);
  EXPECT_EQ(e.update(table, 11), std::nullopt);
  EXPECT_EQ(e.update(table, 12), 4);  // the last entry not above the address
  EXPECT_EQ(e.update(table, 999), 5);
  EXPECT_EQ(e.update(table, 3), 1);
  EXPECT_EQ(e.update(table, -1), std::nullopt);
  EXPECT_EQ(e.update({}, 5), std::nullopt);
}

TEST(StatusDisplay, SingleSpindleAxisFaultShowsTheCode) {
  // axis 4 is a spindle
  const ControllerParams p = test::ParamBlockBuilder().axisCount(4).axisLetter(3, u's').axisKind(3, 4);
  // Bit 8 + i marks axis i, and the code prints as four hex digits. With two axes marked, axis 0
  // (no letter, named N1) comes first, each line ends in a newline and no code line follows.
  EXPECT_EQ(hardwareErrorText(p, 1u << (8 + 3), 0x0041), u"Аппаратная ошибка на оси S\nКод ошибки: 0041");
  EXPECT_EQ(hardwareErrorText(p, 1u << (8 + 3), 0x1041),
            u"Аппаратная ошибка на оси S\nостановка вентилятора на одной из осей");
  EXPECT_EQ(hardwareErrorText(p, (1u << 11) | (1u << 8), 0x0041),
            u"Аппаратная ошибка на оси N1\nАппаратная ошибка на оси S\n");
  EXPECT_EQ(hardwareErrorText(p, 0, 0x0041), u"");
}

}  // namespace
}  // namespace kadex
