// Speed arithmetic of move planning, free of any interpreter state: the
// ramp profile of one part of a move, the speed at the junction with the next
// move, and the velocity the next move asks for at its start.
// The planner (MotionPlanning.cpp) feeds these with speeds in path steps per
// time unit and turns the results into segments; keeping them pure lets the
// profile equations be checked by hand.
// Units: speeds in path steps per second (or per spindle-time second),
// accelerations in path steps per second², lengths in path steps.
#pragma once

#include <array>
#include <cstdint>

namespace kadex {

// The ramp equations run in extended precision; everything else is float.
using RampReal = long double;

// One constant-acceleration piece: travel after t is v0·t + acc·t²/2.
struct RampPiece {
  RampReal t = 0;
  RampReal v0 = 0;
  RampReal acc = 0;  // signed
  RampReal distance() const { return v0 * t + acc * t * t / 2; }
  RampReal endSpeed() const { return v0 + acc * t; }
};

// Acceleration, cruise and deceleration of one part. A piece with t = 0 is
// absent (two-piece parts have no cruise).
struct PartProfile {
  std::array<RampPiece, 3> piece{};
  RampReal vOut = 0;  // exit speed reached; below the requested one when the part is too short
  bool threePieces = true;
};

enum class ProfileFault {
  None,
  CannotSlowDown,  // the exit speed cannot be reached within the length (or no usable length/acceleration)
  NegativeRamp,    // a ramp time came out clearly negative
};

// Lines fail when the part cannot slow down with the mean acceleration; arcs
// try again with the larger of the two and take negative ramp times as 0.
enum class ProfileKind { Line, Arc };

// Plans one part of length `length` entered at vIn, cruising at vCruise and
// leaving at vOut, ramping up with aAcc and down with aDec (both > 0).
//
// Idea: ramp from vIn to the cruise speed (t_a = |v − vIn| ÷ aAcc) and from the
// cruise speed to vOut (t_d = |vOut − v| ÷ aDec). When both ramps fit into the
// length, cruise in between. Otherwise two ramps meet at a peak (or valley)
// speed v_p:
//     v_p² = (vIn² + vOut²) ÷ 2 + ā·ℓ
//   (ā negated when the entry is not below the cruise speed, i.e. the part
//   must first slow down, and negated again if that makes v_p² negative).
// Both ramps use the mean ā = (aAcc + aDec) ÷ 2; a part that cannot slow
// down to vOut with it is a fault for lines, while arcs retry with the larger
// of the two. An exit speed that cannot be reached from vIn within ℓ is
// lowered to √(vIn² + 2āℓ). With unequal accelerations the peak can exceed
// the cruise speed.
// Guards beyond the equations: a part without positive finite length,
// accelerations and speeds, or with a piece longer than a duration can hold,
// is refused as CannotSlowDown instead of giving NaN or infinite pieces.
ProfileFault planPartProfile(ProfileKind kind, RampReal length, RampReal vIn, RampReal vCruise, RampReal vOut,
                             RampReal aAcc, RampReal aDec, PartProfile& out);

// Junction with the next move: s is the share of the next move's start
// velocity along this move's end direction u; c ≤ 1 scales it until no axis
// jumps by more than its permitted jump. The exit speed is c·s.
struct Junction {
  float vOut = 0;
  float c = 1;
};
Junction junctionSpeed(const float* lookAheadVelocity, const float* u, const float* permittedJump, int axes);

// Largest c ≤ 1 with |u_i|·v·c ≤ maxSpeed_i and ≤ 0.99·√(2·acceleration_i·travel_i)
// on every axis (the axis can still stop within its travel of the first part).
float nextMoveScale(const float* u, float v, const float* maxSpeed, const float* acceleration,
                    const float* partTravel, int axes);

}  // namespace kadex
