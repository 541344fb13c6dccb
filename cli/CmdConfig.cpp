// kadex-cli config export / config import FILE.json: the settings file
// "KadEX.cfg" of the data folder as one JSON document and back (the document
// form is described in SettingsJson.h). Export prints the whole file; it
// refuses a missing or damaged file (exit 2) rather than print part of it.
// Import reads and checks the whole document first; a bad document gives
// the key and what is wrong (exit 1) and nothing is written. Only then is
// "KadEX.cfg" replaced atomically. export -> import -> export gives the same
// document and the same file bytes.
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>

#include "Cli.h"
#include "MachineSelect.h"
#include "SettingsJson.h"

namespace kadex::cli {
namespace {

// Far above any real settings document; a larger file is refused unread.
constexpr std::uintmax_t kMaxDocumentBytes = 64u << 20;

int exportSettings(CliContext& ctx) {
  if (!ctx.args.empty()) {
    ctx.err << "kadex-cli config export: unexpected argument '" << ctx.args[0] << "'\n";
    return kExitUsage;
  }
  Settings settings;
  SettingsReadReport report;
  // The records as stored: the current tool set rule is applied when the
  // program reads the file, so a copy must not apply it before.
  if (int rc = loadSettings(ctx, settings, &report, true); rc != kExitOk) return rc;
  ctx.out << settingsToJson(settings, report.version).dump(2) << "\n";
  return kExitOk;
}

int importSettings(CliContext& ctx) {
  if (ctx.args.size() != 1) {
    ctx.err << "kadex-cli config import: give exactly one JSON file\n";
    return kExitUsage;
  }
  const std::filesystem::path source = ctx.args[0];
  const std::string where = "kadex-cli config import: " + source.string() + ": ";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(source, ec)) {
    ctx.err << where << "not a readable file\n";
    return kExitUsage;
  }
  if (std::filesystem::file_size(source, ec) > kMaxDocumentBytes) {
    ctx.err << where << "larger than " << (kMaxDocumentBytes >> 20) << " MiB\n";
    return kExitRefused;
  }
  std::ifstream in(source, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    ctx.err << where << "cannot be read\n";
    return kExitUsage;
  }
  const nlohmann::ordered_json document = nlohmann::ordered_json::parse(text, nullptr, false);
  if (document.is_discarded()) {
    ctx.err << where << "not a JSON document\n";
    return kExitRefused;
  }
  Settings settings;
  if (std::string problem = settingsFromJson(document, settings); !problem.empty()) {
    ctx.err << where << problem << "\n";
    return kExitRefused;
  }
  if (int rc = requireDataDir(ctx); rc != kExitOk) return rc;
  const std::filesystem::path target = ctx.dataDir / kSettingsFileName;
  if (!WriteSettings(target, settings)) {
    ctx.err << "kadex-cli config import: cannot write " << target.string() << "\n";
    return kExitUsage;
  }
  return kExitOk;
}

int cmdConfig(CliContext& ctx) {
  if (ctx.args.empty()) {
    ctx.err << "kadex-cli config: give export or import FILE.json\n";
    return kExitUsage;
  }
  const std::string sub = ctx.args[0];
  ctx.args.erase(ctx.args.begin());
  if (sub == "export") return exportSettings(ctx);
  if (sub == "import") return importSettings(ctx);
  ctx.err << "kadex-cli config: unknown subcommand '" << sub << "' (export or import FILE.json)\n";
  return kExitUsage;
}

}  // namespace

KADEX_CLI_COMMAND("config",
                  "config export | config import FILE.json  the settings file KadEX.cfg as one JSON document, and back",
                  cmdConfig);

}  // namespace kadex::cli
