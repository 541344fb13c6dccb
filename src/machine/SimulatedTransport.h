// The transport of a simulated machine: bytes go to the model machine and
// come back from it in memory, through two rings of 32 chunks. The writer's
// chunk lands in the host-to-model ring (dropped and counted when it is
// full); the reader takes the model's answers from the model-to-host ring,
// one chunk per message. The model itself sits behind `ModelPort`, so the
// link does not depend on how the model machine is built.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "data/ControllerParams.h"
#include "machine/ChunkRing.h"
#include "machine/LinkTransport.h"

namespace kadex {

// What the simulated transport needs from a model machine.
class ModelPort {
 public:
  virtual ~ModelPort() = default;
  // Starts the model thread with a copy of the machine's parameter block.
  // The model takes the host's chunks from `toModel` and appends one chunk
  // per answer message to `fromModel`; both rings outlive the model's run.
  virtual void start(const ControllerParams& params, ChunkRing& toModel, ChunkRing& fromModel) = 0;
  // Ends the model thread and waits for it; harmless when it does not run.
  virtual void stop() = 0;
};

using ModelPortFactory = std::function<std::unique_ptr<ModelPort>()>;

class SimulatedTransport final : public LinkTransport {
 public:
  // The longest message the reader hands on; longer chunks are cut.
  static constexpr size_t kMaxMessageBytes = 5120;

  SimulatedTransport(const ControllerParams& params, std::unique_ptr<ModelPort> model);
  ~SimulatedTransport() override;

  bool open() override;
  void start() override;
  void stop() override;
  ReaderKind readerKind() const override { return ReaderKind::Polling; }
  size_t maxChunkBytes() const override { return 16384; }
  void sendChunk(std::span<const uint8_t> bytes) override;
  std::optional<std::vector<uint8_t>> receive(std::chrono::milliseconds timeout) override;
  void interrupt() override;
  TransportCounters counters() const override;

  // The rings, for the model side and for tests.
  ChunkRing& toModel() { return toModel_; }
  ChunkRing& fromModel() { return fromModel_; }

 private:
  ControllerParams params_;
  std::unique_ptr<ModelPort> model_;
  bool modelRunning_ = false;  // user-interface thread only
  ChunkRing toModel_;
  ChunkRing fromModel_;
  std::atomic<uint64_t> chunksSent_{0};
  std::atomic<uint64_t> bytesSent_{0};
  std::atomic<uint64_t> received_{0};
};

}  // namespace kadex
