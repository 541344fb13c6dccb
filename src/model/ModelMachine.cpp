// The model machine's facade: chunk rings, the thread or caller-driven
// passes on the injected clock, and the operator toggles.
#include "model/ModelMachine.h"

#include <algorithm>

#include "model/ModelCore.h"

namespace kadex {

bool ChunkRing::push(std::span<const uint8_t> chunk) {
  {
    std::lock_guard lock(mutex_);
    if (chunks_.size() >= kChunks) {
      ++dropped_;
      return false;
    }
    chunks_.emplace_back(chunk.begin(), chunk.end());
  }
  nonEmpty_.notify_all();
  return true;
}

std::optional<ChunkRing::Chunk> ChunkRing::pop() {
  std::lock_guard lock(mutex_);
  if (chunks_.empty()) return std::nullopt;
  Chunk c = std::move(chunks_.front());
  chunks_.pop_front();
  return c;
}

bool ChunkRing::waitNonEmpty(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return nonEmpty_.wait_for(lock, timeout, [&] { return !chunks_.empty(); });
}

size_t ChunkRing::size() const {
  std::lock_guard lock(mutex_);
  return chunks_.size();
}

uint64_t ChunkRing::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void ChunkRing::clear() {
  std::lock_guard lock(mutex_);
  chunks_.clear();
}

ModelMachine::ModelMachine(Clock& clock, std::filesystem::path dataDir)
    : clock_(clock), flash_(dataDir / kFlashFileName), core_(std::make_unique<ModelCore>(std::move(dataDir))) {}

ModelMachine::~ModelMachine() { stop(); }

void ModelMachine::start(const ControllerParams& params, bool runThread) {
  stopThread();
  toModel_.clear();
  fromModel_.clear();
  toggles_.store(0);
  core_->reset(params);
  started_ = true;
  keepRequested_.store(false);
  lastPassMs_ = clock_.nowMs();
  if (runThread) {
    stopRequested_.store(false);
    thread_ = std::thread([this] { threadLoop(); });
  }
}

void ModelMachine::stopThread() {
  if (!thread_.joinable()) return;
  stopRequested_.store(true);
  wake_.notify();
  thread_.join();
  stopRequested_.store(false);
}

void ModelMachine::stop() {
  stopThread();
  if (started_) core_->keepPositions();
  flash_.save();
}

void ModelMachine::threadLoop() {
  while (!stopRequested_.load()) {
    pass();
    sleepOrRest(UINT64_MAX);
  }
}

// About one millisecond per pass while anything runs: the elapsed-time rule
// keeps the model in real time without spinning a processor core. When
// nothing runs, the ticks up to the next status message change nothing but
// counters: sleep through them (not beyond untilMs), or until a host chunk,
// a toggle or the stop comes. The ticks slept through, all but the last, are
// then run as one pass that sees no host input; the next pass runs the last
// tick with what came, so it is handled at the time it came, as with a pass
// per millisecond.
void ModelMachine::sleepOrRest(uint64_t untilMs) {
  uint64_t restMs = core_->restMs();
  const uint64_t now = clock_.nowMs();
  if (untilMs > now) restMs = std::min<uint64_t>(restMs, untilMs - now);
  if (restMs <= 1 || toModel_.size() != 0 || toggles_.load() != 0 || keepRequested_.load()) {
    clock_.sleepMs(1);
    return;
  }
  clock_.waitMs(uint32_t(restMs), wake_);
  const uint64_t woke = clock_.nowMs();
  if (woke <= lastPassMs_ + 1) return;
  const uint64_t slept = woke - lastPassMs_ - 1;
  passes_.fetch_add(1, std::memory_order_relaxed);
  core_->runPass(uint32_t(std::min<uint64_t>(slept, 0xFFFFFFFFu)), 0, noInput_, fromModel_);
  lastPassMs_ = woke - 1;
}

void ModelMachine::pass() {
  const uint64_t now = clock_.nowMs();
  const uint64_t elapsed = now >= lastPassMs_ ? now - lastPassMs_ : 0;
  lastPassMs_ = now;
  passes_.fetch_add(1, std::memory_order_relaxed);
  if (keepRequested_.exchange(false)) core_->keepPositions();
  core_->runPass(uint32_t(std::min<uint64_t>(elapsed, 0xFFFFFFFFu)), toggles_.exchange(0), toModel_, fromModel_);
}

void ModelMachine::runPass() { pass(); }

void ModelMachine::advanceRestingMs(uint32_t ms) {
  const uint64_t until = clock_.nowMs() + ms;
  while (clock_.nowMs() < until) {
    sleepOrRest(until);
    pass();
  }
}

void ModelMachine::advanceMs(uint32_t ms) {
  const uint64_t until = clock_.nowMs() + ms;
  while (clock_.nowMs() < until) {
    clock_.sleepMs(1);
    pass();
  }
}

}  // namespace kadex
