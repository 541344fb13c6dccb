// The machine and the generated move programs the planning and estimate
// benchmarks share: a three-axis machine with a main spindle, and programs of
// lines, rapid moves and arcs (one record per program line), fed per minute
// or per revolution. Header only: every bench/*.cpp is a program of its own.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "controller/CommandRecord.h"
#include "data/ControllerParams.h"

namespace kadex::bench {

constexpr uint32_t kSpindleIndex = 3;  // the main spindle, behind the three motion axes

inline ControllerParams machine() {
  using P = ControllerParams;
  ControllerParams p;
  p.setU32(P::kAxisCount, 3);
  p.setU32(P::kArcAxisCount, 3);
  p.setU32(P::kSpindleHasEncoder, 1);
  p.setF32(P::kRapidFactor, 0.8f);
  p.setU32(P::kSpindleMaxRpm, 3000);
  p.setU32(P::kSpindleCountsPerRev, 4096);
  for (int i = 0; i < 8; ++i) {
    p.setF32(P::kStepSize + 4 * size_t(i), 0.001f);
    p.setF32(P::kMaxVelocity + 4 * size_t(i), 40000.0f);
    p.setF32(P::kAcceleration + 4 * size_t(i), 200000.0f);
    p.setF32(P::kVelocityJump + 4 * size_t(i), 500.0f);
    p.setF32(P::kStepFactor + 4 * size_t(i), 4.0f);
  }
  // x, y, z, then the main spindle "s" at index 3: the index the spindle
  // start names must carry the main-spindle role, or the core ignores it and
  // per-revolution feeds run at the maximum spindle speed.
  p.setU32(P::kSpindleMinRpm, 100);
  const std::u16string letters = u"xyzs";
  for (size_t i = 0; i < letters.size(); ++i) p.setU16(P::kAxisLetters + 2 * i, letters[i]);
  p.setU32(P::kAxisKindCode + 4 * kSpindleIndex, 80u << 8);
  p.setU8(P::kAxisRoleBits + kSpindleIndex, 0x80);
  return p;
}

inline CommandRecord build(uint8_t kind, const std::vector<std::pair<int, uint32_t>>& fields) {
  std::array<uint32_t, CommandRecord::kSlots> slots{};
  uint32_t mask = 0;
  for (auto [f, v] : fields) {
    slots[size_t(f)] = v;
    mask |= 1u << f;
  }
  return *CommandRecord::build(kind, slots, mask);
}

// Where the generated programs start on every axis.
inline constexpr std::array<int32_t, 3> kStartPosition{50000, 50000, 50000};

// Hands `add` a spindle start, a feed, then `moves` moves: 60 % lines (a
// quarter of them rapid), 40 % arcs or helices. The same seed every time.
template <typename Add>
void generateMoves(int moves, bool perRevolution, Add&& add) {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> pick(0, 99), coord(20000, 150000);
  std::uniform_real_distribution<double> angle(-3.14159, 3.14159), radius(500, 15000);
  const float feed = perRevolution ? -0.2f / 60 : 600.0f / 60;
  add(build(14, {{0, 800 * 1024}, {1, kSpindleIndex}}));
  add(build(1, {{2, CommandRecord::floatBits(feed)},
                {4, uint32_t(kStartPosition[0])},
                {5, uint32_t(kStartPosition[1])},
                {6, uint32_t(kStartPosition[2])}}));
  std::array<int32_t, 3> pos = kStartPosition;
  for (int m = 0; m < moves; ++m) {
    if (pick(rng) < 60) {
      std::array<int32_t, 3> t{coord(rng), coord(rng), coord(rng)};
      add(build(pick(rng) < 25 ? 2 : 1, {{4, uint32_t(t[0])}, {5, uint32_t(t[1])}, {6, uint32_t(t[2])}}));
      pos = t;
    } else {
      // sweeps of at least half a radian: a shorter arc entered at full
      // speed may not be able to slow down to its end speed
      const double rr = radius(rng), a0 = angle(rng);
      double a1 = angle(rng);
      if (std::fabs(a1 - a0) < 0.5) a1 = a0 + 0.5;
      const double cx = pos[0] - rr * std::cos(a0), cy = pos[1] - rr * std::sin(a0);
      // helices climb or descend so that z stays within the travel
      const int32_t dz = int32_t(pick(rng)) * 10;
      std::array<int32_t, 3> t{int32_t(std::lround(cx + rr * std::cos(a1))),
                               int32_t(std::lround(cy + rr * std::sin(a1))), pos[2] + (pos[2] > 100000 ? -dz : dz)};
      add(build(pick(rng) < 50 ? 3 : 4, {{4, uint32_t(t[0])},
                                         {5, uint32_t(t[1])},
                                         {6, uint32_t(t[2])},
                                         {7, uint32_t(int32_t(std::lround(cx - pos[0])))},
                                         {8, uint32_t(int32_t(std::lround(cy - pos[1])))}}));
      pos = t;
    }
  }
}

}  // namespace kadex::bench
