// A machine for the machine and tool editors' tests: it answers from a record
// the test fills and records what the editor asks of it (single command lines,
// sensor searches, position settings, stops) instead of driving a link; and
// the controller parameters and machine records the editors open.
#pragma once

#include <array>
#include <string_view>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "data/AxisPosition.h"
#include "data/ControllerParams.h"
#include "data/MachineRecord.h"
#include "machine/ToolEditorMachine.h"

namespace kadex::test {

// Controller parameters for axes `letters` ("zx" lathe, "xyz" mill, "zxc"
// with `rotary` rotary axes): 0.001 mm steps, `travelSteps` steps of travel.
inline ControllerParams editorTestParams(std::u16string_view letters, bool mill, std::u16string_view model,
                                         int rotary, uint32_t travelSteps) {
  ControllerParams p;
  p.setU32(ControllerParams::kAxisCount, uint32_t(letters.size()));
  p.setU32(ControllerParams::kRotaryAxisCount, uint32_t(rotary));
  p.setU16(ControllerParams::kMachineKindWord, mill ? 1 : 0);
  for (size_t i = 0; i < letters.size(); ++i) {
    p.setU16(ControllerParams::kAxisLetters + 2 * i, letters[i]);
    p.setF32(ControllerParams::kStepSize + 4 * i, 0.001f);
    p.setU32(ControllerParams::kTravelSteps + 4 * i, travelSteps);
    p.setF32(ControllerParams::kMaxVelocity + 4 * i, 20000);
    p.setF32(ControllerParams::kAcceleration + 4 * i, 100000);
  }
  for (size_t i = 0; i < model.size(); ++i) p.setU16(ControllerParams::kModelName + 2 * i, model[i]);
  return p;
}

// A machine named `name` with those parameters (model "Фреза-3" for a mill,
// "Токарь-2" for a lathe) and 150 mm of travel on every linear axis.
inline MachineRecord editorTestRecord(std::u16string name, std::u16string_view letters, bool mill, int rotary,
                                      uint32_t travelSteps) {
  MachineRecord m;
  m.applyParams(editorTestParams(letters, mill, mill ? u"Фреза-3" : u"Токарь-2", rotary, travelSteps));
  m.name = std::move(name);
  for (int i = 0; i < m.linearAxisCount(); ++i) m.axisTravel[size_t(i)] = 150;
  return m;
}

struct EditorTestMachine final : ToolEditorMachine {
  MachineRecord record;
  std::array<uint32_t, 8> steps{};
  // The tool offsets the machine applies; the record's copy may lag behind.
  std::array<double, 8> liveToolOffset{};
  bool sensor = false;
  bool refuse = false;  // sendSingleCommand refuses with the travel text
  std::vector<std::u16string> lines;
  std::vector<std::pair<int, bool>> searches;
  std::vector<std::pair<int, int32_t>> positions;
  int stops = 0;

  const MachineRecord& machine() const override { return record; }
  uint32_t axisSteps(int axis) const override { return steps[size_t(axis)]; }
  double toolOffset(int axis) const override { return liveToolOffset[size_t(axis)]; }
  double workpiecePosition(int axis) const override {
    return axisPositionOf(record, axis, steps[size_t(axis)], liveToolOffset[size_t(axis)]);
  }
  int workingPosition() const override { return record.context.currentToolIndex; }
  bool sensorOn() override { return sensor; }
  bool sendSingleCommand(const std::u16string& line, std::u16string& error) override {
    if (refuse) {
      error = u"Ошибка в строке 1: выход за допустимые координаты по оси";
      return false;
    }
    lines.push_back(line);
    return true;
  }
  bool startSensorSearch(int axis, bool leftHand) override {
    searches.emplace_back(axis, leftHand);
    return true;
  }
  void stop() override { ++stops; }
  bool setAxisPosition(int axis, int32_t s) override {
    positions.emplace_back(axis, s);
    return true;
  }
};

}  // namespace kadex::test
