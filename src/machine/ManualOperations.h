// Manual operations at the machine between programs: taking the workpiece
// zero and the two change points (stored in the machine's program context and
// inserted into the program as a directive line), end-switch searches, moving
// an axis to a typed position, keyboard jogging on the two jog pads, tool
// changes, the tool menu's program lines and the long presses of the panel
// buttons. Every motion is one program line handed to the single-command path
// of the machine; the window only maps keys, buttons and dialogs onto these
// calls. Runs on the interface thread only.
// Units: positions in program coordinates (mm, degrees), times in ms of the
// injected Clock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/MachineRecord.h"
#include "data/ToolCalibration.h"
#include "machine/PendantRequests.h"
#include "data/ToolLibrary.h"
#include "platform/Clock.h"
#include "platform/OperatorMessage.h"

namespace kadex {

class MachineLink;
class RunControl;

namespace manual_text {
inline constexpr char16_t kTakeTcp[] = u"Принять текущее положение для смены инструмента?";
inline constexpr char16_t kTakeWcp[] = u"Принять текущее положение для смены заготовки?";
inline constexpr char16_t kTakeWzp[] = u"Принять текущее положение как нуль системы координат детали?";
inline constexpr char16_t kTakeAxisZero[] =
    u"Принять текущее положение оси %s как нуль этой оси в системе координат детали?";
inline constexpr char16_t kTakeRotaryZero[] = u"Принять текущее положение оси вращения за 0?";
inline constexpr char16_t kSearchAll[] = u"Подтвердите возможность передвижения до концевых выключателей";
inline constexpr char16_t kSearchAxis[] = u"Подтвердите возможность передвижения до концевого выключателя оси %s";
inline constexpr char16_t kSearchRotary[] = u"Подтвердите возможность передвижения до положения 0 оси вращения %s";
inline constexpr char16_t kChangeHere[] = u"Подтвердите смену инструмента в текущем положении магазина";
inline constexpr char16_t kWrongDirective[] = u"Ошибка: неверная директива для данного типа станка";
inline constexpr const auto& kSensorOn = kSensorTriggeredText;
inline constexpr const auto& kSensorOff = kSensorNotTriggeredText;
inline constexpr char16_t kBadValue[] = u"Введите корректную величину";
inline constexpr char16_t kConfirmAutoSearch[] = u"Подтвердите запуск автопоиска по оси %s";
inline constexpr char16_t kGaugeMenuItem[] = u"Z с помощью калибра";
}  // namespace manual_text

// What the manual operations act on: the live connection and its
// single-command path. LinkManualPort is the real one; tests record.
class ManualPort {
 public:
  virtual ~ManualPort() = default;
  virtual uint32_t statusFlags() const = 0;
  virtual uint32_t axisSteps(int axis) const = 0;
  // Magazine position in working position, as reported (0..7).
  virtual int magazinePosition() const = 0;
  // A program runs (or is being started) on the machine.
  virtual bool programRunning() const = 0;
  // One program line as a single command; false when it does not translate
  // or the link is down.
  virtual bool sendLine(const std::u16string& line) = 0;
  // The same, with the translator's text in `error` when the line is refused.
  virtual bool sendLineExplained(const std::u16string& line, std::u16string& error) {
    error.clear();
    return sendLine(line);
  }
  // Stops the current manual motion (jog).
  virtual void stopMotion() = 0;
  virtual bool sendLowLevel(std::span<const uint8_t> message) = 0;
  virtual bool zeroRotaryAxis(int axis) = 0;
  // The tool correction of an axis as the machine applies it now; without a
  // link it is the one the program's header set.
  virtual double toolCorrection(int /*axis*/, double headerOffset) const { return headerOffset; }
  // The controller's status counter (it counts every status it sends), or
  // nullopt when the port has none to offer.
  virtual std::optional<uint16_t> statusCount() const { return std::nullopt; }
};

class LinkManualPort final : public ManualPort {
 public:
  LinkManualPort(MachineLink& link, RunControl& run, const MachineRecord& machine)
      : link_(link), run_(run), machine_(machine) {}
  uint32_t statusFlags() const override;
  uint32_t axisSteps(int axis) const override;
  int magazinePosition() const override;
  bool programRunning() const override;
  bool sendLine(const std::u16string& line) override;
  bool sendLineExplained(const std::u16string& line, std::u16string& error) override;
  void stopMotion() override;
  bool sendLowLevel(std::span<const uint8_t> message) override;
  bool zeroRotaryAxis(int axis) override;
  double toolCorrection(int axis, double headerOffset) const override;
  std::optional<uint16_t> statusCount() const override;

 private:
  MachineLink& link_;
  RunControl& run_;
  const MachineRecord& machine_;
};

// The keys of a jog pad.
enum class JogKey { Left, Right, Up, Down, PageUp, PageDown, Home, End };

// The probe command of the gauge zero: 0x01 (execute at once), then the
// calibration-search record: kind 0x1C, its length 0x0C (12 bytes, as every
// record's length byte counts the record), field mask 0x0003, the axis index
// (int32) and 1 when the axis sign is below 1, else 0 (int32). A length byte
// of 13 would make the controller wait for a byte that never comes and refuse
// the message.
std::array<uint8_t, 13> probeCommand(int axis, int32_t axisSign);
// "Tool in working position": 0x01, 0x1A, 0x08, 0x01, 0x00, position - 1 (int32).
std::array<uint8_t, 9> toolInWorkCommand(int position);

// The gauge dialog's "Тест": watches the calibration sensor input for 50
// ticks of the 100 ms timer (5 s).
class SensorTest {
 public:
  static constexpr int kTicks = 50;
  void start() { ticksLeft_ = kTicks; }
  bool running() const { return ticksLeft_ > 0; }
  // true: the sensor switched on (message 149); false: time ran out (150);
  // nullopt: still watching, or not running.
  std::optional<bool> tick(bool sensorOn);

 private:
  int ticksLeft_ = 0;
};

// What the value popup does after a tick's pendant requests.
struct PendantPopup {
  enum Action { Keep, Show, Hide } action = Keep;
  std::u16string text;
};

class ManualOperations {
 public:
  static constexpr uint64_t kJogWatchdog_ms = 500;
  static constexpr double kRotaryJogLimit = 1800;

  ManualOperations(MachineRecord& machine, const ToolLibrary& library, ManualPort& port,
                   OperatorMessage& messages, Clock& clock);

  // The editor's directive insertion (the line goes into the program text).
  std::function<void(const std::u16string& line)> insertDirective;
  // The open question the pendant may answer: set before a question, 0 after.
  std::function<void(int kind)> setPendingQuestion;
  // Reads the program header before a tool change; false when it failed
  // (the caller has moved the editor cursor and shown the error).
  std::function<bool()> checkProgramHeader;

  void setMachineMode(bool on) { machineMode_ = on; }
  bool machineMode() const { return machineMode_; }
  void setMachineSelected(bool on) { machineSelected_ = on; }

  // No program runs and the controller reports ready.
  bool machineIdle() const;
  // Workpiece position of an axis with the live steps (toolOffset included
  // unless withoutToolOffset).
  double workpiecePosition(int axis, bool withoutToolOffset = false) const;
  // Axis range in workpiece coordinates (rotary: the jog range).
  std::pair<double, double> axisRange(int axis) const;
  // Index of the axis with that letter (either case); -1 when none.
  int axisOfLetter(char16_t letter) const;

  // --- zero and change points; true when a line was inserted
  bool takeToolChangePoint();
  bool takeWorkpieceChangePoint();
  bool takeWorkpieceZero();
  bool takeAxisZero(char16_t letter);
  bool takeRotaryZero();
  // "#WZP" with every linear axis not in wzpFreeAxes.
  std::u16string workZeroLine() const;

  // --- end switches: axis -1 = all axes; true when a line was sent
  bool searchEndSwitch(int axis);
  // Shift+X/Y/Z (letters), Shift+A (first rotary axis).
  bool searchEndSwitchOfLetter(char16_t letter);
  bool searchEndSwitchRotary();
  // The measured gap of an axis for the MZ button, shown for 50 status
  // notifications; statusTick counts them down.
  void endSwitchGapMeasured(int axis, uint32_t gap_steps);
  void statusTick();
  // The text in place of MZ button `axis` (bold), or nullopt; `bad` for red.
  std::optional<std::u16string> gapText(int axis, bool* bad = nullptr) const;

  // --- MoveAxisTo (Enter in an axis position field)
  bool moveAxisTo(int axis, std::u16string_view fieldText);

  // --- keyboard jogging
  // Pad 0 or 1; the window calls keyDown for every press and auto-repeat.
  void jogKeyDown(int pad, JogKey key, bool shift, bool ctrl);
  void jogKeyUp(int pad, JogKey key);
  // The window lost the focus or the pad lost it: every key counts as released.
  void jogFocusLost();
  // The 100 ms timer: the jog watchdog and the long presses.
  void tick();
  int jogCode() const { return jogCode_; }

  // --- tool change (position 1..8)
  bool changeTool(int position);
  // The tool menu: "Вставить в УП", "Вставить все в УП", "В рабочем положении".
  bool insertToolLine(int position);
  int insertAllToolLines();
  bool toolToWorkingPosition(int position);

  // --- long presses of the axis buttons (ids 0..3) and magazine position
  // buttons (ids 4..11): armed by mouse down and every move with the button
  // down, cancelled by mouse up, consumed by the timer after 999 ms.
  static constexpr uint64_t kLongPress_ms = 999;
  void pressDown(int id);
  void pressMove(int id);
  void pressUp(int id);
  bool pressArmed(int id) const { return id >= 0 && id < 12 && pressed_[size_t(id)].has_value(); }

  // --- pendant requests (the window's 100 ms timer)
  // Carries out what the requests ask (nothing that moves while a program
  // runs) and says what the value popup shows; a jog shown in the popup
  // keeps showing its axis's live position on every later call.
  // `displayOffsets`: added to a go-to's shown value while an editor shows
  // positions relative to its reference; null otherwise.
  PendantPopup carryOutPendant(const PendantRequests& requests, const std::array<double, 8>* displayOffsets = nullptr);
  // The direct-speed command of a jog while the controller is not ready:
  // byte 22, then the speed in steps per second as a float.
  static std::array<uint8_t, 5> directSpeedCommand(float stepsPerSecond);

  // --- gauge zero ("Поиск детали")
  // Checks the gauge length ("%lf", at least 0) and sends the probe on Z;
  // message 167 and nothing sent otherwise. nullopt on refusal.
  std::optional<double> gaugeCorrect(std::u16string_view lengthText);
  // The touch position (Z steps): sets workZero of Z and inserts "#WZP".
  bool gaugeTouched(uint32_t zSteps, double gauge_mm);
  // The probe missed: message 150 with retry; true when the probe was sent again.
  bool gaugeMissed(double gauge_mm);
  // The controller asks for an automatic search on an axis (message 188).
  bool confirmAutoSearch(int axis);

 private:
  MessageAnswer ask(const std::u16string& text, int pendingKind, MessageButtons buttons = MessageButtons::YesNo);
  bool takeAllowed() const;
  void insert(const std::u16string& line);
  bool send(const std::u16string& line);
  void stopJog();
  // Ready for the next jog command: the controller reports ready in a status
  // it made after it had the last jog command or stop. The status that was on
  // its way when that went out may still say ready from before it, and a jog
  // from its stale position would send the axis back. A status is known to be
  // later when it is the second after the command, or when the axes stand
  // elsewhere than when it went out (jog commands go out only to a machine at
  // rest, so only they can have moved them).
  bool jogReady() const;
  void noteJogSent();

  MachineRecord& machine_;
  const ToolLibrary& library_;
  ManualPort& port_;
  OperatorMessage& messages_;
  Clock& clock_;
  bool machineMode_ = false;
  bool machineSelected_ = true;

  int jogCode_ = 0;
  uint64_t lastJogEvent_ms_ = 0;
  // The status counter and the axis steps when the last jog command or stop went out.
  std::optional<uint16_t> jogSentAtStatus_;
  std::array<uint32_t, 8> jogSentSteps_{};
  std::array<bool, 2 * 8> keyDown_{};  // per pad and JogKey

  std::array<std::optional<uint64_t>, 12> pressed_{};
  int liveJogAxis_ = -1;  // the pendant's jogged axis shown live in the popup

  struct GapShown {
    int countdown = 0;
    double gap_mm = 0;
    bool bad = false;
  };
  std::array<GapShown, 8> gaps_{};
};

}  // namespace kadex
