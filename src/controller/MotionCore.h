// MotionCore: the controller's command interpreter. ExecuteCommand takes the
// command record in the state's command buffer and turns it into Segments in
// the HLevelType's ring, as far as free slots allow; a full ring makes it
// return, and the next call resumes at the stored sub-state. Moves (lines,
// arcs, threads, shuttle moves) and the look-ahead are planned in
// MotionPlanning; everything else — spindle, coolant, dwell, tool change,
// grid passes, end-switch searches, program start and end, skip mode and the
// restoration at the start offset — lives here.
//
// Skip mode: while the program offset is before the start offset, nothing is
// written into the ring; each segment's time is added to the skipped time
// instead (a counting pass uses this to time the whole program).
//
// Arithmetic is single precision where the controller computes in float, so
// the model machine and the estimate agree with a real controller.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "controller/HLevelType.h"

namespace kadex {

// Interprets (a further piece of) the command in the command buffer.
void ExecuteCommand(HLevelType& h);

// Program start: start offset := next start offset (−1 when 0), offset 0
// (−1 when the error word stops programs), grid 0, turret and positions from
// HLevelType, modal state reset, skipped time saved and cleared, NotifyStop.
// Does not load a record.
void programStart(HLevelType& h);

// Modal motion, spindle, axis-as-spindle and continuous-rotation state as
// after a reset.
void resetModalState(HLevelType& h);

// Loads the record at the program offset into the command buffer (kind byte
// 0 when the offset is outside the program or the record cannot be read) and
// sets the look-ahead-pending flag.
void loadCommand(HLevelType& h);

// The command buffer's record decoded for axisCount axes: the stored decode
// when it was made from the same bytes (the look-ahead's decode of the next
// move becomes the command's own when that move is loaded), a fresh one
// otherwise. ok is false when the record cannot be read or expanded.
const DecodedRecord& decodeCommand(HLevelType& h, uint32_t axisCount);

// Reloads the command at the current program offset after a program stop
// (M0) cleared the buffer, so a translation check or an estimate can run on
// past it. False when the program is not running.
bool continueAfterStop(HLevelType& h);

// --- program storage

// Card byte address of program offset a: base + (a mod copy size).
uint32_t cardAddress(const InterpreterState& s, int64_t programOffset);

// Reads the record at program offset a through the one-sector cache (a
// record may cross a sector boundary). nullopt when a is outside
// 0 .. copies × size − 1 or the length byte is outside 4 .. 68.
std::optional<CommandRecord> readRecordAt(HLevelType& h, int64_t programOffset);

// Writes the cached sector back when it is dirty.
void flushSectorCache(HLevelType& h);

// Writes bytes at a card address through the sector cache (the sector is
// marked dirty and written back before another one is cached).
void writeCardBytes(HLevelType& h, uint32_t address, std::span<const uint8_t> bytes);

// --- services shared with the move planner

// Emits seg: outside skip mode it is written at the ring's write slot (word
// 22 := program offset, the slot's companions cleared) and committed; in skip
// mode skip_s is added to the skipped time. Returns false when the ring is
// now full: the caller must already have stored the sub-state to resume at.
bool emitSegment(HLevelType& h, const Segment& seg, float skip_s);

// True while the current command runs in skip mode.
inline bool skipping(const HLevelType& h) { return h.state().skipping(); }

// Spindle speed in rpm as the core derives it: in surface-speed mode from the
// distance of axis 1 (at axis1Position) to the reference, capped at the
// maximum; otherwise the speed of the axis turning as spindle, if any, else
// the spindle speed, ÷ 1024.
float spindleRpm(const HLevelType& h, float axis1Position);

// Type 6 segment describing the current spindle state (state, speed, mode,
// reference, wait); variantFlag adds 0x100 to the state word and makes the
// duration the short one.
Segment spindleSegment(const HLevelType& h, bool variantFlag);

// Type 13 command to the slave drive of the axis turning as spindle (period
// 0 stops it).
Segment slaveSegment(const HLevelType& h, uint32_t period);

// One axis moved alone with the rapid speed and its own acceleration, or an
// end switch searched, for each axis set in `axes`, one after another.
// sub-state = axis step × 5 + piece, so below 40. `targets` are absolute
// steps (rotary axes: the increment). With search parameters (kind 19) an
// axis with an end switch, target 0 and an unknown position gets a search
// segment. alwaysEmit writes segments even before the start offset.
struct AxisMoveRequest {
  std::array<int32_t, kCoreAxes> targets{};
  uint32_t axes = 0;             // bit i: move axis i
  bool ascending = true;
  bool searchFlag = false;       // word 5 of a search segment
  uint32_t searchGiven = 0;      // bit i: axis i has its two search parameters
  std::array<std::array<uint32_t, 2>, kCoreAxes> searchParams{};
  bool alwaysEmit = false;
};
// True when all axes are done; false when the ring filled (resume later).
bool moveAxesOneByOne(HLevelType& h, const AxisMoveRequest& req);

}  // namespace kadex
