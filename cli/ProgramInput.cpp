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

void writeHexBytes(std::ostream& out, std::span<const uint8_t> bytes) {
  hexPieces(bytes, [&](const char* p, size_t n) { out.write(p, std::streamsize(n)); });
}

}  // namespace kadex::cli
