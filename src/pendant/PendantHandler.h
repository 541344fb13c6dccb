// What one input report of a taught pendant asks of the window: the
// reader's state between reports (pressed actions, wheel and lever values,
// the selected axis and its target, the step, spindle and tool modes) and
// the rules that turn a report into pendant requests and notices. No
// threads and no devices here: the reader hands in decoded items and the
// window's last published view, and holds the requests' lock meanwhile.
// Units: steps mm, speeds rpm and mm (degrees) per minute.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "data/PendantEntry.h"
#include "machine/PendantRequests.h"
#include "platform/HidDescriptor.h"

namespace kadex {

// The 1-2-5 series of steps (…, 0.001, 0.002, 0.005, 0.01, …): the next
// value up or down from `step`, counted from the series value of the step's
// decade nearest to it, kept within 0.001 … 0.1.
double nextSeriesStep(double step, bool up);
// One wheel detent on the spindle speed (rpm, signed), as the pendant's
// spindle mode steps it.
int32_t spindleDetent(int32_t speed_rpm, bool up, int32_t min_rpm, int32_t max_rpm);
// The spindle speed of a lever position on a logarithmic scale between the
// lowest (|lever| 1) and highest (|lever| = leverMax) speed.
int32_t spindleFromLever(int32_t lever, int32_t leverMax, int32_t min_rpm, int32_t max_rpm);
// The jog speed per minute of a lever position: the axis's full speed at the
// lever's maximum, halved for every position below it.
double jogFromLever(int32_t lever, int32_t leverMax, double maxSpeed_per_s);

class PendantHandler {
 public:
  // `values`: the device's value controls (for the wheel's and the lever's
  // bit size and sign).
  PendantHandler(const PendantEntry& entry, std::map<uint32_t, HidValueInfo> values);

  // One report's items. `shared` are the requests the window has not taken
  // yet (the caller holds their lock).
  void handle(const std::vector<HidDataItem>& items, const PendantView& view, PendantRequests& shared);

  // For the tests and the popup.
  double step() const { return step_; }
  int32_t spindleSpeed() const { return speed_; }
  int toolPosition() const { return toolPosition_; }
  int selectedAxis() const { return selected_; }
  double target() const { return target_; }

 private:
  enum class Mode { None, Spindle, Step, Tool };
  void handleMask(uint32_t mask, int32_t wheelDelta, bool leverChanged, const PendantView& view,
                  PendantRequests& shared);
  // The question that a newly pressed action may answer is open: answered.
  bool answered(int action, uint32_t mask, uint32_t newly, const PendantView& view, PendantRequests& shared);
  static void notice(PendantRequests& shared, PendantRequests::Notice::Kind kind, int axis = -1,
                     MessageAnswer answer = MessageAnswer::Yes);

  std::map<uint32_t, int> actionOf_;  // data index -> action
  std::optional<uint32_t> wheelIndex_;
  std::optional<uint32_t> leverIndex_;
  HidValueInfo wheelInfo_;
  HidValueInfo leverInfo_;
  int32_t leverMax_ = 0;

  uint32_t previous_ = 0;
  std::optional<uint32_t> wheelRaw_;  // last raw wheel value
  int32_t lever_ = 0;
  Mode mode_ = Mode::None;
  int selected_ = -1;
  double target_ = 0;
  bool wheelUsed_ = false;  // during the current press
  bool leverUsed_ = false;
  double step_ = 0.1;
  int32_t speed_ = 0;
  int toolPosition_ = 0;
};

}  // namespace kadex
