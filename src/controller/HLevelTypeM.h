// HLevelTypeM: the motion core's surroundings for translation and estimates.
// The program comes from an in-memory byte vector, segments land in a ring
// inside the object (the caller drains it), errors are recorded here, and the
// machine actions (rewind, axis zeroing, position setting, end-switch
// searches) do nothing. Built for one translation or estimate, then dropped.
// The program may also come through a ProgramFeed while it is still being
// translated: the caller then calls followFeed() before every call of the
// core, which waits until the core cannot reach past the settled bytes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "controller/HLevelType.h"
#include "controller/LowLevelProgram.h"
#include "controller/ProgramFeed.h"

namespace kadex {

class HLevelTypeM : public HLevelType {
 public:
  // What the machine looks like when the translation starts.
  struct Context {
    std::array<float, kCoreAxes> axisPosition{};  // unsigned steps, as float
    uint32_t turretPosition = 0;
    std::vector<uint8_t> program;                  // the LowLevelProgram bytes
    // When set, the program comes from here instead of `program`.
    ProgramFeed* feed = nullptr;
  };
  // Bytes past the program offset that one call of the core may read at most
  // (the current and next record, the look-ahead's 256 records of at most 68
  // bytes, the sector they lie in), rounded up generously.
  static constexpr uint64_t kFeedWindow = 32 * 1024;
  // Bytes the core moves on before it gives the ones behind it back.
  static constexpr uint64_t kFeedReleaseStep = 64 * 1024;

  HLevelTypeM(const ControllerParams& params, Context context);

  // Prepares the interpreter for a run over the whole program: positions and
  // turret from the context, modal state reset, start and stop offsets −1,
  // copies 1, grid 0, copy size = program length, base 0, program offset 0,
  // skipped time 0, first record loaded.
  // With a feed it first waits for the start of the program; false when
  // the feed was aborted.
  bool startTranslation();

  // With a feed: waits until the bytes the next call of the core can read
  // are settled (the whole program before a program end, whose grid repeats
  // need the final size) and lets the core see the settled bytes as the
  // program. False when the feed was aborted. Without a feed: true.
  bool followFeed();
  // With a feed: the program lines whose records lie wholly in what the
  // core sees, as of the last followFeed() (every line once it finished).
  size_t feedLines() const { return feedLines_; }
  bool feedEnded() const { return feedEnded_; }
  // The byte at `offset` of the program (0 past its end or when aborted).
  uint8_t programByte(uint64_t offset);
  // Waits for the end of the feed; true when there is one and it finished.
  // The core then sees the final program size.
  bool feedFinished();

  const Context& context() const { return context_; }
  Context& context() { return context_; }
  SegmentRing& ring() { return ring_; }

  uint32_t stopEvents() const { return stopEvents_; }
  bool errorReported() const { return errorReported_; }
  uint32_t lastErrorCode() const { return lastErrorCode_; }
  float lastErrorValue() const { return lastErrorValue_; }
  void setInputWord(uint32_t w) { inputWord_ = w; }
  void clearError() {
    errorWord_ = 0;
    errorReported_ = false;
    lastErrorCode_ = 0;
    lastErrorValue_ = 0.0f;
  }

  void NotifyStop() override { ++stopEvents_; }
  uint32_t ErrorWord() override { return errorWord_; }
  uint32_t InputWord() override { return inputWord_; }
  uint32_t TurretPosition() override { return context_.turretPosition; }
  float AxisPosition(int axis) override;
  // Nothing to rewind in memory; the command is dropped so that a resume
  // record cannot make the caller's loop spin.
  void Rewind() override { state().commandBuffer[0] = 0; }
  uint32_t SegmentWriteIndex() override { return ring_.writeIndex(); }
  Segment* SegmentRingBase() override { return ring_.slotData(); }
  CompanionPair* CompanionBase() override { return ring_.companions(); }
  bool CommitSegment() override { return ring_.commit(); }
  bool HasFreeSegment() override { return ring_.hasFree(); }
  void ReportError(uint32_t classBits, uint32_t* subState, uint32_t code, float value) override;
  void ZeroRelativeAxis(uint16_t, const CommandValues&) override {}
  void SetTurretPosition(uint16_t, const CommandValues&) override {}
  bool SetAxisPositions(uint16_t, const CommandValues&) override { return true; }
  bool SearchEndSwitches(uint16_t, const CommandValues&, Segment*) override { return true; }
  bool IsTranslationOnly() override { return true; }
  void ReadSector(uint32_t sector, uint32_t unused, uint8_t* buffer512) override;
  void WriteSector(uint32_t, uint32_t, const uint8_t*) override {}

 private:
  Context context_;
  SegmentRing ring_;
  uint32_t stopEvents_ = 0;
  uint32_t errorWord_ = 0;
  uint32_t inputWord_ = 0;
  bool errorReported_ = false;
  uint32_t lastErrorCode_ = 0;
  float lastErrorValue_ = 0.0f;
  bool feedEnded_ = false;  // the feed finished: copySize is the final size
  size_t feedLines_ = 0;      // settled lines as of the last wait
  uint64_t feedSeen_ = 0;     // settled bytes as of the last wait (the core's copy size)
  uint64_t feedReleased_ = 0;  // bytes given back to the feed
};

}  // namespace kadex
