// Lock-step driver of a simulated machine: the port the simulated transport
// talks to, and the pass loop that waits for the link between passes.
#include "machine/LockstepModel.h"

#if KADEX_HAVE_MODEL
#include "machine/MachineLink.h"

namespace kadex {

class LockstepModel::Port final : public ModelPort {
 public:
  explicit Port(LockstepModel& d) : d_(d) {}
  void start(const ControllerParams& params) override {
    std::lock_guard lock(d_.mutex_);
    d_.toModel_.clear();
    d_.fromModel_.clear();
    d_.model_.start(params, false);
    d_.started_ = true;
  }
  void stop() override {
    std::lock_guard lock(d_.mutex_);
    if (d_.started_) d_.model_.stop();  // keeps the positions; no thread runs
    d_.started_ = false;
  }
  bool sendToModel(std::span<const uint8_t> chunk) override {
    std::lock_guard lock(d_.mutex_);
    d_.bytesOffered_ += chunk.size();
    if (d_.toModel_.size() >= ChunkRing::kChunks) return false;
    d_.toModel_.emplace_back(chunk.begin(), chunk.end());
    if (d_.recordHostChunks.load()) d_.hostChunks_.emplace_back(chunk.begin(), chunk.end());
    return true;
  }
  std::optional<Chunk> takeFromModel() override {
    std::lock_guard lock(d_.mutex_);
    if (d_.fromModel_.empty()) {
      ++d_.emptyTakes_;
      d_.readerIdle_.notify_all();
      return std::nullopt;
    }
    Chunk c = std::move(d_.fromModel_.front());
    d_.fromModel_.pop_front();
    if (d_.fromModel_.empty()) d_.emptyTakesWhenDrained_ = d_.emptyTakes_;
    return c;
  }
  bool waitForReply(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(d_.mutex_);
    return d_.replyWaiting_.wait_for(lock, timeout, [&] { return !d_.fromModel_.empty(); });
  }

 private:
  LockstepModel& d_;
};

LockstepModel::LockstepModel(std::filesystem::path dataDir) : model_(clock_, std::move(dataDir)) {}

LockstepModel::~LockstepModel() = default;

ModelPortFactory LockstepModel::ports() {
  return [this]() -> std::unique_ptr<ModelPort> { return std::make_unique<Port>(*this); };
}

void LockstepModel::catchUp() {
  std::unique_lock lock(mutex_);
  if (!started_) return;
  // The reader has taken every answer and come back for more (it handles a
  // message completely before it asks again), and the writer has handed over
  // every byte the link accepted.
  auto caughtUp = [&] {
    if (!fromModel_.empty() || emptyTakes_ <= emptyTakesWhenDrained_) return false;
    return !link_ || !link_->isConnected() || bytesOffered_ >= link_->counters().bytesQueued;
  };
  if (!readerIdle_.wait_for(lock, kCatchUpWait, caughtUp)) ++stalls_;
}

void LockstepModel::step(uint32_t ms) {
  // Never re-entered from the pass loop itself; a nested wait only lets the
  // time pass.
  if (inStep_) {
    clock_.sleepMs(ms);
    return;
  }
  inStep_ = true;
  for (uint32_t i = 0; i < ms; ++i) {
    catchUp();
    {
      std::lock_guard lock(mutex_);
      while (!toModel_.empty() && model_.sendToModel(toModel_.front())) toModel_.pop_front();
    }
    model_.advanceMs(1);
    bool any = false;
    {
      std::lock_guard lock(mutex_);
      while (auto c = model_.takeFromModel()) {
        fromModel_.push_back(std::move(*c));
        any = true;
      }
      if (any) emptyTakesWhenDrained_ = emptyTakes_;
    }
    if (any) {
      replyWaiting_.notify_all();
      catchUp();
    }
  }
  inStep_ = false;
}

}  // namespace kadex
#endif
