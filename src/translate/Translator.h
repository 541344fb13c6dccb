// The program translator: a whole control program -> the low-level program
// the controller executes, with the line table, the tool change map and the
// first error with its line.
// Directive lines set the program context (Directives.h), every command line
// goes through the command parser into one record, contour correction
// offsets the moves (ContourCorrection.h), and the records are appended one
// by one. A check run through the motion core proves programs that need it
// and marks the lines the editor's strips show. The upload to the machine is
// a step the caller supplies; the translator knows no connection.
// Positions are machine steps; line numbers count from 1.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "controller/LowLevelProgram.h"
#include "controller/ProgramFeed.h"
#include "data/MachineRecord.h"
#include "data/ToolLibrary.h"
#include "language/Directives.h"
#include "language/ControlProgram.h"
#include "language/ProgramBuffer.h"
#include "record/ProgramAnnounce.h"

namespace kadex {

// Marker flags of a line, set by the check run.
enum LineFlag : uint32_t {
  kLinePause = 1u << 0,  // a move that may have to hold (pause strip)
  kLineMode = 1u << 4,   // never reaches a steady speed, or the spindle limits its feed (mode strip)
};

// One line of the line table: where the line's records begin in the
// low-level program, and its marker flags.
struct LineEntry {
  uint32_t offset = 0;
  uint32_t flags = 0;

  bool operator==(const LineEntry&) const = default;
};

// Program offset of a tool change record -> the new tool index.
using ToolChangeMap = std::map<uint32_t, int32_t>;

enum class UploadOutcome {
  Done,      // the machine answered the announce (and got the program if it lacked it)
  NoAnswer,  // no answer to the announce in time
};
// The upload step of a program start: announce the program, send it when the
// machine does not hold it. Supplied by run control.
using UploadProgram = std::function<UploadOutcome(const LowLevelProgram& program, const ProgramAnnounce& announce)>;

struct TranslationRequest {
  // Set by the estimate and by checks: no upload.
  bool translateOnly = true;
  // The editor's two strip switches; either one asks for the check run.
  bool modeStripShown = false;
  bool pauseStripShown = false;
  // Run the check even when nothing asks for it.
  bool forceCheckRun = false;
  UploadProgram upload;
  // Set while the translation runs; the machine connection reads it.
  std::atomic<bool>* translationRunning = nullptr;
  // A check run that is sure to come (forced, or asked for by a strip) runs
  // on a second thread alongside the translation, on the records settled so
  // far; off, it runs after the translation. Same results either way.
  bool checkRunAlongside = true;
  // Settled bytes the check run alongside keeps in hand at most.
  size_t alongsideWindowBytes = size_t(256) << 10;
  // When set, the settled records also go to this feed as they are made; it
  // is finished once the program has passed every check of the translation
  // before the check run, and aborted on every failure before that.
  ProgramFeed* feed = nullptr;
};

struct TranslationOutput {
  // 0 success; the failing line; 1 an error without a line; -1 the machine
  // did not answer the upload.
  int result = 0;
  std::u16string errorText;  // also left in machine.context.errorText
  std::vector<LineEntry> lineTable;
  ToolChangeMap toolChanges;
  std::array<int32_t, 8> finalPositions{};
  int32_t finalTool = 0;
  bool spindleStarted = false;
  bool checkRunDone = false;
};

// Translates `lines` (a list of strings or a program buffer) for `machine` with the tool library in use. The machine's
// program context receives the directive results; its working tool, tool
// offsets and work zero are as before afterwards (a "#WZP" inside the program
// acts only during the translation). `program` receives the records.
// Returns output.result.
int translateProgram(ProgramLines lines, MachineRecord& machine, DirectiveState& directives,
                     const ToolLibrary& library, LowLevelProgram& program, const TranslationRequest& request,
                     TranslationOutput& output);

// The line whose records contain program offset `offset`: the last line whose
// entry begins at or before it (0-based index; 0 for an empty table).
size_t lineIndexOfOffset(std::span<const LineEntry> lineTable, uint32_t offset);

namespace translator_text {
inline constexpr const auto& kSyntaxError = directive_text::kSyntaxError;
inline constexpr char16_t kLineError[] = u"Ошибка в строке '%d':\n%s";
inline constexpr char16_t kOutOfRange[] = u"Ошибка в строке %d: выход за допустимые координаты по оси";
inline constexpr char16_t kNoCurrentTool[] = u"Ошибка: не задан текущий инструмент";
inline constexpr char16_t kNoToolNamed[] = u"Ошибка в строке %d: не задан инструмент";
inline constexpr char16_t kToolNotFound[] = u"Ошибка в строке %d: не найден заданный инструмент";
inline constexpr char16_t kWrongTool[] = u"Ошибка в строке %d: задан неподходящий инструмент";
inline constexpr char16_t kZeroRadius[] = u"Ошибка: дуга имеет нулевой радиус";
inline constexpr char16_t kNoWzp[] = u"Ошибка: наличие директивы WZP в программе обязательно";
inline constexpr char16_t kNoM30[] = u"Ошибка: в конце программы должна быть команда M30";
inline constexpr const auto& kToolNameNotFound = directive_text::kToolNotFound;
inline constexpr char16_t kEmptyProgram[] = u"Ошибка: программа пуста";
// A NUL character in a line: the file it came from held a NUL byte, which
// would have ended the program there.
inline constexpr const auto& kNulInProgram = kProgramNulByte;
inline constexpr char16_t kSpindleBelowMinimum[] = u"Ошибка: требуются обороты шпинделя ниже минимума";
inline constexpr char16_t kSkipTooSmall[] = u"Ошибка: слишком малый SKIP для указанных параметров";
inline constexpr char16_t kNoAnswer[] = u"Ошибка: станок не отвечает";
}  // namespace translator_text

// --- pieces shared by the translator's files

struct CheckRunInput {
  // Line numbers of shuttle commands, in program order (complete once the
  // translation has finished: only a failure reads them).
  const std::vector<uint32_t>* shuttleLines = nullptr;
  std::array<int32_t, 8> startPosition{};      // where the interpreter starts
  uint32_t turretPosition = 0;
};

struct CheckRunResult {
  int result = 0;  // 0, or the line of the failing command
  std::u16string errorText;
};

// Feeds `program` through the motion core on a translation-only interpreter
// and sets the line flags. The program bytes are borrowed for the run and
// handed back unchanged.
CheckRunResult runTranslationCheck(const MachineRecord& machine, std::vector<uint8_t>& program,
                                   std::vector<LineEntry>& lineTable, const CheckRunInput& input);
// The same run over a program still being translated on another thread,
// which hands its settled records over through `feed`, fills `lineTable` and
// finishes the feed (or aborts it on failure: the result is then empty and
// does not count). The flags it sets lie in lines the translation has left.
// Gives the same result and line flags as the run over the finished program.
CheckRunResult runTranslationCheck(const MachineRecord& machine, ProgramFeed& feed, std::vector<LineEntry>& lineTable,
                                   const CheckRunInput& input);

}  // namespace kadex
