// Directive lines of a control program ("#WZP X0 Z12.5", "#TOOL2 \"Резец\"",
// "#CONST d = 10", ...): reading one line into the program context.
// Zero points, change points, the repeat grid, the directive flags, the tool
// directive map and the error text live in the machine's ProgramContext;
// what only the language needs (thread settings, contour correction,
// constants, the program's machine name) lives in DirectiveState, which the
// translator and the header reader hold beside the machine. Whole programs
// (header reading, translation) are the callers' business.
// Lengths in mm; tool indexes 0-based (tool number n is index n - 1).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "data/MachineRecord.h"
#include "data/ToolLibrary.h"
#include "language/BraceExpression.h"

namespace kadex {

// Set by "#THREAD"; read by G32. Everything 0 until the first THREAD line.
struct ThreadSettings {
  enum WaitFlag : uint32_t { kWaitIn = 1, kWaitOut = 2 };

  double pitch_mm = 0;       // mm per revolution, > 0 once set
  double spindle_rpm = 0;    // 0 = no speed given
  double leadIn_mm = 0;
  double leadOut_mm = 0;
  uint32_t waitFlags = 0;    // WaitFlag bits

  bool operator==(const ThreadSettings&) const = default;
};

// Set by "#CCR"/"#CCL"; applied by contour correction to the following moves.
struct ContourCorrection {
  enum Mode : int32_t { kOff = 0, kRight = 1, kLeft = 2 };

  double value_mm = 0;  // |v|, at most 0.2
  int32_t mode = kOff;

  bool operator==(const ContourCorrection&) const = default;
};

// Hand corrections of "#TOOLn ... dx0.05": tool index -> mm per axis.
using ToolCorrections = std::map<int32_t, std::array<double, 8>>;

// Directive results that only the language reads.
struct DirectiveState {
  ThreadSettings thread;
  ContourCorrection contour;
  ConstantTable constants;          // lower-case name -> "(expression)"
  std::u16string programMachineName;  // from "#MACHINE", as written
};

struct DirectiveOptions {
  bool inHeader = false;             // before the first command line
  bool skipToolsAndMachine = false;  // accept TOOL and MACHINE lines without reading them
  // When given, the correction words after a TOOL name are read into it;
  // otherwise they are not looked at.
  ToolCorrections* toolCorrections = nullptr;
};

// What every translation starts from: no constants, tool directives, tool
// corrections (when given), directive flags, error text, thread settings or
// contour correction. Zero points, change points, the repeat grid and the
// program's machine name stay.
void resetDirectivesForTranslation(ProgramContext& context, DirectiveState& state, ToolCorrections* corrections);

// Reads one directive line (leading blanks, then "#"). Returns false with
// machine.context.errorText set to the operator's text; values set by the
// line are stored only when the whole line is valid. `library` is the tool
// library in use. `toolIndexOut`, when given, receives the index that a TOOL
// line stored into the tool directive map, else -1.
bool parseDirective(MachineRecord& machine, DirectiveState& state, const ToolLibrary& library,
                    std::u16string_view line, int lineNumber, const DirectiveOptions& options,
                    int* toolIndexOut = nullptr);

// Operator texts of the directive reader.
namespace directive_text {
inline constexpr char16_t kSyntaxError[] = u"Синтаксическая ошибка в строке '%d'";
inline constexpr char16_t kRepeated[] = u"Ошибка: повторная директива";
inline constexpr char16_t kToolNotFound[] = u"Ошибка: инструмент с именем '%s' не найден";
inline constexpr char16_t kUnknown[] = u"Ошибка: неизвестная директива";
inline constexpr char16_t kConstantRedefined[] = u"Ошибка: повторное определение константы (строка '%d')";
// An RPT grid wider than the travel of its axis: no part can be placed so
// that every copy stays inside the axis.
inline constexpr char16_t kRptGridTooLarge[] = u"Ошибка в строке %d: сетка директивы RPT не помещается в ход оси %s";
}  // namespace directive_text

// Largest correction of a TOOL word or a CCR/CCL line, mm.
inline constexpr double kMaxDirectiveCorrection_mm = 0.2;
// Longest quoted tool or machine name.
inline constexpr size_t kMaxQuotedName = 4000;

}  // namespace kadex
