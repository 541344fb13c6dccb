// Move planning throughput: generated programs of lines, rapid moves and arcs
// (and the same moves fed per revolution, in spindle time) run through the
// motion core on the in-memory HLevelType, the ring drained after every call.
// Reports moves per second and segments per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "BenchPrograms.h"
#include "controller/HLevelTypeM.h"
#include "controller/LowLevelProgram.h"
#include "controller/MotionCore.h"

using namespace kadex;

namespace {

std::vector<uint8_t> generate(int moves, bool perRevolution) {
  LowLevelProgram prog;
  bench::generateMoves(moves, perRevolution, [&](const CommandRecord& c) { prog.append(c); });
  return prog.vector();
}

void run(benchmark::State& state, bool perRevolution) {
  const int moves = int(state.range(0));
  HLevelTypeM::Context ctx;
  ctx.program = generate(moves, perRevolution);
  ctx.axisPosition = {bench::kStartPosition[0], bench::kStartPosition[1], bench::kStartPosition[2]};
  const ControllerParams params = bench::machine();
  int64_t segments = 0;
  for (auto _ : state) {
    HLevelTypeM h(params, ctx);
    h.startTranslation();
    while (h.state().hasCommand() && !h.errorReported()) {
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
