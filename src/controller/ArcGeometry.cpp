// Arc centre, radii, sweep and tangents.
#include "controller/ArcGeometry.h"

#include <cmath>

namespace kadex {

namespace {
constexpr float kTwoPi = 6.2831853f;
}

ArcFault arcGeometry(bool clockwise, float sx, float sy, float ex, float ey, float ox, float oy, float helix,
                     float tolerance_steps, ArcGeometry& g) {
  g = ArcGeometry{};
  g.cx = sx + ox;
  g.cy = sy + oy;
  g.direction = clockwise ? -1 : 1;
  g.helix = helix;
  float endOffset = std::fabs(ex - g.cx) + std::fabs(ey - g.cy);
  // A zero centre offset or an end lying on the centre is refused before any angle is taken; g
  // then holds only the centre, direction and helix.
  if (std::fabs(ox) + std::fabs(oy) == 0 || endOffset == 0) return ArcFault::Degenerate;
  g.rStart = std::hypot(sx - g.cx, sy - g.cy);
  g.rEnd = std::hypot(ex - g.cx, ey - g.cy);
  g.angleStart = std::atan2(sy - g.cy, sx - g.cx);
  g.angleEnd = std::atan2(ey - g.cy, ex - g.cx);
  float sweep = g.angleEnd - g.angleStart;
  // Equal start and end angles mean a full circle: start (1,0), centre (0,0), end (1,0) gives
  // sweep 0, which becomes +2π anticlockwise or −2π clockwise; otherwise the sign is forced to
  // match the direction.
  if (clockwise) {
    if (sweep >= 0) sweep -= kTwoPi;
  } else {
    if (sweep <= 0) sweep += kTwoPi;
  }
  g.sweep = sweep;
  g.r = (g.rStart + g.rEnd) / 2;
  g.planarLength = std::fabs(g.r * sweep);
  g.length = helix != 0 ? std::sqrt(g.planarLength * g.planarLength + helix * helix) : g.planarLength;
  // Checked last, so every field is filled even on a mismatch.
  if (std::fabs(g.rStart - g.rEnd) > tolerance_steps) return ArcFault::RadiusMismatch;
  return ArcFault::None;
}

void arcTangent(const ArcGeometry& g, float angle, float u[3]) {
  // A zero length falls back to a share of 1 instead of dividing by zero.
  float planarShare = g.length > 0 ? g.planarLength / g.length : 1;
  // d/dθ (cos θ, sin θ) = (−sin θ, cos θ); clockwise travel runs the other way.
  u[0] = -std::sin(angle) * float(g.direction) * planarShare;
  u[1] = std::cos(angle) * float(g.direction) * planarShare;
  u[2] = g.length > 0 ? g.helix / g.length : 0;
}

}  // namespace kadex
