// Header reading: the directive lines before the first command line, with
// the magazine assignment of the program's TOOL lines, and the quick look
// for the program's "#MACHINE" line.
#include "language/ProgramHeader.h"

#include "data/ToolState.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace kadex {

namespace {

std::u16string trimLeading(std::u16string_view s) {
  size_t b = 0;
  while (b < s.size() && (s[b] == u' ' || s[b] == u'\t')) ++b;
  return std::u16string(s.substr(b));
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

bool startsCommandLine(std::u16string_view t) {
  size_t p = 0;
  if (p < t.size() && (t[p] == u'N' || t[p] == u'n')) {
    ++p;
    while (p < t.size() && isDigit(t[p])) ++p;
    while (p < t.size() && (t[p] == u' ' || t[p] == u'\t')) ++p;
  }
  if (p + 1 >= t.size()) return false;
  char16_t c = t[p];
  return (c == u'G' || c == u'g' || c == u'M' || c == u'm') && isDigit(t[p + 1]);
}

int readProgramHeader(MachineRecord& machine, DirectiveState& state, const ToolLibrary& library,
                      ProgramLines lines, bool skipToolsAndMachine) {
  ProgramContext& ctx = machine.context;
  ctx.toolChangePoint = ProgramContext::unsetPoint();
  ctx.workpieceChangePoint = ProgramContext::unsetPoint();
  ctx.workZero = {};
  ctx.rptStep = {};
  ctx.rptCount = {};
  ctx.directiveFlags = 0;
  ctx.toolDirectives.clear();
  ctx.errorText.clear();
  state.programMachineName.clear();
  state.constants.clear();

  DirectiveOptions options;
  options.inHeader = true;
  options.skipToolsAndMachine = skipToolsAndMachine;
  std::u16string scratch;
  for (size_t i = 0; i < lines.size(); ++i) {
    int lineNumber = int(i + 1);
    std::u16string t = trimLeading(lines.line(i, scratch));
    if (t.empty() || t[0] == u';') continue;
    if (startsCommandLine(t)) break;
    auto expanded = expandBraces(t, state.constants);
    if (!expanded) {
      ctx.errorText = formatText(directive_text::kSyntaxError, {lineNumber});
      return lineNumber;
    }
    if ((*expanded)[0] != u'#') continue;
    int toolIndex = -1;
    if (!parseDirective(machine, state, library, *expanded, lineNumber, options, &toolIndex)) return lineNumber;
    if (toolIndex >= 0 && toolIndex < ToolSet::kPositions)
      assignToPosition(machine, library, std::u16string(ctx.toolDirectives[toolIndex]), toolIndex);
  }

  completeToolDirectives(machine, library);
  return 0;
}

void completeToolDirectives(MachineRecord& machine, const ToolLibrary& library) {
  ProgramContext& ctx = machine.context;
  if (ctx.toolDirectives.empty()) return;
  for (int p = 0; p < ToolSet::kPositions; ++p) {
    if (ctx.toolDirectives.count(p)) continue;
    ctx.toolDirectives[p] = std::u16string();
    assignToPosition(machine, library, u"", p);
  }
}

std::u16string programMachineAsWritten(ProgramLines lines) {
  std::u16string scratch;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::u16string t = trimLeading(lines.line(i, scratch));
    if (startsCommandLine(t)) break;
    if (t.empty() || t[0] != u'#') continue;
    // The keyword is matched in lower case; the name keeps its letters
    // (lower-casing maps each UTF-16 unit to one unit, so offsets agree).
    std::u16string body = trimLeading(std::u16string_view(t).substr(1));
    if (toLower(std::u16string_view(body).substr(0, 7)) != u"machine") continue;
    // "machine" blanks, a quote, then the name up to the next quote or the
    // end of the line.
    size_t p = 7;
    while (p < body.size() && (body[p] == u' ' || body[p] == u'\t' || body[p] == u'\n')) ++p;
    if (p < body.size() && body[p] == u'"') {
      size_t close = body.find(u'"', p + 1);
      size_t len = (close == std::u16string::npos ? body.size() : close) - p - 1;
      if (len > 0 && len <= kMaxQuotedName) return body.substr(p + 1, len);
    }
    break;
  }
  return {};
}

std::u16string readProgramMachine(DirectiveState& state, ProgramLines lines) {
  state.programMachineName = toLower(programMachineAsWritten(lines));
  return state.programMachineName;
}

}  // namespace kadex
