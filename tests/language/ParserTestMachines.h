// Small machines for the command parser tests. Step sizes are powers of two
// so that expected step counts can be worked out by hand exactly.
#pragma once

#include <map>
#include <string>

#include "data/MachineRecord.h"
#include "language/ToolLookup.h"

namespace kadex::testing {

inline void setLetters(ControllerParams& p, std::u16string_view letters) {
  for (size_t i = 0; i < letters.size(); ++i) p.setU16(ControllerParams::kAxisLetters + 2 * i, letters[i]);
}
inline void setKindCode(ControllerParams& p, int axis, uint32_t code) {
  p.setU32(ControllerParams::kAxisKindCode + 4 * size_t(axis), code << 8);
}

// Lathe: z (1/512 mm per step, travel 400 mm = 204800 steps, zero shift
// 50 mm) and x (1/1024 mm, reversed, travel 200 mm = 204800 steps, zero
// shift -150 mm); spindle s (kind 80) at 2, step-capable spindle c (kind 81)
// at 3; 100..3000 rpm; encoder with 4096 counts per revolution.
inline MachineRecord lathe() {
  ControllerParams p;
  p.setU32(ControllerParams::kAxisCount, 2);
  p.setU32(ControllerParams::kSpindleHasEncoder, 1);
  p.setU32(ControllerParams::kSpindleMinRpm, 100);
  p.setU32(ControllerParams::kSpindleMaxRpm, 3000);
  p.setU32(ControllerParams::kSpindleCountsPerRev, 4096);
  p.setF32(ControllerParams::kStepSize + 0, 1.0f / 512);
  p.setF32(ControllerParams::kStepSize + 4, 1.0f / 1024);
  p.setU16(ControllerParams::kDirectionWord, 0x0002);
  setLetters(p, u"zxsc");
  setKindCode(p, 2, 80);
  setKindCode(p, 3, 81);
  MachineRecord m;
  m.applyParams(p);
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
inline MachineRecord mill(bool rotary = false) {
  ControllerParams p;
  p.setU32(ControllerParams::kAxisCount, rotary ? 4 : 3);
  p.setU32(ControllerParams::kRotaryAxisCount, rotary ? 1 : 0);
  p.setU32(ControllerParams::kSpindleMinRpm, 100);
  p.setU32(ControllerParams::kSpindleMaxRpm, 3000);
  p.setU16(ControllerParams::kMachineKindWord, 1);
  for (int i = 0; i < 3; ++i) p.setF32(ControllerParams::kStepSize + 4 * size_t(i), 1.0f / 1024);
  if (rotary) {
    p.setF32(ControllerParams::kStepSize + 12, 1.0f / 256);
    p.setF32(ControllerParams::kMaxVelocity + 12, 1000);
    p.setF32(ControllerParams::kStepFactor + 12, 2);
    setKindCode(p, 3, 6);
    setLetters(p, u"xyzas");
    setKindCode(p, 4, 80);
  } else {
    setLetters(p, u"xyzs");
    setKindCode(p, 3, 80);
  }
  MachineRecord m;
  m.applyParams(p);
  m.axisTravel = {500, 500, 500};
  return m;
}

// Eight motion axes at 1/1024 mm, travel 100 mm each.
inline MachineRecord eightAxes() {
  ControllerParams p;
  p.setU32(ControllerParams::kAxisCount, 8);
  p.setU32(ControllerParams::kSpindleHasEncoder, 1);
  for (int i = 0; i < 8; ++i) p.setF32(ControllerParams::kStepSize + 4 * size_t(i), 1.0f / 1024);
  setLetters(p, u"xyzabcuv");
  MachineRecord m;
  m.applyParams(p);
  m.axisTravel.fill(100);
  return m;
}

class MapToolLookup final : public ToolLookup {
 public:
  std::map<std::u16string, ToolLookupEntry, std::less<>> tools;
  std::optional<ToolLookupEntry> find(std::u16string_view name) const override {
    auto it = tools.find(name);
    if (it == tools.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace kadex::testing
