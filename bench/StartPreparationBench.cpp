// Throughput of the pre-run check (checkBeforeRun) on generated mill
// programs of 10^4 to 10^6 moves and arcs, without a repetition grid and with
// a 1000 x 1000 RPT grid (10^6 copies per move and arc extreme point, which
// the copy-by-copy walk would visit one by one). Reports records/s.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "data/MachineRecord.h"
#include "data/ToolLibrary.h"
#include "platform/Text.h"
#include "translate/StartPreparation.h"
#include "translate/Translator.h"

using namespace kadex;

namespace {

MachineRecord benchMill(double travel_mm) {
  using P = ControllerParams;
  ControllerParams p;
  p.setU32(P::kAxisCount, 3);
  p.setU32(P::kArcAxisCount, 3);
  p.setU32(P::kSpindleMinRpm, 100);
  p.setU32(P::kSpindleMaxRpm, 3000);
  p.setF32(P::kRapidFactor, 1.0f);
  p.setU16(P::kMachineKindWord, 1);
  for (int i = 0; i < 3; ++i) {
    p.setF32(P::kStepSize + 4 * size_t(i), 0.001f);
    p.setF32(P::kMaxVelocity + 4 * size_t(i), 20000.0f);
    p.setF32(P::kAcceleration + 4 * size_t(i), 100000.0f);
    p.setF32(P::kVelocityJump + 4 * size_t(i), 400.0f);
    p.setF32(P::kStepFactor + 4 * size_t(i), 1.0f);
  }
  const std::u16string letters = u"xyzs";
  for (size_t i = 0; i < letters.size(); ++i) p.setU16(P::kAxisLetters + 2 * i, letters[i]);
  p.setF32(P::kStepSize + 12, 0.36f);
  p.setU32(P::kAxisKindCode + 12, 80u << 8);
  p.setU8(P::kAxisRoleBits + 3, 0x80);
  MachineRecord m;
  m.applyParams(p);
  m.axisTravel = {travel_mm, travel_mm, 300};
  m.toolSet.positions[0] = u"Фреза 6";
  return m;
}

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
  MachineRecord machine = benchMill(grid ? 2200 : 300);
  ToolLibrary library;
  ToolRecord tool;
  tool.name = u"Фреза 6";
  tool.geometry = {4, 6};
  library.insert(tool);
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
