// One machine of the operator's machine list.
// The definition part (name, link settings, parameter block, axis sizes,
// machine zero, end-switch rules, tool set) is what the settings file keeps
// and what the editor's change test compares. The runtime part (axis signs,
// the program context and the decoded live state) is never persisted.
// Lengths are mm (degrees on rotary axes); every per-axis array has 8
// entries of which the first params.axisCount() are used, linear axes first.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "data/ControllerParams.h"
#include "data/MachineLiveState.h"
#include "data/ProgramContext.h"
#include "data/ToolSet.h"

namespace kadex {

enum class MachineKind { Lathe, Mill };

// Values of MachineRecord::linkInterface.
enum LinkInterface : int32_t { kLinkUsb = 0, kLinkEthernet = 1 };

class MachineRecord {
 public:
  static constexpr int kAxes = 8;
  using AxisValues = std::array<double, kAxes>;

  MachineRecord();
  // Copies carry the definition part and the program context that a program
  // left behind; the live state starts at zero and the error text empty.
  MachineRecord(const MachineRecord& other);
  MachineRecord& operator=(const MachineRecord& other);

  // The editor's change test: the definition part without the tool set, and
  // per-axis values only on the linear axes.
  bool operator==(const MachineRecord& other) const;

  // Replaces the parameter block and derives axisSign from its direction
  // word. Every replacement of params should go through here.
  void applyParams(const ControllerParams& p);

  MachineKind kind() const { return params.isMill() ? MachineKind::Mill : MachineKind::Lathe; }
  // Axes in use, capped at 8 whatever the block claims.
  int axisCount() const;
  int linearAxisCount() const;
  // Name of axis i as the operator sees it (upper case); empty beyond 8.
  std::u16string axisName(int i) const;

  // --- definition part ---
  std::u16string name;
  ToolSet toolSet;
  ControllerParams params;
  uint32_t vin = 0;
  uint32_t ipAddress = 0;  // network order: first octet in the lowest byte
  int32_t linkInterface = kLinkUsb;
  int32_t simulated = 0;
  AxisValues axisTravel{};
  AxisValues machineZeroShift{};
  std::array<int32_t, kAxes> endSwitchMode{};  // 0 correct automatically, 1 ask
  AxisValues maxTouchError{};
  AxisValues nominalGap{};
  AxisValues gapDeviation{};

  // --- runtime part ---
  std::array<int32_t, kAxes> axisSign{};  // +1 or -1, from params.directionWord()
  ProgramContext context;
  MachineLiveState live;

 private:
  void copyFrom(const MachineRecord& other);
};

// Controller identity as shown to the operator: "%05X".
std::u16string vinText(uint32_t vin);
// "USB" or "ETH: a.b.c.d" with the address bytes in memory order.
std::u16string linkText(const MachineRecord& m);

}  // namespace kadex
