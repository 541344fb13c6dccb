// The test machines the test folders and the benchmarks share, in one place:
// their parameter blocks (built by field name) and, where a test needs a
// whole machine, its record and tool library. Each machine says what it is
// for; the figures are chosen so that expected step counts and times can be
// worked out by hand. Uses the data library only, so every test folder may
// include it.
#pragma once

#include <array>
#include <string>
#include <utility>

#include "data/MachineRecord.h"
#include "data/ToolLibrary.h"
#include "platform/Text.h"
#include "support/ParamBlockBuilder.h"

namespace kadex::test {

// ---- Motion core --------------------------------------------------------

// A two-axis lathe for the motion core: axes 0 (X) and 1 (Z), 1 µm per step;
// index 2 is the main spindle, index 3 a drive that can turn as spindle
// (role 0), index 4 an output-only axis without a role.
inline ControllerParams latheParams() {
  return ParamBlockBuilder()
      .axisCount(2).arcAxisCount(2).rapidFactor(0.5f)
      .spindleHasEncoder(1).spindleMaxRpm(3000).spindleCountsPerRev(4096)
      .axes(8, {.stepSize = 0.001f, .maxVelocity = 40000, .acceleration = 200000, .velocityJump = 500,
                .stepFactor = 4})
      .stepSize(3, 0.1f).stepSize(4, 0.01f)
      .axisRole(2, 0x80).axisRole(3, 0x01)
      .turretPositions(6).turretTiming(1200, 300, 900).turretRate(2000);
}

// The lathe with a third (helix) axis: three axes, all of them arc axes, axis
// 2 slower and with less acceleration than the plane.
inline ControllerParams millParams() {
  return ParamBlockBuilder(latheParams()).axisCount(3).arcAxisCount(3).maxVelocity(2, 20000).acceleration(2, 100000);
}

// ---- Machine records ----------------------------------------------------

// A lathe with a rotary C, as a builder to add to: Z (0.0025 mm per step) and
// X (0.001 mm) linear, C (0.01 degree per step) rotary.
inline ParamBlockBuilder rotaryCLatheParams() {
  return ParamBlockBuilder()
      .axisCount(3).rotaryAxisCount(1)
      .stepSize(0, 0.0025f).stepSize(1, 0.001f).stepSize(2, 0.01f)
      .axisName(0, u"z").axisName(1, u"x").axisName(2, u"c");
}

// ---- Model machine ------------------------------------------------------

// A small mill for the model machine: three linear axes (0.001 mm per step,
// step factor 1), 200 mm of travel, end switches on all three, a main spindle
// at index 3 with a 1000-count encoder (or none).
inline ControllerParams modelMillParams(bool encoder = true) {
  ParamBlockBuilder b;
  b.axisCount(3).arcAxisCount(3).rotaryAxisCount(0).mill().rapidFactor(1.0f).endSwitchAxisMask(7)
      .spindleHasEncoder(encoder ? 1 : 0).spindleMinRpm(50).spindleMaxRpm(3000).spindleCountsPerRev(1000)
      .spindleFilterGain(0.5f)
      .axes(3, {.stepSize = 0.001f, .travelSteps = 200000, .maxVelocity = 20000, .acceleration = 200000,
                .velocityJump = 500, .stepFactor = 1});
  for (int a = 0; a < 3; ++a) b.axisRole2(a, uint8_t(1u << a));
  return b.axisRole(3, 0x80);
}

// ---- Command parser: binary steps ---------------------------------------
// Step sizes are powers of two so that expected step counts come out exact.

// Lathe: z (1/512 mm per step, travel 400 mm = 204800 steps, zero shift
// 50 mm) and x (1/1024 mm, reversed, travel 200 mm = 204800 steps, zero
// shift -150 mm); spindle s (kind 80) at 2, step-capable spindle c (kind 81)
// at 3; 100..3000 rpm; encoder with 4096 counts per revolution.
inline MachineRecord binaryStepLathe() {
  MachineRecord m;
  m.applyParams(ParamBlockBuilder()
                    .axisCount(2).directionWord(0x0002)
                    .spindleHasEncoder(1).spindleMinRpm(100).spindleMaxRpm(3000).spindleCountsPerRev(4096)
                    .stepSize(0, 1.0f / 512).stepSize(1, 1.0f / 1024)
                    .axisLetters(u"zxsc").axisKind(2, 80).axisKind(3, 81));
  m.axisTravel = {400, 200};
  m.machineZeroShift = {50, -150};
  m.maxTouchError = {0.5, 0.25};
  m.endSwitchMode = {1, 0};
  return m;
}

// Mill: x, y, z at 1/1024 mm per step, travel 500 mm (512000 steps), no
// shifts; spindle s (kind 80) at 3; 100..3000 rpm; no encoder. With
// `rotary`, a fourth axis a (rotary, 1/256 degree per step, kind 6, highest
// speed as a spindle 1000 / 2 = 500 rpm) and the spindle at 4.
inline MachineRecord binaryStepMill(bool rotary = false) {
  ParamBlockBuilder b;
  b.axisCount(rotary ? 4 : 3).rotaryAxisCount(rotary ? 1 : 0).mill()
      .spindleMinRpm(100).spindleMaxRpm(3000)
      .axes(3, {.stepSize = 1.0f / 1024});
  if (rotary)
    b.axis(3, {.stepSize = 1.0f / 256, .maxVelocity = 1000, .stepFactor = 2}).axisKind(3, 6)
        .axisLetters(u"xyzas").axisKind(4, 80);
  else
    b.axisLetters(u"xyzs").axisKind(3, 80);
  MachineRecord m;
  m.applyParams(b);
  m.axisTravel = {500, 500, 500};
  return m;
}

// Eight motion axes at 1/1024 mm, travel 100 mm each.
inline MachineRecord binaryStepEightAxes() {
  MachineRecord m;
  m.applyParams(
      ParamBlockBuilder().axisCount(8).spindleHasEncoder(1).axes(8, {.stepSize = 1.0f / 1024}).axisLetters(u"xyzabcuv"));
  m.axisTravel.fill(100);
  return m;
}

// ---- Directives ---------------------------------------------------------

// Lathe "Токарный": axes z (0) and x (1). Mill "Фрезер": axes x, y, z. The
// axes directives may leave free are given as masks.
inline MachineRecord directiveMachine(bool mill, uint16_t tcpFree = 0, uint16_t wzpFree = 0) {
  MachineRecord m;
  m.name = fromUtf8(mill ? "Фрезер" : "Токарный");
  m.applyParams(ParamBlockBuilder()
                    .axisCount(mill ? 3 : 2).axisLetters(mill ? u"xyzs" : u"zxs").mill(mill)
                    .tcpFreeAxes(tcpFree).wzpFreeAxes(wzpFree));
  return m;
}

inline ToolLibrary directiveLibrary() {
  ToolLibrary lib;
  for (const char* name : {"Резец", "Проходной", "Сверло 5"}) {
    ToolRecord t;
    t.name = fromUtf8(name);
    lib.insert(t);
  }
  return lib;
}

// ---- Translator ---------------------------------------------------------
// A three-axis mill and a two-axis lathe with 1 µm steps (so 1 µm and 5 µm
// centre errors are whole steps) and motion limits the motion core can plan
// with; the main spindle s follows the motion axes.

inline ControllerParams translatorParams(bool mill) {
  const int axes = mill ? 3 : 2;
  ParamBlockBuilder b;
  b.axisCount(uint32_t(axes)).arcAxisCount(uint32_t(axes)).rapidFactor(1.0f)
      .spindleMinRpm(100).spindleMaxRpm(3000)
      .axes(axes, {.stepSize = 0.001f, .maxVelocity = 20000, .acceleration = 100000, .velocityJump = 400,
                   .stepFactor = 1})
      .axisLetters(mill ? u"xyzs" : u"zxs")
      .stepSize(axes, 0.36f).axisKind(axes, 80).axisRole(axes, 0x80);
  if (mill)
    b.mill();
  else
    b.spindleHasEncoder(1).spindleCountsPerRev(1024).turretPositions(8);
  return b;
}

inline ToolRecord tool(std::u16string name, int32_t type, std::array<double, 5> geometry, int32_t parity = 0) {
  ToolRecord t;
  t.name = std::move(name);
  t.type = type;
  t.geometry = geometry;
  t.positionParity = parity;
  return t;
}

struct TestMachine {
  MachineRecord machine;
  ToolLibrary library;
};

// Mill x y z, travel 300 mm; magazine 1 "Фреза 6", 2 "Сверло 5", 3 names a
// tool the library lacks.
inline TestMachine translatorMill() {
  TestMachine t;
  t.machine.applyParams(translatorParams(true));
  t.machine.axisTravel = {300, 300, 300};
  t.library.insert(tool(u"Фреза 6", 0, {4, 6}));
  t.library.insert(tool(u"Сверло 5", 2, {5}));
  t.machine.toolSet.positions[0] = u"Фреза 6";
  t.machine.toolSet.positions[1] = u"Сверло 5";
  t.machine.toolSet.positions[2] = u"Нет такого";
  return t;
}

// Lathe z x, travel 300 and 100 mm; magazine 1 "Проходной" (odd positions),
// 2 "Проходной" too (the wrong parity), 4 "Сверло 8" (even positions).
inline TestMachine translatorLathe() {
  TestMachine t;
  t.machine.applyParams(translatorParams(false));
  t.machine.axisTravel = {300, 100};
  t.library.insert(tool(u"Проходной", 0, {0.4}, 0));
  t.library.insert(tool(u"Сверло 8", 8, {8}, 1));
  t.machine.toolSet.positions[0] = u"Проходной";
  t.machine.toolSet.positions[1] = u"Проходной";
  t.machine.toolSet.positions[3] = u"Сверло 8";
  return t;
}

// The mill with only "Фреза 6" (position 1), x and y travel `travelXY_mm`:
// the machine of the workload programs and the translation benchmarks.
inline TestMachine translatorMillOneTool(double travelXY_mm = 300) {
  TestMachine t;
  t.machine.applyParams(translatorParams(true));
  t.machine.axisTravel = {travelXY_mm, travelXY_mm, 300};
  t.library.insert(tool(u"Фреза 6", 0, {4, 6}));
  t.machine.toolSet.positions[0] = u"Фреза 6";
  return t;
}

// The mill with a fourth, rotary axis named `letter` (0.01 degree per step)
// and the main spindle s moved behind it to index 4; travel 300 mm, "Фреза 6"
// in position 1.
inline TestMachine translatorRotaryMill(char16_t letter) {
  TestMachine t;
  t.machine.applyParams(ParamBlockBuilder(translatorParams(true))
                            .axisCount(4).rotaryAxisCount(1)
                            .axis(3, {.stepSize = 0.01f, .maxVelocity = 20000}).axisLetter(3, letter).axisKind(3, 6)
                            .stepSize(4, 0.36f).axisLetter(4, u's').axisKind(4, 80).axisRole(4, 0x80));
  t.machine.axisTravel = {300, 300, 300};
  t.library.insert(tool(u"Фреза 6", 0, {4, 6}));
  t.machine.toolSet.positions[0] = u"Фреза 6";
  return t;
}

}  // namespace kadex::test
