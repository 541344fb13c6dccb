// Shared pieces of the model machine tests: a host that talks to a
// caller-driven model on simulated time and keeps what it answered. The
// machine (modelMillParams) and the data folders (ScratchDir) come from the
// shared test support.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "link/IncomingMessages.h"
#include "link/OutgoingMessages.h"
#include "model/ModelCore.h"
#include "model/ModelMachine.h"
#include "platform/Clock.h"
#include "record/CommandRecord.h"
#include "support/ScratchDir.h"
#include "support/TestMachines.h"

namespace kadex::modeltest {

// The model tests' machine and scratch folders are the shared ones.
using test::modelMillParams;
using test::ScratchDir;

// The link side of a model driven on simulated time.
struct Host {
  SimulatedClock clock;
  ModelMachine model;
  std::vector<std::vector<uint8_t>> replies;
  std::optional<ControllerStatus> status;
  std::vector<ControllerEvent> events;
  // Paced as the model thread is (sleeping through idle stretches) rather
  // than a pass per millisecond.
  bool resting = false;

  explicit Host(const std::filesystem::path& dir) : model(clock, dir) {}

  void start(const ControllerParams& p) {
    model.start(p, false);
    run(50);  // settings reach the low level
  }
  void send(std::span<const uint8_t> m) { ASSERT_TRUE(model.sendToModel(m)); }
  // Runs ms of simulated time, taking the answers every 100 ms as the link's
  // reader would (the answer ring holds only 32 chunks).
  void run(uint32_t ms) {
    for (uint32_t done = 0; done < ms; done += 100) {
      const uint32_t step = std::min<uint32_t>(100, ms - done);
      if (resting)
        model.advanceRestingMs(step);
      else
        model.advanceMs(step);
      drain();
    }
  }
  void drain() {
    while (auto c = model.takeFromModel()) {
      if (auto s = decodeStatus(*c)) status = s;
      if (auto e = decodeEvent(*c)) events.push_back(*e);
      replies.push_back(std::move(*c));
    }
  }
  // The last reply of the given type since the last clear.
  std::optional<std::vector<uint8_t>> last(ReplyType type) const {
    for (auto it = replies.rbegin(); it != replies.rend(); ++it)
      if (replyType(*it) == uint16_t(type)) return *it;
    return std::nullopt;
  }
  // Runs until pred() holds, at most maxMs; true when it held.
  template <class Pred>
  bool runUntil(Pred pred, uint32_t maxMs, uint32_t stepMs = 10) {
    for (uint32_t t = 0; t < maxMs; t += stepMs) {
      if (pred()) return true;
      run(stepMs);
    }
    return pred();
  }
  // Announces a program, sends it when the model lacks it, and returns the
  // announce reply (negative: it was sent).
  int16_t upload(std::span<const uint8_t> program) {
    send(encodeProgramAnnounce(makeProgramAnnounce(program)));
    run(5);
    auto a = last(ReplyType::AnnounceReply);
    if (!a) return 0;
    const int16_t answer = *decodeAnnounceReply(*a);
    if (answer < 0) {
      for (const auto& block : encodeProgramBlocks(program)) {
        send(block);
        run(3);
      }
    }
    return answer;
  }
  ModelCore& core() { return model.core(); }
};

}  // namespace kadex::modeltest
