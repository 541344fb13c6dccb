// Shared pieces of the model machine tests: a small mill's parameter block,
// a temporary data folder, and a host that talks to a caller-driven model
// on simulated time and keeps what it answered.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "controller/CommandRecord.h"
#include "link/IncomingMessages.h"
#include "link/OutgoingMessages.h"
#include "model/ModelCore.h"
#include "model/ModelMachine.h"
#include "platform/Clock.h"

namespace kadex::modeltest {

// Three linear axes (0.001 mm per step, step factor 1), 200 mm of travel,
// end switches on all three, a spindle with a 1000-count encoder.
inline ControllerParams millParams(bool encoder = true) {
  ControllerParams p;
  p.setU32(ControllerParams::kAxisCount, 3);
  p.setU32(ControllerParams::kArcAxisCount, 3);
  p.setU32(ControllerParams::kRotaryAxisCount, 0);
  p.setU32(ControllerParams::kSpindleHasEncoder, encoder ? 1 : 0);
  p.setF32(ControllerParams::kRapidFactor, 1.0f);
  p.setU32(ControllerParams::kSpindleMaxRpm, 3000);
  p.setU32(ControllerParams::kSpindleMinRpm, 50);
  p.setU32(ControllerParams::kSpindleCountsPerRev, 1000);
  p.setU32(ControllerParams::kEndSwitchAxisMask, 7);
  p.setF32(ControllerParams::kSpindleFilterGain, 0.5f);
  p.setU16(ControllerParams::kMachineKindWord, 1);
  for (int a = 0; a < 3; ++a) {
    const size_t o = 4 * size_t(a);
    p.setF32(ControllerParams::kStepSize + o, 0.001f);
    p.setU32(ControllerParams::kTravelSteps + o, 200000);
    p.setF32(ControllerParams::kMaxVelocity + o, 20000.0f);
    p.setF32(ControllerParams::kAcceleration + o, 200000.0f);
    p.setF32(ControllerParams::kVelocityJump + o, 500.0f);
    p.setF32(ControllerParams::kStepFactor + o, 1.0f);
    p.setU8(ControllerParams::kAxisRoleBits2 + size_t(a), uint8_t(1u << a));
  }
  p.setU8(ControllerParams::kAxisRoleBits + 3, 0x80);  // a main spindle
  return p;
}

// A fresh folder under the temporary directory, removed at the end.
struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const std::string& tag) {
    path = std::filesystem::temp_directory_path() /
           ("kadex_model_" + tag + "_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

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
