// The repetition grid and its first failing copy; see RptGrid.h.
//
// Why the search is exact: along one axis the coordinate of copy k is
// fl(p + fl(k * step)); rounding is monotone, so the coordinate is monotone in
// k and "outside the travel" is false, false, ..., true, true once the first
// copy is inside. The first failing index is found by bisection on that
// predicate, evaluated with the same expression the copy-by-copy walk uses.
// In the walk's order (a outer, b inner) the first failing copy is then:
//   (0, 0)       when copy a = 0 already fails on axis 0,
//   (0, b*)      when some copy b* fails on axis 1 (the first such b),
//   (a*, 0)      otherwise, when some copy a* fails on axis 0,
// and none when neither axis fails anywhere.
#include "translate/RptGrid.h"

#include <cmath>

#include "language/MachineSteps.h"

namespace kadex {
namespace {

// First k in [0, count) whose coordinate lies outside, or -1.
int64_t firstOutside(const RptGrid& grid, int axis, double p) {
  const int64_t count = grid.count[size_t(axis)];
  if (!grid.inside(axis, grid.at(axis, 0, p))) return 0;
  if (grid.inside(axis, grid.at(axis, count - 1, p))) return -1;
  // Invariant: lo inside, hi outside.
  int64_t lo = 0, hi = count - 1;
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (grid.inside(axis, grid.at(axis, mid, p)))
      lo = mid;
    else
      hi = mid;
  }
  return hi;
}

}  // namespace

RptGrid rptGridOf(const MachineRecord& machine) {
  RptGrid g;
  const ProgramContext& ctx = machine.context;
  for (int a = 0; a < 2; ++a) {
    const size_t i = size_t(a);
    const double step = double(machine.params.stepSize(a));
    g.count[i] = ctx.rptCount[i] > 0 ? ctx.rptCount[i] : 1;
    g.step_steps[i] = std::floor(double(machine.axisSign[i]) * ctx.rptStep[i] / step + 0.5);
    // The same bound as every other travel check (a travel that is no
    // number, or beyond the controller's own travel, gives no extra room).
    g.travel_steps[i] = double(axisTravelSteps(machine, a));
    g.checked[i] = a < machine.linearAxisCount();
    // A grid without a usable step places every copy on the first one.
    if (!std::isfinite(g.step_steps[i])) g.step_steps[i] = 0;
  }
  return g;
}

std::optional<GridFailure> firstFailingCopy(const RptGrid& grid, double p0, double p1) {
  int64_t a = 0, b = 0;
  if (!grid.inside(0, grid.at(0, 0, p0))) {
    a = 0, b = 0;
  } else if (int64_t bFirst = firstOutside(grid, 1, p1); bFirst >= 0) {
    b = bFirst;
  } else if (int64_t aFirst = firstOutside(grid, 0, p0); aFirst >= 0) {
    a = aFirst;
  } else {
    return std::nullopt;
  }
  return GridFailure{a, b, grid.at(0, a, p0), grid.at(1, b, p1)};
}

}  // namespace kadex
