// The transport of a simulated machine: bytes go to the model machine and
// come back from it in memory. The model keeps the two rings of 32 chunks
// (host to model, model to host); this side puts the writer's chunk into the
// first (a refused chunk is counted as lost) and hands the reader one answer
// chunk per message. The model sits behind `ModelPort`, so the link does not
// depend on how the model machine is built (ModelMachinePort plugs it in).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "data/ControllerParams.h"
#include "machine/LinkTransport.h"

namespace kadex {

// What the simulated transport needs from a model machine: its start and
// stop (user-interface thread) and the link side of its two chunk rings
// (writer and reader threads).
class ModelPort {
 public:
  using Chunk = std::vector<uint8_t>;
  virtual ~ModelPort() = default;
  // Starts the model thread with a copy of the machine's parameter block.
  virtual void start(const ControllerParams& params) = 0;
  // Ends the model thread and waits for it; harmless when it does not run.
  virtual void stop() = 0;
  // Host to model: one transmission; false when the model's ring is full.
  virtual bool sendToModel(std::span<const uint8_t> chunk) = 0;
  // Model to host: the next answer message, or nullopt.
  virtual std::optional<Chunk> takeFromModel() = 0;
  // Waits up to `timeout` of real time until an answer waits.
  virtual bool waitForReply(std::chrono::milliseconds timeout) = 0;
  // The host went away while the model runs on (a served model whose client
  // left): the model keeps what a power cut would lose. Any thread.
  virtual void hostLeft() {}
  // A core firmware-programming datagram (erase, write page, restart), as
  // the running core takes it over Ethernet: the reply datagram, or nullopt
  // (no reply, or a model without a flash). Any thread.
  virtual std::optional<Chunk> firmwareCommand(std::span<const uint8_t> /*datagram*/) { return std::nullopt; }
};

using ModelPortFactory = std::function<std::unique_ptr<ModelPort>()>;

class SimulatedTransport final : public LinkTransport {
 public:
  // The longest message the reader hands on; longer chunks are cut.
  static constexpr size_t kMaxMessageBytes = 5120;
  // The longest the reader waits for the model at a time, so that a stop is
  // seen soon even though the model's wait cannot be interrupted.
  static constexpr std::chrono::milliseconds kMaxWait{5};

  SimulatedTransport(const ControllerParams& params, std::unique_ptr<ModelPort> model);
  ~SimulatedTransport() override;

  bool open() override;
  void start() override;
  void stop() override;
  ReaderKind readerKind() const override { return ReaderKind::Polling; }
  size_t maxChunkBytes() const override { return 16384; }
  void sendChunk(std::span<const uint8_t> bytes) override;
  std::optional<std::vector<uint8_t>> receive(std::chrono::milliseconds timeout) override;
  void interrupt() override { interrupted_.store(true); }
  TransportCounters counters() const override { return tally_.counters(); }

 private:
  ControllerParams params_;
  std::unique_ptr<ModelPort> model_;
  bool modelRunning_ = false;  // user-interface thread only
  std::atomic<bool> interrupted_{false};
  TransportTally tally_;
};

}  // namespace kadex
