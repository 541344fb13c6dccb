// HLevelType: everything the motion core may touch outside itself, as one
// abstract interface: program storage (sectors), the segment ring, positions,
// inputs, error reporting and the machine actions of a few commands.
// HLevelTypeM translates in memory; the model machine supplies its own
// implementation. Each object carries the interpreter state and its own copy
// of the controller parameter block, so an estimate can run beside a model
// machine without disturbing it.
#pragma once

#include <array>
#include <cstdint>

#include "controller/InterpreterState.h"
#include "controller/Segment.h"
#include "data/ControllerParams.h"
#include "record/CommandRecord.h"
#include "record/CoreErrors.h"

namespace kadex {

class HLevelType {
 public:
  explicit HLevelType(const ControllerParams& params) : params_(params) {}
  virtual ~HLevelType() = default;
  HLevelType(const HLevelType&) = delete;
  HLevelType& operator=(const HLevelType&) = delete;

  // --- operations, in the order of the controller's interface table
  virtual void NotifyStop() = 0;
  virtual uint32_t ErrorWord() = 0;
  virtual uint32_t InputWord() = 0;
  virtual uint32_t TurretPosition() = 0;
  virtual float AxisPosition(int axis) = 0;
  virtual void Rewind() = 0;
  virtual uint32_t SegmentWriteIndex() = 0;
  virtual Segment* SegmentRingBase() = 0;
  virtual CompanionPair* CompanionBase() = 0;
  virtual bool CommitSegment() = 0;
  virtual bool HasFreeSegment() = 0;
  virtual void ReportError(uint32_t classBits, uint32_t* subState, uint32_t code, float value) = 0;
  virtual void ZeroRelativeAxis(uint16_t mask, const CommandValues& values) = 0;
  virtual void SetTurretPosition(uint16_t mask, const CommandValues& values) = 0;
  // The two below may need several calls (they emit or resume through the
  // sub-state); true when done.
  virtual bool SetAxisPositions(uint16_t mask, const CommandValues& values) = 0;
  virtual bool SearchEndSwitches(uint16_t mask, const CommandValues& values, Segment* writeSlot) = 0;
  virtual bool IsTranslationOnly() = 0;
  virtual void ReadSector(uint32_t sector, uint32_t unused, uint8_t* buffer512) = 0;
  virtual void WriteSector(uint32_t sector, uint32_t flag, const uint8_t* buffer512) = 0;

  // --- state carried for the core
  InterpreterState& state() { return state_; }
  const InterpreterState& state() const { return state_; }
  const ControllerParams& params() const { return params_; }
  // Replaces the parameter block copy; only between runs.
  void setParams(const ControllerParams& p) { params_ = p; }

 private:
  ControllerParams params_;
  InterpreterState state_;
};

}  // namespace kadex
