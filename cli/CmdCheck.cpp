// kadex-cli check: translates a program file for a machine, as the operator
// program does before a run, but without uploading it. Prints the error text
// exactly as the operator sees it, or a one-line summary; with --json one
// object with the result, the program bytes and the translation's tables.
// The tool library and the editor's strip switches come from the settings
// file of the data folder when there is one. Exit 1 when the translation
// fails, 2 for a usage error or an unreadable file.
#include <nlohmann/json.hpp>
#include <ostream>

#include "Cli.h"
#include "MachineSelect.h"
#include "ProgramInput.h"
#include "controller/ProgramAnnounce.h"
#include "translate/Translator.h"
#include "platform/Text.h"

namespace kadex::cli {
namespace {

size_t recordCount(std::span<const uint8_t> bytes) {
  size_t n = 0;
  for (size_t at = 0; at + 2 <= bytes.size() && bytes[at + 1] >= 4; at += bytes[at + 1]) ++n;
  return n;
}

int cmdCheck(CliContext& ctx) {
  const bool forceCheckRun = takeFlag(ctx.args, "--check-run");
  MachineRecord machine;
  if (int rc = selectMachine(ctx, machine); rc != kExitOk) return rc;
  ControlProgram text;
  if (int rc = loadProgramArgument(ctx, "check", text); rc != kExitOk) return rc;

  // Tools and the strip switches of the operator's settings, when present.
  const Settings settings = operatorSettings(ctx);
  const ToolLibrary& library = settings.tools.of(machine.kind());

  TranslationRequest request;
  request.translateOnly = true;
  request.forceCheckRun = forceCheckRun;
  request.modeStripShown = settings.editorModeStrip != 0;
  request.pauseStripShown = settings.editorPauseStrip != 0;
  DirectiveState directives;
  LowLevelProgram program;
  TranslationOutput out;
  const int result = translateProgram(text.lines, machine, directives, library, program, request, out);

  if (ctx.json) {
    const ProgramAnnounce announce = makeProgramAnnounce(program.bytes());
    nlohmann::ordered_json j;
    j["result"] = result;
    j["error"] = toUtf8(out.errorText);
    j["size"] = program.size();
    j["sha1"] = announce.digestWords;
    j["sum"] = announce.wordSum;
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    for (const LineEntry& e : out.lineTable) lines.push_back({e.offset, e.flags});
    j["lines"] = lines;
    nlohmann::ordered_json changes = nlohmann::ordered_json::array();
    for (const auto& [offset, tool] : out.toolChanges) changes.push_back({offset, tool});
    j["toolChanges"] = changes;
    j["finalPositions"] = out.finalPositions;
    j["finalTool"] = out.finalTool;
    j["spindleStarted"] = out.spindleStarted;
    j["checkRun"] = out.checkRunDone;
    j["records"] = hexBytes(program.bytes());
    ctx.out << j.dump() << "\n";
  } else if (result != 0) {
    ctx.out << toUtf8(out.errorText) << "\n";
  } else {
    ctx.out << "ok: " << recordCount(program.bytes()) << " records, " << program.size() << " bytes, "
            << text.lines.size() << " lines" << (out.checkRunDone ? ", check run passed" : "") << "\n";
  }
  return result == 0 ? kExitOk : kExitRefused;
}

}  // namespace

KADEX_CLI_COMMAND("check",
                  "check (--model NAME | --machine NAME) [--check-run] [--json] FILE  translate a program file",
                  cmdCheck);

}  // namespace kadex::cli
