// The program file, settings and hex text of the program-file commands; see
// ProgramInput.h.
#include "ProgramInput.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "MachineSelect.h"
#include "platform/Text.h"

namespace kadex::cli {

namespace {
template <typename Text>
int loadProgramFile(CliContext& ctx, const char* command, Text& text) {
  if (ctx.args.size() != 1) {
    ctx.err << "kadex-cli " << command << ": give exactly one program file\n";
    return kExitUsage;
  }
  ProgramLoadResult load = text.load(std::filesystem::path(ctx.args[0]));
  if (!load.ok) {
    ctx.err << toUtf8(load.errorText) << "\n";
    return kExitUsage;
  }
  if (!load.warningText.empty()) ctx.err << toUtf8(load.warningText) << "\n";
  return kExitOk;
}

}  // namespace

int loadProgramArgument(CliContext& ctx, const char* command, ControlProgram& text) {
  return loadProgramFile(ctx, command, text);
}

int loadProgramArgument(CliContext& ctx, const char* command, ProgramBuffer& text) {
  return loadProgramFile(ctx, command, text);
}

Settings operatorSettings(CliContext& ctx) {
  Settings settings;
  std::error_code ec;
  if (!std::filesystem::exists(ctx.dataDir / kSettingsFileName, ec)) return settings;
  if (loadSettings(ctx, settings) != kExitOk)
    ctx.err << "kadex-cli: the settings file was not read whole: tools and editor switches may be missing\n";
  return settings;
}

namespace {

// "00 " .. "ff ": the three characters of every byte, built once.
struct HexTable {
  char text[256][3];
  constexpr HexTable() : text{} {
    constexpr char digits[] = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) text[b][0] = digits[b >> 4], text[b][1] = digits[b & 15], text[b][2] = ' ';
  }
};
constexpr HexTable kHex;

// Writes the hex text of `bytes` to `put` in pieces of at most 3 * 4096 characters.
template <typename Put>
void hexPieces(std::span<const uint8_t> bytes, Put&& put) {
  char piece[3 * 4096];
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = std::min<size_t>(4096, bytes.size() - at);
    for (size_t i = 0; i < n; ++i) std::memcpy(piece + 3 * i, kHex.text[bytes[at + i]], 3);
    at += n;
    // the last byte has no blank after it
    put(piece, 3 * n - (at == bytes.size() ? 1 : 0));
  }
}

}  // namespace

std::string hexBytes(std::span<const uint8_t> bytes) {
  std::string s;
  s.reserve(bytes.size() * 3);
  hexPieces(bytes, [&](const char* p, size_t n) { s.append(p, n); });
  return s;
}


namespace {
// "00" .. "99": the two digits of every number below 100.
struct DigitPairs {
  char text[100][2];
  constexpr DigitPairs() : text{} {
    for (int i = 0; i < 100; ++i) text[i][0] = char('0' + i / 10), text[i][1] = char('0' + i % 10);
  }
};
constexpr DigitPairs kPairs;

int decimalLength(uint64_t v) {
  int n = 1;
  for (; v >= 10000; v /= 10000) n += 4;
  if (v >= 1000) return n + 3;
  if (v >= 100) return n + 2;
  if (v >= 10) return n + 1;
  return n;
}
}  // namespace

char* putDecimal(char* at, uint64_t v) {
  char* const end = at + decimalLength(v);
  char* p = end;
  while (v >= 100) {
    const uint64_t q = v / 100;
    p -= 2;
    std::memcpy(p, kPairs.text[v - q * 100], 2);
    v = q;
  }
  if (v >= 10) {
    p -= 2;
    std::memcpy(p, kPairs.text[v], 2);
  } else {
    *--p = char('0' + v);
  }
  return end;
}

ChunkedWriter::ChunkedWriter(std::ostream& out) : out_(out), buf_(new char[kChunk + 32]) {}

ChunkedWriter::~ChunkedWriter() { flush(); }

void ChunkedWriter::flush() {
  if (used_ > 0) out_.write(buf_.get(), std::streamsize(used_));
  used_ = 0;
}

void ChunkedWriter::put(std::string_view text) {
  while (!text.empty()) {
    if (used_ >= kChunk) flush();
    const size_t n = std::min(text.size(), kChunk - used_);
    std::memcpy(buf_.get() + used_, text.data(), n);
    used_ += n;
    text.remove_prefix(n);
  }
}

namespace {
// The three characters of every byte and a fourth blank, so that one 4-byte
// store writes a byte's text (the fourth character is overwritten by the
// next byte's, or lies past the end of the text in the buffer's spare room).
struct HexWords {
  uint32_t word[256];
  constexpr HexWords() : word{} {
    for (int b = 0; b < 256; ++b)
      word[b] = uint32_t(uint8_t(kHex.text[b][0])) | uint32_t(uint8_t(kHex.text[b][1])) << 8 |
                uint32_t(uint8_t(kHex.text[b][2])) << 16 | uint32_t(' ') << 24;
  }
};
constexpr HexWords kHexWords;
}  // namespace

void ChunkedWriter::putHexBytes(std::span<const uint8_t> bytes) {
  for (size_t at = 0; at < bytes.size();) {
    if (used_ + 3 > kChunk) flush();
    const size_t n = std::min((kChunk - used_) / 3, bytes.size() - at);
    char* p = buf_.get() + used_;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t w = kHexWords.word[bytes[at + i]];
      // the text is little-endian in the word: its first character first
      const char text[4] = {char(w), char(w >> 8), char(w >> 16), char(w >> 24)};
      std::memcpy(p + 3 * i, text, 4);
    }
    used_ += 3 * n;
    at += n;
  }
  // the last byte has no blank after it
  if (!bytes.empty()) --used_;
}

}  // namespace kadex::cli
