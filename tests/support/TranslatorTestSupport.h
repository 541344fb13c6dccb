// Machines and a runner for the translator tests: a three-axis mill and a
// two-axis lathe with 1 µm steps (so 1 µm and 5 µm centre errors are whole
// steps), motion limits the motion core can plan with, and small tool
// libraries. Programs are given as one string with "\n" between lines.
#pragma once

#include <string>
#include <vector>

#include "data/MachineRecord.h"
#include "data/ToolLibrary.h"
#include "translate/Translator.h"

namespace kadex::testing {

inline ControllerParams translatorParams(bool mill) {
  using P = ControllerParams;
  ControllerParams p;
  const int axes = mill ? 3 : 2;
  p.setU32(P::kAxisCount, uint32_t(axes));
  p.setU32(P::kArcAxisCount, uint32_t(axes));
  p.setU32(P::kSpindleMinRpm, 100);
  p.setU32(P::kSpindleMaxRpm, 3000);
  p.setF32(P::kRapidFactor, 1.0f);
  if (mill) p.setU16(P::kMachineKindWord, 1);
  if (!mill) {
    p.setU32(P::kSpindleHasEncoder, 1);
    p.setU32(P::kSpindleCountsPerRev, 1024);
    p.setU32(P::kTurretPositions, 8);
  }
  for (int i = 0; i < axes; ++i) {
    p.setF32(P::kStepSize + 4 * size_t(i), 0.001f);
    p.setF32(P::kMaxVelocity + 4 * size_t(i), 20000.0f);
    p.setF32(P::kAcceleration + 4 * size_t(i), 100000.0f);
    p.setF32(P::kVelocityJump + 4 * size_t(i), 400.0f);
    p.setF32(P::kStepFactor + 4 * size_t(i), 1.0f);
  }
  const std::u16string letters = mill ? u"xyzs" : u"zxs";
  for (size_t i = 0; i < letters.size(); ++i) p.setU16(P::kAxisLetters + 2 * i, letters[i]);
  const int spindle = axes;
  p.setF32(P::kStepSize + 4 * size_t(spindle), 0.36f);
  p.setU32(P::kAxisKindCode + 4 * size_t(spindle), 80u << 8);
  p.setU8(P::kAxisRoleBits + size_t(spindle), 0x80);
  return p;
}

inline ToolRecord tool(std::u16string name, int32_t type, std::array<double, 5> geometry, int32_t parity = 0) {
  ToolRecord t;
  t.name = std::move(name);
  t.type = type;
  t.geometry = geometry;
  t.positionParity = parity;
  return t;
}

struct TestMachine {
  MachineRecord machine;
  ToolLibrary library;
};

// Mill x y z, travel 300 mm; magazine 1 "Фреза 6", 2 "Сверло 5", 3 names a
// tool the library lacks.
inline TestMachine translatorMill() {
  TestMachine t;
  t.machine.applyParams(translatorParams(true));
  t.machine.axisTravel = {300, 300, 300};
  t.library.insert(tool(u"Фреза 6", 0, {4, 6}));
  t.library.insert(tool(u"Сверло 5", 2, {5}));
  t.machine.toolSet.positions[0] = u"Фреза 6";
  t.machine.toolSet.positions[1] = u"Сверло 5";
  t.machine.toolSet.positions[2] = u"Нет такого";
  return t;
}

// Lathe z x, travel 300 and 100 mm; magazine 1 "Проходной" (odd positions),
// 2 "Проходной" too (the wrong parity), 4 "Сверло 8" (even positions).
inline TestMachine translatorLathe() {
  TestMachine t;
  t.machine.applyParams(translatorParams(false));
  t.machine.axisTravel = {300, 100};
  t.library.insert(tool(u"Проходной", 0, {0.4}, 0));
  t.library.insert(tool(u"Сверло 8", 8, {8}, 1));
  t.machine.toolSet.positions[0] = u"Проходной";
  t.machine.toolSet.positions[1] = u"Проходной";
  t.machine.toolSet.positions[3] = u"Сверло 8";
  return t;
}

inline std::vector<std::u16string> programLines(std::u16string_view text) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find(u'\n', start);
    lines.emplace_back(text.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start));
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

struct Translated {
  int result = 0;
  TranslationOutput out;
  LowLevelProgram program;
  DirectiveState directives;
};

inline Translated translate(TestMachine& t, std::u16string_view text, TranslationRequest request = {}) {
  Translated r;
  auto lines = programLines(text);
  r.result = translateProgram(lines, t.machine, r.directives, t.library, r.program, request, r.out);
  return r;
}

// Records of a program, in order.
inline std::vector<CommandRecord> recordsOf(const LowLevelProgram& p) {
  std::vector<CommandRecord> out;
  auto bytes = p.bytes();
  for (size_t at = 0; at < bytes.size();) {
    auto r = CommandRecord::read(bytes.subspan(at));
    if (!r) break;
    out.push_back(*r);
    at += r->length();
  }
  return out;
}

}  // namespace kadex::testing
