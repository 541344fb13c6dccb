// Toolpath building and drawing on the generated milling workload
// (tests/support/ProgramGenerator.h) at 10^4, 10^5 and 10^6 lines: the path
// built from the program text (translation and the motion core run
// included), its storage, and one frame of strokes at a fitted and a far
// zoom of 800 × 600 pixels.
#include <benchmark/benchmark.h>

#include <map>

#include "language/ProgramBuffer.h"
#include "support/ProgramGenerator.h"
#include "toolpath/ToolpathDrawing.h"

using namespace kadex;

namespace {

const ProgramBuffer& program(int64_t lines) {
  static std::map<int64_t, ProgramBuffer> cache;
  auto it = cache.find(lines);
  if (it == cache.end()) {
    it = cache.emplace(lines, ProgramBuffer::fromFileBytes(workload::millProgram(size_t(lines)))).first;
  }
  return it->second;
}

void BM_BuildToolpath(benchmark::State& state) {
  const ProgramBuffer& text = program(state.range(0));
  workload::WorkloadMachine m = workload::workloadMachine(true);
  size_t pieces = 0, bytes = 0;
  for (auto _ : state) {
    Toolpath p = buildToolpath(text, m.machine, m.library);
    if (!p.ok()) state.SkipWithError("the workload does not translate");
    pieces = p.pieces.size();
    bytes = p.storageBytes();
    benchmark::DoNotOptimize(p);
  }
  state.counters["pieces"] = double(pieces);
  state.counters["MiB"] = double(bytes) / (1 << 20);
}

void BM_Strokes(benchmark::State& state) {
  const ProgramBuffer& text = program(state.range(0));
  workload::WorkloadMachine m = workload::workloadMachine(true);
  const Toolpath p = buildToolpath(text, m.machine, m.library);
  PathProjection proj(p, PathView::XY, 800, 600);
  proj.setZoom(double(state.range(1)), 0, 0);
  for (auto _ : state) benchmark::DoNotOptimize(pathStrokes(p, proj, 0));
}

}  // namespace

BENCHMARK(BM_BuildToolpath)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Strokes)->Args({1'000'000, 1})->Args({1'000'000, 20})->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
