// The planning half of the motion core: lines, rapid moves, threads (kinds
// 1, 2, 7), arcs (3, 4) and shuttle moves (8, 9, 10), and the one-move
// look-ahead that chooses the speed at which a move may end. It works on the
// same InterpreterState as the rest of the core, emits through emitSegment
// (so skip mode and ring-full resumption behave alike) and keeps its own
// extra state in InterpreterState::planning.
#pragma once

#include <cstdint>

#include "controller/HLevelType.h"

namespace kadex {

enum class CommandProgress {
  Done,       // the core ends the command (advance, load the next record)
  Suspended,  // the ring filled; the sub-state says where to resume
  Failed,     // an error was reported through ReportError
};

// Plans (a further piece of) a move of kind 1, 2, 3, 4, 7, 8, 9 or 10.
// values/mask are the expanded record; the sub-state is h.state().subState.
CommandProgress planMove(HLevelType& h, CommandKind kind, uint16_t mask, const CommandValues& values);

// Look-ahead for the command now in the buffer: sets the look-ahead velocity
// per axis, the look-ahead spindle-speed limit and the next-move-is-rapid
// flag. Reads following records through readRecordAt without consuming them.
void lookAhead(HLevelType& h);

}  // namespace kadex
