// Throughput of the USB stream-frame parser: a generated stream of controller
// frames (status-sized kind "1" frames, and large kind "1", "2" and "3" frames)
// is fed in reader-sized blocks, as the USB reader thread does.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "link/DoutPacketProcess.h"
#include "link/StreamFrame.h"

using namespace kadex;

namespace {

std::vector<uint8_t> makeStream(char kind, size_t payloadSize, size_t totalBytes) {
  std::mt19937 rng(7);
  std::vector<uint8_t> stream, payload(payloadSize);
  while (stream.size() < totalBytes) {
    for (uint8_t& b : payload) b = uint8_t(rng());
    appendControllerFrame(stream, kind, payload);
    stream.push_back(uint8_t(rng()) | 1);  // a little line noise between frames (never 'k')
  }
  return stream;
}

void parseStream(benchmark::State& state, char kind, size_t payloadSize) {
  const size_t block = kReaderFrameCapacity;
  std::vector<uint8_t> stream = makeStream(kind, payloadSize, size_t(8) << 20);
  CDoutPacketProcess parser;
  uint64_t frames = 0;
  for (auto _ : state) {
    for (size_t at = 0; at < stream.size(); at += block) {
      size_t n = std::min(block, stream.size() - at), pos = 0;
      while (parser.Parse(stream.data() + at, n, pos)) {
        benchmark::DoNotOptimize(parser.payload().data());
        ++frames;
      }
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["checksumErrors"] = double(parser.counters().checksumErrors);
}

void BM_StatusFrames(benchmark::State& s) { parseStream(s, '1', 152); }
void BM_LargeKind1(benchmark::State& s) { parseStream(s, '1', 4096); }
void BM_LargeKind2(benchmark::State& s) { parseStream(s, '2', 4096); }
void BM_LargeKind3(benchmark::State& s) { parseStream(s, '3', 4096); }

// Worst case: one byte at a time, as when the bridge delivers tiny reads.
void BM_StatusFramesByteByByte(benchmark::State& state) {
  std::vector<uint8_t> stream = makeStream('1', 152, size_t(1) << 20);
  CDoutPacketProcess parser;
  for (auto _ : state) {
    for (size_t at = 0; at < stream.size(); ++at) {
      size_t pos = 0;
      benchmark::DoNotOptimize(parser.Parse(stream.data() + at, 1, pos));
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

}  // namespace

BENCHMARK(BM_StatusFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeKind1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeKind2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeKind3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusFramesByteByByte)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
