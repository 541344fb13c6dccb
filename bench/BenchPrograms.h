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

#include "support/ParamBlockBuilder.h"
#include "support/RecordBuilder.h"

namespace kadex::bench {

constexpr int kSpindleIndex = 3;  // the main spindle, behind the three motion axes

// x, y, z, then the main spindle "s" at index 3: the index the spindle start
// names must carry the main-spindle role, or the core ignores it and
// per-revolution feeds run at the maximum spindle speed.
inline ControllerParams machine() {
  return test::ParamBlockBuilder()
      .axisCount(3).arcAxisCount(3).rapidFactor(0.8f)
      .spindleHasEncoder(1).spindleMinRpm(100).spindleMaxRpm(3000).spindleCountsPerRev(4096)
      .axes(8, {.stepSize = 0.001f, .maxVelocity = 40000, .acceleration = 200000, .velocityJump = 500,
                .stepFactor = 4})
      .axisLetters(u"xyzs").axisKind(kSpindleIndex, 80).axisRole(kSpindleIndex, 0x80);
}

using test::rec;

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
  add(rec(14, {{0, 800 * 1024}, {1, kSpindleIndex}}));
  add(rec(1, {{2, CommandRecord::floatBits(feed)},
                {4, uint32_t(kStartPosition[0])},
                {5, uint32_t(kStartPosition[1])},
                {6, uint32_t(kStartPosition[2])}}));
  std::array<int32_t, 3> pos = kStartPosition;
  for (int m = 0; m < moves; ++m) {
    if (pick(rng) < 60) {
      std::array<int32_t, 3> t{coord(rng), coord(rng), coord(rng)};
      add(rec(pick(rng) < 25 ? 2 : 1, {{4, uint32_t(t[0])}, {5, uint32_t(t[1])}, {6, uint32_t(t[2])}}));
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
      add(rec(pick(rng) < 50 ? 3 : 4, {{4, uint32_t(t[0])},
                                         {5, uint32_t(t[1])},
                                         {6, uint32_t(t[2])},
                                         {7, uint32_t(int32_t(std::lround(cx - pos[0])))},
                                         {8, uint32_t(int32_t(std::lround(cy - pos[1])))}}));
      pos = t;
    }
  }
}

}  // namespace kadex::bench
