// The command parser's output: one command record with a leading marker.
// The marker is 0 from the parser; the sender sets 1 when the command goes
// straight to the machine. The record bytes (kind, length, field mask,
// values) are what the translator appends to the low-level program. The
// kinds, and which of their fields are floats, are the record's
// (controller/CommandRecord.h).
#pragma once

#include <cstdint>

#include "record/CommandRecord.h"

namespace kadex {

struct ProgramCommand {
  uint8_t marker = 0;
  CommandRecord record;
  int32_t byteLength = 0;  // record.length() again, kept beside the buffer

  CommandKind kind() const { return record.kind(); }
};

}  // namespace kadex
