// Builds a controller parameter block for a test machine by field name:
//   ControllerParams p = ParamBlockBuilder().axisCount(3).axisKind(3, 80).stepSize(0, 0.001f);
// Every setter writes through ControllerParams' own setters and offsets, so
// the tests share the production layout instead of repeating byte offsets;
// an axis index outside 0..7 stops the test program at once instead of
// writing into a neighbouring field. Fields left alone keep the base block's
// bytes (zero for a new block).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "data/ControllerParams.h"

namespace kadex::test {

// One axis's drive figures; the ones left empty are not written.
struct AxisDrive {
  std::optional<float> stepSize{};  // mm (degrees) per step
  std::optional<uint32_t> travelSteps{};
  std::optional<float> maxVelocity{};   // steps/s
  std::optional<float> acceleration{};  // steps/s²
  std::optional<float> velocityJump{};  // steps/s
  std::optional<float> stepFactor{};
};

class ParamBlockBuilder {
  using P = ControllerParams;

 public:
  ParamBlockBuilder() = default;
  explicit ParamBlockBuilder(const ControllerParams& base) : p_(base) {}

  ControllerParams build() const { return p_; }
  operator ControllerParams() const { return p_; }  // NOLINT: a builder stands for its block

  // Axis counts and the machine's kind.
  ParamBlockBuilder& axisCount(uint32_t n) { return u32(P::kAxisCount, n); }
  ParamBlockBuilder& arcAxisCount(uint32_t n) { return u32(P::kArcAxisCount, n); }
  ParamBlockBuilder& rotaryAxisCount(uint32_t n) { return u32(P::kRotaryAxisCount, n); }
  ParamBlockBuilder& machineKindWord(uint16_t w) { return u16(P::kMachineKindWord, w); }
  ParamBlockBuilder& mill(bool isMill = true) { return machineKindWord(isMill ? 1 : 0); }
  ParamBlockBuilder& directionWord(uint16_t w) { return u16(P::kDirectionWord, w); }
  ParamBlockBuilder& tcpFreeAxes(uint16_t mask) { return u16(P::kTcpFreeAxes, mask); }
  ParamBlockBuilder& wzpFreeAxes(uint16_t mask) { return u16(P::kWzpFreeAxes, mask); }
  ParamBlockBuilder& endSwitchAxisMask(uint32_t mask) { return u32(P::kEndSwitchAxisMask, mask); }
  ParamBlockBuilder& rapidFactor(float f) { return f32(P::kRapidFactor, f); }
  ParamBlockBuilder& modelName(std::u16string_view name) {
    p_.setModelName(name);
    return *this;
  }

  // Spindle.
  ParamBlockBuilder& spindleHasEncoder(uint32_t v) { return u32(P::kSpindleHasEncoder, v); }
  ParamBlockBuilder& spindleMinRpm(uint32_t rpm) { return u32(P::kSpindleMinRpm, rpm); }
  ParamBlockBuilder& spindleMaxRpm(uint32_t rpm) { return u32(P::kSpindleMaxRpm, rpm); }
  ParamBlockBuilder& spindleCountsPerRev(uint32_t n) { return u32(P::kSpindleCountsPerRev, n); }
  ParamBlockBuilder& spindleFilterGain(float g) { return f32(P::kSpindleFilterGain, g); }
  // Point k (0..10) of the spindle drive table: the command and the drive's output.
  ParamBlockBuilder& spindleDrivePoint(int k, uint16_t command, uint16_t output) {
    check(k, 10, "spindleDrivePoint");
    u16(P::kSpindleDriveTable + 4 * size_t(k), command);
    return u16(P::kSpindleDriveTable + 4 * size_t(k) + 2, output);
  }

  // Turret.
  ParamBlockBuilder& turretAxis(uint32_t axis) { return u32(P::kTurretAxis, axis); }
  ParamBlockBuilder& turretPositions(uint32_t n) { return u32(P::kTurretPositions, n); }
  ParamBlockBuilder& turretTiming(uint32_t t0, uint32_t t1, uint32_t t2) {
    u32(P::kTurretTiming + 0, t0);
    u32(P::kTurretTiming + 4, t1);
    return u32(P::kTurretTiming + 8, t2);
  }
  ParamBlockBuilder& turretRate(float r) { return f32(P::kTurretRate, r); }

  // Per-axis fields (axis 0..7).
  ParamBlockBuilder& stepSize(int axis, float v) { return f32(at(P::kStepSize, axis), v); }
  ParamBlockBuilder& travelSteps(int axis, uint32_t v) { return u32(at(P::kTravelSteps, axis), v); }
  ParamBlockBuilder& maxVelocity(int axis, float v) { return f32(at(P::kMaxVelocity, axis), v); }
  ParamBlockBuilder& acceleration(int axis, float v) { return f32(at(P::kAcceleration, axis), v); }
  ParamBlockBuilder& velocityJump(int axis, float v) { return f32(at(P::kVelocityJump, axis), v); }
  ParamBlockBuilder& stepFactor(int axis, float v) { return f32(at(P::kStepFactor, axis), v); }
  ParamBlockBuilder& axisRole(int axis, uint8_t bits) { return u8(P::kAxisRoleBits, axis, bits); }
  ParamBlockBuilder& axisRole2(int axis, uint8_t bits) { return u8(P::kAxisRoleBits2, axis, bits); }
  // The kind code (80 a spindle, 6 a rotary axis, ...), bits 8..15 of the kind word.
  ParamBlockBuilder& axisKind(int axis, uint32_t code) { return u32(at(P::kAxisKindCode, axis), code << 8); }
  // The first letter of the axis name only; axisName sets both.
  ParamBlockBuilder& axisLetter(int axis, char16_t c) { return u16(at2(P::kAxisLetters, axis), uint16_t(c)); }
  ParamBlockBuilder& axisLetter2(int axis, char16_t c) { return u16(at2(P::kAxisLetters2, axis), uint16_t(c)); }
  // First letters of axes 0, 1, ... in turn.
  ParamBlockBuilder& axisLetters(std::u16string_view letters) {
    for (size_t i = 0; i < letters.size(); ++i) axisLetter(int(i), letters[i]);
    return *this;
  }
  ParamBlockBuilder& axisName(int axis, std::u16string_view name) {
    check(axis, P::kMaxAxes - 1, "axisName");
    p_.setAxisName(axis, name);
    return *this;
  }
  // The drive figures given in `d` for one axis, or for axes first..first+count-1.
  ParamBlockBuilder& axis(int i, const AxisDrive& d) {
    if (d.stepSize) stepSize(i, *d.stepSize);
    if (d.travelSteps) travelSteps(i, *d.travelSteps);
    if (d.maxVelocity) maxVelocity(i, *d.maxVelocity);
    if (d.acceleration) acceleration(i, *d.acceleration);
    if (d.velocityJump) velocityJump(i, *d.velocityJump);
    if (d.stepFactor) stepFactor(i, *d.stepFactor);
    return *this;
  }
  ParamBlockBuilder& axes(int count, const AxisDrive& d, int first = 0) {
    for (int i = first; i < first + count; ++i) axis(i, d);
    return *this;
  }

 private:
  static void check(int index, int last, const char* field) {
    if (index < 0 || index > last) {
      std::fprintf(stderr, "ParamBlockBuilder: %s index %d is outside 0..%d\n", field, index, last);
      std::abort();
    }
  }
  static size_t at(size_t field, int axis) {
    check(axis, P::kMaxAxes - 1, "axis");
    return field + 4 * size_t(axis);
  }
  static size_t at2(size_t field, int axis) {
    check(axis, P::kMaxAxes - 1, "axis letter");
    return field + 2 * size_t(axis);
  }
  ParamBlockBuilder& u32(size_t off, uint32_t v) {
    p_.setU32(off, v);
    return *this;
  }
  ParamBlockBuilder& u16(size_t off, uint16_t v) {
    p_.setU16(off, v);
    return *this;
  }
  ParamBlockBuilder& f32(size_t off, float v) {
    p_.setF32(off, v);
    return *this;
  }
  ParamBlockBuilder& u8(size_t field, int axis, uint8_t v) {
    check(axis, P::kMaxAxes - 1, "axis role");
    p_.setU8(field + size_t(axis), v);
    return *this;
  }

  ControllerParams p_;
};

}  // namespace kadex::test
