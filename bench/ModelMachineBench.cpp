// The model machine: how much faster than real time programs run on a
// simulated clock (the demo programs and generated milling programs of 10^4
// and 10^5 lines, each run from upload to completion through the host
// messages), and the processor time its thread takes in real time, idle and
// running a program, and that of the served model idle with no client
// (getrusage over 10 s each).
//   counters: sim_s = simulated run time; speedup = sim_s ÷ wall time;
//   passes_per_s = model passes (1 ms each) per wall second; cpu_percent =
//   processor time ÷ wall time of the real-time runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "BenchPrograms.h"
#include "controller/LowLevelProgram.h"
#include "estimate/RunEstimate.h"
#include "data/SettingsFile.h"
#include "language/ControlProgram.h"
#include "language/Directives.h"
#include "translate/Translator.h"
#include "link/ControllerServer.h"
#include "link/IncomingMessages.h"
#include "link/OutgoingMessages.h"
#include "machine/ModelMachinePort.h"
#include "machine/ServedModelPort.h"
#include "model/ModelCore.h"
#include "model/ModelMachine.h"
#include "platform/StopEvent.h"
#include "support/ScratchDir.h"

namespace {

using namespace kadex;
namespace fs = std::filesystem;

using test::ScratchDir;

ControllerParams millWithTravel() {
  return test::ParamBlockBuilder(bench::machine()).axes(3, {.travelSteps = 200000});
}

// A milling contour of short lines: a slow spiral of 0.2 mm steps at
// 1200 mm/min in the plane of x and y, z fixed.
std::vector<uint8_t> spiralProgram(int lines) {
  LowLevelProgram p;
  p.append(bench::rec(14, {{0, 800 * 1024}, {1, bench::kSpindleIndex}}));
  p.append(bench::rec(1, {{2, CommandRecord::floatBits(1200.0f / 60)}, {4, 100000}, {5, 100000}, {6, 50000}}));
  double a = 0.0, r = 5000.0;
  for (int i = 0; i < lines; ++i) {
    a += 200.0 / r;
    r += 0.05;
    if (r > 80000) r = 5000;
    p.append(bench::rec(1, {{4, uint32_t(int32_t(100000 + r * std::cos(a)))},
                              {5, uint32_t(int32_t(100000 + r * std::sin(a)))}}));
  }
  p.append(bench::rec(24, {}));
  return p.vector();
}

// Uploads and runs one program on a caller-driven model; simulated seconds.
double runToCompletion(const ControllerParams& params, const std::vector<uint8_t>& program, uint64_t& passes) {
  ScratchDir folder("model_bench_run");
  SimulatedClock clock;
  ModelMachine model(clock, folder.path);
  model.start(params, false);
  model.advanceMs(50);
  model.sendToModel(encodeProgramAnnounce(makeProgramAnnounce(program)));
  model.advanceMs(2);
  for (const auto& block : encodeProgramBlocks(program)) {
    model.sendToModel(block);
    model.advanceMs(1);
  }
  uint16_t before = 0;
  bool haveBefore = false;
  auto poll = [&](bool& done) {
    while (auto c = model.takeFromModel()) {
      if (auto s = decodeStatus(*c)) {
        if (!haveBefore) {
          before = s->completedProgramCounter;
          haveBefore = true;
        }
        done = s->completedProgramCounter != before && s->programAddress < 0 && s->has(StatusFlag::Ready);
      }
    }
  };
  bool done = false;
  model.advanceMs(100);
  poll(done);
  const uint64_t startMs = clock.nowMs();
  model.sendToModel(encodeStart(0));
  while (!done && clock.nowMs() - startMs < 4'000'000'000ull) {
    model.advanceMs(100);
    poll(done);
  }
  passes = clock.nowMs() - startMs;
  return double(clock.nowMs() - startMs) / 1000.0;
}

void report(benchmark::State& state, double sim_s, double wall_s, uint64_t passes) {
  state.counters["sim_s"] = sim_s;
  state.counters["wall_s"] = wall_s;
  state.counters["speedup"] = sim_s / wall_s;
  state.counters["passes_per_s"] = double(passes) / wall_s;
}

void BM_ModelMachineGenerated(benchmark::State& state) {
  const auto program = spiralProgram(int(state.range(0)));
  const ControllerParams params = millWithTravel();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    uint64_t passes = 0;
    const double sim = runToCompletion(params, program, passes);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report(state, sim, wall, passes);
  }
  EstimateRequest est;
  est.params = params;
  est.program = program;
  state.counters["estimate_s"] = runEstimate(est).total_s;
}
BENCHMARK(BM_ModelMachineGenerated)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

// The demo programs, translated for their demo machines as a simulated
// machine's connection does it (axes 0 and 1 as the model answers them).
void BM_ModelMachineDemo(benchmark::State& state, const char* file) {
  const fs::path demo = KADEX_DEMO_DIR;
  Settings settings;
  readSettings(demo / "KadEX.cfg", settings);
  ControlProgram text;
  text.load(demo / file);
  const bool mill = fs::path(file).extension() == ".mll";
  const MachineRecord* found = settings.machines.find(mill ? settings.lastMillMachine : settings.lastLatheMachine);
  if (!found) {
    state.SkipWithError("demo machine missing");
    return;
  }
  MachineRecord m = *found;
  const ScratchDir probeFolder("model_bench_probe");
  ModelCore probe(probeFolder.path);
  probe.reset(m.params);
  for (size_t off : {ControllerParams::kStepSize, ControllerParams::kTravelSteps, ControllerParams::kMaxVelocity,
                     ControllerParams::kAcceleration, ControllerParams::kVelocityJump, ControllerParams::kStepFactor})
    for (size_t axis = 0; axis < 2; ++axis) m.params.setU32(off + 4 * axis, probe.params().u32(off + 4 * axis));
  DirectiveState directives;
  LowLevelProgram program;
  TranslationRequest request;
  TranslationOutput out;
  if (translateProgram(text.lines, m, directives, settings.tools.of(m.kind()), program, request, out) != 0) {
    state.SkipWithError("demo program does not translate");
    return;
  }
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    uint64_t passes = 0;
    const double sim = runToCompletion(m.params, program.vector(), passes);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report(state, sim, wall, passes);
  }
  EstimateRequest est;
  est.params = m.params;
  est.program = program.vector();
  state.counters["estimate_s"] = runEstimate(est).total_s;
}
BENCHMARK_CAPTURE(BM_ModelMachineDemo, pocket_arcs, "pocket_arcs.mll")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ModelMachineDemo, turning_thread, "turning_thread.lth")->Iterations(1)->Unit(benchmark::kSecond);

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The model thread in real time for 10 s, idle (range 0) or running the
// generated program (range 1); this thread only sleeps meanwhile. Idle is
// measured from 2.5 s after the start, once the positions of the start have
// stood still for the 2 s after which the model saves them.
void BM_ModelMachineRealTimeCpu(benchmark::State& state) {
  const bool running = state.range(0) != 0;
  for (auto _ : state) {
    ScratchDir folder("model_bench_cpu");
    SteadyClock clock;
    ModelMachine model(clock, folder.path);
    model.start(millWithTravel(), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(running ? 100 : 2500));
    if (running) {
      const auto program = spiralProgram(100000);
      model.sendToModel(encodeProgramAnnounce(makeProgramAnnounce(program)));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      for (const auto& block : encodeProgramBlocks(program)) {
        while (!model.sendToModel(block)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      model.sendToModel(encodeStart(0));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    // The replies are taken now and then, as the link's reader would.
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      while (model.takeFromModel()) {
      }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;
    model.stop();
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
  }
}
BENCHMARK(BM_ModelMachineRealTimeCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The served model (as `kadex-cli serve` runs it) idle with no client: the
// model thread, the server's reply thread and its receiving loop on a
// loopback port, for 10 s from 2.5 s after the start; the process's
// processor time over wall time.
void BM_ServedModelIdleCpu(benchmark::State& state) {
  for (auto _ : state) {
    ScratchDir folder("model_bench_served");
    SteadyClock clock;
    ModelMachinePort model(clock, folder.path);
    ServedModelPort served(model);
    ControllerServerOptions options;
    options.bindAddress = *parseIpv4("127.0.0.1");
    options.port = 0;
    options.params = millWithTravel();
    ControllerServer server(served, options);
    std::string error;
    if (!server.open(&error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    StopEvent stop;
    model.start(options.params);
    std::thread serving([&] { server.run(stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const uint64_t passes0 = model.model().passCount();
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const uint64_t passes = model.model().passCount() - passes0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;
    stop.set();
    serving.join();
    model.stop();
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["passes_per_s"] = double(passes) / wall;
  }
}
BENCHMARK(BM_ServedModelIdleCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
