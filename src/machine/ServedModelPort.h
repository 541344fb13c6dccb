// Serves a model port (the model machine, or a test's stand-in) behind the
// controller side of the datagram protocol, so that `kadex-cli serve` and the
// loopback tests reach a model over UDP. A chunk the model's full ring
// refuses is offered again for a short while: the server has already counted
// its datagram as taken, so dropping it would lose messages for good.
#pragma once

#include <chrono>
#include <thread>

#include "link/ControllerServer.h"
#include "machine/SimulatedTransport.h"

namespace kadex {

class ServedModelPort final : public ServedController {
 public:
  explicit ServedModelPort(ModelPort& port) : port_(port) {}

  bool deliver(std::span<const uint8_t> messages) override {
    for (int i = 0; i < 200; ++i) {
      if (port_.sendToModel(messages)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  std::optional<std::vector<uint8_t>> takeReply() override { return port_.takeFromModel(); }
  bool waitForReply(std::chrono::milliseconds timeout) override { return port_.waitForReply(timeout); }
  void hostLeft() override { port_.hostLeft(); }
  std::optional<std::vector<uint8_t>> firmwareCommand(std::span<const uint8_t> datagram) override {
    return port_.firmwareCommand(datagram);
  }

 private:
  ModelPort& port_;
};

}  // namespace kadex
