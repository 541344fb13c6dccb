// Single commands: one program line (a manual move, a tool change, a spindle
// start ...) translated by the command parser and handed to the machine for
// immediate execution, and the zeroing of a rotary axis. While a program is
// suspended the manual path is recorded, so run control can drive the machine
// back to the suspension point before it resumes.
// The bytes go to a CommandSink: the machine connection implements it with
// its output ring; tests record them. This library knows no connection.
// Units: manual-move positions in program coordinates (mm, degrees), feed in
// mm/min (0 = rapid).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/MachineRecord.h"
#include "language/ToolLookup.h"

namespace kadex {

// Where an immediate-execution message goes (byte 1, then one command
// record). The machine connection queues it whole in its output ring and
// wakes its sender.
class CommandSink {
 public:
  virtual ~CommandSink() = default;
  virtual void send(std::span<const uint8_t> message) = 0;
};

// Status flag of the machine: a suspended program or a manual command in
// progress.
inline constexpr uint32_t kStatusSuspended = 0x10;

struct ManualMove {
  std::array<double, 8> position{};  // every axis, program coordinates
  double feed_mm_min = 0;             // 0: rapid
};

// What the single commands keep beside the machine connection.
struct SingleCommandState {
  // The last line handed to sendSingleCommand, as given.
  std::u16string lastLine;
  // The manual path while a program is suspended; run control empties it
  // when it suspends, resumes or breaks a program.
  std::vector<ManualMove> manualMoves;
};

// Stores `line` as the last single command; while status flag 0x10 is set
// records a "G0 <axis><value>" or "G1 <axis><value> fa<feed>" move in the
// manual path; parses the line (no program context) and sends the record. A
// line the parser refuses is dropped: nothing is sent.
void sendSingleCommand(MachineRecord& machine, const ToolLookup& tools, SingleCommandState& state,
                       std::u16string_view line, CommandSink& sink);

// Makes the current angle of rotary axis `axis` its zero: sends the 9-byte
// message 1, 25, 8, mask 1 (u16), axis (u32). Any index that is not a rotary
// axis of the machine sends nothing; returns whether it sent.
bool zeroRotaryAxis(const MachineRecord& machine, int axis, CommandSink& sink);

}  // namespace kadex
