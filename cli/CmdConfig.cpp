// kadex-cli config export / config import FILE.json: the settings file
// "KadEX.cfg" of the data folder as one JSON document and back (the document
// form is described in SettingsJson.h). Export prints the whole file; it
// refuses a missing or damaged file (exit 2) rather than print part of it.
// Import reads and checks the whole document first; a bad document gives
// the key and what is wrong (exit 1) and nothing is written. Only then is
// "KadEX.cfg" replaced atomically; a "KadEX.cfg" that the program could not
// read whole is first kept beside it as "KadEX.cfg.bad-<date>".
// export -> import -> export gives the same document and the same file bytes.
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string_view>
#include <vector>

#include "Cli.h"
#include "MachineSelect.h"
#include "SettingsJson.h"
#include "machine/EventLog.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace kadex::cli {
namespace {

// Far above any real settings document; a larger file is refused unread.
constexpr std::uintmax_t kMaxDocumentBytes = 64u << 20;
// The document nests five levels deep (document, machines, machine, tool
// set, positions); anything much deeper is no settings document, and is
// refused before the parser, which would recurse once per level, sees it.
constexpr size_t kMaxDocumentDepth = 16;

// The deepest nesting of arrays and objects in a JSON text, counted outside
// strings; counting stops just above `limit`.
size_t nestingDepth(std::string_view text, size_t limit) {
  size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Parses the document; a key given twice in one object (which the parser
// would silently resolve to the last value) is refused with its place, as
// "machines[0].vin: key given twice".
struct ParsedDocument {
  nlohmann::ordered_json document;
  std::string problem;  // empty when parsed
};

ParsedDocument parseDocument(const std::string& text) {
  using Json = nlohmann::ordered_json;
  // One frame per open object or array: the key (object) or the index
  // (array) of the element being read, and the keys seen so far.
  struct Frame {
    bool object = false;
    std::string key;
    long index = -1;
    std::set<std::string> keys;
  };
  std::vector<Frame> frames;
  std::string duplicate;
  auto place = [&]() {
    std::string p;
    for (const Frame& f : frames) {
      if (f.object) {
        if (!f.key.empty()) p += (p.empty() ? "" : ".") + f.key;
      } else if (f.index >= 0) {
        p += "[" + std::to_string(f.index) + "]";
      }
    }
    return p;
  };
  auto startElement = [&] {
    if (!frames.empty() && !frames.back().object) ++frames.back().index;
  };
  const Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        startElement();
        frames.push_back(Frame{event == Json::parse_event_t::object_start, {}, -1, {}});
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!frames.empty()) {
          Frame& f = frames.back();
          f.key = parsed.get<std::string>();
          if (!f.keys.insert(f.key).second && duplicate.empty()) duplicate = place();
        }
        break;
      case Json::parse_event_t::value: startElement(); break;
    }
    return true;
  };
  ParsedDocument out;
  out.document = Json::parse(text, callback, false);
  if (out.document.is_discarded())
    out.problem = "not a JSON document";
  else if (!duplicate.empty())
    out.problem = duplicate + ": key given twice";
  return out;
}

// Before "KadEX.cfg" is written: a file there that the program could not
// read whole is copied aside, said on the error output and logged. False
// (nothing may be written) when no copy could be made.
bool keepUnreadableTarget(CliContext& ctx, const std::filesystem::path& target) {
  Settings existing;
  const SettingsReadReport before = readSettings(target, existing);
  if (!settingsNeedKeeping(before.status)) return true;
  SystemLogCalendar calendar;
  const std::u16string problem = settingsProblemText(before);
  const std::optional<std::filesystem::path> kept = keepUnreadableSettings(target, fileNameStamp(calendar.now()));
  EventLog log(calendar);
  log.openLog(ctx.dataDir, nullptr);
  if (!kept) {
    log.logLine(kLogSettingsNotKept, target.u16string(), problem);
    ctx.err << toUtf8(formatText(kSettingsNotKeptText, {target.u16string(), problem})) << "\n";
    return false;
  }
  log.logLine(kLogSettingsKept, target.u16string(), problem, kept->u16string());
  ctx.err << toUtf8(formatText(kSettingsKeptText, {target.u16string(), problem, kept->u16string()})) << "\n";
  return true;
}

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
  if (nestingDepth(text, kMaxDocumentDepth) > kMaxDocumentDepth) {
    ctx.err << where << "arrays and objects nested deeper than " << kMaxDocumentDepth << " levels\n";
    return kExitRefused;
  }
  const ParsedDocument parsed = parseDocument(text);
  if (!parsed.problem.empty()) {
    ctx.err << where << parsed.problem << "\n";
    return kExitRefused;
  }
  Settings settings;
  if (std::string problem = settingsFromJson(parsed.document, settings); !problem.empty()) {
    ctx.err << where << problem << "\n";
    return kExitRefused;
  }
  // The program reads no larger file; one it refuses must not be written.
  if (const size_t bytes = encodeSettings(settings).size(); bytes > kMaxSettingsFileBytes) {
    ctx.err << where << "the settings file would take " << bytes << " bytes, more than the "
            << (kMaxSettingsFileBytes >> 20) << " MiB the program reads\n";
    return kExitRefused;
  }
  if (int rc = requireDataDir(ctx); rc != kExitOk) return rc;
  const std::filesystem::path target = ctx.dataDir / kSettingsFileName;
  if (!keepUnreadableTarget(ctx, target)) return kExitUsage;
  if (!writeSettings(target, settings)) {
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
