// Runs a fuzz target without libFuzzer, so every compiler and the normal test
// run exercise it: each file named on the command line (or each file of a
// named folder, in name order), every truncation and single-byte flip of the
// small ones, and then a fixed series of pseudo-random inputs (fixed seed, so
// a failure repeats): plain random bytes of 0..4096 bytes and random
// mutations (flips, overwrites, cuts, splices) of the given files.
//
//   fuzz_replay_<name> [--random N] [--seed S] FILE_OR_FOLDER...
//
// A fault shows as a sanitizer report or an abort() from the target; the
// input that caused it is written to "fuzz-replay-failure.bin" first.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

std::string g_failurePath = "fuzz-replay-failure.bin";

// Keeps the current input on disk so a crash can be reproduced by hand.
void runOne(const Bytes& input) {
  // An exactly sized heap copy: reading one byte past the end is caught.
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(input.size() == 0 ? 1 : input.size()));
  if (!input.empty()) std::memcpy(copy, input.data(), input.size());
  LLVMFuzzerTestOneInput(copy, input.size());
  std::free(copy);
}

void remember(const Bytes& input) {
  if (FILE* f = std::fopen(g_failurePath.c_str(), "wb")) {
    if (!input.empty()) std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
  }
}

bool readFile(const std::filesystem::path& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

Bytes mutate(const Bytes& base, std::mt19937& rng) {
  Bytes b = base;
  const int edits = 1 + int(rng() % 8);
  for (int e = 0; e < edits; ++e) {
    switch (rng() % 5) {
      case 0:  // flip one bit
        if (!b.empty()) b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
        break;
      case 1:  // overwrite a byte with an interesting value
        if (!b.empty()) {
          static const uint8_t values[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
          b[rng() % b.size()] = values[rng() % std::size(values)];
        }
        break;
      case 2:  // cut the tail
        if (!b.empty()) b.resize(rng() % b.size());
        break;
      case 3:  // insert random bytes
        if (b.size() < 8192) {
          const size_t at = b.empty() ? 0 : rng() % (b.size() + 1);
          const size_t n = 1 + rng() % 16;
          Bytes ins(n);
          for (auto& x : ins) x = uint8_t(rng());
          b.insert(b.begin() + std::ptrdiff_t(at), ins.begin(), ins.end());
        }
        break;
      default:  // duplicate a slice
        if (b.size() > 1 && b.size() < 8192) {
          const size_t from = rng() % b.size();
          const size_t n = 1 + rng() % std::min<size_t>(64, b.size() - from);
          Bytes slice(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(from + n));
          b.insert(b.begin() + std::ptrdiff_t(rng() % (b.size() + 1)), slice.begin(), slice.end());
        }
        break;
    }
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  long randomCount = 20000;
  uint32_t seed = 20261212;
  std::vector<std::filesystem::path> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--random" && i + 1 < argc) {
      randomCount = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--seed" && i + 1 < argc) {
      seed = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--failure-file" && i + 1 < argc) {
      g_failurePath = argv[++i];
    } else {
      paths.emplace_back(a);
    }
  }

  std::vector<Bytes> corpus;
  for (const auto& p : paths) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::directory_iterator(p, ec))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) {
        Bytes b;
        if (readFile(f, b)) corpus.push_back(std::move(b));
      }
    } else {
      Bytes b;
      if (!readFile(p, b)) {
        std::fprintf(stderr, "cannot read %s\n", p.string().c_str());
        return 2;
      }
      corpus.push_back(std::move(b));
    }
  }

  long runs = 0;
  auto run = [&](const Bytes& b) {
    remember(b);
    runOne(b);
    ++runs;
  };

  for (const auto& b : corpus) {
    run(b);
    if (b.size() <= 1024) {
      for (size_t cut = 0; cut < b.size(); ++cut) run(Bytes(b.begin(), b.begin() + std::ptrdiff_t(cut)));
      for (size_t at = 0; at < b.size(); ++at) {
        Bytes flipped = b;
        flipped[at] ^= 0xFF;
        run(flipped);
      }
    }
  }

  std::mt19937 rng(seed);
  for (long n = 0; n < randomCount; ++n) {
    if (!corpus.empty() && (n & 1)) {
      run(mutate(corpus[rng() % corpus.size()], rng));
    } else {
      Bytes b(rng() % 4097);
      // Mostly small values now and then, so length and count fields are
      // sometimes plausible rather than always huge.
      const bool smallValues = (rng() & 3) == 0;
      for (auto& x : b) x = uint8_t(smallValues ? rng() % 8 : rng());
      run(b);
    }
  }
  std::remove(g_failurePath.c_str());
  std::printf("%ld inputs (%zu corpus files) ran without a fault\n", runs, corpus.size());
  return 0;
}
