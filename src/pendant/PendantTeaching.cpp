// Teaching a pendant: values are taught by moving them away from the last
// value seen, buttons by pressing them; a control belongs to one action.
#include "pendant/PendantTeaching.h"

#include <cmath>
#include <cstdlib>

#include "language/ScanFormat.h"
#include "platform/Format.h"

namespace kadex {

using namespace pendant_action;

// The device is copied, so the pointer need only live through construction. With null, every item
// fed later goes to the button branch.
PendantTeaching::PendantTeaching(PendantEntry entry, const PendantDevice* device) : entry_(std::move(entry)) {
  if (device) device_ = *device;
}

void PendantTeaching::click(int action) {
  // Clicking the armed action disarms it (armed 3, click 3 gives -1), and clicking another action
  // replaces it. An out-of-range action changes nothing.
  if (action < 0 || action >= kCount) return;
  armed_ = armed_ == action ? -1 : action;
}

int PendantTeaching::buttonNumber(uint32_t index) const {
  // Without a device the data index is shown one-based, so index 0 reads as 1.
  if (!device_) return int(index) + 1;
  return device_->buttonNumber(index);
}

int PendantTeaching::valueNumber(uint32_t index) const {
  if (!device_) return int(index) + 1;
  return device_->valueNumber(index);
}

std::u16string PendantTeaching::assignedText(int action) const {
  auto it = entry_.controls.find(action);
  if (it == entry_.controls.end()) return {};
  if (action == kWheel) return formatText(pendant_text::kAxis, {int64_t(valueNumber(it->second))});
  // leverSeen_ picks the second text once feed has raised the maximum, counted since construction
  // or since the lever was last taught.
  if (action == kLever)
    return formatText(leverSeen_ ? pendant_text::kLeverSeen : pendant_text::kLeverTaught,
                      {int64_t(valueNumber(it->second)), int64_t(entry_.analogAxisMax)});
  return formatText(pendant_text::kButton, {int64_t(buttonNumber(it->second))});
}

std::u16string PendantTeaching::fieldText(int action) const {
  // The armed field shows a prompt instead of its assignment: the axis prompt for value actions,
  // the button prompt for the rest.
  if (action == armed_) return isValue(action) ? pendant_text::kMoveAxis : pendant_text::kPressButton;
  return assignedText(action);
}

std::vector<int> PendantTeaching::feed(const std::vector<HidDataItem>& items) {
  std::vector<int> changed;
  auto valueInfo = [&](uint32_t index) -> std::optional<HidValueInfo> {
    if (!device_) return std::nullopt;
    auto it = device_->layout.values.find(index);
    if (it == device_->layout.values.end()) return std::nullopt;
    return it->second;
  };
  for (const HidDataItem& item : items) {
    if (auto info = valueInfo(item.index)) {
      const int32_t v = hidSignedValue(item.value, *info);
      auto lever = entry_.controls.find(kLever);
      if (lever != entry_.controls.end() && lever->second == item.index) {
        const int64_t magnitude = std::llabs(int64_t(v));
        // The maximum only grows: with 100 stored, -120 on the lever axis raises it to 120.
        // INT32_MIN gives 2147483648 in 64 bits, which the upper bound rejects.
        if (magnitude > entry_.analogAxisMax && magnitude <= INT32_MAX) {
          entry_.analogAxisMax = int32_t(magnitude);
          leverSeen_ = true;
          changed.push_back(kLever);
        }
      }
      auto last = lastValue_.find(item.index);
      const bool moved = last != lastValue_.end() && last->second != v;
      // The first value of a control only tells where it rests; a relative
      // wheel rests at 0.
      const bool relativeMoved = last == lastValue_.end() && info->relative && v != 0;
      lastValue_[item.index] = v;
      // Whichever of wheel and lever is not being taught loses this axis if it had it, so one axis
      // never drives both, and a retaught lever restarts its maximum at 0. The result may name an
      // action twice.
      if ((armed_ == kWheel || armed_ == kLever) && (moved || relativeMoved)) {
        const int taught = armed_;
        const int other = taught == kWheel ? kLever : kWheel;
        entry_.controls[taught] = item.index;
        if (taught == kLever) {
          entry_.analogAxisMax = 0;
          leverSeen_ = false;
        }
        auto o = entry_.controls.find(other);
        if (o != entry_.controls.end() && o->second == item.index) {
          entry_.controls.erase(o);
          changed.push_back(other);
        }
        armed_ = -1;
        changed.push_back(taught);
      }
    } else if (item.value && armed_ >= 0 && !isValue(armed_)) {
      const int taught = armed_;
      for (auto it = entry_.controls.begin(); it != entry_.controls.end();) {
        if (it->first != taught && !isValue(it->first) && it->second == item.index) {
          changed.push_back(it->first);
          it = entry_.controls.erase(it);
        } else {
          ++it;
        }
      }
      entry_.controls[taught] = item.index;
      armed_ = -1;
      changed.push_back(taught);
    }
  }
  return changed;
}

std::optional<std::u16string> PendantTeaching::accept(std::u16string_view stepText) {
  double step = 0;
  // The negated comparison also rejects NaN. Text such as "0" or "-1" gives kBadStep before any
  // button is checked.
  if (scan(stepText, "%lg", &step) != 1 || !std::isfinite(step) || !(step > 0))
    return std::u16string(pendant_text::kBadStep);
  std::map<uint32_t, int> owner;
  for (const auto& [action, index] : entry_.controls) {
    if (isValue(action)) continue;
    // A second action on the same button index fails the insert. The step is stored only when both
    // checks pass.
    if (!owner.emplace(index, action).second) return std::u16string(pendant_text::kSharedButton);
  }
  entry_.defaultStep_mm = step;
  return std::nullopt;
}

}  // namespace kadex
