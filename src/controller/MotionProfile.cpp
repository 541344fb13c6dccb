// Ramp profile of one part, junction speed and the next move's start velocity.
#include "controller/MotionProfile.h"

#include <algorithm>
#include <cmath>

namespace kadex {

namespace {

RampPiece ramp(RampReal from, RampReal to, RampReal a) {
  RampPiece p;
  p.v0 = from;
  p.t = std::fabs(to - from) / a;
  p.acc = to >= from ? a : -a;
  return p;
}

// Longest piece time the planner accepts: far beyond any real move, and small
// enough that the piece's duration still fits a float tick count.
constexpr RampReal kMaxPieceTime = 1e30;

ProfileFault planProfile(ProfileKind kind, RampReal length, RampReal vIn, RampReal vCruise, RampReal vOut,
                         RampReal aAcc, RampReal aDec, PartProfile& out);

}  // namespace

// A speed so small that a piece would last longer than its duration can hold
// (a denormal feed, say) is refused like a part without usable acceleration.
ProfileFault planPartProfile(ProfileKind kind, RampReal length, RampReal vIn, RampReal vCruise, RampReal vOut,
                             RampReal aAcc, RampReal aDec, PartProfile& out) {
  ProfileFault f = planProfile(kind, length, vIn, vCruise, vOut, aAcc, aDec, out);
  if (f != ProfileFault::None) return f;
  for (const RampPiece& p : out.piece)
    if (!(p.t <= kMaxPieceTime)) {
      out = PartProfile{};
      return ProfileFault::CannotSlowDown;
    }
  return f;
}

namespace {

ProfileFault planProfile(ProfileKind kind, RampReal length, RampReal vIn, RampReal vCruise, RampReal vOut,
                         RampReal aAcc, RampReal aDec, PartProfile& out) {
  out = PartProfile{};
  if (!(aAcc > 0) || !(aDec > 0) || !(length > 0) || !std::isfinite(aAcc) || !std::isfinite(aDec) ||
      !std::isfinite(vIn) || !std::isfinite(vCruise) || !std::isfinite(vOut))
    return ProfileFault::CannotSlowDown;
  RampPiece up = ramp(vIn, vCruise, aAcc);
  RampPiece down = ramp(vCruise, vOut, aDec);
  RampReal dUp = up.t * (vIn + vCruise) / 2;
  RampReal dDown = down.t * (vOut + vCruise) / 2;
  if (dUp + dDown <= length) {
    out.piece[0] = up;
    out.piece[1].v0 = vCruise;
    out.piece[1].t = vCruise > 0 ? (length - dUp - dDown) / vCruise : 0;
    out.piece[2] = down;
    out.vOut = vOut;
    out.threePieces = true;
    return ProfileFault::None;
  }

  out.threePieces = false;
  // Two ramps meeting at a peak (or a valley), both with the mean
  // acceleration. Lines that cannot slow down to vOut with it fail; arcs
  // retry with the larger of the two and keep it for the ramps. The peak may
  // lie above the cruise speed when the two accelerations differ (a short
  // thread with a gentle lead-in): that is how the move runs.
  RampReal a = (aAcc + aDec) / 2;
  if (vOut * vOut < vIn * vIn - 2 * a * length) {
    if (kind == ProfileKind::Line) return ProfileFault::CannotSlowDown;
    a = std::max(aAcc, aDec);
    if (vOut * vOut < vIn * vIn - 2 * a * length) return ProfileFault::CannotSlowDown;
  }
  if (vOut * vOut > vIn * vIn + 2 * a * length) vOut = std::sqrt(vIn * vIn + 2 * a * length);

  if (vCruise <= vIn) a = -a;
  RampReal q = (vIn * vIn + vOut * vOut) / 2 + a * length;
  if (q < 0) {
    a = -a;
    q = (vIn * vIn + vOut * vOut) / 2 + a * length;
  }
  // q ≥ 0 by the two tests above; the clamp only absorbs rounding.
  RampReal vPeak = std::sqrt(std::max<RampReal>(q, 0));
  RampReal t1 = (vPeak - vIn) / a;
  RampReal t2 = (vPeak - vOut) / a;
  if (kind == ProfileKind::Line && (t1 < -0.0001L || t2 < -0.0001L)) return ProfileFault::NegativeRamp;
  // Ramp times a hair below 0 (rounding) are taken as 0.
  out.piece[0] = RampPiece{std::max<RampReal>(t1, 0), vIn, a};
  out.piece[2] = RampPiece{std::max<RampReal>(t2, 0), vPeak, -a};
  out.piece[1] = RampPiece{0, vPeak, 0};
  out.vOut = vOut;
  return ProfileFault::None;
}

}  // namespace

Junction junctionSpeed(const float* w, const float* u, const float* jump, int axes) {
  float s = 0;
  for (int i = 0; i < axes; ++i) s += w[i] * u[i];
  s = std::max(0.0f, s);
  float c = 1;
  for (int i = 0; i < axes; ++i) {
    float diff = std::fabs(w[i] - u[i] * s);
    if (diff > jump[i]) c = std::min(c, std::max(jump[i], 0.0f) / diff);
  }
  return Junction{c * s, c};
}

float nextMoveScale(const float* u, float v, const float* maxSpeed, const float* acceleration, const float* travel,
                    int axes) {
  float c = 1;
  for (int i = 0; i < axes; ++i) {
    float axisSpeed = std::fabs(u[i]) * v;
    if (!(axisSpeed > 0)) continue;
    float stop = 0.99f * std::sqrt(std::max(0.0f, 2 * acceleration[i] * std::fabs(travel[i])));
    float limit = std::min(maxSpeed[i], stop);
    if (axisSpeed * c > limit) c = std::max(0.0f, limit) / axisSpeed;
  }
  return c;
}

}  // namespace kadex
