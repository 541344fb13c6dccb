// kadex-cli parse: runs command lines through the command parser on a
// machine, one line after the other on the same machine, so a tool change
// carries over to the next line. Without --program the lines are parsed the
// way manual operations do (no program context, no tool library). With
// --program FILE the directives of FILE's header are applied to the machine
// first (work zero, change points, repeat grid, TOOL bindings, THREAD, with
// the tool library of the data folder's settings file), and each line is
// parsed against that state as the translator would. One result per line;
// with --json one JSON object per line. Exit 1 when the header or any line
// was refused.
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>

#include "Cli.h"
#include "MachineSelect.h"
#include "ProgramInput.h"
#include "language/CommandParser.h"
#include "translate/LibraryToolLookup.h"
#include "language/ProgramHeader.h"
#include "platform/Text.h"

namespace kadex::cli {
namespace {

// A float field as a JSON number with 9 significant digits (enough to give
// back the same single-precision value).
nlohmann::ordered_json floatNumber(float f) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g", double(f));
  return nlohmann::ordered_json::parse(buf, nullptr, false);
}

int cmdParse(CliContext& ctx) {
  bool missing = false;
  const std::optional<std::string> programFile = takeOption(ctx.args, "--program", &missing);
  if (missing) {
    ctx.err << "kadex-cli parse: --program needs a program file\n";
    return kExitUsage;
  }
  MachineRecord machine;
  if (int rc = selectMachine(ctx, machine); rc != kExitOk) return rc;
  if (ctx.args.empty()) {
    ctx.err << "kadex-cli parse: give at least one command line\n";
    return kExitUsage;
  }

  NoToolLookup noTools;
  Settings settings;
  std::optional<LibraryToolLookup> libraryTools;
  DirectiveState directives;
  std::array<int32_t, 2> modalArcCentre{};
  std::array<double, 8> m6Corrections{};
  ParseContext programContext;
  ParseContext* context = nullptr;
  if (programFile) {
    ControlProgram program;
    std::vector<std::string> lines = std::move(ctx.args);
    ctx.args = {*programFile};
    if (int rc = loadProgramArgument(ctx, "parse", program); rc != kExitOk) return rc;
    ctx.args = std::move(lines);
    settings = operatorSettings(ctx);
    const ToolLibrary& library = settings.tools.of(machine.kind());
    if (int bad = readProgramHeader(machine, directives, library, program.lines, false); bad != 0) {
      const std::string text = toUtf8(machine.context.errorText);
      if (ctx.json) {
        nlohmann::ordered_json j;
        j["program"] = *programFile;
        j["headerLine"] = bad;
        j["error"] = text;
        ctx.out << j.dump() << "\n";
      } else {
        ctx.out << *programFile << ":" << bad << ": " << text << "\n";
      }
      return kExitRefused;
    }
    libraryTools.emplace(library);
    programContext.modalArcCentre = &modalArcCentre;
    programContext.m6Corrections = &m6Corrections;
    programContext.thread = &directives.thread;
    context = &programContext;
  }
  const ToolLookup& tools = libraryTools ? static_cast<const ToolLookup&>(*libraryTools) : noTools;

  bool allOk = true;
  for (const std::string& line : ctx.args) {
    ProgramCommand command;
    ParseResult r = parseCommand(fromUtf8(line), machine, tools, command, context);
    allOk = allOk && r.ok;
    const CommandRecord& rec = command.record;
    const auto kind = CommandKind(rec.kind());
    if (ctx.json) {
      nlohmann::ordered_json j;
      j["line"] = line;
      j["ok"] = r.ok;
      j["error"] = toUtf8(r.errorText);
      nlohmann::ordered_json fields = nlohmann::ordered_json::object();
      if (r.ok) {
        for (int f = 0; f < int(CommandRecord::kMaskBits); ++f) {
          if (!rec.has(f)) continue;
          fields[std::to_string(f)] =
              isFloatField(kind, f, machine.axisCount()) ? floatNumber(rec.valueF(f)) : nlohmann::ordered_json(rec.valueI(f));
        }
      }
      j["kind"] = r.ok ? int(rec.kind()) : 0;
      j["mask"] = r.ok ? int(rec.mask()) : 0;
      j["length"] = r.ok ? int(rec.length()) : 0;
      j["fields"] = fields;
      j["record"] = r.ok ? hexBytes(rec.bytes()) : "";
      j["outOfRangeAxes"] = r.outOfRangeAxes;
      j["toolStatus"] = int(r.toolStatus);
      ctx.out << j.dump() << "\n";
      continue;
    }
    ctx.out << line << " -> ";
    if (!r.ok) {
      ctx.out << "error: " << (r.errorText.empty() ? "no command" : toUtf8(r.errorText)) << "\n";
      continue;
    }
    char head[64];
    std::snprintf(head, sizeof head, "kind %d mask 0x%04x length %d", rec.kind(), rec.mask(), rec.length());
    ctx.out << head << " [" << hexBytes(rec.bytes()) << "]";
    for (int f = 0; f < int(CommandRecord::kMaskBits); ++f) {
      if (!rec.has(f)) continue;
      ctx.out << " " << f << "=";
      if (isFloatField(kind, f, machine.axisCount()))
        ctx.out << floatNumber(rec.valueF(f)).dump();
      else
        ctx.out << rec.valueI(f);
    }
    if (r.outOfRangeAxes) {
      ctx.out << " out of range:";
      for (int a = 0; a < machine.axisCount(); ++a)
        if ((r.outOfRangeAxes >> a) & 1) ctx.out << " " << toUtf8(machine.axisName(a));
    }
    if (r.toolStatus != ToolStatus::Good) ctx.out << " tool status " << int(r.toolStatus);
    ctx.out << "\n";
  }
  return allOk ? kExitOk : kExitRefused;
}

}  // namespace

KADEX_CLI_COMMAND("parse",
                  "parse (--model NAME | --machine NAME) [--program FILE] [--json] LINE...  parse command lines on a "
                  "machine, after FILE's header directives",
                  cmdParse);

}  // namespace kadex::cli
