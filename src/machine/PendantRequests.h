// The requests a hand-held pendant leaves for the main window: spindle
// speed, step, tool, move an axis to a value, jog an axis. The pendant's
// reader thread fills them; the window's 100 ms timer takes them (taking
// clears them) and carries them out through the manual operations. This
// header holds only the shared shape and the source interface, so the
// window works the same with a pendant, with none, and in tests.
// Units: speeds rpm and units per minute, positions mm (degrees).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/OperatorMessage.h"

namespace kadex {

// The state word of one request: bit 0 carry it out, bit 1 show the value
// popup; a request whose state is 0 is absent. The reader writes 3, 1 or 4
// (neither bit: hide the popup).
namespace pendant_state {
inline constexpr uint32_t kCarryOut = 1;
inline constexpr uint32_t kShow = 2;
}  // namespace pendant_state

struct PendantRequests {
  struct Spindle {
    uint32_t state = 0;
    int32_t speed_rpm = 0;  // negative: the other direction
  } spindle;
  struct Step {
    uint32_t state = 0;
    double step_mm = 0;
  } step;
  struct Tool {
    uint32_t state = 0;
    int position = 0;  // magazine position 0..7
  } tool;
  struct GoTo {
    uint32_t state = 0;
    int axis = 0;
    double move = 0;   // linear axis: the target; rotary axis: the increment
    double shown = 0;  // the target as the popup shows it
  } goTo;
  struct Jog {
    uint32_t state = 0;
    int axis = 0;
    double speed_per_min = 0;  // signed; 0 stops
  } jog;

  // What the pendant asks besides the requests, in the order it asked.
  struct Notice {
    enum Kind {
      Answer,             // answer the open question with `answer`
      Start,              // start the program (F9)
      Suspend,            // suspend the running program (Space)
      MachineZero,        // end-switch search on `axis` (-1: all axes)
      WorkZero,           // workpiece zero of `axis` (-1: all axes)
      CalibrationSearch,  // automatic search on `axis`, for the editor in front
      ToolChange,         // change to magazine position `axis` (0..7)
    } kind = Answer;
    int axis = -1;
    MessageAnswer answer = MessageAnswer::Yes;
    bool operator==(const Notice&) const = default;
  };
  std::vector<Notice> notices;

  bool empty() const {
    return !(spindle.state | step.state | tool.state | goTo.state | jog.state) && notices.empty();
  }
};

// What the pendant's reader needs to know of the window and the machine,
// published by the window on every timer tick. Positions mm (degrees).
struct PendantView {
  bool machine = false;  // a machine is selected and connected
  int axisCount = 0;
  int rotaryCount = 0;
  std::array<double, 8> position{};     // workpiece position of each axis
  std::array<double, 8> rangeLow{};     // the axis range in workpiece coordinates
  std::array<double, 8> rangeHigh{};
  std::array<double, 8> maxSpeed_per_s{};  // maxVelocity x stepSize of each axis
  uint32_t statusFlags = 0;
  uint32_t statusFlags2 = 0;
  bool programRunning = false;
  int displayState = 0;     // EditorDisplayState: 0 free, 1 editor open, 2 editor showing
  int pendingQuestion = 0;  // PendingQuestion: 0 none
  bool messageBoxOpen = false;  // one of the program's message boxes is in front
  int magazinePosition = 0;     // 0..7
  int spindleMinRpm = 0;
  int spindleMaxRpm = 0;

  bool rotary(int axis) const { return axis >= axisCount - rotaryCount; }
};

// Where the window's timer takes the requests from.
class PendantSource {
 public:
  virtual ~PendantSource() = default;
  // The requests left since the last call, cleared by taking them. Called
  // on the interface thread; an implementation guards them with its lock.
  virtual PendantRequests takeRequests() = 0;
  // The window's state as the reader's next reports see it.
  virtual void publish(const PendantView& view) { (void)view; }
};

// No pendant is connected: nothing is ever requested.
class NoPendant final : public PendantSource {
 public:
  PendantRequests takeRequests() override { return {}; }
};

}  // namespace kadex
