// Creation, copy and comparison rules of a machine record.
#include "data/MachineRecord.h"

#include "platform/Format.h"
#include "platform/Text.h"

namespace kadex {

// Derives axisSign from the default parameter block, so a new record does not keep the zero-filled
// signs.
MachineRecord::MachineRecord() { applyParams(params); }

MachineRecord::MachineRecord(const MachineRecord& other) { copyFrom(other); }

MachineRecord& MachineRecord::operator=(const MachineRecord& other) {
  // A connected target would have to be disconnected here; the link objects
  // are owned by the machine connection and stay with the target.
  if (this != &other) copyFrom(other);
  return *this;
}

void MachineRecord::copyFrom(const MachineRecord& o) {
  name = o.name;
  toolSet = o.toolSet;
  // Uses applyParams instead of a plain copy, so axisSign is derived again from the copied block.
  applyParams(o.params);
  vin = o.vin;
  ipAddress = o.ipAddress;
  linkInterface = o.linkInterface;
  simulated = o.simulated;
  axisTravel = o.axisTravel;
  machineZeroShift = o.machineZeroShift;
  endSwitchMode = o.endSwitchMode;
  maxTouchError = o.maxTouchError;
  nominalGap = o.nominalGap;
  gapDeviation = o.gapDeviation;

  // Only what a program's directives and tool changes leave behind travels;
  // everything else in the context starts fresh.
  ProgramContext c;
  // Of the context members, only errorText is not carried over, so a copy starts without the
  // source's last failure text.
  c.currentToolIndex = o.context.currentToolIndex;
  c.toolOffset = o.context.toolOffset;
  c.workZero = o.context.workZero;
  c.toolChangePoint = o.context.toolChangePoint;
  c.workpieceChangePoint = o.context.workpieceChangePoint;
  c.rptStep = o.context.rptStep;
  c.rptCount = o.context.rptCount;
  c.directiveFlags = o.context.directiveFlags;
  c.toolDirectives = o.context.toolDirectives;
  context = std::move(c);

  // The decoded controller picture always starts at zero in a copy.
  live = MachineLiveState{};
}

void MachineRecord::applyParams(const ControllerParams& p) {
  params = p;
  uint16_t dir = params.directionWord();
  // When bit i of the direction word is set, axis i gets -1. Example: word 0b101 gives -1 on axes
  // 0 and 2 and +1 on the other six.
  for (int i = 0; i < kAxes; ++i) axisSign[size_t(i)] = (dir >> i) & 1 ? -1 : 1;
}

int MachineRecord::axisCount() const {
  uint32_t n = params.axisCount();
  // Example: a block claiming 12 axes yields 8, so per-axis arrays are not indexed past their end.
  return n > uint32_t(kAxes) ? kAxes : int(n);
}

int MachineRecord::linearAxisCount() const {
  uint32_t l = params.linearAxisCount();
  return l > uint32_t(kAxes) ? kAxes : int(l);
}

std::u16string MachineRecord::axisName(int i) const { return toUpper(params.axisName(i)); }

bool MachineRecord::operator==(const MachineRecord& o) const {
  // toolSet, axisSign, context and live take no part in the test, and doubles are compared
  // exactly.
  if (name != o.name || vin != o.vin || !(params == o.params) || linkInterface != o.linkInterface ||
      ipAddress != o.ipAddress || simulated != o.simulated)
    return false;
  // Only linear axes are compared, so values in rotary or unused slots may differ without counting
  // as a change. The bound comes from this side, which matches the other side once params are
  // equal.
  for (size_t a = 0; a < size_t(linearAxisCount()); ++a) {
    if (axisTravel[a] != o.axisTravel[a] || machineZeroShift[a] != o.machineZeroShift[a] ||
        maxTouchError[a] != o.maxTouchError[a] || endSwitchMode[a] != o.endSwitchMode[a] ||
        nominalGap[a] != o.nominalGap[a] || gapDeviation[a] != o.gapDeviation[a])
      return false;
  }
  return true;
}

std::u16string vinText(uint32_t vin) { return formatText(u"%05X", {vin}); }

std::u16string linkText(const MachineRecord& m) {
  if (m.linkInterface != kLinkEthernet) return u"USB";
  uint32_t a = m.ipAddress;
  // The lowest byte comes first. Example: 0x0100A8C0 gives ETH: 192.168.0.1.
  return formatText(u"ETH: %d.%d.%d.%d", {int(a & 0xFF), int((a >> 8) & 0xFF), int((a >> 16) & 0xFF), int(a >> 24)});
}

}  // namespace kadex
