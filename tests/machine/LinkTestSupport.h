// Helpers of the machine link tests: a status message writer, a machine
// block, a listener that records what the link posts, a scripted transport
// that the test drives message by message, and a small model port that
// answers like a controller. Waits are bounded so a fault fails, never hangs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "link/OutgoingMessages.h"
#include "machine/MachineLink.h"
#include "machine/MachineSession.h"
#include "platform/ByteIO.h"
#include "support/ParamBlockBuilder.h"

namespace kadex::linktest {

using namespace std::chrono_literals;
inline constexpr auto kWait = 5s;  // bound of every wait; never reached when the link works

// A lathe-like block: 2 axes, signature 0x0002, 1000 counts per revolution.
inline ControllerParams testParams() {
  return test::ParamBlockBuilder().axisCount(2).spindleCountsPerRev(1000).axes(
      8, {.stepSize = 0.001f, .travelSteps = 100000, .maxVelocity = 5000, .acceleration = 20000, .velocityJump = 100,
          .stepFactor = 1});
}

inline LinkSetup testSetup(bool simulated, uint32_t vin = 0x12345) {
  LinkSetup s;
  s.params = testParams();
  s.vin = vin;
  s.simulated = simulated;
  return s;
}

// Writes a status message field by field (offsets of the status layout).
struct StatusWriter {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(152, 0);
  explicit StatusWriter(uint16_t signature = 0x0002, uint32_t vin = 0x12345) {
    u16(0, 1);
    u16(2, signature);
    u32(4, vin);
  }
  StatusWriter& u8(size_t off, uint8_t v) { bytes[off] = v; return *this; }
  StatusWriter& u16(size_t off, uint16_t v) { storeU16(&bytes[off], v); return *this; }
  StatusWriter& u32(size_t off, uint32_t v) { storeU32(&bytes[off], v); return *this; }
  StatusWriter& f32(size_t off, float v) { storeF32(&bytes[off], v); return *this; }
  StatusWriter& axis(size_t i, uint32_t steps) { return u32(8 + 4 * i, steps); }
  StatusWriter& flags(uint32_t v) { return u32(40, v); }
  StatusWriter& feed(double unitsPerSecond) { return u32(56, uint32_t(unitsPerSecond * 65536.0)); }
  StatusWriter& tool(uint8_t position, uint8_t indicator) { return u8(81, uint8_t(position | (indicator << 3))); }
  StatusWriter& commandType(uint8_t t) { return u8(80, t); }
};

inline std::vector<uint8_t> paramsReply(const ControllerParams& p) {
  std::vector<uint8_t> m(4 + ControllerParams::kSize, 0);
  storeU16(m.data(), 4);
  std::copy(p.raw().begin(), p.raw().end(), m.begin() + 4);
  return m;
}

// Records everything the link posts; tests wait on it with a bound.
class RecordingEvents final : public LinkEvents {
 public:
  void statusUpdate(uint32_t flags) override { add([&] { statusFlags.push_back(flags); }); }
  void diagnosticsUpdate() override { add([&] { ++diagnosticsUpdates; }); }
  void toolChange(const std::u16string& name) override { add([&] { toolChanges.push_back(name); }); }
  void parametersReceived(const ControllerParams& p, bool simulated) override {
    add([&] { params.push_back({p, simulated}); });
  }
  void operatorNotice(const std::u16string& text) override { add([&] { notices.push_back(text); }); }
  void blockAcknowledged(uint32_t v) override { add([&] { acks.push_back(v); }); }
  void announceReply(int16_t v) override { add([&] { announces.push_back(v); }); }
  void controllerEvent(const ControllerEvent& e) override { add([&] { events.push_back(e); }); }
  void pushButton(uint16_t b) override { add([&] { buttons.push_back(b); }); }
  void slaveText(const std::string& t) override { add([&] { slaveTexts.push_back(t); }); }

  // Waits until `done` holds (checked under the lock); false after kWait.
  bool waitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kWait, done);
  }
  template <class F>
  auto locked(F f) {
    std::lock_guard lock(mutex);
    return f();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint32_t> statusFlags;
  int diagnosticsUpdates = 0;
  std::vector<std::u16string> toolChanges;
  std::vector<std::pair<ControllerParams, bool>> params;
  std::vector<std::u16string> notices;
  std::vector<uint32_t> acks;
  std::vector<int16_t> announces;
  std::vector<ControllerEvent> events;
  std::vector<uint16_t> buttons;
  std::vector<std::string> slaveTexts;

 private:
  template <class F>
  void add(F f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    changed.notify_all();
  }
};

// A transport driven by the test: `deliver` hands the reader one message and
// returns once the reader has finished with it (it asked for the next one);
// sent chunks are recorded. `hangReceive` makes receive ignore interrupt
// until `release`; `holdSends` makes the writer wait inside sendChunk.
class ScriptedTransport final : public LinkTransport {
 public:
  explicit ScriptedTransport(ReaderKind kind = ReaderKind::Polling) : kind_(kind) {}

  bool open() override { return opens_ok; }
  ReaderKind readerKind() const override { return kind_; }
  size_t maxChunkBytes() const override { return 16384; }

  void sendChunk(std::span<const uint8_t> bytes) override {
    std::unique_lock lock(mutex_);
    ++sendCalls_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !holdSends_; });
    sent_.emplace_back(bytes.begin(), bytes.end());
    cv_.notify_all();
  }

  std::optional<std::vector<uint8_t>> receive(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    ++receiveCalls_;
    cv_.notify_all();
    if (hangReceive_) {
      cv_.wait(lock, [&] { return !hangReceive_; });
      return std::nullopt;
    }
    cv_.wait_for(lock, timeout, [&] { return !inbox_.empty() || interrupted_; });
    if (interrupted_ || inbox_.empty()) return std::nullopt;
    auto m = std::move(inbox_.front());
    inbox_.pop_front();
    return m;
  }

  void interrupt() override {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    cv_.notify_all();
  }
  TransportCounters counters() const override { return {}; }

  // Hands one message to the reader and waits until it has been handled.
  bool deliver(std::vector<uint8_t> message) {
    std::unique_lock lock(mutex_);
    inbox_.push_back(std::move(message));
    cv_.notify_all();
    uint64_t target = 0;
    // Handled once the inbox is empty and the reader came back for more.
    if (!cv_.wait_for(lock, kWait, [&] { return inbox_.empty(); })) return false;
    target = receiveCalls_ + 1;
    return cv_.wait_for(lock, kWait, [&] { return receiveCalls_ >= target; });
  }
  // Waits until the reader has asked for messages `n` more times.
  bool waitReceiveCalls(int n) {
    std::unique_lock lock(mutex_);
    uint64_t target = receiveCalls_ + uint64_t(n);
    return cv_.wait_for(lock, kWait, [&] { return receiveCalls_ >= target; });
  }
  // Waits until the concatenation of sent chunks holds at least `n` bytes.
  bool waitSentBytes(size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kWait, [&] { return sentBytesLocked() >= n; });
  }
  // Waits until the writer has entered sendChunk `n` times in all.
  bool waitSendCalls(uint64_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kWait, [&] { return sendCalls_ >= n; });
  }
  std::vector<std::vector<uint8_t>> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  void holdSends(bool hold) {
    std::lock_guard lock(mutex_);
    holdSends_ = hold;
    cv_.notify_all();
  }
  void hangReceive(bool hang) {
    std::lock_guard lock(mutex_);
    hangReceive_ = hang;
    cv_.notify_all();
  }

  void writerEnding() override { ++writerEndings; }

  bool opens_ok = true;
  std::atomic<int> writerEndings{0};

 private:
  size_t sentBytesLocked() const {
    size_t n = 0;
    for (const auto& c : sent_) n += c.size();
    return n;
  }
  ReaderKind kind_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> inbox_;
  std::vector<std::vector<uint8_t>> sent_;
  uint64_t receiveCalls_ = 0;
  uint64_t sendCalls_ = 0;
  bool interrupted_ = false;
  bool holdSends_ = false;
  bool hangReceive_ = false;
};

inline TransportFactory scripted(std::shared_ptr<ScriptedTransport> t) {
  return [t](const LinkSetup&, bool) -> std::shared_ptr<LinkTransport> { return t; };
}

// A machine session on the scripted transport, on the test's clock (and
// another clock for run control's waits when given).
inline SessionSetup scriptedSetup(std::shared_ptr<ScriptedTransport> t, Clock& linkClock, Clock* waits = nullptr) {
  SessionSetup setup;
  setup.transports = scripted(std::move(t));
  setup.linkClock = &linkClock;
  setup.waits = waits;
  return setup;
}

// A stand-in controller behind the simulated transport, with two queues of
// at most 32 chunks like the model's: its thread answers the parameter
// request with the block (stepSize of axis 0 halved, as the model's common
// resolution would) and sends a status every `period` of real time with a
// growing counter and axis 0 position.
class AnsweringModel final : public ModelPort {
 public:
  explicit AnsweringModel(std::chrono::milliseconds period = 1ms) : period_(period) {}
  ~AnsweringModel() override { stop(); }

  void start(const ControllerParams& params) override {
    stop();
    stop_ = false;
    thread_ = std::thread([this, params] { run(params); });
  }
  void stop() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool sendToModel(std::span<const uint8_t> chunk) override {
    std::lock_guard lock(mutex_);
    if (toModel_.size() >= 32) return false;
    toModel_.emplace_back(chunk.begin(), chunk.end());
    return true;
  }
  std::optional<Chunk> takeFromModel() override {
    std::lock_guard lock(mutex_);
    if (fromModel_.empty()) return std::nullopt;
    Chunk c = std::move(fromModel_.front());
    fromModel_.pop_front();
    return c;
  }
  bool waitForReply(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return !fromModel_.empty(); });
  }

 private:
  void answer(std::vector<uint8_t> m) {  // under mutex_
    if (fromModel_.size() < 32) fromModel_.push_back(std::move(m));
    cv_.notify_all();
  }
  void run(const ControllerParams& params) {
    uint16_t counter = 0;
    std::unique_lock lock(mutex_);
    while (!stop_) {
      while (!toModel_.empty()) {
        Chunk chunk = std::move(toModel_.front());
        toModel_.pop_front();
        for (uint8_t code : chunk) {
          if (code != uint8_t(MessageCode::RequestParams)) continue;
          ControllerParams reply = params;
          reply.setF32(ControllerParams::kStepSize, params.stepSize(0) / 2);
          reply.setU32(ControllerParams::kAxisLetters, 0xABCD);
          answer(paramsReply(reply));
        }
      }
      ++counter;
      StatusWriter s(configSignature(params));
      s.u16(132, counter).axis(0, counter).flags(StatusFlag::Ready | StatusFlag::ProgramExecuting);
      answer(s.bytes);
      cv_.wait_for(lock, period_, [&] { return stop_; });
    }
  }

  std::chrono::milliseconds period_;
  // Guards the queues and the stop flag.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Chunk> toModel_;
  std::deque<Chunk> fromModel_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kadex::linktest
