// Machine link: what it copies from the machine record and the tool library,
// how a parameter reply is taken over, and which transport a machine gets.
#include "data/ToolState.h"
#include "machine/MachineLink.h"

namespace kadex {

LinkSetup linkSetupOf(const MachineRecord& machine, int feedAverage) {
  LinkSetup s;
  s.params = machine.params;
  s.vin = machine.vin;
  s.simulated = machine.simulated != 0;
  s.linkInterface = machine.linkInterface;
  s.ipAddress = machine.ipAddress;
  s.feedAverage = feedAverage;
  return s;
}

LinkToolView linkToolViewOf(const MachineRecord& machine, const ToolLibrary& library) {
  LinkToolView v;
  v.magazine = machine.toolSet.positions;
  v.toolDirectives = machine.context.toolDirectives;
  auto addKnown = [&](const std::u16string& name) {
    if (name.empty()) return;
    if (const ToolRecord* tool = library.find(name)) v.knownTools[name] = toolOffsetOf(tool);
  };
  for (const auto& name : v.magazine) addKnown(name);
  for (const auto& [key, name] : v.toolDirectives) addKnown(name);
  return v;
}

ControllerParams mergeParameterReply(const ControllerParams& own, const ControllerParams& reply, bool simulated) {
  if (!simulated) return reply;
  ControllerParams merged = own;
  for (size_t axis = 0; axis < 2; ++axis) {
    for (size_t field : {ControllerParams::kStepSize, ControllerParams::kTravelSteps, ControllerParams::kMaxVelocity,
                         ControllerParams::kAcceleration, ControllerParams::kVelocityJump,
                         ControllerParams::kStepFactor})
      merged.setU32(field + 4 * axis, reply.u32(field + 4 * axis));
  }
  return merged;
}

void applyParameterReply(MachineRecord& machine, const ControllerParams& params, bool simulated) {
  if (simulated)
    machine.params = params;
  else
    machine.applyParams(params);
}

TransportFactory standardTransports(ModelPortFactory models) {
  return [models = std::move(models)](const LinkSetup& setup, bool /*anyDevice*/) -> std::shared_ptr<LinkTransport> {
    if (setup.simulated && models) return std::make_shared<SimulatedTransport>(setup.params, models());
    // Without the program's devices (LinkDevices) a real machine has no
    // transport: opening fails quietly, as when no device answers.
    return nullptr;
  };
}

}  // namespace kadex
