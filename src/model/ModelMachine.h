// ModelMachine: a simulated controller inside the program. A machine marked
// "simulated" talks to this object instead of a USB or Ethernet transport:
// the link side pushes the same byte chunks it would send to a controller
// (one or more concatenated host messages per chunk) and takes back the same
// answer messages (one message per chunk). Behind this facade run the model's
// high level (message handling, the card image, run states, the motion core)
// and its low level (the simulated axes), both in ModelCore.
//
// Time comes only from the injected Clock. Two ways to drive the model:
//  - start(params, true): the model thread runs a pass, then sleeps 1 ms on
//    the clock, until stop(). On a SteadyClock that is real time; on a
//    SimulatedClock each sleep advances the clock, so the model runs as fast
//    as the processor allows with the same results. While nothing runs
//    (ModelCore::restMs) the thread sleeps until the next status message
//    instead, and a host chunk, a toggle or the stop wakes it at once.
//  - start(params, false): no thread; the caller advances the model with
//    advanceMs() (tests, fast headless runs). Deterministic.
// Thread contract: sendToModel/takeFromModel/waitForReply/toggle* may be
// called from any thread (the link writer and reader); everything else from
// the thread that owns the object. Units: milliseconds of the clock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "data/ControllerParams.h"
#include "model/ModelFlash.h"
#include "platform/Clock.h"

namespace kadex {

class ModelCore;

// A ring of whole-message byte chunks between two threads (one writer, one
// reader). A full ring refuses the chunk and counts it.
class ChunkRing {
 public:
  static constexpr size_t kChunks = 32;
  using Chunk = std::vector<uint8_t>;

  // False (and the chunk is dropped and counted) when kChunks already wait.
  bool push(std::span<const uint8_t> chunk);
  std::optional<Chunk> pop();
  // Waits up to `timeout` of real time for a chunk; true when one waits.
  bool waitNonEmpty(std::chrono::milliseconds timeout);
  size_t size() const;
  uint64_t dropped() const;
  void clear();

 private:
  // Guards the chunks and the drop counter.
  mutable std::mutex mutex_;
  std::condition_variable nonEmpty_;
  std::deque<Chunk> chunks_;
  uint64_t dropped_ = 0;
};

class ModelMachine {
 public:
  using Chunk = ChunkRing::Chunk;

  // dataDir holds "simul_sd.bin", "simul_ee.bin" and "Kadex.bmp".
  ModelMachine(Clock& clock, std::filesystem::path dataDir);
  ~ModelMachine();  // stops the thread
  ModelMachine(const ModelMachine&) = delete;
  ModelMachine& operator=(const ModelMachine&) = delete;

  // Copies the parameter block in, resets the model (positions from
  // "simul_ee.bin") and, with runThread, starts the model thread. A second
  // start stops the running thread first and resets the model as a power
  // cycle does: positions not yet saved are lost.
  void start(const ControllerParams& params, bool runThread);
  // Signals the model thread and waits for it to end, then keeps the axis
  // positions in "simul_ee.bin" (a link that closes at once after a move
  // would otherwise lose them); idempotent.
  void stop();
  bool threadRunning() const { return thread_.joinable(); }

  // --- link side (any thread)
  // Host → model: one transmission. False when the 32-chunk ring is full.
  bool sendToModel(std::span<const uint8_t> chunk) {
    if (!toModel_.push(chunk)) return false;
    wake_.notify();
    return true;
  }
  // Model → host: the next answer message, in order; nullopt when none waits.
  std::optional<Chunk> takeFromModel() { return fromModel_.pop(); }
  // Blocks up to `timeout` of real time until an answer waits.
  bool waitForReply(std::chrono::milliseconds timeout) { return fromModel_.waitNonEmpty(timeout); }
  // Answers dropped because the model → host ring was full.
  uint64_t replyOverflows() const { return fromModel_.dropped(); }
  uint64_t hostChunksRefused() const { return toModel_.dropped(); }

  // The host has left (its link closed or fell silent): the model keeps its
  // axis positions at its next pass. Any thread.
  void requestKeepPositions() {
    keepRequested_.store(true);
    wake_.notify();
  }

  // --- operator toggles (any thread; the model applies them at its next pass)
  void toggleAlarm() {
    toggles_.fetch_or(1u << 0);
    wake_.notify();
  }
  // n = 1..4: the input bits named by the role bytes of axes 0..3;
  // n = 5: input bit 0x80 (the calibration sensor). Other n are ignored.
  void toggleInput(int n) {
    if (n < 1 || n > 5) return;
    toggles_.fetch_or(1u << n);
    wake_.notify();
  }

  // --- driving without a thread (caller's thread, only while no thread runs)
  // Runs passes until the clock has advanced by ms: each pass runs the model,
  // then sleeps 1 ms on the clock.
  void advanceMs(uint32_t ms);
  // As advanceMs, but paced as the model thread is: through stretches where
  // nothing runs, one sleep up to the next status message instead of a pass
  // per millisecond. Gives the same model and answers as advanceMs.
  void advanceRestingMs(uint32_t ms);
  // One pass at the clock's current time, without sleeping.
  void runPass();

  // Passes run so far, those that replay a sleep included (diagnostics:
  // how often the model woke). Any thread.
  uint64_t passCount() const { return passes_.load(std::memory_order_relaxed); }

  // The core's flash (firmware programming datagrams). Any thread.
  ModelFlash& flash() { return flash_; }

  // The model itself, for tests, diagnostics and headless runs (owner's
  // thread only; never while the model thread runs).
  ModelCore& core() { return *core_; }
  const ModelCore& core() const { return *core_; }

 private:
  void threadLoop();
  void sleepOrRest(uint64_t untilMs);
  void pass();
  void stopThread();

  Clock& clock_;
  ModelFlash flash_;
  std::unique_ptr<ModelCore> core_;
  ChunkRing toModel_;
  ChunkRing fromModel_;
  ChunkRing noInput_;  // always empty: the host input of the ticks slept through
  ClockWake wake_;     // cuts the idle sleep short: a chunk, a toggle, a stop
  std::atomic<uint32_t> toggles_{0};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> keepRequested_{false};
  std::atomic<uint64_t> passes_{0};
  bool started_ = false;  // reset at least once: the core's state is a machine's
  uint64_t lastPassMs_ = 0;
  std::thread thread_;
};

}  // namespace kadex
