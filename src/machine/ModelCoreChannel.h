// The core firmware-programming channel of a simulated machine: the
// datagrams go straight to the model's flash (ModelPort::firmwareCommand)
// and its replies wait here until taken, so the same Ethernet programming
// runs on a model in this program as on a served or real controller.
// Waits without a reply pass on the injected clock.
#pragma once

#include <deque>

#include "link/CoreFlasher.h"
#include "machine/SimulatedTransport.h"
#include "platform/Clock.h"

namespace kadex {

class ModelCoreChannel final : public CoreDatagramChannel {
 public:
  ModelCoreChannel(ModelPort& port, Clock& clock) : port_(port), clock_(clock) {}

  bool send(std::span<const uint8_t> datagram) override {
    if (auto reply = port_.firmwareCommand(datagram)) replies_.push_back(std::move(*reply));
    return true;
  }
  std::optional<std::vector<uint8_t>> receive(uint32_t timeout_ms) override {
    if (replies_.empty()) {
      clock_.sleepMs(timeout_ms);
      return std::nullopt;
    }
    auto reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
  }

 private:
  ModelPort& port_;
  Clock& clock_;
  std::deque<std::vector<uint8_t>> replies_;
};

}  // namespace kadex
