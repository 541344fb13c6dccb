// Fuzz target: random host chunks and random word-stream messages against
// the model machine, on simulated time.
//
// Input: byte 0 chooses the part. Even: the whole model through its host
// messages; a small valid program is stored and started first, so the random
// chunks meet a running machine; then each following piece is one chunk
// (length byte, bytes), and after each chunk the model runs 1 to 16 ms (low
// bits of the length byte). Odd: the low level alone, configured by its 16
// settings; then pieces of (type byte, length byte, data words) become word
// messages with a correct header but any type, length and data, followed
// by a call of 0 to 255 × 200 ticks.
// A crash, a hang or a sanitizer report is a fault; refused input is not.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "controller/LowLevelProgram.h"
#include "link/OutgoingMessages.h"
#include "model/ModelLowLevel.h"
#include "model/ModelMachine.h"
#include "record/CommandRecord.h"

using namespace kadex;

namespace {

ControllerParams lathe() {
  using P = ControllerParams;
  ControllerParams p;
  p.setU32(P::kAxisCount, 2);
  p.setU32(P::kArcAxisCount, 2);
  p.setU32(P::kSpindleHasEncoder, 1);
  p.setF32(P::kRapidFactor, 1.0f);
  p.setU32(P::kSpindleMaxRpm, 3000);
  p.setU32(P::kSpindleMinRpm, 50);
  p.setU32(P::kSpindleCountsPerRev, 1000);
  p.setU32(P::kTurretAxis, 2);
  p.setU32(P::kTurretPositions, 6);
  p.setU32(P::kEndSwitchAxisMask, 3);
  p.setF32(P::kSpindleFilterGain, 0.2f);
  for (size_t i = 0; i < 3; ++i) {
    p.setF32(P::kStepSize + 4 * i, i == 0 ? 0.0025f : 0.001f);
    p.setU32(P::kTravelSteps + 4 * i, 100000);
    p.setF32(P::kMaxVelocity + 4 * i, 10000.0f);
    p.setF32(P::kAcceleration + 4 * i, 100000.0f);
    p.setF32(P::kVelocityJump + 4 * i, 300.0f);
    p.setF32(P::kStepFactor + 4 * i, 1.0f);
    p.setU8(P::kAxisRoleBits2 + i, uint8_t(1u << i));
  }
  p.setU8(P::kAxisRoleBits + 3, 0x80);
  return p;
}

std::vector<uint8_t> demoProgram() {
  auto rec = [](uint8_t kind, std::initializer_list<std::pair<int, uint32_t>> f) {
    std::array<uint32_t, CommandRecord::kSlots> s{};
    uint32_t mask = 0;
    for (auto [k, v] : f) {
      s[size_t(k)] = v;
      mask |= 1u << k;
    }
    return *CommandRecord::build(kind, s, mask);
  };
  LowLevelProgram p;
  p.append(rec(14, {{0, 600 * 1024}, {1, 3}}));  // M3 S600 on the main spindle (index 3)
  p.append(rec(1, {{2, CommandRecord::floatBits(-0.1f / 60)}, {4, 20000}, {5, 5000}}));
  p.append(rec(2, {{4, 1000}, {5, 1000}}));
  p.append(rec(5, {{1, 65536 / 4}}));
  p.append(rec(24, {}));
  return p.vector();
}

// One folder for the model's files per process, removed at exit.
struct Folder {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kadex_model_fuzz_" + std::to_string(::getpid()));
  Folder() { std::filesystem::create_directories(dir); }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

const std::filesystem::path& folder() {
  static const Folder f;
  return f.dir;
}

void hostPart(const uint8_t* data, size_t size) {
  std::filesystem::remove(folder() / "simul_sd.bin");
  std::filesystem::remove(folder() / "simul_ee.bin");
  SimulatedClock clock;
  ModelMachine model(clock, folder());
  model.start(lathe(), false);
  model.advanceMs(30);
  const auto program = demoProgram();
  model.sendToModel(encodeProgramAnnounce(makeProgramAnnounce(program)));
  model.advanceMs(2);
  for (const auto& block : encodeProgramBlocks(program)) model.sendToModel(block);
  model.advanceMs(2);
  model.sendToModel(encodeStart(0));
  model.advanceMs(20);
  size_t at = 0;
  while (at < size) {
    const uint8_t len = data[at++];
    const size_t n = std::min<size_t>(len, size - at);
    model.sendToModel(std::span<const uint8_t>(data + at, n));
    at += n;
    model.advanceMs(1 + (len & 15));
    if (len == 0xFF) model.toggleInput(1 + at % 5);
    while (model.takeFromModel()) {
    }
  }
  model.advanceMs(200);
}

void lowPart(const uint8_t* data, size_t size) {
  ModelLowLevel low;
  auto put = [&](std::vector<uint32_t> w) { low.write(w.data(), w.size()); };
  const uint32_t scalars[8] = {3, 2, 1, 2, 1000, 1, 19, 6};
  for (uint32_t k = 0; k < 8; ++k) put({low_msg::header(3, low_msg::kSetting), k, scalars[k]});
  const float floats[4] = {1.0f, 0.001f, 10000.0f, 100000.0f};
  for (uint32_t k = 8; k < 16; ++k) {
    std::vector<uint32_t> w{low_msg::header(10, low_msg::kSetting), k};
    for (int a = 0; a < 8; ++a) {
      uint32_t v = k == 10 ? 100000u : 0u;
      if (k == 9 || k >= 13) std::memcpy(&v, &floats[k == 9 ? 0 : k - 12], 4);
      w.push_back(v);
    }
    put(w);
  }
  low.call(0);
  size_t at = 0;
  while (at + 2 <= size) {
    const uint32_t type = data[at] % 16, len = 1 + data[at + 1] % 63;
    at += 2;
    std::vector<uint32_t> w{low_msg::header(len, type)};
    for (uint32_t i = 1; i < len; ++i) {
      uint32_t v = 0;
      const size_t take = std::min<size_t>(4, size > at ? size - at : 0);
      std::memcpy(&v, data + at, take);
      at += take;
      w.push_back(v);
    }
    put(w);
    low.setEncoder(uint32_t(at * 37), (at & 7) == 0);
    low.call(200u * (at < size ? data[at - 1] : 1u));
  }
  for (int i = 0; i < 50; ++i) low.call(200000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    lowPart(data + 1, size - 1);
  else
    hostPart(data + 1, size - 1);
  return 0;
}
