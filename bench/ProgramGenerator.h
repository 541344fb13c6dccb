// Seeded generators of large program files, the workload of the throughput
// benchmark and of the translation regression test: a CAM-style milling
// program (short G1 segments of 0.2-1.5 mm, mostly as continuation lines, a
// feed change every ~20 lines, an arc every ~50 lines, about 24 bytes a
// line) and a lathe variant (per-revolution feeds, a thread pass every ~40
// lines). The same seed always gives the same bytes; the text is
// Windows-1251 with CR LF line ends. Also the two machines they run on.
// Header only: a benchmark program and a test include it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "data/MachineRecord.h"
#include "data/ToolLibrary.h"

namespace kadex::workload {

inline ControllerParams workloadParams(bool mill) {
  using P = ControllerParams;
  ControllerParams p;
  const int axes = mill ? 3 : 2;
  p.setU32(P::kAxisCount, uint32_t(axes));
  p.setU32(P::kArcAxisCount, uint32_t(axes));
  p.setU32(P::kSpindleMinRpm, 100);
  p.setU32(P::kSpindleMaxRpm, 3000);
  p.setF32(P::kRapidFactor, 1.0f);
  if (mill) p.setU16(P::kMachineKindWord, 1);
  if (!mill) {
    p.setU32(P::kSpindleHasEncoder, 1);
    p.setU32(P::kSpindleCountsPerRev, 1024);
    p.setU32(P::kTurretPositions, 8);
  }
  for (int i = 0; i < axes; ++i) {
    p.setF32(P::kStepSize + 4 * size_t(i), 0.001f);
    p.setF32(P::kMaxVelocity + 4 * size_t(i), 20000.0f);
    p.setF32(P::kAcceleration + 4 * size_t(i), 100000.0f);
    p.setF32(P::kVelocityJump + 4 * size_t(i), 400.0f);
    p.setF32(P::kStepFactor + 4 * size_t(i), 1.0f);
  }
  const std::u16string letters = mill ? u"xyzs" : u"zxs";
  for (size_t i = 0; i < letters.size(); ++i) p.setU16(P::kAxisLetters + 2 * i, letters[i]);
  p.setF32(P::kStepSize + 4 * size_t(axes), 0.36f);
  p.setU32(P::kAxisKindCode + 4 * size_t(axes), 80u << 8);
  p.setU8(P::kAxisRoleBits + size_t(axes), 0x80);
  return p;
}

struct WorkloadMachine {
  MachineRecord machine;
  ToolLibrary library;
};

// Mill x y z with 300 mm travel and "Фреза 6" in position 1; lathe z x with
// 300 and 100 mm travel and "Проходной" in position 1.
inline WorkloadMachine workloadMachine(bool mill) {
  WorkloadMachine w;
  w.machine.applyParams(workloadParams(mill));
  ToolRecord t;
  if (mill) {
    w.machine.axisTravel = {300, 300, 300};
    t.name = u"Фреза 6";
    t.geometry = {4, 6};
  } else {
    w.machine.axisTravel = {300, 100};
    t.name = u"Проходной";
    t.geometry = {0.4};
  }
  w.library.insert(t);
  w.machine.toolSet.positions[0] = t.name;
  return w;
}

namespace detail {
inline void appendf(std::string& out, const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char buf[96];
  const int n = std::snprintf(buf, sizeof buf, format, a, b, c, d);
  out.append(buf, size_t(n));
}
}  // namespace detail

// A milling program of exactly `lines` lines (at least 10): a random walk of
// short segments inside a 200 x 200 mm field, z between 10 and 13 (all travel is positive).
inline std::string millProgram(size_t lines, uint32_t seed = 2026) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> step(0.2, 1.5), turn(-0.6, 0.6), unit(0.0, 1.0);
  std::string out;
  out.reserve(lines * 26);
  out += "; \xEF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xE0 CAM\r\n#WZP X0 Y0 Z0\r\nM3 S1500\r\nG0 X100 Y100 Z15\r\nG1 Z12 fa300\r\n";
  size_t written = 5;
  double x = 100, y = 100, z = 12, heading = 0;
  int feed = 300;
  while (written + 1 < lines) {
    const double r = unit(rng);
    if (written % 20 == 0) {
      feed = 200 + int(unit(rng) * 20) * 50;
      heading += turn(rng);
      const double len = step(rng);
      x += len * std::cos(heading), y += len * std::sin(heading);
      detail::appendf(out, "G1 X%.3f Y%.3f fa%.0f\r\n", x, y, feed);
    } else if (written % 50 == 25) {
      // A quarter-circle arc of radius 0.5-2 mm turning left of the heading.
      const double rr = 0.5 + unit(rng) * 1.5;
      const double cx = x - rr * std::sin(heading), cy = y + rr * std::cos(heading);
      const double a0 = std::atan2(y - cy, x - cx), a1 = a0 + 1.5707963;
      const double i = cx - x, j = cy - y;
      x = cx + rr * std::cos(a1), y = cy + rr * std::sin(a1);
      // the end is rounded to the 1 µm the program keeps
      x = std::round(x * 1000) / 1000, y = std::round(y * 1000) / 1000;
      detail::appendf(out, "G3 X%.3f Y%.3f I%.3f J%.3f\r\n", x, y, i, j);
      heading += 1.5707963;
      // the next line names G1 again: continuation lines repeat the arc otherwise
      if (written + 2 < lines) {
        detail::appendf(out, "G1 X%.3f Y%.3f\r\n", x + 0.3 * std::cos(heading), y + 0.3 * std::sin(heading));
        x += 0.3 * std::cos(heading), y += 0.3 * std::sin(heading);
        ++written;
      }
    } else {
      heading += turn(rng) * 0.3;
      const double len = step(rng);
      double nx = x + len * std::cos(heading), ny = y + len * std::sin(heading);
      // stay inside the field: turn back towards its middle
      if (nx < 20 || nx > 220 || ny < 20 || ny > 220) {
        heading = std::atan2(120 - y, 120 - x);
        nx = x + len * std::cos(heading), ny = y + len * std::sin(heading);
      }
      x = nx, y = ny;
      if (r < 0.7) {
        z = std::clamp(z + (unit(rng) - 0.5) * 0.2, 10.0, 13.0);
        detail::appendf(out, "X%.3f Y%.3f Z%.3f\r\n", x, y, z);
      } else {
        detail::appendf(out, "X%.3f Y%.3f\r\n", x, y);
      }
    }
    ++written;
  }
  out += "M30\r\n";
  return out;
}

// A lathe program of exactly `lines` lines (at least 20): facing and turning
// passes of short segments fed per revolution, and every ~40 lines a thread
// pass (G32 under a "#THREAD" directive).
inline std::string latheProgram(size_t lines, uint32_t seed = 2026) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> step(0.2, 1.5), unit(0.0, 1.0);
  std::string out;
  out.reserve(lines * 24);
  out += "; \xF2\xEE\xEA\xE0\xF0\xED\xE0\xFF\r\n#WZP Z0 X0\r\n#THREAD p1.5 s400 leadin2 leadout1\r\nM3 S1200\r\n"
         "G0 X40 Z252\r\nG1 X38 fr0.15\r\n";
  size_t written = 6;
  double zpos = 252, xpos = 38;
  while (written + 1 < lines) {
    if (written % 40 == 0 && written + 6 < lines) {
      detail::appendf(out, "G0 X%.3f Z253\r\nG32 Z220\r\nG0 X%.3f\r\nZ253\r\n", xpos - 0.2, xpos + 2);
      xpos += 2;
      zpos = 253 - step(rng);
      detail::appendf(out, "G1 X%.3f Z%.3f\r\n", xpos, zpos);
      written += 5;
      continue;
    }
    if (written % 20 == 0) {
      detail::appendf(out, "G1 X%.3f fr%.2f\r\n", xpos, 0.05 + int(unit(rng) * 10) * 0.02);
    } else {
      zpos -= step(rng);
      xpos += (unit(rng) - 0.5) * 0.4;
      if (zpos < 60) zpos = 252;
      xpos = std::clamp(xpos, 10.0, 45.0);
      detail::appendf(out, "X%.3f Z%.3f\r\n", xpos, zpos);
    }
    ++written;
  }
  out += "M30\r\n";
  return out;
}

}  // namespace kadex::workload
