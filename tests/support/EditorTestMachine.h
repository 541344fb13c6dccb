// A machine for the machine and tool editors' tests: it answers from a record
// the test fills and records what the editor asks of it (single command lines,
// sensor searches, position settings, stops) instead of driving a link.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "data/AxisPosition.h"
#include "machine/ToolEditorMachine.h"

namespace kadex::test {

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
