// Throughput of the program translator on generated mill programs of 10^4
// to 10^6 lines (straight moves, arcs, spindle and coolant switching, a
// contour-corrected stretch), translate-only and with the check run through
// the motion core. Reports lines/s, the program size, and the process's peak
// resident memory (getrusage) after the run, in KiB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "platform/Text.h"
#include "support/TestMachines.h"
#include "translate/Translator.h"

using namespace kadex;

namespace {

// A pattern of 10 lines repeated; every pass draws a rounded square at a
// shifted place, half of them with contour correction.
std::vector<std::u16string> generateProgram(size_t lineCount) {
  std::vector<std::u16string> lines = {u"#WZP X0 Y0 Z0", u"M3 S1500", u"G0 Z5"};
  lines.reserve(lineCount + 2);
  for (size_t k = 0; lines.size() + 12 < lineCount; ++k) {
    const double x = 20 + double(k % 50) * 4, y = 20 + double((k / 50) % 50) * 4;
    auto num = [](double v) { return u16(std::to_string(v)); };
    const bool corrected = k % 2 == 1;
    if (corrected) lines.push_back(u"#CCL 0.1");
    lines.push_back(u"G0 X" + num(x) + u" Y" + num(y));
    lines.push_back(u"G1 X" + num(x + 3) + u" fa600");
    lines.push_back(u"G3 X" + num(x + 3.5) + u" Y" + num(y + 0.5) + u" I0 J0.5");
    lines.push_back(u"G1 Y" + num(y + 3));
    lines.push_back(u"G3 X" + num(x + 3) + u" Y" + num(y + 3.5) + u" I-0.5 J0");
    lines.push_back(u"G1 X" + num(x));
    lines.push_back(u"M8 on");
    lines.push_back(u"G1 Y" + num(y) + u" ; back");
    lines.push_back(u"M8 off");
    if (corrected) lines.push_back(u"#CCL 0");
  }
  while (lines.size() + 1 < lineCount) lines.push_back(u"; filler");
  lines.push_back(u"M30");
  return lines;
}

double peakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss);
}

void translate(benchmark::State& state, bool checkRun) {
  const auto lines = generateProgram(size_t(state.range(0)));
  // The translator tests' mill with "Фреза 6" in position 1, 300 mm travel.
  const test::TestMachine mill = test::translatorMillOneTool();
  const ToolLibrary& library = mill.library;
  size_t programBytes = 0;
  for (auto _ : state) {
    MachineRecord machine = mill.machine;
    DirectiveState directives;
    LowLevelProgram program;
    TranslationOutput out;
    TranslationRequest request;
    request.forceCheckRun = checkRun;
    const int result = translateProgram(lines, machine, directives, library, program, request, out);
    if (result != 0) {
      state.SkipWithError(toUtf8(out.errorText).c_str());
      return;
    }
    programBytes = program.size();
    benchmark::DoNotOptimize(program.bytes().data());
  }
  state.counters["lines/s"] =
      benchmark::Counter(double(lines.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["programBytes"] = double(programBytes);
  state.counters["peakRssKiB"] = peakRssKiB();
}

void BM_Translate(benchmark::State& s) { translate(s, false); }
void BM_TranslateWithCheckRun(benchmark::State& s) { translate(s, true); }

}  // namespace

BENCHMARK(BM_Translate)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateWithCheckRun)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
