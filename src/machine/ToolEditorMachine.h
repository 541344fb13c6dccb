// What a tool editor (and later the machine editor) needs of the machine:
// the selected machine as it stands now, its live axis steps and the
// calibration sensor input, one program line sent as a single command, the
// calibration-sensor search and the stop. The editors see only this; the
// adapter over manual operations' port is below, and another owner of the
// link can implement it the same way. Interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "data/MachineRecord.h"

namespace kadex {

class ManualPort;

class ToolEditorMachine {
 public:
  virtual ~ToolEditorMachine() = default;
  // The selected machine with its zero points, tool offsets, axis signs and
  // step sizes as they are in force now.
  virtual const MachineRecord& machine() const = 0;
  // The tool offset of an axis as the machine applies it now (the link's
  // tool correction while connected).
  virtual double toolOffset(int axis) const = 0;
  // Axis position in steps as the controller last reported it.
  virtual uint32_t axisSteps(int axis) const = 0;
  // Workpiece position of an axis as the main window shows it (linear axes
  // with zero shift, work zero and tool offset; rotary axes plain; 0 beyond
  // the machine's axes).
  virtual double workpiecePosition(int axis) const = 0;
  // Magazine index 0..7 of the position in working position, as reported.
  virtual int workingPosition() const = 0;
  // The calibration sensor input was seen on since the last call.
  virtual bool sensorOn() = 0;
  // One program line as a single command; false with `error` set (the
  // translator's own text) when it is refused, error empty when the machine
  // is not there to take it.
  virtual bool sendSingleCommand(const std::u16string& line, std::u16string& error) = 0;
  // Starts the calibration-sensor search on an axis; `leftHand` asks for the
  // opposite direction (left-hand lathe tools on Z). false when not sent.
  virtual bool startSensorSearch(int axis, bool leftHand) = 0;
  // Stops whatever motion runs or is queued (the Escape of the window).
  virtual void stop() = 0;
  // Sets the position of one axis to `steps` without motion (controller
  // request 0x1F; the machine editor's end-switch menu). false when not
  // sent; a machine that cannot take the request keeps this answer.
  virtual bool setAxisPosition(int /*axis*/, int32_t /*steps*/) { return false; }
};

// The calibration-sensor search command for `axis`: the requested direction
// (1 for a left-hand search) inverted when the axis sign is below 1.
std::array<uint8_t, 13> sensorSearchCommand(int axis, int32_t axisSign, bool leftHand);

// The editors' machine over the manual operations' port of today's window.
class ManualToolEditorMachine final : public ToolEditorMachine {
 public:
  // `machine` is the window's selected machine record (kept up to date by
  // the window); `sensorInput` reports the sensor input seen since the last
  // call; `stopAll` is the window's stop command.
  ManualToolEditorMachine(const MachineRecord& machine, ManualPort& port, std::function<bool()> sensorInput,
                          std::function<void()> stopAll)
      : machine_(machine), port_(port), sensorInput_(std::move(sensorInput)), stopAll_(std::move(stopAll)) {}

  const MachineRecord& machine() const override { return machine_; }
  uint32_t axisSteps(int axis) const override;
  double toolOffset(int axis) const override;
  double workpiecePosition(int axis) const override;
  int workingPosition() const override;
  bool sensorOn() override { return sensorInput_ && sensorInput_(); }
  bool sendSingleCommand(const std::u16string& line, std::u16string& error) override;
  bool startSensorSearch(int axis, bool leftHand) override;
  void stop() override;
  bool setAxisPosition(int axis, int32_t steps) override;

 private:
  const MachineRecord& machine_;
  ManualPort& port_;
  std::function<bool()> sensorInput_;
  std::function<void()> stopAll_;
};

}  // namespace kadex
