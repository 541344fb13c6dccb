// Translation followed by the estimate run.
#include "estimate/EstimateProgram.h"

#include <algorithm>
#include <thread>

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

  EstimateRequest run;
  run.params = machine.params;
  // The eight live axis step counts become the float start positions of the run.
  for (int i = 0; i < 8; ++i) run.startPosition[size_t(i)] = float(machine.live.axisSteps[size_t(i)]);
  // The translation gives the working tool back as it found it.
  run.turretPosition = uint32_t(std::max(machine.context.currentToolIndex, 0));
  run.selectedLine = options.selectedLine;
  run.profile = options.profile;

  // Without the profile the estimate runs on a second thread on the records
  // settled so far while the translation goes on.
  ProgramFeed feed(options.alongsideWindowBytes);
  EstimateResult alongside;
  std::thread estimateThread;
  // The thread holds `run` and `alongside` by reference. It is joined below before every return,
  // and it reads the feed while translateProgram writes into it.
  if (options.alongside && !options.profile) {
    request.feed = &feed;
    run.feed = &feed;
    run.lineTable = &translation.lineTable;
    estimateThread = std::thread([&alongside, &run] { alongside = runEstimate(std::move(run)); });
  }
  const int result = translateProgram(lines, machine, directives, library, program, request, translation);
  // The join comes before the result check, so the thread has ended even when the translation
  // fails, and its result is then discarded.
  if (estimateThread.joinable()) estimateThread.join();
  if (result != 0) {
    out.failure = ProgramEstimate::Failure::Translation;
    out.result.ok = false;
    out.result.errorLine = std::max(result, 0);
    out.result.errorTexts = {translation.errorText};
    return out;
  }

  // With a feed, the thread has already run the estimate on the same program.
  if (request.feed) {
    out.result = std::move(alongside);
  } else {
    // The program is taken out, each line keeps only its first offset, and the line table is
    // emptied before the run starts.
    run.program = program.take();
    run.lineOffsets.reserve(translation.lineTable.size());
    for (const LineEntry& e : translation.lineTable) run.lineOffsets.push_back(e.offset);
    translation.lineTable = {};
    out.result = runEstimate(std::move(run));
  }
  if (!out.result.ok) out.failure = ProgramEstimate::Failure::Run;
  return out;
}

}  // namespace kadex
