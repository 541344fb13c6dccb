// Simulated machine transport: the writer's chunks into the model, the
// model's answers out, one message per chunk.
#include "machine/SimulatedTransport.h"

#include <algorithm>

namespace kadex {

SimulatedTransport::SimulatedTransport(const ControllerParams& params, std::unique_ptr<ModelPort> model)
    : params_(params), model_(std::move(model)) {}

SimulatedTransport::~SimulatedTransport() { stop(); }

bool SimulatedTransport::open() {
  interrupted_.store(false);
  return model_ != nullptr;
}

void SimulatedTransport::start() {
  if (!model_ || modelRunning_) return;
  model_->start(params_);
  modelRunning_ = true;
}

void SimulatedTransport::stop() {
  if (!model_ || !modelRunning_) return;
  model_->stop();
  modelRunning_ = false;
}

void SimulatedTransport::sendChunk(std::span<const uint8_t> bytes) {
  if (bytes.empty() || !model_) return;
  if (model_->sendToModel(bytes)) {
    tally_.chunkSent(bytes.size());
  } else {
    tally_.chunkLost();
  }
}

std::optional<std::vector<uint8_t>> SimulatedTransport::receive(std::chrono::milliseconds timeout) {
  if (!model_ || interrupted_.load()) return std::nullopt;
  auto chunk = model_->takeFromModel();
  if (!chunk && model_->waitForReply(std::min(timeout, kMaxWait)) && !interrupted_.load())
    chunk = model_->takeFromModel();
  if (!chunk) return std::nullopt;
  // Messages are whole u16 words; a chunk longer than any message is cut.
  size_t n = chunk->size() & ~size_t(1);
  chunk->resize(std::min(n, kMaxMessageBytes));
  tally_.messageReceived();
  return chunk;
}

}  // namespace kadex
