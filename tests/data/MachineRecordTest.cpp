// Machine record: creation, parameter application, copy and change-test
// rules, and axis positions in program coordinates.
#include <gtest/gtest.h>

#include "data/AxisPosition.h"
#include "data/EndSwitchGap.h"
#include "data/MachineRecord.h"
#include "support/TestMachines.h"

using namespace kadex;

namespace {

// Three axes: two linear (Z, X) and one rotary (C).
ControllerParams threeAxisParams(uint16_t directionWord = 0) {
  // Starts from the shared rotary-C lathe block and overrides only the direction word and the
  // model name, so each test picks its reversed axes through the word alone.
  return test::rotaryCLatheParams().directionWord(directionWord).modelName(u"ТК-250");
}

// Direction word 0x0002 has only bit 1 set, so applyParams leaves X reversed and Z, C forward.
// Per-axis values differ between axes (travel 100, 101, 102; zero shift 0, 1.5, 3.0; switch mode
// 0, 1, 0), so a comparison that skips or mixes up an axis shows.
MachineRecord sampleMachine() {
  MachineRecord m;
  m.name = u"Станок 1";
  m.applyParams(threeAxisParams(0x0002));
  m.vin = 0x1A2B3;
  m.ipAddress = 0x0A01A8C0;  // 192.168.1.10
  m.linkInterface = kLinkEthernet;
  m.toolSet.name = u"Набор";
  m.toolSet.positions[2] = u"Резец";
  for (size_t a = 0; a < 3; ++a) {
    m.axisTravel[a] = 100.0 + double(a);
    m.machineZeroShift[a] = 1.5 * double(a);
    m.maxTouchError[a] = 0.05;
    m.nominalGap[a] = 0.3;
    m.gapDeviation[a] = 0.1;
    m.endSwitchMode[a] = int32_t(a % 2);
  }
  return m;
}

}  // namespace

// A default record has no axes, yet all eight slots answer: change points hold 1e300 as their
// unset value, work zero is 0, every sign is +1 and axisPosition returns 0.
TEST(MachineRecord, NewRecordIsEmptyWithUnsetChangePoints) {
  MachineRecord m;
  EXPECT_TRUE(m.name.empty());
  EXPECT_EQ(m.params.axisCount(), 0u);
  for (int a = 0; a < 8; ++a) {
    EXPECT_EQ(m.context.toolChangePoint[size_t(a)], 1e300);
    EXPECT_EQ(m.context.workpieceChangePoint[size_t(a)], 1e300);
    EXPECT_EQ(m.context.workZero[size_t(a)], 0.0);
    EXPECT_EQ(m.axisSign[size_t(a)], 1);
    EXPECT_EQ(axisPosition(m, a), 0.0);
  }
}

// Bit n of the low byte reverses axis n in all eight slots, not only the three axes the block has;
// 0x8082 reverses axes 1 and 7 only, and the word is stored in params unchanged, bit 15 included.
TEST(MachineRecord, ApplyParamsDerivesAxisSigns) {
  struct Case {
    uint16_t word;
    std::array<int32_t, 8> signs;
  };
  const Case cases[] = {
      {0x0000, {1, 1, 1, 1, 1, 1, 1, 1}},
      {0x0001, {-1, 1, 1, 1, 1, 1, 1, 1}},
      {0x8082, {1, -1, 1, 1, 1, 1, 1, -1}},  // bit 15 is the arc swap, not a sign
      {0x00FF, {-1, -1, -1, -1, -1, -1, -1, -1}},
  };
  // One record is reused: going from 0x0001 to 0x8082 must turn axis 0 back to +1, so applyParams
  // has to rebuild every sign, not only set new ones.
  MachineRecord m;
  for (const auto& c : cases) {
    m.applyParams(threeAxisParams(c.word));
    EXPECT_EQ(m.axisSign, c.signs) << std::hex << c.word;
    EXPECT_EQ(m.params.directionWord(), c.word);
  }
}

// Copy construction and copy assignment keep the definition and nearly all of the program context,
// but start with an empty error text and a default live state.
TEST(MachineRecord, CopyCarriesDefinitionAndProgramContextButNotLiveState) {
  MachineRecord src = sampleMachine();
  src.context.currentToolIndex = 3;
  src.context.toolOffset[0] = 0.25;
  src.context.workZero[1] = -12.5;
  src.context.toolChangePoint[0] = 40;
  src.context.workpieceChangePoint[1] = 60;
  src.context.rptStep = {20.0, 0.0};
  src.context.rptCount = {3, 0};
  src.context.directiveFlags = kDirectiveRptSeen;
  src.context.toolDirectives[1] = u"Сверло";
  src.context.errorText = u"Ошибка";
  src.live.axisSteps[0] = 1234;
  src.live.statusFlags = 7;
  src.live.spindleSpeed_rpm = 800;
  src.live.feed = 2.5;
  src.live.programAddress = 96;

  MachineRecord copied(src);
  MachineRecord assigned;
  // The target holds its own live steps and error text first, so assignment is shown to replace
  // them rather than leave them behind.
  assigned.live.axisSteps[1] = 99;
  assigned.context.errorText = u"старое";
  assigned = src;
  for (const MachineRecord* m : {&copied, &assigned}) {
    // The copies hold no live values while src does, so == ignores live state and the error text.
    EXPECT_TRUE(*m == src);
    EXPECT_EQ(m->toolSet, src.toolSet);
    EXPECT_EQ(m->axisSign[1], -1);
    EXPECT_EQ(m->context.currentToolIndex, 3);
    EXPECT_EQ(m->context.toolOffset, src.context.toolOffset);
    EXPECT_EQ(m->context.workZero, src.context.workZero);
    EXPECT_EQ(m->context.toolChangePoint, src.context.toolChangePoint);
    EXPECT_EQ(m->context.workpieceChangePoint, src.context.workpieceChangePoint);
    EXPECT_EQ(m->context.rptStep, src.context.rptStep);
    EXPECT_EQ(m->context.rptCount, src.context.rptCount);
    EXPECT_EQ(m->context.directiveFlags, src.context.directiveFlags);
    EXPECT_EQ(m->context.toolDirectives, src.context.toolDirectives);
    EXPECT_TRUE(m->context.errorText.empty());
    EXPECT_EQ(m->live, MachineLiveState{});
  }
}

// == compares name, vin, the raw parameter bytes, link interface, address, simulated flag and the
// per-axis arrays on the linear axes 0 and 1 only; the rotary C slot, slots past the axis count,
// the tool set and the program context are not compared.
TEST(MachineRecord, EqualityComparesDefinitionOnLinearAxesOnly) {
  using Edit = void (*)(MachineRecord&);
  struct Case {
    const char* what;
    Edit edit;
    bool equal;
  };
  const Case cases[] = {
      {"name", [](MachineRecord& m) { m.name += u"x"; }, false},
      {"vin", [](MachineRecord& m) { m.vin ^= 1; }, false},
      {"params byte", [](MachineRecord& m) { m.params.raw()[300] ^= 1; }, false},
      {"interface", [](MachineRecord& m) { m.linkInterface = kLinkUsb; }, false},
      {"address", [](MachineRecord& m) { m.ipAddress ^= 0x100; }, false},
      {"simulated", [](MachineRecord& m) { m.simulated = 1; }, false},
      {"travel axis 1", [](MachineRecord& m) { m.axisTravel[1] += 1; }, false},
      {"zero shift axis 0", [](MachineRecord& m) { m.machineZeroShift[0] += 0.001; }, false},
      {"touch error axis 1", [](MachineRecord& m) { m.maxTouchError[1] = 0.2; }, false},
      {"switch mode axis 0", [](MachineRecord& m) { m.endSwitchMode[0] = 1; }, false},
      {"nominal gap axis 1", [](MachineRecord& m) { m.nominalGap[1] = 0; }, false},
      {"gap deviation axis 0", [](MachineRecord& m) { m.gapDeviation[0] = 0.4; }, false},
      {"rotary axis travel", [](MachineRecord& m) { m.axisTravel[2] = 5; }, true},
      {"rotary axis zero shift", [](MachineRecord& m) { m.machineZeroShift[2] = 7; }, true},
      {"unused axis", [](MachineRecord& m) { m.nominalGap[6] = 3; }, true},
      {"tool set", [](MachineRecord& m) { m.toolSet.positions[0] = u"Другой"; }, true},
      {"program context", [](MachineRecord& m) { m.context.workZero[0] = 4; }, true},
  };
  const MachineRecord base = sampleMachine();
  for (const auto& c : cases) {
    // Each case edits its own copy of base, so no edit leaks into the next comparison.
    MachineRecord m = base;
    c.edit(m);
    EXPECT_EQ(m == base, c.equal) << c.what;
  }
}

// axisName is empty past the axes. linkText prints the address low byte first: 0x0A01A8C0 gives
// C0, A8, 01, 0A. vinText pads to five upper-case hex digits, so 0x2F reads 0002F.
TEST(MachineRecord, AxisNamesAndLinkTexts) {
  MachineRecord m = sampleMachine();
  EXPECT_EQ(m.axisName(0), u"Z");
  EXPECT_EQ(m.axisName(2), u"C");
  EXPECT_EQ(m.axisName(9), u"");
  EXPECT_EQ(linkText(m), u"ETH: 192.168.1.10");
  m.linkInterface = kLinkUsb;
  EXPECT_EQ(linkText(m), u"USB");
  EXPECT_EQ(vinText(m.vin), u"1A2B3");
  EXPECT_EQ(vinText(0x2F), u"0002F");
}

// A linear position is unsigned steps times the step size (a float widened to double) times the
// sign, minus zero shift and work zero, plus tool offset; the sign never touches the shifts. Z:
// 40000 × 0.0025 = 100, then 100 − 1 − 10 + 0.25 = 89.25. X, reversed: −5 − 2 − 0.5 − 0.125 =
// −7.625. Axis 3 lies past the three axes; −1 and 8 are out of range; all give 0.
TEST(AxisPosition, LinearAndRotaryRules) {
  MachineRecord m = sampleMachine();  // axis 1 (X) runs backwards
  m.machineZeroShift = {1.0, 2.0, 50.0};
  m.context.workZero = {10.0, 0.5, 30.0};
  m.context.toolOffset = {0.25, -0.125, 9.0};
  struct Case {
    int axis;
    uint32_t steps;
    double expected;
  };
  const Case cases[] = {
      {0, 40000, 40000 * double(0.0025f) - 1.0 - 10.0 + 0.25},
      // Linear steps are unsigned: the top bit is a large positive count.
      {0, 0x80000000u, 2147483648.0 * double(0.0025f) - 11.0 + 0.25},
      {1, 5000, -5000 * double(0.001f) - 2.0 - 0.5 - 0.125},
      // Rotary steps are signed and ignore zero points and tool offsets.
      {2, 9000, 9000 * double(0.01f)},
      {2, 0xFFFFFFFFu, -1 * double(0.01f)},
      {3, 777, 0.0},
      {-1, 777, 0.0},
      {8, 777, 0.0},
  };
  // Out-of-range indices are never written into the eight-slot steps array, yet axisPosition is
  // still asked about them.
  for (const auto& c : cases) {
    if (c.axis >= 0 && c.axis < 8) m.live.axisSteps[size_t(c.axis)] = c.steps;
    EXPECT_DOUBLE_EQ(axisPosition(m, c.axis), c.expected) << "axis " << c.axis << " steps " << c.steps;
  }
  // A reversed rotary axis negates in 32 bits: -(-2^31) stays -2^31.
  m.applyParams(threeAxisParams(0x0004));
  // Word 0x0004 has only bit 2 set: C is now reversed and X forward again.
  m.live.axisSteps[2] = 0x80000000u;
  EXPECT_DOUBLE_EQ(axisPosition(m, 2), -2147483648.0 * double(0.01f));
  // An ordinary count shows the reversal plainly: 100 steps give −100 × 0.01 = −1.
  m.live.axisSteps[2] = 100;
  EXPECT_DOUBLE_EQ(axisPosition(m, 2), -100 * double(0.01f));
}

// A gap is shown only on a linear axis whose nominal gap or deviation is above zero; it is steps ×
// the X step size 0.001. With 0.3 ± 0.1, 350 and 250 steps (0.35, 0.25) are good and 450, 150
// (0.45, 0.15) bad; a zero deviation marks even 300 steps bad, and the rotary C axis shows
// nothing.
TEST(EndSwitchGap, ShownOnlyWhenNominalOrDeviationSet) {
  struct Case {
    int axis;
    double nominal, deviation;
    int32_t steps;
    bool shown, bad;
  };
  const Case cases[] = {
      {1, 0.3, 0.1, 350, true, false},
      {1, 0.3, 0.1, 250, true, false},
      {1, 0.3, 0.1, 450, true, true},
      {1, 0.3, 0.1, 150, true, true},
      {1, 0.0, 0.05, 300, true, true},
      {1, 0.3, 0.0, 300, true, true},  // no deviation allowed at all
      {1, 0.0, 0.0, 300, false, false},
      {1, -1.0, -1.0, 300, false, false},
      {2, 0.3, 0.1, 300, false, false},  // rotary axis
  };
  for (const auto& c : cases) {
    MachineRecord m = sampleMachine();
    m.nominalGap[size_t(c.axis)] = c.nominal;
    m.gapDeviation[size_t(c.axis)] = c.deviation;
    EndSwitchGapView v = judgeEndSwitchGap(m, c.axis, c.steps);
    // &c − cases turns the element pointer into its case number for the message.
    EXPECT_EQ(v.shown, c.shown) << "case " << int(&c - cases);
    EXPECT_EQ(v.bad, c.bad) << "case " << int(&c - cases);
    EXPECT_DOUBLE_EQ(v.gap_mm, c.shown ? c.steps * double(0.001f) : 0.0);
  }
}
