// The program file, settings and hex text of the program-file commands; see
// ProgramInput.h.
#include "ProgramInput.h"

#include <cstdio>
#include <filesystem>
#include <ostream>

#include "platform/Text.h"

namespace kadex::cli {

int loadProgramArgument(CliContext& ctx, const char* command, ControlProgram& text) {
  if (ctx.args.size() != 1) {
    ctx.err << "kadex-cli " << command << ": give exactly one program file\n";
    return kExitUsage;
  }
  if (ProgramLoadResult load = text.load(std::filesystem::path(ctx.args[0])); !load.ok) {
    ctx.err << toUtf8(load.errorText) << "\n";
    return kExitUsage;
  }
  return kExitOk;
}

Settings operatorSettings(const CliContext& ctx) {
  Settings settings;
  const std::filesystem::path settingsFile = ctx.dataDir / kSettingsFileName;
  if (std::filesystem::exists(settingsFile)) ReadSettings(settingsFile, settings);
  return settings;
}

std::string hexBytes(std::span<const uint8_t> bytes) {
  std::string s;
  s.reserve(bytes.size() * 3);
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    if (i) s += ' ';
    s += buf;
  }
  return s;
}

}  // namespace kadex::cli
