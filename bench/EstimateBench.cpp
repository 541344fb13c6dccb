// Run-time estimate throughput: generated programs of lines, rapid moves and
// arcs (one record per program line; fed per minute or per revolution) timed
// by runEstimate, without and with the per-line profile and a selected line.
// Reports program lines per second and the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <vector>

#include "BenchPrograms.h"
#include "controller/LowLevelProgram.h"
#include "estimate/RunEstimate.h"

using namespace kadex;

namespace {

// One line offset per record: the estimate's lines are the records.
EstimateRequest generate(int moves, bool perRevolution) {
  LowLevelProgram prog;
  EstimateRequest r;
  bench::generateMoves(moves, perRevolution, [&](const CommandRecord& c) { r.lineOffsets.push_back(prog.append(c)); });
  r.params = bench::machine();
  r.program = prog.vector();
  r.startPosition = {bench::kStartPosition[0], bench::kStartPosition[1], bench::kStartPosition[2]};
  return r;
}

double peakResident_MB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

void run(benchmark::State& state, bool perRevolution, bool profile) {
  const int moves = int(state.range(0));
  const EstimateRequest base = generate(moves, perRevolution);
  const size_t lines = base.lineOffsets.size();
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    EstimateRequest req = base;
    if (profile) {
      req.profile = true;
      req.selectedLine = int(lines / 2);
    }
    state.ResumeTiming();
    const EstimateResult r = runEstimate(std::move(req));
    if (!r.ok) state.SkipWithError("estimate failed");
    total = r.total_s;  // read after the loop, so the run cannot be optimised away
  }
  state.counters["lines/s"] = benchmark::Counter(double(lines) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["programHours"] = total / 3600.0;
  state.counters["peakRSS_MB"] = peakResident_MB();
}

void BM_EstimateFeed(benchmark::State& state) { run(state, false, false); }
void BM_EstimatePerRevolution(benchmark::State& state) { run(state, true, false); }
void BM_EstimateFeedWithProfileAndLine(benchmark::State& state) { run(state, false, true); }

}  // namespace

BENCHMARK(BM_EstimateFeed)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstimatePerRevolution)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstimateFeedWithProfileAndLine)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
