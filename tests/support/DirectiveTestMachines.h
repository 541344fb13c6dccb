// Small machines and a tool library for the directive tests.
#pragma once

#include <string>

#include "data/MachineRecord.h"
#include "data/ToolLibrary.h"
#include "platform/Text.h"

namespace kadex::test {

// Lathe: axes z (0) and x (1). Mill: axes x, y, z.
inline MachineRecord directiveMachine(bool mill, uint16_t tcpFree = 0, uint16_t wzpFree = 0) {
  ControllerParams p;
  const char* letters = mill ? "xyzs" : "zxs";
  int axes = mill ? 3 : 2;
  p.setU32(ControllerParams::kAxisCount, uint32_t(axes));
  for (int i = 0; letters[i]; ++i) p.setU16(ControllerParams::kAxisLetters + 2 * size_t(i), uint16_t(letters[i]));
  p.setU16(ControllerParams::kMachineKindWord, mill ? 1 : 0);
  p.setU16(ControllerParams::kTcpFreeAxes, tcpFree);
  p.setU16(ControllerParams::kWzpFreeAxes, wzpFree);
  MachineRecord m;
  m.name = fromUtf8(mill ? "Фрезер" : "Токарный");
  m.applyParams(p);
  return m;
}

inline ToolLibrary directiveLibrary() {
  ToolLibrary lib;
  for (const char* name : {"Резец", "Проходной", "Сверло 5"}) {
    ToolRecord t;
    t.name = fromUtf8(name);
    lib.insert(t);
  }
  return lib;
}

}  // namespace kadex::test
