// Small helpers for the motion core tests: a parameter block of a two-axis
// lathe, record building by field list, and a runner that drains the ring.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include "controller/HLevelTypeM.h"
#include "controller/LowLevelProgram.h"
#include "controller/MotionCore.h"

namespace kadex::test {

using P = ControllerParams;

// Axes 0 (X) and 1 (Z), 1 µm per step; index 2 is the main spindle, index 3
// a drive that can turn as spindle (role 0), index 4 an output-only axis
// without a role.
inline ControllerParams latheParams() {
  ControllerParams p;
  p.setU32(P::kAxisCount, 2);
  p.setU32(P::kArcAxisCount, 2);
  p.setU32(P::kSpindleHasEncoder, 1);
  p.setF32(P::kRapidFactor, 0.5f);
  p.setU32(P::kSpindleMaxRpm, 3000);
  p.setU32(P::kSpindleCountsPerRev, 4096);
  p.setU32(P::kTurretPositions, 6);
  for (int i = 0; i < 8; ++i) {
    p.setF32(P::kStepSize + 4 * size_t(i), 0.001f);
    p.setF32(P::kMaxVelocity + 4 * size_t(i), 40000.0f);
    p.setF32(P::kAcceleration + 4 * size_t(i), 200000.0f);
    p.setF32(P::kVelocityJump + 4 * size_t(i), 500.0f);
    p.setF32(P::kStepFactor + 4 * size_t(i), 4.0f);
  }
  p.setF32(P::kStepSize + 4 * 3, 0.1f);
  p.setF32(P::kStepSize + 4 * 4, 0.01f);
  p.setU8(P::kAxisRoleBits + 2, 0x80);
  p.setU8(P::kAxisRoleBits + 3, 0x01);
  p.setU32(P::kTurretTiming + 0, 1200);
  p.setU32(P::kTurretTiming + 4, 300);
  p.setU32(P::kTurretTiming + 8, 900);
  p.setF32(P::kTurretRate, 2000.0f);
  return p;
}

// The lathe with a third (helix) axis: three axes, all of them arc axes, axis
// 2 slower and with less acceleration than the plane.
inline ControllerParams millParams() {
  ControllerParams p = latheParams();
  p.setU32(P::kAxisCount, 3);
  p.setU32(P::kArcAxisCount, 3);
  p.setF32(P::kMaxVelocity + 8, 20000.0f);
  p.setF32(P::kAcceleration + 8, 100000.0f);
  return p;
}

inline uint32_t fbits(float f) { return CommandRecord::floatBits(f); }

inline CommandRecord rec(uint8_t kind, std::initializer_list<std::pair<int, uint32_t>> fields) {
  std::array<uint32_t, CommandRecord::kSlots> slots{};
  uint32_t mask = 0;
  for (auto [f, v] : fields) {
    slots[size_t(f)] = v;
    mask |= 1u << f;
  }
  return *CommandRecord::build(kind, slots, mask);
}

inline std::vector<uint8_t> program(std::initializer_list<CommandRecord> records) {
  LowLevelProgram p;
  for (const auto& r : records) p.append(r);
  return p.vector();
}

inline HLevelTypeM::Context contextFor(std::vector<uint8_t> bytes) {
  HLevelTypeM::Context c;
  c.program = std::move(bytes);
  return c;
}

inline std::vector<Segment> drain(HLevelTypeM& h) {
  std::vector<Segment> out;
  while (!h.ring().empty()) {
    out.push_back(h.ring().front());
    h.ring().pop();
  }
  return out;
}

// ExecuteCommand and drain until the buffer is empty or an error is reported.
inline std::vector<Segment> runToEnd(HLevelTypeM& h, int guard = 100000) {
  std::vector<Segment> all;
  while (h.state().hasCommand() && !h.errorReported() && guard-- > 0) {
    ExecuteCommand(h);
    auto part = drain(h);
    all.insert(all.end(), part.begin(), part.end());
  }
  EXPECT_GT(guard, 0) << "interpreter did not finish";
  return all;
}

}  // namespace kadex::test
