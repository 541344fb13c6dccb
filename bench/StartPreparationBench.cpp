// Throughput of the pre-run check (checkBeforeRun) on generated mill
// programs of 10^4 to 10^6 moves and arcs, without a repetition grid and with
// a 1000 x 1000 RPT grid (10^6 copies per move and arc extreme point, which
// the copy-by-copy walk would visit one by one). Reports records/s.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/Text.h"
#include "support/TestMachines.h"
#include "translate/StartPreparation.h"
#include "translate/Translator.h"

using namespace kadex;

namespace {

// Moves and quarter arcs inside a 100 mm square; with a grid, 1000 copies
// 2 mm apart along X and Y.
std::vector<std::u16string> generateProgram(size_t lines, bool grid) {
  std::vector<std::u16string> out{u"#WZP X0 Y0 Z0"};
  if (grid) out.push_back(u"#RPT X2 nX1000 Y2 nY1000");
  out.push_back(u"M6 T1");
  for (size_t i = 0; out.size() < lines; ++i) {
    const int x = 20 + int(i % 60), y = 20 + int((i / 60) % 60);
    out.push_back(fromUtf8("G0 X" + std::to_string(x) + " Y" + std::to_string(y)));
    out.push_back(fromUtf8("G1 X" + std::to_string(x + 10) + " fa600"));
    out.push_back(fromUtf8("G3 X" + std::to_string(x) + " Y" + std::to_string(y + 10) + " I-10 J0"));
  }
  out.push_back(u"M30");
  return out;
}

void BM_CheckBeforeRun(benchmark::State& state) {
  const size_t lines = size_t(state.range(0));
  const bool grid = state.range(1) != 0;
  // The translator tests' mill with "Фреза 6" in position 1; the grid needs
  // 2200 mm of x and y travel.
  test::TestMachine mill = test::translatorMillOneTool(grid ? 2200 : 300);
  MachineRecord& machine = mill.machine;
  const ToolLibrary& library = mill.library;
  const auto program = generateProgram(lines, grid);
  DirectiveState directives;
  LowLevelProgram bytes;
  TranslationOutput out;
  if (translateProgram(program, machine, directives, library, bytes, {}, out) != 0) {
    state.SkipWithError("translation failed");
    return;
  }
  for (auto _ : state) {
    PreRunCheck check;
    const bool ok = checkBeforeRun(out.toolChanges, machine, library, bytes, check);
    if (!ok) state.SkipWithError("check failed");
    benchmark::DoNotOptimize(check.cuttingTime_ms);
  }
  state.counters["records/s"] =
      benchmark::Counter(double(lines) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_CheckBeforeRun)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->ArgNames({"lines", "grid1000x1000"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
