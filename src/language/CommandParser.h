// The command parser: one command line of a control program -> one command
// record in the machine's own units (steps, rev/min x 1024, s x 65536,
// single floats for feeds, depths and angles).
// It reads the current machine (parameter block, axis sizes, zero points,
// change points, repeat grid, tool data) and changes it only for a tool
// change, and only when the whole line parsed. The translator calls it with a
// ParseContext (position, modal arc centre, corrections, thread settings);
// manual operations call it without one. Braces, line numbers and
// continuation lines are resolved by the caller (ProgramText.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "data/MachineRecord.h"
#include "language/MachineSteps.h"
#include "language/ProgramCommand.h"
#include "language/ToolLookup.h"

namespace kadex {

struct ThreadSettings;  // "#THREAD" values (Directives.h)

// Hand corrections of "#TOOLn ... dx0.05": tool index -> mm per axis.
using ToolCorrections = std::map<int32_t, std::array<double, 8>>;

enum class ToolStatus : int32_t {
  Good = 0,
  CurrentToolUndefined = 1,  // working position empty, unknown or beyond the magazine
  NoToolNamed = 2,           // tool change to a position without a tool
  ToolNotInLibrary = 3,      // tool change to a name the library lacks
  WrongPosition = 4,         // lathe tool at a position of the wrong parity
};

// What the translator hands in (all optional). The pointed-to values that
// the parser updates (modal arc centre, M6 corrections) change only when the
// line parses.
struct ParseContext {
  std::array<int32_t, 2>* modalArcCentre = nullptr;  // last arc centre offsets, axes 0 and 1, steps
  const ToolCorrections* toolCorrections = nullptr;
  std::array<double, 8>* m6Corrections = nullptr;     // mm, set by the last M6 line
  const std::array<int32_t, 8>* currentPosition = nullptr;  // steps before this command
  const ThreadSettings* thread = nullptr;              // for G32; none = all 0
  // Buffers a caller that parses line after line lends the parser, so that
  // a line costs no allocation; none = the parser's own.
  struct Scratch {
    std::u16string text;
    std::vector<std::u16string_view> words;
  };
  Scratch* scratch = nullptr;
  // The machine's axis figures (axisTableOf), made once by a caller that
  // parses many lines for the same machine; none = the parser takes them.
  const AxisTable* axes = nullptr;
  // The last answer to "is the working tool's name in the tool library",
  // which a translation asks for every line while the name rarely changes.
  struct KnownTool {
    bool valid = false;
    std::u16string name;
    bool known = false;
  };
  KnownTool* knownTool = nullptr;
  // The words of the line as the parser reads them (commandWords of the
  // normalized line), made by a caller that read the line in one pass;
  // none = the parser normalizes the line and splits it.
  const std::vector<std::u16string_view>* words = nullptr;
};

struct ParseResult {
  bool ok = false;
  // Operator text of the failure; empty on success and for a line without a
  // command word (the translator reports that as a syntax error).
  std::u16string errorText;
  uint32_t outOfRangeAxes = 0;  // bit j: the target of axis j lies outside its travel
  // Status of the tool: the working tool (checked only with a context) or
  // the tool a tool change selected.
  ToolStatus toolStatus = ToolStatus::Good;
  int32_t toolIndexOut = -1;  // new working position after a tool change, else -1
};

// Parses one command line into `out`. On failure `out` is left as it was and
// the machine is unchanged.
ParseResult parseCommand(std::u16string_view line, MachineRecord& machine, const ToolLookup& tools,
                         ProgramCommand& out, ParseContext* context = nullptr);

// Operator texts of the parser (placeholders filled with the word or name).
namespace parser_text {
inline constexpr char16_t kUnknownCommand[] = u"неизвестная команда";
inline constexpr char16_t kBadToolNumber[] = u"неверно задан номер инструмента";
inline constexpr char16_t kBadTime[] = u"неверно задано время";
inline constexpr char16_t kBadFeed[] = u"неверно задана подача";
inline constexpr char16_t kBadOperand[] = u"неверный операнд: %s";
inline constexpr char16_t kBadDiv[] = u"неверно задано значение модификатора DIV";
inline constexpr char16_t kCorrectionTooLarge[] = u"слишком большая коррекция (допустима -0.2...0.2)";
inline constexpr char16_t kBadCorrection[] = u"неверно задано значение коррекции";
inline constexpr char16_t kCorrectionBeforeValue[] = u"коррекция должна следовать после значения";
inline constexpr char16_t kBadMode[] = u"неверный модификатор: %s";
inline constexpr char16_t kOnlyZero[] = u"допустимо только нулевое значение";
inline constexpr char16_t kSpeedTooLow[] = u"слишком низкие обороты";
inline constexpr char16_t kSpeedTooHigh[] = u"слишком высокие обороты";
inline constexpr char16_t kNotForAxis[] = u"команда недопустима для данной оси";
inline constexpr char16_t kTooFewOperands[] = u"у команды задано недостаточно операндов";
inline constexpr char16_t kBadModifier[] = u"неверно задано значение модификатора %s";
inline constexpr char16_t kValueRequired[] = u"Ошибка: в команде необходимо задать значение '%s'";
inline constexpr char16_t kInternalError[] = u"Внутренняя ошибка программы";
inline constexpr char16_t kDepthReachesRadius[] = u"Ошибка: заглубление превышает либо равно радиусу";
// A value lands in a field that the 16-bit field mask cannot mark (shuttle
// moves on machines with many axes, M60 on an eight-axis machine).
inline constexpr char16_t kTooManyFields[] =
    u"команда недопустима для станка с таким числом осей (поле %d не помещается в запись)";
}  // namespace parser_text

}  // namespace kadex
