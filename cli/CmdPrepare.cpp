// kadex-cli prepare: the start preparation of a run from a line, as run
// control does it before it sends the start, without a machine: translate
// for checking, take the address of line N, adjust it when it is not 0, run
// the pre-run check, and move the start into copy C of the RPT grid. Prints
// the adjusted address, the start positions, the required tool, the cutting
// time per tool and the error or the tool life warnings; --json gives one
// object. Exit 1 when the program does not translate, the start is
// impossible or the check reports a faulty record; tool life warnings alone
// exit 0.
#include <charconv>
#include <nlohmann/json.hpp>
#include <ostream>

#include "Cli.h"
#include "MachineSelect.h"
#include "ProgramInput.h"
#include "StartOptions.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "translate/RptGrid.h"
#include "translate/StartPreparation.h"
#include "translate/Translator.h"

namespace kadex::cli {
namespace {

// Takes the whole of s as a T with std::from_chars, so "12x", "" or a value outside T's range all
// give false rather than a partial number.
template <typename T>
bool readNumber(std::string_view s, T& value) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && p == s.data() + s.size();
}

// "P0,P1,...": one to eight step positions; a negative value is the
// controller's two's-complement counter (rotary axes).
bool readPositions(const std::string& text, std::array<uint32_t, 8>& steps) {
  // axis counts the positions stored so far; from is where the current comma-separated word
  // begins.
  size_t axis = 0, from = 0;
  while (true) {
    const size_t comma = text.find(',', from);
    // Without a further comma the word runs to the end of text; an empty word, as in "5,,7" or a
    // trailing comma, fails readNumber and the whole text is refused.
    const std::string_view word = std::string_view(text).substr(from, comma == std::string::npos ? std::string::npos
                                                                                                  : comma - from);
    int64_t v = 0;
    // The range admits both a signed count down to -2147483648 and an unsigned one up to
    // 4294967295; a ninth word fails on axis >= 8.
    if (axis >= 8 || !readNumber(word, v) || v < -2147483648LL || v > 4294967295LL) return false;
    // Going through uint64_t keeps the low 32 bits, so -1 is stored as 4294967295. Axes not given
    // keep the value already in steps, zero for the caller's array.
    steps[axis++] = uint32_t(uint64_t(v));
    if (comma == std::string::npos) return true;
    from = comma + 1;
  }
}

// Gathers the result of each stage so outcomeJson and printOutcome report the same run; fields of
// a stage that was never reached keep their defaults.
struct PrepareOutcome {
  bool translated = false;
  uint32_t address = 0;
  std::optional<StartAdjust> adjust;
  std::optional<uint64_t> startAddress;  // where run control finally starts
  std::vector<uint8_t> prepared;
  PreRunCheck check;
  std::optional<size_t> errorLine;  // 1-based
  std::u16string errorText;
  bool ok = false;
};

// Fields of a stage that was not reached become JSON null instead of zero, so address 0 can be
// told apart from a program that did not translate.
nlohmann::ordered_json outcomeJson(const PrepareOutcome& r) {
  nlohmann::ordered_json j;
  j["address"] = r.translated ? nlohmann::ordered_json(r.address) : nlohmann::ordered_json();
  j["adjust"] = r.adjust ? nlohmann::ordered_json(int(*r.adjust)) : nlohmann::ordered_json();
  j["adjustedAddress"] = r.startAddress ? nlohmann::ordered_json(*r.startAddress) : nlohmann::ordered_json();
  j["preparedRecord"] = hexBytes(r.prepared);
  j["ok"] = r.ok;
  j["errorText"] = toUtf8(r.errorText);
  j["errorOffset"] = r.check.errorOffset;
  j["errorLine"] = r.errorLine ? nlohmann::ordered_json(*r.errorLine) : nlohmann::ordered_json();
  j["startPositions"] = r.check.startPositions;
  // requiredTool is an index from 0; the output numbers tools from 1, as printOutcome does.
  j["requiredTool"] = r.check.requiredTool + 1;
  nlohmann::ordered_json times = nlohmann::ordered_json::object();
  for (const auto& [name, ms] : r.check.cuttingTime_ms) times[toUtf8(name)] = ms;
  j["cuttingTime"] = times;
  return j;
}

void printOutcome(std::ostream& out, const PrepareOutcome& r) {
  if (!r.translated) {
    out << toUtf8(r.errorText) << "\n";
    return;
  }
  out << "address: " << r.address << "\n";
  // An impossible start ends the text after the table address, since no check was run for it.
  if (r.adjust && *r.adjust == StartAdjust::Impossible) {
    out << "no start is possible from this line\n";
    return;
  }
  if (r.startAddress) out << "adjusted address: " << *r.startAddress << "\n";
  if (!r.prepared.empty()) out << "prepared record: " << hexBytes(r.prepared) << "\n";
  out << "start positions:";
  for (int32_t p : r.check.startPositions) out << ' ' << p;
  out << "\nrequired tool: " << r.check.requiredTool + 1 << "\n";
  for (const auto& [name, ms] : r.check.cuttingTime_ms) out << "cutting time '" << toUtf8(name) << "': " << ms << " ms\n";
  if (r.errorLine) out << "line " << *r.errorLine << ":\n";
  if (!r.errorText.empty()) {
    out << toUtf8(r.errorText);
    if (r.errorText.back() != u'\n') out << "\n";
  }
}

int cmdPrepare(CliContext& ctx) {
  bool missing = false;
  const std::optional<std::string> lineArg = takeOption(ctx.args, "--line", &missing);
  const std::optional<std::string> copyArg = takeOption(ctx.args, "--copy", &missing);
  const std::optional<std::string> positionArg = takeOption(ctx.args, "--position", &missing);
  if (missing) {
    ctx.err << "kadex-cli prepare: --line, --copy and --position need a value\n";
    return kExitUsage;
  }
  if (!lineArg) {
    ctx.err << "kadex-cli prepare: --line N (a line number from 1) is needed\n";
    return kExitUsage;
  }
  int64_t lineNumber = 0;
  if (!readNumberOption(*lineArg, 1, lineNumber)) {
    ctx.err << "kadex-cli prepare: " << numberOptionText("--line", "a line number", 1, *lineArg) << "\n";
    return kExitUsage;
  }
  // lineNumber is read with a lower bound of 1 and is compared with the program's line count
  // below, before line - 1 indexes the line table.
  const size_t line = size_t(lineNumber);
  int64_t copy = 1;
  if (copyArg && !readNumberOption(*copyArg, 1, copy)) {
    ctx.err << "kadex-cli prepare: " << numberOptionText("--copy", "a copy number", 1, *copyArg) << "\n";
    return kExitUsage;
  }
  std::array<uint32_t, 8> steps{};
  if (positionArg && !readPositions(*positionArg, steps)) {
    ctx.err << "kadex-cli prepare: --position needs one to eight step counts separated by commas, not '"
            << *positionArg << "'\n";
    return kExitUsage;
  }
  MachineRecord machine;
  if (int rc = selectMachine(ctx, machine); rc != kExitOk) return rc;
  ControlProgram text;
  if (int rc = loadProgramArgument(ctx, "prepare", text); rc != kExitOk) return rc;
  if (line > text.lines.size()) {
    ctx.err << "kadex-cli prepare: " << lineBeyondProgramText(text.lines.size(), lineNumber) << "\n";
    return kExitUsage;
  }

  const Settings settings = operatorSettings(ctx);
  const ToolLibrary& library = settings.tools.of(machine.kind());
  // Set before translation and the check so both work from the --position steps; without
  // --position every axis starts at 0 steps.
  machine.live.axisSteps = steps;

  PrepareOutcome r;
  TranslationRequest request;
  request.translateOnly = true;
  DirectiveState directives;
  LowLevelProgram program;
  TranslationOutput translation;
  const int result = translateProgram(text.lines, machine, directives, library, program, request, translation);
  // Taken from the machine state translateProgram leaves, so it is filled in even when translation
  // fails.
  r.check.requiredTool = machine.context.currentToolIndex;
  int exitCode = kExitOk;
  if (result != 0) {
    r.errorText = translation.errorText;
    exitCode = kExitRefused;
  } else {
    r.translated = true;
    // Line 1 starts from the beginning whatever the table says.
    r.address = line == 1 ? 0 : translation.lineTable[line - 1].offset;
    uint32_t address = r.address;
    // Only a nonzero address is adjusted. r.address keeps the table value, while r.startAddress
    // below takes address as it stands after this call, printed as the adjusted address.
    if (address != 0) r.adjust = adjustStartAddress(program, address, r.prepared);
    if (r.adjust == StartAdjust::Impossible) {
      exitCode = kExitRefused;
    } else {
      r.check.startAddress = address;
      r.ok = checkBeforeRun(translation.toolChanges, machine, library, program, r.check);
      r.errorText = r.check.errorText;
      r.startAddress = address;
      // A negative errorOffset means the check found no faulty record; otherwise the offset is
      // mapped back to its program line, counted from 1.
      if (r.check.errorOffset >= 0) {
        r.errorLine = lineIndexOfOffset(translation.lineTable, uint32_t(r.check.errorOffset)) + 1;
        exitCode = kExitRefused;
      } else if (copy > 1) {
        const std::string refusal = copyRefusalText(rptGridOf(machine).copies(), copy);
        // A nonempty refusal ends the command here with only that text on the error stream,
        // without the usual outcome.
        if (!refusal.empty()) {
          ctx.err << refusal << "\n";
          return kExitRefused;
        }
        // Each copy follows the previous one by one program length: address 120, program size 500
        // and copy 3 give 120 + 2 * 500 = 1120. Computing in uint64_t keeps the sum from wrapping.
        r.startAddress = uint64_t(address) + uint64_t(copy - 1) * program.size();
        shiftStartToCopy(machine, r.check.startPositions, copy);
      }
    }
  }

  // The outcome is written for refused starts too, so the error text and line reach the output
  // before the exit code.
  if (ctx.json)
    ctx.out << outcomeJson(r).dump() << "\n";
  else
    printOutcome(ctx.out, r);
  return exitCode;
}

}  // namespace

KADEX_CLI_COMMAND("prepare",
                  "prepare (--model NAME | --machine NAME) --line N [--copy C] [--position P0,P1,...] [--json] FILE  "
                  "start preparation of a run from line N (in copy C, from the given axis positions in steps)",
                  cmdPrepare);

}  // namespace kadex::cli
