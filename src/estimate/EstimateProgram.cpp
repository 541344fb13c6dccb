// Translation followed by the estimate run.
#include "estimate/EstimateProgram.h"

#include <algorithm>

#include "controller/LowLevelProgram.h"
#include "language/Directives.h"
#include "translate/Translator.h"

namespace kadex {

ProgramEstimate estimateProgram(ProgramLines lines, MachineRecord& machine,
                                const ToolLibrary& library, const EstimateOptions& options) {
  ProgramEstimate out;
  TranslationRequest request;
  request.translateOnly = true;
  DirectiveState directives;
  LowLevelProgram program;
  TranslationOutput translation;
  const int result = translateProgram(lines, machine, directives, library, program, request, translation);
  if (result != 0) {
    out.failure = ProgramEstimate::Failure::Translation;
    out.result.ok = false;
    out.result.errorLine = std::max(result, 0);
    out.result.errorTexts = {translation.errorText};
    return out;
  }

  EstimateRequest run;
  run.params = machine.params;
  run.program = program.take();
  run.lineOffsets.reserve(translation.lineTable.size());
  for (const LineEntry& e : translation.lineTable) run.lineOffsets.push_back(e.offset);
  translation.lineTable = {};
  for (int i = 0; i < 8; ++i) run.startPosition[size_t(i)] = float(machine.live.axisSteps[size_t(i)]);
  run.turretPosition = uint32_t(std::max(machine.context.currentToolIndex, 0));
  run.selectedLine = options.selectedLine;
  run.profile = options.profile;
  out.result = runEstimate(std::move(run));
  if (!out.result.ok) out.failure = ProgramEstimate::Failure::Run;
  return out;
}

}  // namespace kadex
