// Start preparation: what run control does between translating a program for
// running and sending the start. adjustStartAddress moves a start address to
// the point where the machine really starts and prepares the command it must
// execute first; checkBeforeRun simulates the whole low-level program once
// (range of every move and arc in every RPT copy, drill moves, cutting time
// per tool, tool life) and yields the start positions and the tool needed at
// the start; shiftStartToCopy moves the start positions into a later copy.
// Sending, asking the operator and the connection belong to run control.
// Units: positions in machine steps, addresses in bytes of the low-level
// program, cutting times in ms, tool usage and life in tenths of a second.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "controller/LowLevelProgram.h"
#include "data/MachineRecord.h"
#include "data/ToolLibrary.h"
#include "translate/Translator.h"

namespace kadex {

enum class StartAdjust : int {
  Impossible = -1,  // no start from that address
  Start = 0,        // start at the adjusted address
  // Start at the adjusted address; the prepared record is a tool change, so
  // the tool in the working position need not be checked.
  StartWithToolChange = 1,
};

// Moves `address` just behind the first motion, tool change with a move, or
// end-switch search at or after it. `preparedStartRecords` is emptied and,
// for a tool change with a move or an end-switch search, receives the
// immediate-execution message of that record (byte 1, then the record).
StartAdjust adjustStartAddress(const LowLevelProgram& program, uint32_t& address,
                               std::vector<uint8_t>& preparedStartRecords);

// Cutting time of one pass through the program, per tool name (ms).
using CuttingTimeTable = std::map<std::u16string, uint32_t>;

struct PreRunCheck {
  // In: the start address (after adjustStartAddress).
  uint32_t startAddress = 0;
  // In/out: the start positions (left as given unless the walk reaches the
  // start address) and the tool needed at the start (the caller passes the
  // tool in the working position, 0-based).
  std::array<int32_t, 8> startPositions{};
  int32_t requiredTool = 0;

  // Out. ok false with errorOffset >= 0: the program must not start, the
  // record at errorOffset is at fault. ok false with errorOffset -1: the text
  // holds tool life warnings (or the malformed-record text) and the operator
  // may choose to go on.
  bool ok = true;
  std::u16string errorText;
  int64_t errorOffset = -1;
  CuttingTimeTable cuttingTime_ms;
};

// Simulates `program` on `machine` from its current step positions
// (machine.live.axisSteps) with the machine's program context, the tool
// change map of the translation and the library in use. The machine's tool
// offsets change during the walk and are restored before it returns.
// Returns check.ok.
bool checkBeforeRun(const ToolChangeMap& toolChanges, MachineRecord& machine, const ToolLibrary& library,
                    const LowLevelProgram& program, PreRunCheck& check);

// The tool life warnings for a cutting time table: one paragraph (ending in a
// line feed) per tool of the library with life tracking on whose usage plus
// the program's cutting time exceeds its life period; empty when none does.
std::u16string toolLifeReport(const CuttingTimeTable& cuttingTime_ms, const ToolLibrary& library);

// Moves start positions into copy `copy` (1-based; 0 and 1 change nothing)
// of the machine's RPT grid: axis 0 by ((copy - 1) mod count 0) steps of the
// grid, axis 1 (machines with more than two axes) by ((copy - 1) div count 0).
void shiftStartToCopy(const MachineRecord& machine, std::array<int32_t, 8>& positions, int64_t copy);

namespace start_text {
inline constexpr char16_t kRptOutOfRange[] = u"Ошибка: выход за пределы осей по директива RPT";
inline constexpr char16_t kArcOutOfRange[] = u"Ошибка: дуга выходит за пределы осей";
inline constexpr char16_t kArcBelowSwitch[] = u"\nвыезд за концевой выключатель %.5lg по оси %s";
inline constexpr char16_t kArcBeyondTravel[] = u"\nвыезд за предел оси %.5lg по оси %s";
inline constexpr char16_t kWrongDrillMove[] = u"Ошибка: неверное движение сверлом";
inline constexpr char16_t kToolLifeShort[] =
    u"Ресурса инструмента '%s' не хватает.\nТребуется %.1lf минут. Не хватает %.1lf минут.\nПериод стойкости "
    u"превышен в %.1lf раз.";
// A record whose length byte does not match its field mask (or that runs past
// the end of the program): the program in memory is damaged.
inline constexpr char16_t kMalformedRecord[] = u"Внутренняя ошибка программы: повреждённая запись по адресу %d";
// Run control's copy choice.
inline constexpr char16_t kChooseCopy[] = u"Выберите повтор (1 - %d)";
inline constexpr char16_t kBadCopy[] = u"Ошибка: неверно задан номер повтора.\nДолжно быть число от 1 до %d.";
}  // namespace start_text

}  // namespace kadex
