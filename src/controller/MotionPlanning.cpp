// Placeholder for move planning until the planner lands: moves are refused
// with a parameter error rather than timed wrongly, and the look-ahead
// assumes a stop after every move.
#include "controller/MotionPlanning.h"

namespace kadex {

CommandProgress PlanMove(HLevelType& h, uint8_t, uint16_t, const CommandValues&) {
  h.ReportError(kErrParameters, &h.state().subState, 0, 0.0f);
  return CommandProgress::Failed;
}

void LookAhead(HLevelType& h) {
  InterpreterState& s = h.state();
  s.lookAheadVelocity.fill(0.0f);
  s.lookAheadSpindleLimit = 0.0f;
  s.nextIsRapid = 0;
}

}  // namespace kadex
