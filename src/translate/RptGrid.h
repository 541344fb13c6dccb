// The repetition grid of a program ("#RPT") as the pre-run check sees it:
// how many copies lie along axes 0 and 1, how far apart (machine steps), the
// travel of both axes, and the search for the first copy that puts a point
// outside the travel.
// The copies are walked a (axis 0) outer, b (axis 1) inner; the search finds
// exactly the copy that walk would stop at, without visiting every copy, so
// a 1000 x 1000 grid costs a few dozen comparisons per point, not 10^6.
// Units: steps; a point is given in double precision as the walk computes it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "data/MachineRecord.h"

namespace kadex {

struct RptGrid {
  std::array<int64_t, 2> count{1, 1};    // copies along axis 0 and 1, at least 1
  std::array<double, 2> step_steps{};    // distance between neighbouring copies
  std::array<double, 2> travel_steps{};  // a coordinate must stay below this
  // Axes that are checked at all: only linear axes have a travel (a machine
  // with one linear axis has no axis-1 bound).
  std::array<bool, 2> checked{true, true};

  // Coordinate of copy `k` along `axis` for a point at `p` in copy 0.
  double at(int axis, int64_t k, double p) const { return p + double(k) * step_steps[size_t(axis)]; }
  bool inside(int axis, double v) const {
    return !checked[size_t(axis)] || (v >= 0 && v < travel_steps[size_t(axis)]);
  }
  int64_t copies() const { return count[0] * count[1]; }
};

// Grid of the machine's program context: count = RPT count (1 when it is not
// above 0), step = floor(axisSign x RPT step / stepSize + 0.5), travel =
// floor(axisTravel / stepSize + 0.5).
RptGrid rptGridOf(const MachineRecord& machine);

struct GridFailure {
  int64_t a = 0, b = 0;  // the failing copy
  double x = 0, y = 0;   // the point in that copy
};

// The first copy (a outer, b inner) in which the point (p0, p1) lies outside
// the travel, or nullopt when it lies inside in every copy. The bound on each
// axis is monotone in the copy index, so the first failing index along an
// axis is found by bisection with the walk's own arithmetic.
std::optional<GridFailure> firstFailingCopy(const RptGrid& grid, double p0, double p1);

}  // namespace kadex
