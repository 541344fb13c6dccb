// The start preparation of run control over the translate library's
// adjustStartAddress, checkBeforeRun and shiftStartToCopy.
#include "machine/StartPreparation.h"

#include "translate/RptGrid.h"

namespace kadex {

// A negative address is turned down before the conversion to unsigned, where it would become a
// huge address. The library's result is written back to the caller only when it is not Impossible,
// so a refused address leaves the caller's value unchanged.
StartAdjust ProgramStartPreparation::adjustStartAddress(const LowLevelProgram& program, int32_t& address,
                                                        std::vector<uint8_t>& preparedRecords) {
  if (address < 0) return StartAdjust::Impossible;
  uint32_t a = uint32_t(address);
  const StartAdjust r = kadex::adjustStartAddress(program, a, preparedRecords);
  if (r != StartAdjust::Impossible) address = int32_t(a);
  return r;
}

StartCheck ProgramStartPreparation::checkBeforeRun(MachineRecord& machine, const LowLevelProgram& program,
                                                   const TranslationOutput& translation, int32_t address,
                                                   int32_t currentTool) {
  // The library takes an unsigned start address, so a negative address is checked as 0.
  // requiredTool is seeded with the tool now in the working position and comes back as the tool
  // the start needs.
  PreRunCheck pre;
  pre.startAddress = uint32_t(address < 0 ? 0 : address);
  pre.requiredTool = currentTool;
  // Tool offsets are put back by the check itself.
  kadex::checkBeforeRun(translation.toolChanges, machine, library_, program, pre);
  StartCheck check;
  check.ok = pre.ok;
  check.errorText = pre.errorText;
  check.errorOffset = int32_t(pre.errorOffset);
  check.startPositions = pre.startPositions;
  check.requiredTool = pre.requiredTool;
  // The first rotary axis is taken to follow the linear axes, so its index is the linear-axis
  // count. The guard keeps it inside the 8 start positions. For example, 3 linear axes,
  // startPositions[3] = 9000 and a step size of 0.01 give 90 degrees.
  const int firstRotary = int(machine.params.linearAxisCount());
  if (machine.params.rotaryAxisCount() > 0 && firstRotary < 8)
    check.rotaryAngle_deg = double(pre.startPositions[size_t(firstRotary)]) * double(machine.params.stepSize(firstRotary));
  return check;
}

// The copy count comes from the machine's RPT grid.
int64_t ProgramStartPreparation::copies(const MachineRecord& machine) { return rptGridOf(machine).copies(); }

void ProgramStartPreparation::shiftStartToCopy(const MachineRecord& machine, std::array<int32_t, 8>& positions,
                                               int64_t copy) {
  kadex::shiftStartToCopy(machine, positions, copy);
}

}  // namespace kadex
