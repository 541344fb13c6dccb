// Throughput of the whole program path on the generated workload
// (ProgramGenerator.h) at 10^4, 10^5 and 10^6 lines: file load, translation
// (`kadex-cli check`), translation with the check run, the run-time estimate,
// the editor's load, and the same commands through kadex-cli in process
// (plain, --check-run, estimate, --json check, and `run --fast` from 10^4 to
// 10^5 lines) on the demo mill. Every figure is also given as a ratio to the
// floor measured in the same run: a plain read of the file with a newline
// count. The check run and the estimate run alongside the translation on a
// second thread; the *After cases run them after it, on one thread.
// BM_Rs274 runs the rs274 interpreter (when installed) over the same mill
// workload written as plain G-code, as the yardstick the speeds are judged by.
// CPU figures are the whole process's (both threads).
// Peak memory: each case runs once more in a forked child, which reports its
// peak resident memory above what it held when it started (MiB).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "Cli.h"
#include "support/ProgramGenerator.h"
#include "support/ScratchDir.h"
#include "editor/EditorModel.h"
#include "estimate/EstimateProgram.h"
#include "language/ProgramBuffer.h"
#include "translate/Translator.h"

using namespace kadex;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::map<std::pair<bool, int64_t>, fs::path>& files() {
  static std::map<std::pair<bool, int64_t>, fs::path> f;
  return f;
}

fs::path programFile(bool mill, int64_t lines) {
  auto& f = files();
  if (auto it = f.find({mill, lines}); it != f.end()) return it->second;
  static const test::ScratchDir folder("workload");
  fs::path file = folder / (std::to_string(lines) + (mill ? ".mll" : ".lth"));
  std::ofstream out(file, std::ios::binary);
  const std::string text = mill ? workload::millProgram(size_t(lines)) : workload::latheProgram(size_t(lines));
  out.write(text.data(), std::streamsize(text.size()));
  f[{mill, lines}] = file;
  return file;
}

// The floor: read the file whole and count its line feeds.
size_t readAndCount(const fs::path& file) {
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) return 0;
  static char buf[1 << 16];
  size_t lines = 0;
  while (size_t n = std::fread(buf, 1, sizeof buf, in)) lines += size_t(std::count(buf, buf + n, '\n'));
  std::fclose(in);
  return lines;
}

// Seconds of one floor read, the best of several, once per file.
double floorSeconds(const fs::path& file) {
  static std::map<fs::path, double> seconds;
  if (auto it = seconds.find(file); it != seconds.end()) return it->second;
  double best = 1e9;
  for (int i = 0; i < 7; ++i) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(readAndCount(file));
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return seconds[file] = best;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const char* field) {
  long kib = 0;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, field, n) == 0 && line[n] == ':') kib = std::atol(line + n + 1);
    std::fclose(f);
  }
  return kib;
}

// Peak resident memory of one run of `work` in a child process, above the
// child's resident memory at its start, in MiB; -1 when the child failed.
// The child inherits its parent's high-water mark, so it resets the mark
// first ("5" into clear_refs) and reads VmHWM at the end.
double peakMiB(const std::function<bool()>& work) {
  int pipeFd[2];
  if (pipe(pipeFd) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFd[0]);
    malloc_trim(0);
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    const long base = statusKiB("VmRSS");
    const bool ok = work();
    const double mib = ok ? double(statusKiB("VmHWM") - base) / 1024.0 : -1.0;
    if (write(pipeFd[1], &mib, sizeof mib) != sizeof mib) _exit(1);
    _exit(0);
  }
  close(pipeFd[1]);
  double mib = -1;
  if (read(pipeFd[0], &mib, sizeof mib) != sizeof mib) mib = -1;
  close(pipeFd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return mib;
}

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs `work` timed, then once in a child for its memory; reports lines/s,
// the ratio to the floor and the peak memory.
void runCase(benchmark::State& state, bool mill, const std::function<bool(const fs::path&)>& work) {
  const int64_t lines = state.range(0);
  const fs::path file = programFile(mill, lines);
  const double floor_s = floorSeconds(file);
  double total_s = 0, cpu_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    const double c0 = processCpuSeconds();
    if (!work(file)) {
      state.SkipWithError("the case failed");
      return;
    }
    cpu_s += processCpuSeconds() - c0;
    total_s += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  const double each_s = total_s / double(state.iterations());
  const double eachCpu_s = cpu_s / double(state.iterations());
  // Wall time suffers from other work on a busy machine; CPU time less so.
  state.counters["Mlines/s"] = double(lines) / each_s / 1e6;
  state.counters["cpuMlines/s"] = double(lines) / eachCpu_s / 1e6;
  state.counters["xFloor"] = each_s / floor_s;
  state.counters["floor_ms"] = floor_s * 1e3;
  state.counters["peakMiB"] = peakMiB([&] { return work(file); });
}

bool translateFile(const fs::path& file, bool mill, bool checkRun, bool alongside = true) {
  ProgramBuffer text;
  if (!text.load(file).ok) return false;
  workload::WorkloadMachine m = workload::workloadMachine(mill);
  DirectiveState directives;
  LowLevelProgram program;
  TranslationOutput out;
  TranslationRequest request;
  request.forceCheckRun = checkRun;
  request.checkRunAlongside = alongside;
  const int result = translateProgram(text, m.machine, directives, m.library, program, request, out);
  benchmark::DoNotOptimize(program.bytes().data());
  return result == 0;
}

void BM_Floor(benchmark::State& state) {
  runCase(state, true, [](const fs::path& f) { return readAndCount(f) > 0; });
}

void BM_Load(benchmark::State& state) {
  runCase(state, true, [](const fs::path& f) {
    ProgramBuffer text;
    return text.load(f).ok;
  });
}

void BM_Check(benchmark::State& state) {
  runCase(state, true, [](const fs::path& f) { return translateFile(f, true, false); });
}

void BM_CheckRun(benchmark::State& state) {
  runCase(state, true, [](const fs::path& f) { return translateFile(f, true, true); });
}

void BM_CheckRunAfter(benchmark::State& state) {
  runCase(state, true, [](const fs::path& f) { return translateFile(f, true, true, false); });
}

void BM_LatheCheckRun(benchmark::State& state) {
  runCase(state, false, [](const fs::path& f) { return translateFile(f, false, true); });
}

void BM_Estimate(benchmark::State& state) {
  runCase(state, true, [](const fs::path& f) {
    ProgramBuffer text;
    if (!text.load(f).ok) return false;
    workload::WorkloadMachine m = workload::workloadMachine(true);
    ProgramEstimate e = estimateProgram(text, m.machine, m.library, {});
    benchmark::DoNotOptimize(e.result.total_s);
    return e.failure == ProgramEstimate::Failure::None;
  });
}

void BM_EstimateAfter(benchmark::State& state) {
  runCase(state, true, [](const fs::path& f) {
    ProgramBuffer text;
    if (!text.load(f).ok) return false;
    workload::WorkloadMachine m = workload::workloadMachine(true);
    ProgramEstimate e = estimateProgram(text, m.machine, m.library, {.alongside = false});
    benchmark::DoNotOptimize(e.result.total_s);
    return e.failure == ProgramEstimate::Failure::None;
  });
}

void BM_EditorLoad(benchmark::State& state) {
  runCase(state, true, [](const fs::path& f) {
    EditorModel model;
    return model.loadFromFile(f).ok && model.lineCount() > 0;
  });
}

// Standard output as a pipe or file takes it: counts the characters and
// keeps the first few hundred for an error report, holding nothing else.
class OutputSink : public std::streambuf {
 public:
  size_t count = 0;
  std::string head;

 protected:
  int overflow(int c) override {
    if (c != traits_type::eof()) put(char(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n && head.size() < 300; ++i) head.push_back(s[i]);
    count += size_t(n);
    return n;
  }

 private:
  void put(char c) {
    if (head.size() < 300) head.push_back(c);
    ++count;
  }
};

// kadex-cli in process on the demo mill; its output is counted, not kept
// (in use it goes to a pipe or a file, so the memory it holds is not the
// command's).
bool cli(std::vector<std::string> args, const fs::path& file) {
  args.insert(args.begin(), {"--data-dir", KADEX_DEMO_DIR});
  args.insert(args.end(), {"--machine", "Фрезерный ФС-300", file.string()});
  OutputSink sink;
  std::ostream out(&sink);
  std::ostringstream err;
  const int rc = cli::runCli(args, out, err);
  benchmark::DoNotOptimize(sink.count);
  if (rc != 0) std::fprintf(stderr, "kadex-cli: %s%s\n", sink.head.c_str(), err.str().c_str());
  return rc == 0 && sink.count > 0;
}

void BM_CliCheck(benchmark::State& state) {
  runCase(state, true, [](const fs::path& f) { return cli({"check"}, f); });
}
void BM_CliCheckRun(benchmark::State& state) {
  runCase(state, true, [](const fs::path& f) { return cli({"check", "--check-run"}, f); });
}
void BM_CliEstimate(benchmark::State& state) {
  runCase(state, true, [](const fs::path& f) { return cli({"estimate"}, f); });
}
void BM_CliJsonCheck(benchmark::State& state) {
  runCase(state, true, [](const fs::path& f) { return cli({"--json", "check"}, f); });
}

// `run --fast --yes` on the demo mill's simulated machine, upload to
// completion on simulated time, in a copy of the demo folder (the run keeps
// the model's card and positions there). The status feed maps the program
// address to its line on every status message, so the wall time per line
// must stay flat from 10^4 to 10^5 lines.
void BM_CliRunFast(benchmark::State& state) {
  const test::ScratchDir scratch("runfast");
  const fs::path data = scratch.path;
  fs::copy(KADEX_DEMO_DIR, data, fs::copy_options::recursive);
  runCase(state, true, [&](const fs::path& f) {
    std::vector<std::string> args{"--data-dir", data.string(), "run", "--machine", "Фрезерный ФС-300",
                                  "--fast", "--yes", f.string()};
    OutputSink sink;
    std::ostream out(&sink);
    std::ostringstream err;
    const int rc = cli::runCli(args, out, err);
    if (rc != 0) std::fprintf(stderr, "kadex-cli run: %s%s\n", sink.head.c_str(), err.str().c_str());
    return rc == 0;
  });
}

// The mill workload as plain G-code for rs274: the same moves, arcs and
// feeds ("fa300" is "F300"), the directives left out, comments in brackets.
fs::path ngcFile(int64_t lines) {
  static std::map<int64_t, fs::path> made;
  if (auto it = made.find(lines); it != made.end()) return it->second;
  const fs::path file = fs::temp_directory_path() /
                        ("kadex_workload_" + std::to_string(::getpid()) + "_" + std::to_string(lines) + ".ngc");
  std::ifstream in(programFile(true, lines), std::ios::binary);
  std::ofstream out(file, std::ios::binary);
  out << "%\n";
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == ';') {
      out << "(comment)\n";
      continue;
    }
    for (size_t at; (at = line.find(" fa")) != std::string::npos;) line.replace(at, 3, " F");
    out << line << "\n";
  }
  out << "%\n";
  files()[{true, -lines}] = file;
  return made[lines] = file;
}

// rs274 on /usr/bin or the PATH, empty when it is not installed.
std::string rs274Path() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    const fs::path p = fs::path(dir) / "rs274";
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

// rs274 reads the G-code and writes its canonical machining calls (to
// /dev/null here), its standard input closed; the time is the child's.
void BM_Rs274(benchmark::State& state) {
  const std::string rs274 = rs274Path();
  if (rs274.empty()) {
    state.SkipWithError("rs274 is not installed");
    return;
  }
  const int64_t lines = state.range(0);
  const fs::path file = ngcFile(lines);
  double total_s = 0, cpu_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // Its peak memory is not reported: the child's high-water mark starts
    // from this benchmark's own (measure it with /usr/bin/time instead).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string ngc = file.string();
    char* const argv[] = {const_cast<char*>("rs274"), const_cast<char*>(ngc.c_str()), const_cast<char*>("/dev/null"),
                          nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, rs274.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      state.SkipWithError("rs274 did not start");
      return;
    }
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    total_s += std::chrono::duration<double>(Clock::now() - t0).count();
    cpu_s += double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("rs274 failed");
      return;
    }
  }
  state.counters["Mlines/s"] = double(lines) / (total_s / double(state.iterations())) / 1e6;
  state.counters["cpuMlines/s"] = double(lines) / (cpu_s / double(state.iterations())) / 1e6;
}

}  // namespace

BENCHMARK(BM_CliRunFast)->Arg(10000)->Arg(30000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

#define KADEX_WORKLOAD(fn) BENCHMARK(fn)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond)
KADEX_WORKLOAD(BM_Floor);
KADEX_WORKLOAD(BM_Load);
KADEX_WORKLOAD(BM_Check);
KADEX_WORKLOAD(BM_CheckRun);
KADEX_WORKLOAD(BM_CheckRunAfter);
KADEX_WORKLOAD(BM_LatheCheckRun);
KADEX_WORKLOAD(BM_Estimate);
KADEX_WORKLOAD(BM_EstimateAfter);
KADEX_WORKLOAD(BM_EditorLoad);
KADEX_WORKLOAD(BM_CliCheck);
KADEX_WORKLOAD(BM_CliCheckRun);
KADEX_WORKLOAD(BM_CliEstimate);
KADEX_WORKLOAD(BM_CliJsonCheck);
KADEX_WORKLOAD(BM_Rs274);

BENCHMARK_MAIN();
