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
#include "record/ProgramAnnounce.h"
#include "translate/Translator.h"
#include "platform/Text.h"

namespace kadex::cli {
namespace {

size_t recordCount(std::span<const uint8_t> bytes) {
  size_t n = 0;
  for (size_t at = 0; at + 2 <= bytes.size() && bytes[at + 1] >= 4; at += bytes[at + 1]) ++n;
  return n;
}

// The --json object, written as it is made: the line table and the records
// of a large program are far bigger than the rest, so they are made in one
// buffer handed over a MiB at a time instead of built as a document. The
// text is exactly nlohmann's compact dump of the same object (keys in this
// order).
void writeCheckJson(std::ostream& os, int result, const TranslationOutput& out, const LowLevelProgram& program) {
  const ProgramAnnounce announce = makeProgramAnnounce(program.bytes());
  ChunkedWriter w(os);
  w.put("{\"result\":");
  w.put(nlohmann::json(result).dump());
  w.put(",\"error\":");
  w.put(nlohmann::json(toUtf8(out.errorText)).dump());
  w.put(",\"size\":");
  w.put(nlohmann::json(program.size()).dump());
  w.put(",\"sha1\":");
  w.put(nlohmann::json(announce.digestWords).dump());
  w.put(",\"sum\":");
  w.put(nlohmann::json(announce.wordSum).dump());
  w.put(",\"lines\":[");
  for (size_t i = 0; i < out.lineTable.size(); ++i) {
    if (i) w.put(',');
    w.put('[');
    w.putDecimal(out.lineTable[i].offset);
    w.put(',');
    w.putDecimal(out.lineTable[i].flags);
    w.put(']');
  }
  w.put("],\"toolChanges\":");
  nlohmann::ordered_json changes = nlohmann::ordered_json::array();
  for (const auto& [offset, tool] : out.toolChanges) changes.push_back({offset, tool});
  w.put(changes.dump());
  w.put(",\"finalPositions\":");
  w.put(nlohmann::json(out.finalPositions).dump());
  w.put(",\"finalTool\":");
  w.put(nlohmann::json(out.finalTool).dump());
  w.put(",\"spindleStarted\":");
  w.put(nlohmann::json(out.spindleStarted).dump());
  w.put(",\"checkRun\":");
  w.put(nlohmann::json(out.checkRunDone).dump());
  w.put(",\"records\":\"");
  w.putHexBytes(program.bytes());
  w.put("\"}\n");
}

int cmdCheck(CliContext& ctx) {
  const bool forceCheckRun = takeFlag(ctx.args, "--check-run");
  MachineRecord machine;
  if (int rc = selectMachine(ctx, machine); rc != kExitOk) return rc;
  ProgramBuffer text;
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
  const int result = translateProgram(text, machine, directives, library, program, request, out);

  if (ctx.json) {
    writeCheckJson(ctx.out, result, out, program);
  } else if (result != 0) {
    ctx.out << toUtf8(out.errorText) << "\n";
  } else {
    ctx.out << "ok: " << recordCount(program.bytes()) << " records, " << program.size() << " bytes, "
            << text.size() << " lines" << (out.checkRunDone ? ", check run passed" : "") << "\n";
  }
  return result == 0 ? kExitOk : kExitRefused;
}

}  // namespace

KADEX_CLI_COMMAND("check",
                  "check (--model NAME | --machine NAME) [--check-run] [--json] FILE  translate a program file",
                  cmdCheck);

}  // namespace kadex::cli
