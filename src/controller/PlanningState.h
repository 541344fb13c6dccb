// Working state that belongs to move planning only (lines, arcs, threads,
// shuttle moves, look-ahead) and must survive between ExecuteCommand calls.
// The modal state that the rest of the core also reads (feed, feed mode, end
// speed, look-ahead velocity, ...) lives in InterpreterState itself; this
// struct is where the planner keeps anything further it needs. Cleared when
// the interpreter object is created.
#pragma once

namespace kadex {

struct PlanningState {
  // Largest start/end radius difference of an arc seen so far (steps).
  float largestRadiusDifference = 0.0f;
};

}  // namespace kadex
