// The plain start preparation: every start is accepted; a start from an
// address begins where the records before it leave the axes.
#include "machine/StartPreparation.h"

namespace kadex {

int BasicStartPreparation::adjustStartAddress(MachineRecord&, const LowLevelProgram&, int32_t&,
                                              std::vector<uint8_t>&) {
  return 0;
}

StartCheck BasicStartPreparation::checkBeforeRun(MachineRecord& machine, const LowLevelProgram& program,
                                                 const TranslationOutput&, int32_t address,
                                                 const std::array<int32_t, 8>& from, int32_t currentTool) {
  StartCheck check;
  check.startPositions = from;
  check.requiredTool = currentTool;
  const int axes = machine.axisCount();
  std::span<const uint8_t> bytes = program.bytes();
  for (size_t at = 0; at < bytes.size() && int64_t(at) < int64_t(address);) {
    std::optional<CommandRecord> r = CommandRecord::read(bytes.subspan(at));
    if (!r) break;
    // Moves carry the absolute end position of each axis they name.
    const uint8_t kind = r->kindByte();
    if (kind >= 1 && kind <= 4) {
      for (int a = 0; a < axes; ++a)
        if (r->has(4 + a)) check.startPositions[size_t(a)] = r->valueI(4 + a);
    }
    at += r->length();
  }
  return check;
}

}  // namespace kadex
