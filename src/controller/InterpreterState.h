// The motion core's whole state: program position, time bookkeeping, grid,
// positions, modal motion, spindle, axis turning as spindle, continuous
// rotations, the command buffer and the one-sector card cache. One copy lives
// in every HLevelType object, so the translator's check, the estimate and the
// model machine never share it.
// Units: positions in axis steps; speeds in steps per second; spindle speeds
// in rpm × 1024; times in seconds (float, as the controller keeps them).
#pragma once

#include <array>
#include <cstdint>

#include "controller/PlanningState.h"
#include "record/CommandRecord.h"

namespace kadex {

constexpr int kCoreAxes = 8;

struct ContinuousRotation {
  float changeTime_s = 0.0f;     // time of the last speed change
  float speed_steps_s = 0.0f;    // current speed
  float accel_steps_s2 = 0.0f;   // signed acceleration of the change
  float stepPeriod = 0.0f;       // trunc(step factor × 200000 ÷ |speed|)
};

struct InterpreterState {
  // --- program position
  int32_t programOffset = -1;    // −1 = not running
  int32_t stopOffset = -1;       // recorded stop point, −1 = none
  int32_t startOffset = -1;      // commands before it run in skip mode; −1 = none
  int32_t nextStartOffset = 0;   // becomes the start offset at the next program start
  uint8_t singleBlock = 0;       // 1 = stop after every command
  uint32_t copySize = 0;         // bytes of one copy of the program
  uint32_t cardBase = 0;         // card address of the program
  uint32_t copies = 1;           // grid passes
  uint16_t passCounter = 0;      // completed programs
  uint8_t stopRequest = 0;
  int32_t stopRequestAck = 0;

  // --- time
  float skippedTime_s = 0.0f;       // planned but not emitted
  float previousSkippedTime_s = 0.0f;
  float restorationWait_s = 0.0f;

  // --- repeat grid
  std::array<int32_t, kCoreAxes> gridOffset{};
  int32_t gridStepX = 0, gridCountX = 0, gridStepY = 0, gridCountY = 0;

  // --- planned positions at the end of the last planned motion
  std::array<int32_t, kCoreAxes> position{};

  // --- modal motion
  float feed = 0.0f;                 // units per second or per revolution (÷ 60 convention)
  FeedMode feedMode = FeedMode::PerSecond;
  float endSpeed = 0.0f;             // path steps per second at the end of the last move
  std::array<float, kCoreAxes> lookAheadVelocity{};  // steps per second
  float lookAheadSpindleLimit = 0.0f;                // 0 = none
  uint16_t feedMultiplier = 1;

  // --- spindle
  uint8_t spindleState = 0;          // 0 off, 1 forward, 2 reverse
  int32_t spindleSpeed = 0;          // rpm × 1024 (surface speed × 1024 in SurfaceSpeed mode)
  SpindleMode spindleMode = SpindleMode::Rpm;
  int32_t surfaceReference = 0;      // axis-1 position of the surface-speed reference
  int32_t spindleWait = -1;          // last wait word (−1 = until at speed)

  // --- axis turning as spindle
  int32_t axisSpindleSpeed = 0;      // rpm × 1024, 0 = none
  uint32_t axisSpindlePeriod = 0;    // 0..65535
  uint8_t axisSpindleRole = 255;     // 0..7; 8 or more = none
  uint8_t axisSpindleIndex = 255;    // axis that turns
  uint8_t axisSpindleDirection = 0;  // 1 = forward
  float axisSpindleRpm = 0.0f;

  // --- continuous rotation per axis
  std::array<ContinuousRotation, kCoreAxes> rotation{};

  uint8_t turretPosition = 0;
  uint8_t coolantState = 0;

  // --- current command
  uint32_t subState = 0;             // where the current command resumes
  uint32_t restoreStep = 0;          // progress of the restoration at the start offset
  std::array<uint8_t, 64 + 4> commandBuffer{};  // kind byte 0 = none
  uint8_t lookAheadPending = 0;
  uint8_t nextIsRapid = 0;

  // --- decoded records (see DecodedRecord; bytes decide whether one is used)
  DecodedRecord decodedCommand;  // the record in the command buffer
  DecodedRecord decodedNext;     // the move after it, as the look-ahead read it

  // --- one-sector card cache
  std::array<uint8_t, 512> sector{};
  int32_t sectorAddress = -1;        // multiple of 512, −1 = none
  uint8_t sectorDirty = 0;

  // --- state private to move planning
  PlanningState planning;

  CommandKind commandKind() const { return CommandKind(commandBuffer[0]); }
  bool hasCommand() const { return commandBuffer[0] != 0; }
  uint8_t commandLength() const { return commandBuffer[1]; }
  bool axisTurnsAsSpindle() const { return axisSpindleRole < 8; }
  bool skipping() const { return startOffset != -1 && programOffset < startOffset; }
};

}  // namespace kadex
