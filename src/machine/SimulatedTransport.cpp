// Simulated machine transport: two chunk rings and the model behind them.
#include "machine/SimulatedTransport.h"

namespace kadex {

SimulatedTransport::SimulatedTransport(const ControllerParams& params, std::unique_ptr<ModelPort> model)
    : params_(params), model_(std::move(model)) {}

SimulatedTransport::~SimulatedTransport() { stop(); }

bool SimulatedTransport::open() {
  toModel_.clear();
  fromModel_.clear();
  toModel_.clearInterrupt();
  fromModel_.clearInterrupt();
  return true;
}

void SimulatedTransport::start() {
  if (!model_ || modelRunning_) return;
  model_->start(params_, toModel_, fromModel_);
  modelRunning_ = true;
}

void SimulatedTransport::stop() {
  if (!model_ || !modelRunning_) return;
  model_->stop();
  modelRunning_ = false;
}

void SimulatedTransport::sendChunk(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  if (toModel_.push(bytes)) {
    chunksSent_.fetch_add(1);
    bytesSent_.fetch_add(bytes.size());
  }
}

std::optional<std::vector<uint8_t>> SimulatedTransport::receive(std::chrono::milliseconds timeout) {
  auto chunk = fromModel_.waitPop(timeout);
  if (!chunk) return std::nullopt;
  // Messages are whole u16 words; a longer chunk than any message is cut.
  size_t n = chunk->size() & ~size_t(1);
  if (n > kMaxMessageBytes) n = kMaxMessageBytes;
  chunk->resize(n);
  received_.fetch_add(1);
  return chunk;
}

void SimulatedTransport::interrupt() { fromModel_.interrupt(); }

TransportCounters SimulatedTransport::counters() const {
  TransportCounters c;
  c.chunksSent = chunksSent_.load();
  c.bytesSent = bytesSent_.load();
  c.messagesReceived = received_.load();
  c.chunksLost = toModel_.lostChunks();
  return c;
}

}  // namespace kadex
