// The command parser's output: one command record with a leading marker.
// The marker is 0 from the parser; the sender sets 1 when the command goes
// straight to the machine. The record bytes (kind, length, field mask,
// values) are what the translator appends to the low-level program.
// Kinds below are the ones the parser produces; the others (11, 12, 15, 16,
// 18, 20..22, 25..32) are made elsewhere.
#pragma once

#include <cstdint>

#include "controller/CommandRecord.h"

namespace kadex {

enum class CommandKind : uint8_t {
  None = 0,
  FeedMove = 1,        // G1
  RapidMove = 2,       // G0
  ArcCw = 3,           // G2 (G3 with the arc swap flag)
  ArcCcw = 4,          // G3 (G2 with the arc swap flag)
  Dwell = 5,           // G4
  SpindleTurn = 6,     // G9: wait one spindle revolution
  Thread = 7,          // G32
  ShuttleMove = 8,     // shuttle_move
  ShuttleArcCw = 9,    // shuttle_cw_arc
  ShuttleArcCcw = 10,  // shuttle_ccw_arc
  Stop = 13,           // M0
  Spindle = 14,        // M3
  Output = 17,         // M8
  EndSwitchSearch = 19,  // M60
  ToolChange = 23,     // M6, M600
  ProgramEnd = 24,     // M30
  Rotation = 33,       // M16
  SpindleNoWait = 34,  // M3 with "wait0"
};

// True when `field` of a record of `kind` holds a single-precision float on
// a machine with `axisCount` axes: the feed (field 2) of moves, arcs, threads
// and shuttles, and the DIG, ANGLE and TWIST fields (4+2n .. 7+2n) of
// shuttles. All other fields are 32-bit integers.
inline bool isFloatField(CommandKind kind, int field, int axisCount) {
  const bool shuttle = kind == CommandKind::ShuttleMove || kind == CommandKind::ShuttleArcCw ||
                       kind == CommandKind::ShuttleArcCcw;
  if (field == 2)
    return shuttle || kind == CommandKind::FeedMove || kind == CommandKind::ArcCw || kind == CommandKind::ArcCcw ||
           kind == CommandKind::Thread;
  return shuttle && field >= 4 + 2 * axisCount && field <= 7 + 2 * axisCount;
}

struct ProgramCommand {
  uint8_t marker = 0;
  CommandRecord record;
  int32_t byteLength = 0;  // record.length() again, kept beside the buffer

  CommandKind kind() const { return CommandKind(record.kind()); }
};

}  // namespace kadex
