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

struct ProgramCommand {
  uint8_t marker = 0;
  CommandRecord record;
  int32_t byteLength = 0;  // record.length() again, kept beside the buffer

  CommandKind kind() const { return CommandKind(record.kind()); }
};

}  // namespace kadex
