// The live controller state of the current machine as the link decodes it
// from status messages: positions, status words, spindle, feed and program
// address. The link objects themselves (rings, threads, queues) live with the
// machine connection; this is only the decoded picture, which starts at zero
// and is never carried over when a machine record is copied.
#pragma once

#include <array>
#include <cstdint>

namespace kadex {

struct MachineLiveState {
  static constexpr int kAxes = 8;

  std::array<uint32_t, kAxes> axisSteps{};  // absolute machine positions, steps
  uint32_t statusFlags = 0;
  uint32_t statusFlags2 = 0;
  double spindleSpeed_rpm = 0.0;
  double feed = 0.0;  // mean of the last feed readings, units per second
  int32_t programAddress = 0;  // byte offset in the low-level program

  bool operator==(const MachineLiveState&) const = default;
};

}  // namespace kadex
