// Geometry of a circular move in axes 0 and 1, optionally helical in axis 2:
// centre, radii, start and end angle, sweep, path length and tangents.
// The planner uses it for the pieces of an arc and the look-ahead uses it for
// the tangent at an arc's start. Angles in radians here; the segments carry
// quarter turns (radians × 2/π).
#pragma once

namespace kadex {

constexpr float kQuarterTurnsPerRadian = 0.63661977f;  // 2/π

struct ArcGeometry {
  float cx = 0, cy = 0;            // centre (steps)
  float rStart = 0, rEnd = 0;      // distances of start and end from the centre
  float r = 0;                     // mean radius
  float angleStart = 0, angleEnd = 0;
  float sweep = 0;                 // signed: negative clockwise; ±2π for a full circle
  float helix = 0;                 // axis-2 travel (0 for two-axis arcs)
  float planarLength = 0;          // |r·sweep|
  float length = 0;                // with the helix: √(planar² + helix²)
  int direction = 1;               // +1 counter-clockwise, −1 clockwise
};

enum class ArcFault { None, Degenerate, RadiusMismatch };

// Start (sx, sy), end (ex, ey) and centre offset (ox, oy) from the start, in
// steps. A radius mismatch above tolerance_steps is a fault; the geometry is
// filled in either way (rStart − rEnd tells by how much).
ArcFault arcGeometry(bool clockwise, float sx, float sy, float ex, float ey, float ox, float oy, float helix,
                     float tolerance_steps, ArcGeometry& out);

// Unit tangent at angle θ of the arc's travel direction, axes 0..2. With a
// helix the planar part is scaled by planar ÷ length and axis 2 gets helix ÷ length.
void arcTangent(const ArcGeometry& g, float angle, float u[3]);

}  // namespace kadex
