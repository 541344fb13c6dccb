// The start preparation run control calls before a start: the adjustment of
// a start address, the checks before a run (start positions, the tool
// required there, warnings) and the move of the start into a later copy of a
// repeated program. Behind one small interface so that run control does not
// care who computes them; BasicStartPreparation is the plain version used
// until the full pre-run checks plug in: it accepts every start, takes the
// start positions from the last absolute axis values of the records before
// the address, and knows a single copy.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "controller/LowLevelProgram.h"
#include "data/MachineRecord.h"
#include "translate/Translator.h"

namespace kadex {

struct StartCheck {
  bool ok = true;                 // may start without asking
  std::u16string errorText;       // the error, or warnings to confirm
  int32_t errorOffset = -1;       // -1: warnings only; else the start is impossible
  std::array<int32_t, 8> startPositions{};
  int32_t requiredTool = 0;       // magazine position index (0-based)
};

class StartPreparation {
 public:
  virtual ~StartPreparation() = default;
  // -1: no start possible there; 0: adjusted; 1: adjusted, skip the tool check.
  // `preparedRecords` receives records sent before the start (may stay empty).
  virtual int adjustStartAddress(MachineRecord& machine, const LowLevelProgram& program, int32_t& address,
                                 std::vector<uint8_t>& preparedRecords) = 0;
  // `from` are the positions the translation started from.
  virtual StartCheck checkBeforeRun(MachineRecord& machine, const LowLevelProgram& program,
                                    const TranslationOutput& translation, int32_t address,
                                    const std::array<int32_t, 8>& from, int32_t currentTool) = 0;
  // Number of copies of a repeated program and the length of one copy.
  virtual int copies(const MachineRecord& machine, const LowLevelProgram& program) = 0;
  virtual void shiftStartToCopy(MachineRecord& machine, std::array<int32_t, 8>& positions, int copy) = 0;
  // The angle the first rotary axis must have turned to reach the address.
  virtual double rotaryAngleAt(const MachineRecord& machine, const LowLevelProgram& program, int32_t address) = 0;
};

class BasicStartPreparation final : public StartPreparation {
 public:
  int adjustStartAddress(MachineRecord& machine, const LowLevelProgram& program, int32_t& address,
                         std::vector<uint8_t>& preparedRecords) override;
  StartCheck checkBeforeRun(MachineRecord& machine, const LowLevelProgram& program,
                            const TranslationOutput& translation, int32_t address, const std::array<int32_t, 8>& from,
                            int32_t currentTool) override;
  int copies(const MachineRecord&, const LowLevelProgram&) override { return 1; }
  void shiftStartToCopy(MachineRecord&, std::array<int32_t, 8>&, int) override {}
  double rotaryAngleAt(const MachineRecord&, const LowLevelProgram&, int32_t) override { return 0.0; }
};

}  // namespace kadex
