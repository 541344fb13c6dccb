// The program file, settings and hex text of the program-file commands; see
// ProgramInput.h.
#include "ProgramInput.h"

#include <cstdio>
#include <filesystem>
#include <ostream>

#include "MachineSelect.h"
#include "platform/Text.h"

namespace kadex::cli {

int loadProgramArgument(CliContext& ctx, const char* command, ControlProgram& text) {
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

Settings operatorSettings(CliContext& ctx) {
  Settings settings;
  std::error_code ec;
  if (!std::filesystem::exists(ctx.dataDir / kSettingsFileName, ec)) return settings;
  if (loadSettings(ctx, settings) != kExitOk)
    ctx.err << "kadex-cli: the settings file was not read whole: tools and editor switches may be missing\n";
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
