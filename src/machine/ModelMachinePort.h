// Plugs the model machine in behind the simulated transport: a ModelPort
// that owns one ModelMachine and forwards to its link side. Built only when
// the model machine library is part of the build (KADEX_HAVE_MODEL).
#pragma once

#include "machine/SimulatedTransport.h"

#if KADEX_HAVE_MODEL
#include <filesystem>

#include "model/ModelMachine.h"
#include "platform/Clock.h"

namespace kadex {

class ModelMachinePort final : public ModelPort {
 public:
  // dataDir holds the model's files ("simul_sd.bin", "simul_ee.bin", "Kadex.bmp").
  ModelMachinePort(Clock& clock, std::filesystem::path dataDir) : model_(clock, std::move(dataDir)) {}

  void start(const ControllerParams& params) override { model_.start(params, true); }
  void stop() override { model_.stop(); }
  bool sendToModel(std::span<const uint8_t> chunk) override { return model_.sendToModel(chunk); }
  std::optional<Chunk> takeFromModel() override { return model_.takeFromModel(); }
  bool waitForReply(std::chrono::milliseconds timeout) override { return model_.waitForReply(timeout); }
  void hostLeft() override { model_.requestKeepPositions(); }
  std::optional<Chunk> firmwareCommand(std::span<const uint8_t> datagram) override {
    return model_.flash().command(datagram);
  }

  ModelMachine& model() { return model_; }

 private:
  ModelMachine model_;
};

// One model machine per Connect, on `clock`, with its files in `dataDir`.
inline ModelPortFactory modelMachinePorts(Clock& clock, std::filesystem::path dataDir) {
  return [&clock, dataDir = std::move(dataDir)]() -> std::unique_ptr<ModelPort> {
    return std::make_unique<ModelMachinePort>(clock, dataDir);
  };
}

}  // namespace kadex
#endif
