// Editor speed without a window: loading a generated program file of 10^4 to
// 10^6 lines into the editor model, and building the paint runs of one
// screen (50 lines) at the top and deep inside a 10^6-line program, which is
// what every repaint during a run costs. Peak memory is reported for loading.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "data/DisplaySettings.h"
#include "editor/EditorModel.h"
#include "editor/EditorModelPaint.h"
#include "support/ScratchDir.h"

using namespace kadex;
namespace fs = std::filesystem;

namespace {

// The programs live in one scratch folder, removed when the program ends.
const test::ScratchDir& programFolder() {
  static const test::ScratchDir dir("editor_bench");
  return dir;
}

// A lathe program in Windows-1251 with the usual mix of lines.
fs::path makeProgram(int lines) {
  fs::path file = programFolder() / (std::to_string(lines) + ".lth");
  if (fs::exists(file)) return file;
  std::ofstream out(file, std::ios::binary);
  out << "#WZP X0.000 Z12.500\r\n#TOOL1 \"\xD0\xE5\xE7\xE5\xF6\"\r\n";
  for (int i = 2; i < lines; ++i) {
    switch (i % 5) {
      case 0: out << "G1 X" << (i % 97) << ".125 Z-" << (i % 41) << ".5 F0.12 ; \xEF\xF0\xEE\xF5\xEE\xE4\r\n"; break;
      case 1: out << "G0 X" << (i % 53) << " Z2\r\n"; break;
      case 2: out << "G2 X10.5:fix Z-3 R2.5 F0.08\r\n"; break;
      case 3: out << "M3 S" << 500 + i % 700 << " ;; \xF1\xEC\xE5\xED\xE0\r\n"; break;
      default: out << "\tG4 T0.5 // \xEF\xE0\xF3\xE7\xE0\r\n"; break;
    }
  }
  return file;
}

long peakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_LoadFile(benchmark::State& state) {
  fs::path file = makeProgram(int(state.range(0)));
  for (auto _ : state) {
    EditorModel model;
    auto r = model.loadFromFile(file);
    if (!r.ok) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(model.lineCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * int64_t(fs::file_size(file)));
  state.counters["peak_rss_MB"] = double(peakRssKb()) / 1024.0;
}
BENCHMARK(BM_LoadFile)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_PaintScreen(benchmark::State& state) {
  static EditorModel model;
  static bool loaded = false;
  if (!loaded) {
    model.loadFromFile(makeProgram(1'000'000));
    model.setViewSize(50, 120);
    loaded = true;
  }
  DisplaySettings settings;
  model.goToLine(int(state.range(0)), settings.editorCursorHoldMin, settings.editorCursorHoldMax);
  size_t runs = 0;
  for (auto _ : state) {
    for (int line = model.topLine(); line < model.topLine() + 50; ++line) {
      auto r = paintRuns(model, line, settings, true);
      runs += r.size();
      benchmark::DoNotOptimize(r.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * 50);
  state.counters["runs_per_screen"] = double(runs) / double(state.iterations());
}
BENCHMARK(BM_PaintScreen)->Arg(0)->Arg(999'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
