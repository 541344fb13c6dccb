// Manual operations; see ManualOperations.h.
#include "machine/ManualOperations.h"

#include <algorithm>
#include <cmath>

#include "data/AxisPosition.h"
#include "data/EndSwitchGap.h"
#include "data/ToolState.h"
#include "language/MachineSteps.h"
#include "language/ScanFormat.h"
#include "link/IncomingMessages.h"
#include "link/OutgoingMessages.h"
#include "machine/MachineLink.h"
#include "machine/RunControl.h"
#include "machine/StatusDisplay.h"
#include "platform/ByteIO.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace kadex {

// --- the live port ------------------------------------------------------------

uint32_t LinkManualPort::statusFlags() const { return link_.statusFlags(); }
uint32_t LinkManualPort::axisSteps(int axis) const { return link_.axisSteps(axis); }
int LinkManualPort::magazinePosition() const {
  // An out-of-range position from the status reads as 0, so the result always indexes
  // toolSet.positions.
  const int p = link_.toolPosition();
  return p >= 0 && p < ToolSet::kPositions ? p : 0;
}
bool LinkManualPort::programRunning() const {
  // A queued or starting program counts as running before the controller reports it, so manual
  // lines never slip in between.
  return (link_.statusFlags() & StatusFlag::ProgramExecuting) || !run_.queueIdle() || run_.pendingStart();
}
bool LinkManualPort::sendLine(const std::u16string& line) {
  if (!link_.isConnected()) return false;
  return run_.sendSingleCommand(line);
}
bool LinkManualPort::sendLineExplained(const std::u16string& line, std::u16string& error) {
  // Cleared first, so a stopped link leaves no stale text behind.
  error.clear();
  if (!link_.isConnected()) return false;
  return run_.sendSingleCommand(line, &error);
}
// The header offset is not used: the correction comes from the link's status values.
double LinkManualPort::toolCorrection(int axis, double /*headerOffset*/) const { return link_.toolCorrection(axis); }
std::optional<uint16_t> LinkManualPort::statusCount() const { return link_.statusCounter(); }
void LinkManualPort::stopMotion() { run_.stopManualMove(); }
bool LinkManualPort::sendLowLevel(std::span<const uint8_t> message) { return link_.send(message); }
bool LinkManualPort::zeroRotaryAxis(int axis) {
  // Only rotary axes, those from the linear count up to the axis count, can be zeroed this way.
  if (axis < machine_.linearAxisCount() || axis >= machine_.axisCount()) return false;
  return link_.send(encodeExecuteRecord(zeroRotaryAxisRecord(axis)));
}

// --- texts and commands ---------------------------------------------------------

std::array<uint8_t, 13> probeCommand(int axis, int32_t axisSign) {
  // A fixed five-byte head, then the axis and a direction flag as 32-bit values; the flag is 1 for
  // a sign below 1 (−1 or 0) and 0 for a positive sign.
  std::array<uint8_t, 13> m{0x01, 0x1C, 0x0C, 0x03, 0x00};
  storeU32(&m[5], uint32_t(axis));
  storeU32(&m[9], axisSign < 1 ? 1u : 0u);
  return m;
}

std::array<uint8_t, 9> toolInWorkCommand(int position) {
  std::array<uint8_t, 9> m{0x01, 0x1A, 0x08, 0x01, 0x00};
  // Positions are 1-based here and 0-based on the wire: position 3 is sent as 2.
  storeU32(&m[5], uint32_t(position - 1));
  return m;
}

namespace {

std::u16string axisLetterText(const MachineRecord& m, int axis) { return std::u16string(1, m.params.axisLetter(axis)); }

// " <letter><value>" as a directive writes it.
std::u16string directiveWord(const MachineRecord& m, int axis, double value) {
  return u" " + axisLetterText(m, axis) + positionText(value);
}

// Axes from 16 up are never excluded, which also keeps the shift within the mask's width.
bool excluded(uint16_t mask, int axis) { return axis < 16 && (mask >> axis) & 1; }

}  // namespace

// --- the operations -------------------------------------------------------------

ManualOperations::ManualOperations(MachineRecord& machine, const ToolLibrary& library, ManualPort& port,
                                   OperatorMessage& messages, Clock& clock)
    : machine_(machine), library_(library), port_(port), messages_(messages), clock_(clock) {}

MessageAnswer ManualOperations::ask(const std::u16string& text, int pendingKind, MessageButtons buttons) {
  // The pending kind is set while the question is open and reset to 0 afterwards, whatever the
  // answer.
  if (setPendingQuestion) setPendingQuestion(pendingKind);
  const MessageAnswer a = messages_.ask(text, buttons, MessageIcon::Question);
  if (setPendingQuestion) setPendingQuestion(0);
  return a;
}

bool ManualOperations::machineIdle() const {
  // Idle needs both: no program running by the port's reckoning, and the controller's Ready flag.
  return !port_.programRunning() && (port_.statusFlags() & StatusFlag::Ready);
}

bool ManualOperations::takeAllowed() const { return machineMode_ && machineSelected_ && machineIdle(); }

void ManualOperations::insert(const std::u16string& line) {
  if (insertDirective) insertDirective(line);
}

bool ManualOperations::send(const std::u16string& line) { return port_.sendLine(line); }

double ManualOperations::workpiecePosition(int axis, bool withoutToolOffset) const {
  if (axis < 0 || axis >= machine_.axisCount()) return 0;
  // With withoutToolOffset the raw spindle-reference position is returned; otherwise the port's
  // tool correction is included.
  const double offset = withoutToolOffset ? 0.0 : port_.toolCorrection(axis, machine_.context.toolOffset[size_t(axis)]);
  return axisPositionOf(machine_, axis, port_.axisSteps(axis), offset);
}

std::pair<double, double> ManualOperations::axisRange(int axis) const {
  // Rotary axes have no travel limit here, only the fixed jog range ±kRotaryJogLimit.
  if (axis >= machine_.linearAxisCount()) return {-kRotaryJogLimit, kRotaryJogLimit};
  // The same tool correction as the position shown and the single command.
  const double offset = port_.toolCorrection(axis, machine_.context.toolOffset[size_t(axis)]);
  // The two travel ends, at step 0 and at the full travel; min and max order them, because a
  // reversed axis sign makes the first the larger one.
  const double a = axisPositionOf(machine_, axis, 0, offset);
  const double b = axisPositionOf(machine_, axis, uint32_t(axisTravelSteps(machine_, axis)), offset);
  return {std::min(a, b), std::max(a, b)};
}

int ManualOperations::axisOfLetter(char16_t letter) const {
  // Letters match case-insensitively; the first matching axis wins, and −1 means no axis has that
  // letter.
  const char16_t l = toLowerChar(letter);
  for (int i = 0; i < machine_.axisCount(); ++i)
    if (toLowerChar(machine_.params.axisLetter(i)) == l) return i;
  return -1;
}

bool ManualOperations::takeToolChangePoint() {
  if (!takeAllowed()) return false;
  if (ask(manual_text::kTakeTcp, 0) != MessageAnswer::Yes) return false;
  // On a lathe the tool change point is taken without the tool offset.
  const bool lathe = machine_.kind() == MachineKind::Lathe;
  const uint16_t free = machine_.params.tcpFreeAxes();
  std::u16string line = u"#TCP";
  for (int i = 0; i < machine_.linearAxisCount(); ++i) {
    // Free axes keep their stored point and add no word to the directive.
    if (excluded(free, i)) continue;
    const double v = workpiecePosition(i, lathe);
    machine_.context.toolChangePoint[size_t(i)] = v;
    line += directiveWord(machine_, i, v);
  }
  insert(line);
  return true;
}

bool ManualOperations::takeWorkpieceChangePoint() {
  if (!takeAllowed()) return false;
  if (ask(manual_text::kTakeWcp, 0) != MessageAnswer::Yes) return false;
  std::u16string line = u"#WCP";
  for (int i = 0; i < machine_.linearAxisCount(); ++i) {
    const double v = workpiecePosition(i);
    machine_.context.workpieceChangePoint[size_t(i)] = v;
    line += directiveWord(machine_, i, v);
  }
  insert(line);
  return true;
}

std::u16string ManualOperations::workZeroLine() const {
  const uint16_t free = machine_.params.wzpFreeAxes();
  std::u16string line = u"#WZP";
  for (int i = 0; i < machine_.linearAxisCount(); ++i)
    if (!excluded(free, i)) line += directiveWord(machine_, i, machine_.context.workZero[size_t(i)]);
  return line;
}

bool ManualOperations::takeWorkpieceZero() {
  if (!takeAllowed()) return false;
  if (ask(manual_text::kTakeWzp, 3) != MessageAnswer::Yes) return false;
  const uint16_t free = machine_.params.wzpFreeAxes();
  // All positions first: each one depends on its own work zero only, but
  // reading them before any change keeps the rule obvious.
  std::array<double, 8> here{};
  // Positions are read for every linear axis, including free ones, which are then not applied.
  for (int i = 0; i < machine_.linearAxisCount(); ++i) here[size_t(i)] = workpiecePosition(i);
  for (int i = 0; i < machine_.linearAxisCount(); ++i)
    if (!excluded(free, i)) machine_.context.workZero[size_t(i)] += here[size_t(i)];
  insert(workZeroLine());
  return true;
}

bool ManualOperations::takeAxisZero(char16_t letter) {
  if (!takeAllowed()) return false;
  const int axis = axisOfLetter(letter);
  if (axis < 0) return false;
  // A rotary axis is zeroed on the controller itself; false here means no directive was inserted,
  // not that the zeroing failed.
  if (axis >= machine_.linearAxisCount()) {
    if (ask(manual_text::kTakeRotaryZero, 3) != MessageAnswer::Yes) return false;
    port_.zeroRotaryAxis(axis);
    return false;
  }
  if (excluded(machine_.params.wzpFreeAxes(), axis)) return false;
  if (ask(formatText(manual_text::kTakeAxisZero, {machine_.axisName(axis)}), 3) != MessageAnswer::Yes) return false;
  machine_.context.workZero[size_t(axis)] += workpiecePosition(axis);
  insert(workZeroLine());
  return true;
}

bool ManualOperations::takeRotaryZero() {
  if (!takeAllowed()) return false;
  if (ask(manual_text::kTakeRotaryZero, 3) != MessageAnswer::Yes) return false;
  // Only the first rotary axis lettered 'a' is zeroed; false when there is none.
  for (int i = machine_.linearAxisCount(); i < machine_.axisCount(); ++i)
    if (machine_.params.axisLetter(i) == u'a') return port_.zeroRotaryAxis(i);
  return false;
}

// --- end switches ---------------------------------------------------------------

bool ManualOperations::searchEndSwitch(int axis) {
  // Unlike the take operations, a search needs machine mode but not a selected machine.
  if (!machineMode_ || !machineIdle()) return false;
  // A negative axis searches all switches with a bare M60.
  if (axis < 0) {
    if (ask(manual_text::kSearchAll, 2) != MessageAnswer::Yes) return false;
    return send(u"M60");
  }
  if (axis >= machine_.axisCount()) return false;
  const std::u16string name = machine_.axisName(axis);
  if (axis < machine_.linearAxisCount()) {
    if (ask(formatText(manual_text::kSearchAxis, {name}), 2) != MessageAnswer::Yes) return false;
    return send(u"M60 " + name);
  }
  if (ask(formatText(manual_text::kSearchRotary, {name}), 2) != MessageAnswer::Yes) return false;
  // A rotary axis is sent to the negative of its current position: at 30 the line is G0 with
  // −30.00000.
  return send(formatText(u"G0 %s%.5lf", {name, -workpiecePosition(axis)}));
}

bool ManualOperations::searchEndSwitchOfLetter(char16_t letter) {
  const int axis = axisOfLetter(letter);
  return axis >= 0 && searchEndSwitch(axis);
}

bool ManualOperations::searchEndSwitchRotary() {
  // False when the machine has no rotary axis; otherwise the first rotary axis is searched.
  if (machine_.linearAxisCount() >= machine_.axisCount()) return false;
  return searchEndSwitch(machine_.linearAxisCount());
}

void ManualOperations::endSwitchGapMeasured(int axis, uint32_t gap_steps) {
  if (axis < 0 || axis >= 8) return;
  // The gap is shown only when judgeEndSwitchGap says so, for 50 status ticks counted down by
  // statusTick.
  const EndSwitchGapView v = judgeEndSwitchGap(machine_, axis, int32_t(gap_steps));
  if (!v.shown) return;
  gaps_[size_t(axis)] = {50, v.gap_mm, v.bad};
}

void ManualOperations::statusTick() {
  for (GapShown& g : gaps_)
    if (g.countdown > 0) --g.countdown;
}

std::optional<std::u16string> ManualOperations::gapText(int axis, bool* bad) const {
  // No text once the countdown has run out.
  if (axis < 0 || axis >= 8 || gaps_[size_t(axis)].countdown <= 0) return std::nullopt;
  if (bad) *bad = gaps_[size_t(axis)].bad;
  return formatText(u"%.3lf", {gaps_[size_t(axis)].gap_mm});
}

// --- MoveAxisTo -------------------------------------------------------------------

bool ManualOperations::moveAxisTo(int axis, std::u16string_view fieldText) {
  if (!machineMode_ || port_.programRunning()) return false;
  if (axis < 0 || axis >= machine_.axisCount()) return false;
  double value = 0;
  // Text that does not scan as a number, or scans as infinite or NaN, sends nothing.
  if (scan(fieldText, "%lg", &value) != 1 || !std::isfinite(value)) return false;
  return send(formatText(u"G0 %c%.5lf", {machine_.params.axisLetter(axis), value}));
}

// --- jogging ----------------------------------------------------------------------

void ManualOperations::jogKeyDown(int pad, JogKey key, bool shift, bool ctrl) {
  // Pad 0 uses the arrows for axes 0 and 1, or with Ctrl for axes 3 and 2 on machines with more
  // than two axes, and Page and Home/End for axes 2 and 3; pad 1 uses the arrows for axes 3 and 2.
  if (!machineMode_ || pad < 0 || pad > 1) return;
  const int axes = machine_.axisCount();
  // Axis (0-based) and direction of the key on this pad.
  int axis = -1;
  bool positive = false;
  const bool leftRight = key == JogKey::Left || key == JogKey::Right;
  const bool upDown = key == JogKey::Up || key == JogKey::Down;
  if (pad == 0) {
    if (leftRight) axis = (ctrl && axes > 2) ? 3 : 0;
    else if (upDown) axis = (ctrl && axes > 2) ? 2 : 1;
    else if (axes > 2 && (key == JogKey::PageUp || key == JogKey::PageDown)) axis = 2;
    else if (axes > 2 && (key == JogKey::Home || key == JogKey::End)) axis = 3;
  } else {
    if (leftRight) axis = 3;
    else if (upDown) axis = 2;
  }
  // Keys mapped beyond the machine's axes are ignored: on a three-axis machine, Left or Right on
  // pad 1 gives axis 3, so nothing happens.
  if (axis < 0 || axis >= axes) return;
  positive = key == JogKey::Right || key == JogKey::Up || key == JogKey::PageUp || key == JogKey::End;

  const bool rotary = axis >= machine_.linearAxisCount();
  // On a lathe, axis 1 jogs reversed.
  const double sign = (machine_.kind() == MachineKind::Lathe && axis == 1) ? -1.0 : 1.0;
  // Linear steps are 0.01, or 0.1 with Shift; rotary steps are 30 times that (0.3 or 3) at feed
  // 180, or 1800 with Shift.
  double step = shift ? 0.1 : 0.01;
  int feed = 60;
  if (rotary) {
    step *= 30;
    feed = shift ? 1800 : 180;
  }
  const auto [lower, upper] = axisRange(axis);

  // One flag for each pad and key, so the first press can be told from auto-repeat.
  const size_t index = size_t(pad) * 8 + size_t(key);
  const bool firstPress = !keyDown_[index];
  keyDown_[index] = true;
  // While the controller is not ready the press still counts as held, so the next repeat starts a
  // continuous jog instead of a single step.
  if (!jogReady()) {
    lastJogEvent_ms_ = clock_.nowMs();
    return;
  }
  const char16_t letter = machine_.params.axisLetter(axis);
  if (firstPress) {
    // A rotary single step is measured from 0 instead of the current position.
    const double from = rotary ? 0.0 : workpiecePosition(axis);
    double target = from + (positive ? sign * step : -sign * step);
    if (!rotary) {
      // Never a step beyond the axis range: at the limit the step is cut, and
      // nothing is sent when the axis already stands there.
      target = std::clamp(target, lower, upper);
      // Example: at upper 100.0 with from 100.0, the target is clamped to 100.0, the difference is
      // 0 and nothing is sent.
      if (std::fabs(target - from) < 1e-9) return;
      send(formatText(u"G0 %c%.5lf", {letter, target}));
    } else {
      send(formatText(u"G1 %c%.5lf FA%d", {letter, target, feed}));
    }
    noteJogSent();
    lastJogEvent_ms_ = clock_.nowMs();
    return;
  }
  // The code is axis×2+1 for positive and axis×2+2 for negative, never 0: axis 0 gives 1 and 2,
  // axis 2 negative gives 6. So 0 means no continuous jog.
  const int code = axis * 2 + (positive ? 1 : 2);
  lastJogEvent_ms_ = clock_.nowMs();
  // One motion command per held key: repeats of the active jog only keep it alive.
  if (code == jogCode_) return;
  jogCode_ = code;
  // The direction is taken in axis terms: on a lathe's axis 1 a positive key runs to the lower
  // end.
  const double limit = (positive == (sign > 0)) ? upper : lower;
  // Shift on a linear axis runs at rapid to the end; otherwise the move runs at the feed set
  // above.
  if (shift && !rotary)
    send(formatText(u"G0 %c%.5lf", {letter, limit}));
  else
    send(formatText(u"G1 %c%.5lf FA%d", {letter, limit, feed}));
  noteJogSent();
}

void ManualOperations::stopJog() {
  jogCode_ = 0;
  port_.stopMotion();
  noteJogSent();
}

void ManualOperations::noteJogSent() {
  // The status count and the step counts taken here are what jogReady compares later.
  jogSentAtStatus_ = port_.statusCount();
  for (int i = 0; i < machine_.axisCount() && i < 8; ++i) jogSentSteps_[size_t(i)] = port_.axisSteps(i);
}

bool ManualOperations::jogReady() const {
  if (!(port_.statusFlags() & StatusFlag::Ready)) return false;
  const std::optional<uint16_t> now = port_.statusCount();
  if (!jogSentAtStatus_ || !now) return true;
  // The subtraction wraps at 16 bits: sent at 65535 and now at 1 gives 2.
  const uint16_t later = uint16_t(*now - *jogSentAtStatus_);
  // The first status after the command may have left before the controller
  // had it; the second one cannot have, nor one in which the axes have moved.
  if (later >= 2) return true;
  // No status has arrived since the command.
  if (later == 0) return false;
  for (int i = 0; i < machine_.axisCount() && i < 8; ++i)
    if (port_.axisSteps(i) != jogSentSteps_[size_t(i)]) return true;
  return false;
}

void ManualOperations::jogKeyUp(int pad, JogKey key) {
  // Any key release stops a continuous jog, not only the release of the key that started it.
  if (pad >= 0 && pad <= 1) keyDown_[size_t(pad) * 8 + size_t(key)] = false;
  // A single step (no continuous jog) runs to its end; a continuous jog stops.
  if (jogCode_ != 0) stopJog();
}

void ManualOperations::jogFocusLost() {
  keyDown_.fill(false);
  if (jogCode_ != 0) stopJog();
}

void ManualOperations::tick() {
  const uint64_t now = clock_.nowMs();
  // now > last guards the unsigned difference against a clock that reads earlier than the last
  // event.
  if (jogCode_ != 0 && now > lastJogEvent_ms_ && now - lastJogEvent_ms_ > kJogWatchdog_ms) {
    // The key-up was lost: the key counts as released too, so the next press
    // starts with a single step again.
    keyDown_.fill(false);
    stopJog();
  }
  // Long presses 0 to 3 take the zero of the axis with that index; 4 to 11 change to tool position
  // id−3, so id 4 selects position 1.
  for (size_t id = 0; id < pressed_.size(); ++id) {
    if (!pressed_[id] || now - *pressed_[id] <= kLongPress_ms) continue;
    // Reset before acting, so each long press fires only once.
    pressed_[id].reset();
    if (id < 4) {
      if (machineMode_ && int(id) < machine_.axisCount()) takeAxisZero(machine_.params.axisLetter(int(id)));
    } else {
      changeTool(int(id) - 3);
    }
  }
}

void ManualOperations::pressDown(int id) {
  if (id >= 0 && id < 12) pressed_[size_t(id)] = clock_.nowMs();
}
void ManualOperations::pressMove(int id) {
  // Moving an armed press starts its long-press time again.
  if (pressArmed(id)) pressed_[size_t(id)] = clock_.nowMs();
}
void ManualOperations::pressUp(int id) {
  if (id >= 0 && id < 12) pressed_[size_t(id)].reset();
}

// --- tools ------------------------------------------------------------------------

bool ManualOperations::changeTool(int position) {
  if (position < 1 || position > ToolSet::kPositions || !machineIdle()) return false;
  if (checkProgramHeader && !checkProgramHeader()) return false;
  bool changePointSet = false;
  for (int i = 0; i < machine_.linearAxisCount(); ++i)
    if (std::fabs(machine_.context.toolChangePoint[size_t(i)]) < kPointNotSet) changePointSet = true;
  // An empty magazine name at the working position selects the M0600 form of the change below.
  const bool noToolHere = machine_.toolSet.positions[size_t(port_.magazinePosition())].empty();
  // Changing in place, with no change point or no tool in work, needs the operator's consent.
  if (!changePointSet || noToolHere)
    if (ask(manual_text::kChangeHere, 6) != MessageAnswer::Yes) return false;
  return send(formatText(noToolHere ? u"M0600 T%d" : u"M06 T%d", {position}));
}

bool ManualOperations::insertToolLine(int position) {
  if (position < 1 || position > ToolSet::kPositions) return false;
  // The 1-based position picks the 0-based magazine entry, which toolDirectiveLine also receives.
  const std::u16string& name = machine_.toolSet.positions[size_t(position - 1)];
  if (name.empty()) return false;
  insert(toolDirectiveLine(position - 1, name));
  return true;
}

int ManualOperations::insertAllToolLines() {
  int n = 0;
  // Returns how many positions had a named tool and got a line.
  for (int p = 1; p <= ToolSet::kPositions; ++p) n += insertToolLine(p) ? 1 : 0;
  return n;
}

bool ManualOperations::toolToWorkingPosition(int position) {
  if (position < 1 || position > ToolSet::kPositions) return false;
  return port_.sendLowLevel(toolInWorkCommand(position));
}

// --- pendant requests -------------------------------------------------------------

std::array<uint8_t, 5> ManualOperations::directSpeedCommand(float stepsPerSecond) {
  // A one-byte type, then the speed as a 32-bit float; the remaining bytes stay zero.
  std::array<uint8_t, 5> m{22};
  storeF32(&m[1], stepsPerSecond);
  return m;
}

PendantPopup ManualOperations::carryOutPendant(const PendantRequests& r, const std::array<double, 8>* displayOffsets) {
  using namespace pendant_state;
  PendantPopup popup;
  // Each request overwrites the popup, so with several requests the last one in the order spindle,
  // step, tool, go-to, jog decides it.
  auto shows = [&](uint32_t state, std::u16string text) {
    if (state & kShow) {
      popup.action = PendantPopup::Show;
      popup.text = std::move(text);
    } else {
      popup.action = PendantPopup::Hide;
      popup.text.clear();
    }
  };
  // Lines that move the machine never go in between a running program's.
  const bool free = !port_.programRunning();
  const int axes = machine_.axisCount();
  auto axisText = [&](int axis, double value) { return machine_.axisName(axis) + formatText(u"%.3lf", {value}); };

  if (r.spindle.state) {
    // The spindle is started only when carrying out is asked and no program runs; the popup
    // follows the show bit either way.
    if ((r.spindle.state & kCarryOut) && free) send(formatText(u"M03 S%d wait0", {int64_t(r.spindle.speed_rpm)}));
    shows(r.spindle.state, formatText(u"S%d", {int64_t(r.spindle.speed_rpm)}));
  }
  if (r.step.state) shows(r.step.state, formatText(u"F%.5lg", {r.step.step_mm}));
  if (r.tool.state) shows(r.tool.state, formatText(u"T%d", {int64_t(r.tool.position + 1)}));
  if (r.goTo.state && r.goTo.axis >= 0 && r.goTo.axis < axes) {
    const int i = r.goTo.axis;
    if ((r.goTo.state & kCarryOut) && free)
      send(formatText(u"G0 %c%.5lf", {machine_.params.axisLetter(i), r.goTo.move}));
    // The display offset applies only to axes below 8 and only when offsets are given.
    const double shown = r.goTo.shown + (displayOffsets && i < 8 ? (*displayOffsets)[size_t(i)] : 0.0);
    shows(r.goTo.state, axisText(i, shown));
  }
  if (r.jog.state && r.jog.axis >= 0 && r.jog.axis < axes) {
    const int i = r.jog.axis;
    const double w = r.jog.speed_per_min;
    if ((r.jog.state & kCarryOut) && free) {
      const bool ready = port_.statusFlags() & StatusFlag::Ready;
      // A non-zero speed on a ready machine becomes a feed move to the range end in that
      // direction. Otherwise the speed goes straight to the controller in steps per second: 120
      // per minute with step 0.01 gives 120/(0.01×60) = 200, and a speed of 0 sends 0.
      if (w != 0 && ready) {
        const auto [lower, upper] = axisRange(i);
        send(formatText(u"G1 %c%.1lf fa%.5lf", {machine_.params.axisLetter(i), w > 0 ? upper : lower, std::fabs(w)}));
      } else {
        const double step = machine_.params.stepSize(i);
        port_.sendLowLevel(directSpeedCommand(step > 0 ? float(w / (step * 60.0)) : 0.0f));
      }
    }
    // A shown jog axis is remembered, so later calls with no jog request keep showing its position
    // while the popup's action is still Keep.
    liveJogAxis_ = (r.jog.state & kShow) ? i : -1;
    shows(r.jog.state, axisText(i, workpiecePosition(i)));
  } else if (liveJogAxis_ >= 0 && liveJogAxis_ < axes && popup.action == PendantPopup::Keep) {
    popup.action = PendantPopup::Show;
    popup.text = axisText(liveJogAxis_, workpiecePosition(liveJogAxis_));
  }
  return popup;
}

// --- gauge zero -------------------------------------------------------------------

std::optional<double> ManualOperations::gaugeCorrect(std::u16string_view lengthText) {
  double gauge = 0;
  // A length that does not scan, or is infinite or negative, is refused with a warning.
  if (scan(lengthText, "%lf", &gauge) != 1 || !std::isfinite(gauge) || gauge < 0) {
    messages_.tell(manual_text::kBadValue, MessageIcon::Warning);
    return std::nullopt;
  }
  const int z = axisOfLetter(u'z');
  // A machine with no z axis returns nothing, without a message.
  if (z < 0) return std::nullopt;
  // The probe runs on z toward its sign; the caller keeps the returned length until gaugeTouched
  // or gaugeMissed.
  port_.sendLowLevel(probeCommand(z, machine_.axisSign[size_t(z)]));
  return gauge;
}

bool ManualOperations::gaugeTouched(uint32_t zSteps, double gauge_mm) {
  const int z = axisOfLetter(u'z');
  // The touch is only used when z is a linear axis.
  if (z < 0 || z >= machine_.linearAxisCount()) return false;
  double correction = gauge_mm;
  // The gauge length plus the reference offset of the working tool, when the library has one.
  if (const ToolRecord* tool = toolAtPosition(machine_.toolSet, port_.magazinePosition(), library_))
    correction += referenceOffset(*tool, machine_.kind(), z);
  const double touched =
      axisPositionOf(machine_, z, zSteps, port_.toolCorrection(z, machine_.context.toolOffset[size_t(z)]));
  // Example: touched at 12.5 with gauge 10 and no tool offset moves the work zero by +2.5.
  machine_.context.workZero[size_t(z)] += touched - correction;
  insert(workZeroLine());
  return true;
}

bool ManualOperations::gaugeMissed(double gauge_mm) {
  // Only Retry probes again, with the same length passed back through its text form.
  if (ask(manual_text::kSensorOff, 5, MessageButtons::RetryCancel) != MessageAnswer::Retry) return false;
  return gaugeCorrect(formatText(u"%.5lf", {gauge_mm})).has_value();
}

std::optional<bool> SensorTest::tick(bool sensorOn) {
  // Once finished it yields nothing. A sensor that is on ends the test with true. With 3 ticks
  // left and the sensor off, the ticks give nothing, nothing, then false.
  if (ticksLeft_ <= 0) return std::nullopt;
  if (sensorOn) {
    ticksLeft_ = 0;
    return true;
  }
  if (--ticksLeft_ == 0) return false;
  return std::nullopt;
}

bool ManualOperations::confirmAutoSearch(int axis) {
  if (axis < 0 || axis >= machine_.axisCount()) return false;
  // Only Yes confirms; an axis out of range is refused without a question.
  return ask(formatText(manual_text::kConfirmAutoSearch, {machine_.axisName(axis)}), 4) == MessageAnswer::Yes;
}

}  // namespace kadex
