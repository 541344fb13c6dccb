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

#include "TranslatorTestSupport.h"

namespace kadex::workload {

// Mill x y z with 300 mm travel and "Фреза 6" in position 1; lathe z x with
// 300 and 100 mm travel and "Проходной" in position 1: the translator tests'
// machines (1 µm steps) with only the tool the programs use.
using WorkloadMachine = testing::TestMachine;

inline WorkloadMachine workloadMachine(bool mill) {
  if (mill) return testing::translatorMillOneTool();
  WorkloadMachine w;
  w.machine.applyParams(testing::translatorParams(false));
  w.machine.axisTravel = {300, 100};
  const ToolRecord t = testing::tool(u"Проходной", 0, {0.4});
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
// Rounded to 10 µm.
inline double onGrid(double mm) { return std::round(mm * 100) / 100; }
}  // namespace detail

// A milling program of exactly `lines` lines (at least 10): a random walk of
// short segments inside a 200 x 200 mm field, z between 10 and 13 (all travel
// is positive), x and y on a 10 µm grid.
inline std::string millProgram(size_t lines, uint32_t seed = 2026) {
  using detail::onGrid;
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
      x = onGrid(x + len * std::cos(heading)), y = onGrid(y + len * std::sin(heading));
      detail::appendf(out, "G1 X%.3f Y%.3f fa%.0f\r\n", x, y, feed);
    } else if (written % 50 == 25) {
      // A quarter-circle arc of radius 0.5-2 mm turning left of the heading,
      // with its start, centre and end on the 10 µm grid every coordinate
      // keeps: its two radii are then equal in steps on any machine whose
      // step divides 10 µm (1, 2.5 or 5 µm).
      const double rr = 0.5 + unit(rng) * 1.5;
      const double i = onGrid(-rr * std::sin(heading)), j = onGrid(rr * std::cos(heading));
      x = onGrid(x + i + j), y = onGrid(y + j - i);
      detail::appendf(out, "G3 X%.3f Y%.3f I%.3f J%.3f\r\n", x, y, i, j);
      heading += 1.5707963;
      // the next line names G1 again: continuation lines repeat the arc otherwise
      if (written + 2 < lines) {
        x = onGrid(x + 0.3 * std::cos(heading)), y = onGrid(y + 0.3 * std::sin(heading));
        detail::appendf(out, "G1 X%.3f Y%.3f\r\n", x, y);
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
      x = onGrid(nx), y = onGrid(ny);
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
