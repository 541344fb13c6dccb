// The start preparation run control calls before a start: the adjustment of
// a start address, the checks before a run (start positions, the tool
// required there, range, drill and tool-life checks) and the move of the
// start into a later copy of a repeated program. ProgramStartPreparation
// hands these to the translate library, exactly as `kadex-cli prepare` does;
// the interface lets tests put a scripted preparation in its place.
// Units: positions in steps, addresses in bytes of the low-level program.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "controller/LowLevelProgram.h"
#include "data/MachineRecord.h"
#include "data/ToolLibrary.h"
#include "translate/StartPreparation.h"
#include "translate/Translator.h"

namespace kadex {

struct StartCheck {
  bool ok = true;                 // may start without asking
  std::u16string errorText;       // the error, or warnings to confirm
  int32_t errorOffset = -1;       // -1: warnings only; else the start is impossible
  std::array<int32_t, 8> startPositions{};
  int32_t requiredTool = 0;       // magazine position index (0-based)
  // The angle (degrees) the first rotary axis has turned from the program's
  // start when the program reaches the start address; 0 without rotary axes.
  double rotaryAngle_deg = 0.0;
};

class StartPreparation {
 public:
  virtual ~StartPreparation() = default;
  // The result of adjustStartAddress; `preparedRecords` receives the message
  // sent before the start (may stay empty).
  virtual StartAdjust adjustStartAddress(const LowLevelProgram& program, int32_t& address,
                                         std::vector<uint8_t>& preparedRecords) = 0;
  // Simulates the program from the machine's current positions
  // (machine.live.axisSteps); `currentTool` is the tool in the working position.
  virtual StartCheck checkBeforeRun(MachineRecord& machine, const LowLevelProgram& program,
                                    const TranslationOutput& translation, int32_t address,
                                    int32_t currentTool) = 0;
  // Number of copies of a repeated program (RPT grid).
  virtual int64_t copies(const MachineRecord& machine) = 0;
  virtual void shiftStartToCopy(const MachineRecord& machine, std::array<int32_t, 8>& positions, int64_t copy) = 0;
};

class ProgramStartPreparation final : public StartPreparation {
 public:
  explicit ProgramStartPreparation(const ToolLibrary& library) : library_(library) {}
  StartAdjust adjustStartAddress(const LowLevelProgram& program, int32_t& address,
                                 std::vector<uint8_t>& preparedRecords) override;
  StartCheck checkBeforeRun(MachineRecord& machine, const LowLevelProgram& program,
                            const TranslationOutput& translation, int32_t address, int32_t currentTool) override;
  int64_t copies(const MachineRecord& machine) override;
  void shiftStartToCopy(const MachineRecord& machine, std::array<int32_t, 8>& positions, int64_t copy) override;

 private:
  const ToolLibrary& library_;
};

}  // namespace kadex
