// ModelCore: the model machine's high level and its low level, driven one
// pass at a time. The high level handles the host's messages, keeps the
// program store on the card image, runs the run-state machine and the motion
// core on its own HLevelTypeR, simulates the spindle and its encoder, feeds
// settings and segments to the low level over the word stream, forwards the
// low level's events and sends the status message every 100 ms.
// It owns no thread and reads no clock: ModelMachine calls runPass with the
// milliseconds elapsed since the previous pass.
//
// Run states: see run_state below.
// Units: positions in core steps (the interpreter's) unless named low steps;
// spindle speeds in rpm × 1024; times in ms (passes) or ticks of 5 µs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "controller/HLevelType.h"
#include "data/ControllerParams.h"
#include "link/IncomingMessages.h"
#include "link/OutgoingMessages.h"
#include "model/ModelFiles.h"
#include "model/ModelLowLevel.h"
#include "model/ModelSlaves.h"

namespace kadex {

class ChunkRing;
class ModelCore;

// The motion core's surroundings on the model machine.
class HLevelTypeR final : public HLevelType {
 public:
  HLevelTypeR(ModelCore& model, const ControllerParams& params) : HLevelType(params), model_(model) {}

  void NotifyStop() override;
  uint32_t ErrorWord() override;
  uint32_t InputWord() override;
  uint32_t TurretPosition() override;
  float AxisPosition(int axis) override;
  void Rewind() override;
  uint32_t SegmentWriteIndex() override { return ring_.writeIndex(); }
  Segment* SegmentRingBase() override { return ring_.slotData(); }
  CompanionPair* CompanionBase() override { return ring_.companions(); }
  bool CommitSegment() override { return ring_.commit(); }
  bool HasFreeSegment() override { return ring_.hasFree(); }
  void ReportError(uint32_t classBits, uint32_t* subState, uint32_t code, float value) override;
  void ZeroRelativeAxis(uint16_t mask, const CommandValues& values) override;
  void SetTurretPosition(uint16_t mask, const CommandValues& values) override;
  bool SetAxisPositions(uint16_t mask, const CommandValues& values) override;
  bool SearchEndSwitches(uint16_t mask, const CommandValues& values, Segment* writeSlot) override;
  bool IsTranslationOnly() override { return false; }
  void ReadSector(uint32_t sector, uint32_t unused, uint8_t* buffer512) override;
  void WriteSector(uint32_t sector, uint32_t flag, const uint8_t* buffer512) override;

  SegmentRing& ring() { return ring_; }

 private:
  ModelCore& model_;
  SegmentRing ring_;
};

// Error word bits of the model (status flags at offset 40).
namespace model_error {
inline constexpr uint32_t kMessage = StatusFlag::ParamError;        // short, unknown or refused message
inline constexpr uint32_t kChecksum = StatusFlag::ProgramSumError;  // stored program does not match its sum
inline constexpr uint32_t kUnderrun = StatusFlag::BufferUnderrun;
inline constexpr uint32_t kNoToolUsage = StatusFlag::NoToolUsage;
}  // namespace model_error

// The run state of the high level (the status message's MoveMode field).
namespace run_state {
inline constexpr uint8_t kIdle = 0;       // a loaded command, if any, runs
inline constexpr uint8_t kStopping = 1;   // after a break, a pause or a refused start
inline constexpr uint8_t kImmediate = 2;  // an immediate command waits to be loaded
inline constexpr uint8_t kProgram = 3;    // the program's first record waits to be loaded
inline constexpr uint8_t kHold = 4;       // the hold input is set
inline constexpr uint8_t kDriveStop = 5;  // stopping after a drive event (unexpected input)
}  // namespace run_state

// The high level's fields that a reset brings back to the start values
// given here; ModelCore keeps them as a base, so the reset assigns them in
// one statement and no field's start value is written twice.
struct ModelCoreFields {
  struct PendingRequest {
    std::optional<MessageCode> code;  // none when nothing waits
    std::vector<uint8_t> bytes;
  };

  // --- run state
  uint8_t runState_ = run_state::kStopping;
  uint64_t stateChangedMs_ = 0;
  uint32_t errorWord_ = 0;
  uint32_t stopEvents_ = 0;
  uint32_t inputWord_ = 0, alarmWord_ = 0;
  uint32_t sentInputs_ = 0xFFFFFFFF;
  uint32_t flags2_ = 0;      // status flags 2 (hardware errors: none on a model)
  uint32_t inputState_ = 0x500;  // 0x100: no input active; 0x400: no alarm
  bool pauseRequested_ = false;

  // --- immediate commands (their slots are ModelCore's) and the pending request
  uint32_t immWrite_ = 0, immRead_ = 0;
  // A manual (immediate) command is loaded and its motion is not over yet:
  // the status shows 0x10 and the command's kind for the whole of it.
  bool manualInFlight_ = false;
  uint8_t manualKind_ = 0;
  PendingRequest pending_;

  // --- selected program
  int selected_ = -1;
  uint32_t selLength_ = 0, selAddress_ = 0, selSum_ = 0;
  // The end of the bytes that arrived in one piece from offset 0 (the whole
  // length for a program the directory lists): a block must start within it.
  uint32_t selReceived_ = 0;
  // The selected program's blocks are still arriving. Until its last byte
  // has come, its directory entry carries the program sum inverted, so that
  // an upload cut short never lists a program whose blocks are missing: an
  // announce of it is answered "send it" (into the same place).
  bool uploading_ = false;
  int32_t programLength_ = 0;  // of the program that runs
  bool programInFlight_ = false;  // loaded, and not all of it executed yet
  bool runInterrupted_ = false;   // a break, pause, hold or trip cut the run short
  uint16_t passAtStart_ = 0;      // the interpreter's pass counter when the run began
  uint16_t completed_ = 0;        // programs carried out to their end (status offset 78)
  uint8_t executingKind_ = 0;     // record kind of the command the axes carry out (offset 80)
  int32_t executingOffset_ = -1;  // its program offset, -1 outside a program

  // --- word stream to the low level (64 words, moved once per millisecond)
  std::vector<uint32_t> words_;
  int nextSetting_ = 0;
  uint32_t sentSinceCall_ = 0;
  uint32_t lastEventSequence_ = 0;

  // --- time and counters
  uint64_t msCounter_ = 0;
  uint64_t lastStatusMs_ = 0;
  float runTime_s_ = 0.0f;
  uint32_t machineRunTime_ds_ = 0;
  uint16_t statusCounter_ = 0;
  uint64_t stoppingSinceMs_ = 0;

  // --- spindle simulation
  double spindleF_ = 0.0;         // revolutions per second
  uint32_t encoder_ = 0;
  double indexCounter_ = 0.0;
  bool indexInput_ = false;
  double measured_ = 0.0;         // rpm × 1024, filtered
  int32_t commanded_ = 0;
  uint16_t driveOutput_ = 0;      // spindle drive output for commanded_ (status offset 138)

  // --- non-volatile image
  uint32_t stableTicks_ = 0;
  bool imageDirty_ = false;
  bool stableHandled_ = false;
};

class ModelCore : private ModelCoreFields {
 public:
  static constexpr int kImmediateSlots = 8;
  // An immediate command record: its kind, length and mask bytes at least,
  // at most one queue slot.
  static constexpr size_t kImmediateRecordMin = 4;
  static constexpr size_t kImmediateRecordMax = 64;
  static constexpr uint32_t kStatusEveryMs = 100;
  static constexpr uint32_t kStableTicks = 2000;

  explicit ModelCore(std::filesystem::path dataDir);

  // Start: parameters copied in (axes 0 and 1 brought to a common
  // resolution), everything reset, positions from "simul_ee.bin".
  void reset(const ControllerParams& params);

  // One pass of the model loop: operator toggles (bit 0 alarm, bits 1..5
  // inputs 1..5), the high level, the low level for elapsedMs × 200 ticks,
  // the spindle, then elapsedMs millisecond ticks (host chunks, word stream,
  // events, supervision, the non-volatile image, the status message).
  void runPass(uint32_t elapsedMs, uint32_t toggles, ChunkRing& fromHost, ChunkRing& toHost);

  // Milliseconds until the next status message when nothing runs, nothing
  // waits and nothing is due before it (no command, manual move, program,
  // request, event, spindle speed or run-down, position save); 0 otherwise.
  // Over those milliseconds a pass per millisecond and one pass for all of
  // them give the same model, so an idle model may sleep through them.
  uint32_t restMs() const;

  // --- state for tests, diagnostics and headless runs
  const ControllerParams& params() const { return params_; }        // normalised
  const ControllerParams& hostParams() const { return hostParams_; } // as given
  HLevelTypeR& interpreter() { return *interp_; }
  const ModelLowLevel& lowLevel() const { return low_; }
  const LowLevelStatus& lowStatus() const { return low_.status(); }
  uint8_t runState() const { return runState_; }
  uint32_t errorWord() const { return errorWord_; }
  uint32_t inputWord() const { return inputWord_; }
  uint32_t alarmWord() const { return alarmWord_; }
  uint32_t inputStateWord() const { return inputState_; }
  uint32_t stopEvents() const { return stopEvents_; }
  uint64_t millisecondCounter() const { return msCounter_; }
  uint16_t completedPrograms() const;
  uint16_t driveOutput() const { return driveOutput_; }
  float runTime_s() const { return runTime_s_; }
  bool programActive() const;
  bool ready() const;
  double spindleRevsPerSecond() const { return spindleF_; }
  uint32_t encoderCount() const { return encoder_; }
  int selectedProgram() const { return selected_; }
  std::array<CardImage::Entry, CardImage::kDirectoryEntries> directory() { return card_.readDirectory(); }
  // The status message as the host would receive it next.
  std::vector<uint8_t> statusMessage() const;
  // Sets the simulated input word directly (tests; the window uses toggles).
  void setInputWord(uint32_t w) { inputWord_ = w; }
  // Writes the axis positions to "simul_ee.bin" now when they differ from
  // what it holds (the host left, or the model stops).
  void keepPositions();
  // The selected program's blocks are still arriving.
  bool uploadInProgress() const { return uploading_; }
  // The slave processors behind the core's tunnel (messages 0x0E and 0x0F).
  ModelSlaves& slaves() { return slaves_; }
  const ModelSlaves& slaves() const { return slaves_; }

 private:
  friend class HLevelTypeR;

  void applyToggles(uint32_t toggles);
  void highLevel();
  void millisecondTick(ChunkRing& fromHost, ChunkRing& toHost, bool firstTickOfPass);
  void handleChunk(std::span<const uint8_t> chunk, ChunkRing& toHost);
  void handlePending(ChunkRing* toHost);
  void finishState();
  void enterStopping(uint8_t state);
  void programLookup(std::span<const uint8_t> m, ChunkRing* toHost);
  void programData(std::span<const uint8_t> m, ChunkRing* toHost);
  void programStart(std::span<const uint8_t> m);
  bool startWaitsForManualCommands() const;
  void directoryStatistics(ChunkRing* toHost);
  void sendWords(std::initializer_list<uint32_t> words);
  void sendLowMessage(uint32_t type, std::span<const uint32_t> data);
  void sendSetting(int k);
  void sendNextSegment();
  void forwardEvent(ChunkRing& toHost);
  void superviseSpindle(bool sendRatio);
  void advanceSpindle(uint32_t ms);
  void nonVolatileTick();
  void loadNonVolatile();
  NonVolatileImage currentImage() const;
  void reply(ChunkRing* toHost, std::span<const uint8_t> message);
  void stopInterpreter();
  void stopManualMovement();
  bool manualCommandInProgress() const;
  void updateExecutingKind();
  uint32_t storedSum(uint32_t address, uint32_t length);
  int32_t commandedSpeed() const;

  std::filesystem::path dir_;
  ControllerParams hostParams_, params_;
  std::unique_ptr<HLevelTypeR> interp_;
  ModelLowLevel low_;
  CardImage card_;
  ModelSlaves slaves_;

  // --- immediate command slots: a reset empties the ring by its indices
  std::array<std::array<uint8_t, kImmediateRecordMax>, kImmediateSlots> immediate_{};
  std::array<uint8_t, kImmediateRecordMax> heldImmediate_{};

  // --- non-volatile image (read again at every reset)
  NonVolatileImage fileImage_;
  NonVolatileImage lastSeen_;
};

// The spindle drive output for a commanded speed (rpm × 1024), interpolated
// linearly in the parameters' drive table of (rpm, output) points from
// (0, 0); the last point's output beyond it, 0 for no command.
uint16_t spindleDriveOutput(const ControllerParams& p, int32_t commanded_rpm1024);

// Little-endian status message (type 1, 152 bytes) of the fields given.
struct ControllerStatus;
std::vector<uint8_t> encodeStatusMessage(const ControllerStatus& st);

}  // namespace kadex
