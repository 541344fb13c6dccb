// The controller's 440-byte parameter block.
// It travels unchanged between the controller, the models file, the settings
// file and the machine records, so it is kept as raw bytes and read through
// typed accessors at fixed offsets: fields this system does not interpret are
// carried byte for byte. Units: stepSize in mm (degrees) per step, velocities
// in steps/s, accelerations in steps/s², travel in steps.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/ByteIO.h"

namespace kadex {

class ControllerParams {
 public:
  static constexpr size_t kSize = 440;
  static constexpr int kMaxAxes = 8;

  // Field offsets (bytes).
  enum Offset : size_t {
    kAxisCount = 4,
    kArcAxisCount = 8,
    kRotaryAxisCount = 12,
    kTurretAxis = 16,
    kSpindleHasEncoder = 20,
    kRapidFactor = 24,
    kSpindleMaxRpm = 28,
    kSpindleMinRpm = 32,
    kSpindleCountsPerRev = 36,
    kTurretPositions = 40,
    kStepSize = 44,
    kTravelSteps = 76,
    kMaxVelocity = 108,
    kAcceleration = 140,
    kVelocityJump = 172,
    kEndSwitchAxisMask = 204,
    kTurretTiming = 208,
    kTurretRate = 220,
    kSpindleDriveTable = 224,
    kSpindleFilterGain = 268,
    kAxisRoleBits = 280,
    kAxisRoleBits2 = 288,
    kDirectionWord = 304,
    kMachineKindWord = 306,
    kTcpFreeAxes = 308,
    kWzpFreeAxes = 310,
    kModelName = 312,
    kAxisLetters = 344,
    kAxisKindCode = 360,
    kAxisLetters2 = 392,
    kStepFactor = 408,
  };

  ControllerParams() { bytes_.fill(0); }
  explicit ControllerParams(std::span<const uint8_t> raw) {
    bytes_.fill(0);
    for (size_t i = 0; i < kSize && i < raw.size(); ++i) bytes_[i] = raw[i];
  }

  const std::array<uint8_t, kSize>& raw() const { return bytes_; }
  std::array<uint8_t, kSize>& raw() { return bytes_; }
  bool operator==(const ControllerParams& o) const { return bytes_ == o.bytes_; }

  // Scalars.
  uint32_t axisCount() const { return u32(kAxisCount); }
  uint32_t arcAxisCount() const { return u32(kArcAxisCount); }
  uint32_t rotaryAxisCount() const { return u32(kRotaryAxisCount); }
  // Number of linear axes, N - R (0 when R exceeds N).
  uint32_t linearAxisCount() const {
    uint32_t n = axisCount(), r = rotaryAxisCount();
    return r > n ? 0 : n - r;
  }
  uint32_t turretAxis() const { return u32(kTurretAxis); }
  uint32_t spindleHasEncoder() const { return u32(kSpindleHasEncoder); }
  float rapidFactor() const { return f32(kRapidFactor); }
  uint32_t spindleMaxRpm() const { return u32(kSpindleMaxRpm); }
  uint32_t spindleMinRpm() const { return u32(kSpindleMinRpm); }
  uint32_t spindleCountsPerRev() const { return u32(kSpindleCountsPerRev); }
  uint32_t turretPositions() const { return u32(kTurretPositions); }
  uint32_t endSwitchAxisMask() const { return u32(kEndSwitchAxisMask); }
  uint32_t turretTiming(int k) const { return u32(kTurretTiming + 4 * size_t(k)); }
  float turretRate() const { return f32(kTurretRate); }
  uint16_t spindleDriveCommand(int k) const { return u16(kSpindleDriveTable + 4 * size_t(k)); }
  uint16_t spindleDriveOutput(int k) const { return u16(kSpindleDriveTable + 4 * size_t(k) + 2); }
  float spindleFilterGain() const { return f32(kSpindleFilterGain); }
  uint16_t directionWord() const { return u16(kDirectionWord); }
  bool arcSwap() const { return (directionWord() & 0x8000) != 0; }
  uint16_t machineKindWord() const { return u16(kMachineKindWord); }
  bool isMill() const { return (machineKindWord() & 1) != 0; }
  uint16_t tcpFreeAxes() const { return u16(kTcpFreeAxes); }
  uint16_t wzpFreeAxes() const { return u16(kWzpFreeAxes); }

  // Per-axis arrays (i = 0..7).
  float stepSize(int i) const { return f32(kStepSize + 4 * size_t(i)); }
  int32_t travelSteps(int i) const { return int32_t(u32(kTravelSteps + 4 * size_t(i))); }
  float maxVelocity(int i) const { return f32(kMaxVelocity + 4 * size_t(i)); }
  float acceleration(int i) const { return f32(kAcceleration + 4 * size_t(i)); }
  float velocityJump(int i) const { return f32(kVelocityJump + 4 * size_t(i)); }
  uint8_t axisRoleBits(int i) const { return bytes_[kAxisRoleBits + size_t(i)]; }
  uint8_t axisRoleBits2(int i) const { return bytes_[kAxisRoleBits2 + size_t(i)]; }
  char16_t axisLetter(int i) const { return char16_t(u16(kAxisLetters + 2 * size_t(i))); }
  char16_t axisLetter2(int i) const { return char16_t(u16(kAxisLetters2 + 2 * size_t(i))); }
  uint32_t axisKindCodeWord(int i) const { return u32(kAxisKindCode + 4 * size_t(i)); }
  // Bits 8..15 of the axis kind word.
  uint32_t axisKindCode(int i) const { return (axisKindCodeWord(i) >> 8) & 0xFF; }
  float stepFactor(int i) const { return f32(kStepFactor + 4 * size_t(i)); }

  // Model name: up to 16 UTF-16 units, cut at the first zero.
  std::u16string modelName() const;
  // Axis name of axis i: one or two characters (upper-cased for display by the caller).
  std::u16string axisName(int i) const;

  // Setters, used by the models file generator, tests and discovery.
  void setU32(size_t off, uint32_t v) { storeU32(&bytes_[off], v); }
  void setU16(size_t off, uint16_t v) { storeU16(&bytes_[off], v); }
  void setF32(size_t off, float v) { storeF32(&bytes_[off], v); }
  void setU8(size_t off, uint8_t v) { bytes_[off] = v; }
  void setModelName(std::u16string_view name);
  void setAxisName(int i, std::u16string_view name);

  uint32_t u32(size_t off) const { return loadU32(&bytes_[off]); }
  uint16_t u16(size_t off) const { return loadU16(&bytes_[off]); }
  float f32(size_t off) const { return loadF32(&bytes_[off]); }

 private:
  std::array<uint8_t, kSize> bytes_;
};

}  // namespace kadex
