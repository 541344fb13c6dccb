// Program coordinates <-> machine steps.
#include <gtest/gtest.h>

#include <limits>

#include "language/MachineSteps.h"
#include "support/TestMachines.h"

using namespace kadex;
using kadex::test::binaryStepLathe;
using kadex::test::binaryStepMill;
using kadex::test::ParamBlockBuilder;

TEST(MachineSteps, LinearAndRotaryAxesClampAndReportInvalid) {
  MachineRecord l = binaryStepLathe();  // z: (v + 50 + wz - t) * 512, max 204800; x: (v - 150 + wz - t) * -1024
  l.context.workZero = {10, 0};
  l.context.toolOffset = {2, 0};
  MachineRecord r = binaryStepMill(true);  // a: v * 256, signed
  struct Case {
    const MachineRecord* m;
    double value;
    int axis;
    bool withoutToolOffset;
    uint32_t steps;
    bool valid;
  } cases[] = {
      {&l, 0, 0, false, 29696, true},         // (0 + 50 + 10 - 2) * 512
      {&l, 0, 0, true, 30720, true},          // without the tool offset
      {&l, -58, 0, false, 0, true},           // exactly step 0
      {&l, -58.01, 0, false, 0, false},       // below 0
      {&l, 342, 0, false, 204800, true},      // exactly the travel
      {&l, 343, 0, false, 204800, false},     // beyond it
      {&l, 1e300, 0, false, 204800, false},   // beyond the 32-bit range: still held at the travel
      {&l, -1e300, 1, false, 204800, false},  // reversed axis, same
      {&l, 10, 1, false, 143360, true},
      {&l, 10, 2, false, 0, true},            // no such axis
      {&r, -90, 3, false, uint32_t(-23040), true},
      {&r, 1e10, 3, false, 2147483647u, false},
      {&r, -1e10, 3, false, uint32_t(-2147483647), false},
  };
  for (const auto& c : cases) {
    MachineSteps s = toMachineSteps(*c.m, c.value, c.axis, c.withoutToolOffset);
    EXPECT_EQ(s.steps, c.steps) << c.value << " axis " << c.axis;
    EXPECT_EQ(s.valid, c.valid) << c.value << " axis " << c.axis;
    // The same through the machine's axis table, as the translator converts.
    const MachineSteps t = toMachineSteps(axisTableOf(*c.m), *c.m, c.value, c.axis, c.withoutToolOffset);
    EXPECT_EQ(t.steps, c.steps) << "table " << c.value << " axis " << c.axis;
    EXPECT_EQ(t.valid, c.valid) << "table " << c.value << " axis " << c.axis;
    if (c.valid && c.axis < c.m->axisCount()) {
      double back = toProgramCoordinate(*c.m, s.steps, c.axis, c.withoutToolOffset);
      EXPECT_NEAR(back, c.value, 1.0 / 512) << c.value << " axis " << c.axis;
    }
  }
}

TEST(MachineSteps, StepSizeOfZeroGivesNoValidPosition) {
  MachineRecord l = binaryStepLathe();
  l.params = ParamBlockBuilder(l.params).stepSize(0, 0);
  for (double v : {0.0, -50.0, 10.0}) EXPECT_FALSE(toMachineSteps(l, v, 0, false).valid) << v;
}

// The travel every range check uses (program moves, repeat copies, manual
// moves): an axis size that is no number, or that claims more than the
// controller's own travel, never widens it.
TEST(MachineSteps, ATravelThatIsNoNumberOrBeyondTheControllerGivesNoRoom) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double travel_mm;
    int32_t controllerSteps;  // travelSteps of the parameter block; 0: none given
    uint64_t steps;
    bool tenMmInside;  // Z10 (5120 + 25600 steps) is a valid position
  } cases[] = {
      {400, 0, 204800, true},            // 400 mm at 512 steps/mm
      {400, 300000, 204800, true},       // the size lies within the controller's travel
      {400, 20000, 20002, false},        // it claims more: the controller's travel + 2 steps
      {inf, 0, 0, false},                // +inf passes no position at all
      {inf, 300000, 0, false},
      {-inf, 0, 0, false},
      {std::numeric_limits<double>::quiet_NaN(), 0, 0, false},
      {-5, 0, 0, false},
      {1e300, 0, 4294967295u, true},     // finite but huge: the 32-bit range
  };
  for (const Case& c : cases) {
    MachineRecord l = binaryStepLathe();
    l.axisTravel[0] = c.travel_mm;
    l.params = ParamBlockBuilder(l.params).travelSteps(0, uint32_t(c.controllerSteps));
    EXPECT_EQ(axisTravelSteps(l, 0), c.steps) << c.travel_mm << " / " << c.controllerSteps;
    EXPECT_EQ(toMachineSteps(l, 10, 0, false).valid, c.tenMmInside) << c.travel_mm << " / " << c.controllerSteps;
    EXPECT_EQ(toMachineSteps(axisTableOf(l), l, 10, 0, false).valid, c.tenMmInside) << c.travel_mm;
  }
}
