// Move planning throughput: generated programs of lines, rapid moves and arcs
// (and the same moves fed per revolution, in spindle time) run through the
// motion core on the in-memory HLevelType, the ring drained after every call.
// Reports moves per second and segments per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "controller/HLevelTypeM.h"
#include "controller/LowLevelProgram.h"
#include "controller/MotionCore.h"

using namespace kadex;

namespace {

using P = ControllerParams;

constexpr uint32_t kSpindleIndex = 3;  // the main spindle, behind the three motion axes

ControllerParams machine() {
  ControllerParams p;
  p.setU32(P::kAxisCount, 3);
  p.setU32(P::kArcAxisCount, 3);
  p.setU32(P::kSpindleHasEncoder, 1);
  p.setF32(P::kRapidFactor, 0.8f);
  p.setU32(P::kSpindleMaxRpm, 3000);
  p.setU32(P::kSpindleCountsPerRev, 4096);
  for (int i = 0; i < 8; ++i) {
    p.setF32(P::kStepSize + 4 * size_t(i), 0.001f);
    p.setF32(P::kMaxVelocity + 4 * size_t(i), 40000.0f);
    p.setF32(P::kAcceleration + 4 * size_t(i), 200000.0f);
    p.setF32(P::kVelocityJump + 4 * size_t(i), 500.0f);
    p.setF32(P::kStepFactor + 4 * size_t(i), 4.0f);
  }
  // x, y, z, then the main spindle "s" at index 3: the index the spindle
  // start names must carry the main-spindle role, or the core ignores it and
  // per-revolution feeds run at the maximum spindle speed.
  p.setU32(P::kSpindleMinRpm, 100);
  const std::u16string letters = u"xyzs";
  for (size_t i = 0; i < letters.size(); ++i) p.setU16(P::kAxisLetters + 2 * i, letters[i]);
  p.setU32(P::kAxisKindCode + 4 * kSpindleIndex, 80u << 8);
  p.setU8(P::kAxisRoleBits + kSpindleIndex, 0x80);
  return p;
}

CommandRecord build(uint8_t kind, const std::vector<std::pair<int, uint32_t>>& fields) {
  std::array<uint32_t, CommandRecord::kSlots> slots{};
  uint32_t mask = 0;
  for (auto [f, v] : fields) {
    slots[size_t(f)] = v;
    mask |= 1u << f;
  }
  return *CommandRecord::build(kind, slots, mask);
}

// `moves` moves: 60 % lines (a quarter of them rapid), 40 % arcs or helices.
std::vector<uint8_t> generate(int moves, bool perRevolution) {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> pick(0, 99), coord(20000, 150000);
  std::uniform_real_distribution<double> angle(-3.14159, 3.14159), radius(500, 15000);
  LowLevelProgram prog;
  const float feed = perRevolution ? -0.2f / 60 : 600.0f / 60;
  prog.append(build(14, {{0, 800 * 1024}, {1, kSpindleIndex}}));
  prog.append(build(1, {{2, CommandRecord::floatBits(feed)}, {4, 50000}, {5, 50000}, {6, 50000}}));
  std::array<int32_t, 3> pos{50000, 50000, 50000};
  for (int m = 0; m < moves; ++m) {
    if (pick(rng) < 60) {
      std::array<int32_t, 3> t{coord(rng), coord(rng), coord(rng)};
      prog.append(build(pick(rng) < 25 ? 2 : 1, {{4, uint32_t(t[0])}, {5, uint32_t(t[1])}, {6, uint32_t(t[2])}}));
      pos = t;
    } else {
      const double r = radius(rng), a0 = angle(rng), a1 = angle(rng);
      const double cx = pos[0] - r * std::cos(a0), cy = pos[1] - r * std::sin(a0);
      std::array<int32_t, 3> t{int32_t(std::lround(cx + r * std::cos(a1))), int32_t(std::lround(cy + r * std::sin(a1))),
                               pos[2] + int32_t(pick(rng)) * 10};
      prog.append(build(pick(rng) < 50 ? 3 : 4, {{4, uint32_t(t[0])},
                                                 {5, uint32_t(t[1])},
                                                 {6, uint32_t(t[2])},
                                                 {7, uint32_t(int32_t(std::lround(cx - pos[0])))},
                                                 {8, uint32_t(int32_t(std::lround(cy - pos[1])))}}));
      pos = t;
    }
  }
  return prog.vector();
}

void run(benchmark::State& state, bool perRevolution) {
  const int moves = int(state.range(0));
  HLevelTypeM::Context ctx;
  ctx.program = generate(moves, perRevolution);
  ctx.axisPosition = {50000, 50000, 50000};
  const ControllerParams params = machine();
  int64_t segments = 0;
  for (auto _ : state) {
    HLevelTypeM h(params, ctx);
    h.startTranslation();
    while (h.state().commandKind() != 0 && !h.errorReported()) {
      ExecuteCommand(h);
      while (!h.ring().empty()) {
        ++segments;
        h.ring().pop();
      }
    }
    if (h.errorReported()) state.SkipWithError("planning error");
  }
  state.counters["moves/s"] = benchmark::Counter(double(moves) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["segments/s"] = benchmark::Counter(double(segments), benchmark::Counter::kIsRate);
}

void BM_PlanFeedMoves(benchmark::State& state) { run(state, false); }
void BM_PlanPerRevolutionMoves(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_PlanFeedMoves)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanPerRevolutionMoves)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
