// The pendant's report handling.
//
// Each report gives M, the mask of pressed actions (bit = action number), N
// the newly pressed ones (M and not the previous M), W the wheel's change
// (its sign only matters) and whether the lever moved. A newly pressed
// action first answers the window's open question when it is the one that
// action answers; while any question is open nothing else starts, but
// releases still end what they started (a jog always gets its stop). Then
// the single presses start a mode (step, spindle, tool) or select an axis,
// and the held buttons adjust: the modes are exclusive, checked in the
// order spindle, step, tool; with none of them active the selected axis
// follows the wheel (target within the travel, one detent at a time, only
// once the window took the previous one) or the lever (jog speed), whichever
// moved first during this press.
#include "pendant/PendantHandler.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "pendant/PendantDevices.h"

namespace kadex {
namespace {

using namespace pendant_action;
using namespace pendant_state;
using Notice = PendantRequests::Notice;

constexpr uint32_t bit(int action) { return 1u << action; }
constexpr uint32_t kAxisBits = 0xFF;
constexpr uint32_t kExecuting = 0x200;             // status flag: a program executes
constexpr uint32_t kAxisHardwareErrors = 0xFF00;   // status flags 2: axes 0..7

int sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// The one axis bit in a mask (besides `other`), or -1.
int axisWith(uint32_t mask, uint32_t other, int axisCount) {
  const uint32_t rest = mask & ~other;
  for (int i = 0; i < 8 && i < axisCount; ++i)
    if (rest == bit(i)) return i;
  return -1;
}

}  // namespace

double nextSeriesStep(double step, bool up) {
  static constexpr double kSeries[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1};
  constexpr int kFirst = -9;  // series position of 0.001 (3 per decade, 1e-3 = decade -3)
  if (!(step > 0) || !std::isfinite(step)) return kSeries[up ? 1 : 0];
  int decade = int(std::floor(std::log10(step)));
  // log10 may land a hair off an exact power of ten.
  if (std::pow(10.0, decade + 1) <= step * (1 + 1e-12)) ++decade;
  if (std::pow(10.0, decade) > step * (1 + 1e-12)) --decade;
  const double base = std::pow(10.0, decade);
  int best = 0;
  double bestDistance = INFINITY;
  for (int m = 0; m < 3; ++m) {
    const double s = (m == 0 ? 1 : m == 1 ? 2 : 5) * base;
    const double distance = std::fabs(step / s - 1);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = m;
    }
  }
  int position = 3 * decade + best + (up ? 1 : -1);
  position = std::clamp(position, kFirst, kFirst + 6);
  return kSeries[position - kFirst];
}

int32_t spindleDetent(int32_t speed, bool up, int32_t minRpm, int32_t maxRpm) {
  if (speed == 0) return up ? minRpm : -minRpm;
  // A negative speed turns the same way with the directions exchanged.
  if (speed < 0) return -spindleDetent(-speed, !up, minRpm, maxRpm);
  const double d = speed < 250 ? 10 : 50;
  const double rounded = std::floor(speed / d + 0.5);
  int64_t next = int64_t((rounded + (up ? 1 : -1)) * d);
  if (next < minRpm) next = up ? minRpm : 0;
  if (maxRpm > 0) next = std::min<int64_t>(next, maxRpm);
  return int32_t(next);
}

int32_t spindleFromLever(int32_t lever, int32_t leverMax, int32_t minRpm, int32_t maxRpm) {
  if (lever == 0) return 0;
  const int s = lever > 0 ? 1 : -1;
  // A lever never taught to more than one position gives the lowest speed.
  if (leverMax < 2 || minRpm <= 0 || maxRpm <= minRpm) return s * minRpm;
  const int64_t a = std::min<int64_t>(std::llabs(int64_t(lever)), leverMax);
  const double v = s * minRpm * std::exp(double(a - 1) * std::log(double(maxRpm) / minRpm) / (leverMax - 1));
  return int32_t(std::floor(v + 0.5));
}

double jogFromLever(int32_t lever, int32_t leverMax, double maxSpeed_per_s) {
  if (lever == 0) return 0;
  const int k = std::max(leverMax, 1);
  const int64_t a = std::min<int64_t>(std::llabs(int64_t(lever)), k);
  return sign(lever) * maxSpeed_per_s / std::pow(2.0, double(k - a)) * 60.0;
}

PendantHandler::PendantHandler(const PendantEntry& entry, std::map<uint32_t, HidValueInfo> values)
    : leverMax_(entry.analogAxisMax), step_(entry.defaultStep_mm) {
  for (const auto& [action, index] : entry.controls) {
    if (action < 0 || action >= kCount) continue;
    if (action == kWheel) {
      wheelIndex_ = index;
      if (auto it = values.find(index); it != values.end()) wheelInfo_ = it->second;
    } else if (action == kLever) {
      leverIndex_ = index;
      if (auto it = values.find(index); it != values.end()) leverInfo_ = it->second;
    } else {
      actionOf_[index] = action;
    }
  }
}

void PendantHandler::notice(PendantRequests& shared, Notice::Kind kind, int axis, MessageAnswer answer) {
  shared.notices.push_back(Notice{kind, axis, answer});
}

void PendantHandler::handle(const std::vector<HidDataItem>& items, const PendantView& view, PendantRequests& shared) {
  uint32_t mask = 0;
  int32_t wheelDelta = 0;
  bool leverChanged = false;
  for (const HidDataItem& item : items) {
    if (wheelIndex_ && item.index == *wheelIndex_) {
      const uint32_t bits = wheelInfo_.bits == 0 || wheelInfo_.bits > 32 ? 32 : wheelInfo_.bits;
      if (wheelInfo_.relative) {
        wheelDelta = hidSignedValue(item.value, HidValueInfo{-1, bits, true});
      } else if (wheelRaw_) {
        // The change modulo 2^bits as a signed number: a counter that wraps
        // still gives the direction it turned.
        const uint32_t diff = item.value - *wheelRaw_;
        wheelDelta = hidSignedValue(diff, HidValueInfo{-1, bits, false});
      }
      wheelRaw_ = item.value;
    } else if (leverIndex_ && item.index == *leverIndex_) {
      const int32_t v = hidSignedValue(item.value, leverInfo_);
      leverChanged = v != lever_;
      lever_ = v;
    } else if (auto it = actionOf_.find(item.index); it != actionOf_.end() && item.value) {
      mask |= bit(it->second);
    }
  }
  handleMask(mask, wheelDelta, leverChanged, view, shared);
}

bool PendantHandler::answered(int action, uint32_t mask, uint32_t newly, const PendantView& view,
                              PendantRequests& shared) {
  const int q = view.pendingQuestion;
  if (q == 0) return false;
  const uint32_t a = bit(action);
  std::optional<MessageAnswer> answer;
  if (action == kStartA || action == kStartB) {
    if (mask == (bit(kStartA) | bit(kStartB)) && newly == a) answer = MessageAnswer::Yes;
  } else if (newly == a) {
    if (action == kMachineZero && q == 2) answer = MessageAnswer::Yes;
    if (action == kWorkZero && q == 3) answer = MessageAnswer::Yes;
    if (action == kCalibration && q == 4) answer = MessageAnswer::Yes;
    if (action == kCalibration && q == 5) answer = MessageAnswer::Retry;
    if (action == kToolChange && q == 6 && mask == a) answer = MessageAnswer::Yes;
  }
  if (!answer) return false;
  notice(shared, Notice::Answer, -1, *answer);
  return true;
}

void PendantHandler::handleMask(uint32_t M, int32_t W, bool leverChanged, const PendantView& view,
                                PendantRequests& shared) {
  const uint32_t N = M & ~previous_;
  previous_ = M;
  const bool free = view.displayState == 0;
  const bool showing = free || view.displayState == 2;
  const bool canMove = view.machine && !view.programRunning && !(view.statusFlags & kExecuting);

  // A selected axis whose button is no longer held: hide its popup, stop
  // its jog. A detent the window has not taken yet is still carried out.
  if (selected_ >= 0 && !(M & bit(selected_))) {
    if ((shared.goTo.state & kCarryOut) && shared.goTo.axis == selected_)
      shared.goTo.state = kCarryOut;
    else
      shared.goTo = {4, selected_, 0, target_};
    shared.jog = {kCarryOut, selected_, 0};
    selected_ = -1;
  }
  // Modes end with their button, whatever else the report says.
  if (mode_ == Mode::Spindle && !(M & bit(kSpindle))) {
    if (!wheelUsed_ && !leverUsed_ && !view.messageBoxOpen) {
      speed_ = 0;
      shared.spindle = {kCarryOut, 0};
    } else {
      shared.spindle = {4, speed_};
    }
    mode_ = Mode::None;
  } else if (mode_ == Mode::Step && !(M & bit(kStep))) {
    shared.step = {4, step_};
    mode_ = Mode::None;
  } else if (mode_ == Mode::Tool && !(M & bit(kToolChange))) {
    if (wheelUsed_ && !view.messageBoxOpen) notice(shared, Notice::ToolChange, toolPosition_);
    shared.tool = {4, toolPosition_};
    mode_ = Mode::None;
  }

  // Questions: a report while one is open only answers it.
  for (int action = kStartA; action <= kToolChange; ++action)
    if ((N & bit(action)) && answered(action, M, N, view, shared)) return;
  if (view.messageBoxOpen || view.pendingQuestion != 0) return;

  // Single presses.
  const uint32_t startBoth = bit(kStartA) | bit(kStartB);
  if (M == startBoth && (N == bit(kStartA) || N == bit(kStartB))) {
    if (free && view.machine) notice(shared, (view.statusFlags & kExecuting) ? Notice::Suspend : Notice::Start);
  } else if (N == bit(kMachineZero)) {
    const int axis = axisWith(M, bit(kMachineZero), view.axisCount);
    if (free && canMove && (M == bit(kMachineZero) || axis >= 0)) notice(shared, Notice::MachineZero, axis);
  } else if (N == bit(kWorkZero)) {
    const int axis = axisWith(M, bit(kWorkZero), view.axisCount);
    if (free && canMove && (M == bit(kWorkZero) || axis >= 0)) notice(shared, Notice::WorkZero, axis);
  } else if (N == bit(kCalibration)) {
    const int axis = axisWith(M, bit(kCalibration), view.axisCount);
    if (showing && canMove && axis >= 0) notice(shared, Notice::CalibrationSearch, axis);
  } else if (N == M && M == bit(kToolChange)) {
    if (free && canMove && mode_ == Mode::None) {
      mode_ = Mode::Tool;
      wheelUsed_ = false;
      toolPosition_ = std::clamp(view.magazinePosition, 0, 7);
      shared.tool = {3, toolPosition_};
      return;
    }
  } else if (N == M && M == bit(kStep)) {
    if (showing && mode_ == Mode::None) {
      mode_ = Mode::Step;
      shared.step = {3, step_};
      return;
    }
  } else if (N == M && M == bit(kSpindle)) {
    if (free && canMove && mode_ == Mode::None) {
      mode_ = Mode::Spindle;
      wheelUsed_ = leverUsed_ = false;
      shared.spindle = {3, speed_};
      return;
    }
  } else if (N == M && (M & kAxisBits) == M && M != 0) {
    const int i = std::countr_zero(M);
    if (M == bit(i) && i < view.axisCount && !(view.statusFlags2 & kAxisHardwareErrors) && showing && canMove &&
        mode_ == Mode::None) {
      selected_ = i;
      wheelUsed_ = leverUsed_ = false;
      target_ = view.position[size_t(i)];
      shared.goTo = {3, i, view.rotary(i) ? 0.0 : target_, target_};
      return;
    }
  }

  // Held buttons.
  if (mode_ == Mode::Spindle) {
    if (!leverChanged && W != 0) {
      speed_ = spindleDetent(speed_, W > 0, view.spindleMinRpm, view.spindleMaxRpm);
      wheelUsed_ = true;
      shared.spindle = {3, speed_};
    } else if (leverChanged) {
      speed_ = spindleFromLever(lever_, leverMax_, view.spindleMinRpm, view.spindleMaxRpm);
      leverUsed_ = true;
      shared.spindle = {3, speed_};
    }
  } else if (mode_ == Mode::Step) {
    if (W != 0) {
      step_ = nextSeriesStep(step_, W > 0);
      shared.step = {3, step_};
    }
  } else if (mode_ == Mode::Tool) {
    if (W != 0) {
      toolPosition_ = (toolPosition_ + (W > 0 ? 1 : 7)) % 8;
      wheelUsed_ = true;
      shared.tool = {3, toolPosition_};
    }
  } else if (selected_ >= 0 && canMove) {
    const int i = selected_;
    if (W != 0 && !leverUsed_) {
      wheelUsed_ = true;
      double next = target_ + sign(W) * step_;
      if (!view.rotary(i)) {
        const double lo = std::min(view.rangeLow[size_t(i)], view.rangeHigh[size_t(i)]);
        const double hi = std::max(view.rangeLow[size_t(i)], view.rangeHigh[size_t(i)]);
        next = std::clamp(next, lo, hi);
      }
      // One detent at a time: a detent before the window took the last
      // target is dropped, so the axis never runs on after the wheel stops.
      if (shared.goTo.state == 0) {
        const double move = view.rotary(i) ? sign(W) * step_ : next;
        target_ = next;
        shared.goTo = {3, i, move, next};
      }
    } else if (leverChanged && !wheelUsed_) {
      leverUsed_ = true;
      shared.jog = {3, i, jogFromLever(lever_, leverMax_, view.maxSpeed_per_s[size_t(i)])};
    }
  }
}

}  // namespace kadex
