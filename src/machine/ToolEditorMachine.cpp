// The editors' machine over manual operations' port; see ToolEditorMachine.h.
#include "machine/ToolEditorMachine.h"

#include "data/AxisPosition.h"
#include "machine/ManualOperations.h"
#include "link/OutgoingMessages.h"
#include "platform/ByteIO.h"

#include <vector>

namespace kadex {

// Starts from the probe command for the axis and overwrites its four bytes from offset 9 with the
// direction; for example, a left-hand search (1) on an axis with sign -1 gives 1 XOR 1 = 0.
std::array<uint8_t, 13> sensorSearchCommand(int axis, int32_t axisSign, bool leftHand) {
  std::array<uint8_t, 13> m = probeCommand(axis, 1);
  // The requested direction, inverted on an axis that counts the other way.
  const uint32_t direction = (leftHand ? 1u : 0u) ^ (axisSign < 1 ? 1u : 0u);
  storeU32(&m[9], direction);
  return m;
}

uint32_t ManualToolEditorMachine::axisSteps(int axis) const { return port_.axisSteps(axis); }

double ManualToolEditorMachine::toolOffset(int axis) const {
  // Axes beyond the selected machine's count read 0 rather than indexing the offset array; the
  // port's correction is given the machine context's stored offset for the axis.
  if (axis < 0 || axis >= machine_.axisCount()) return 0;
  return port_.toolCorrection(axis, machine_.context.toolOffset[size_t(axis)]);
}

double ManualToolEditorMachine::workpiecePosition(int axis) const {
  if (axis < 0 || axis >= machine_.axisCount()) return 0;
  // The same tool offset that toolOffset returns is applied to the last reported steps, so both
  // readings agree.
  return axisPositionOf(machine_, axis, port_.axisSteps(axis), toolOffset(axis));
}

int ManualToolEditorMachine::workingPosition() const { return machine_.context.currentToolIndex; }

bool ManualToolEditorMachine::sendSingleCommand(const std::u16string& line, std::u16string& error) {
  return port_.sendLineExplained(line, error);
}

bool ManualToolEditorMachine::startSensorSearch(int axis, bool leftHand) {
  if (axis < 0 || axis >= machine_.axisCount()) return false;
  return port_.sendLowLevel(sensorSearchCommand(axis, machine_.axisSign[size_t(axis)], leftHand));
}

bool ManualToolEditorMachine::setAxisPosition(int axis, int32_t steps) {
  if (axis < 0 || axis >= machine_.axisCount()) return false;
  // Only the chosen axis gets a value; the other seven stay unset in the record.
  std::array<std::optional<int32_t>, 8> positions{};
  positions[size_t(axis)] = steps;
  const CommandRecord record = setAxisPositionsRecord(positions);
  // A low-level message is the record behind the single-command prefix 0x01.
  std::vector<uint8_t> message{0x01};
  message.insert(message.end(), record.bytes().begin(), record.bytes().end());
  return port_.sendLowLevel(message);
}

void ManualToolEditorMachine::stop() {
  // The window's stop command is used when one was given; otherwise the port stops motion itself.
  if (stopAll_)
    stopAll_();
  else
    port_.stopMotion();
}

}  // namespace kadex
