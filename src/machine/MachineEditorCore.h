// The logic of the machine editor without a window: the fields as the dialog
// shows them (name, type, VIN, address, three axis rows with sizes and
// end-switch rules), the model catalogue choice of a simulated machine, a
// controller chosen from the device search, and the station where the
// machine zero point of each linear axis is taken from a reference surface
// ("разрешить", live reference-relative positions, moves to a typed value,
// "Принять" by hand or with the calibration sensor, the sensor test, search
// results, the pendant's search request), the two jog pads' focus rule, the
// end-switch menu's axis position request, Escape and the closing rules of
// the machine data. The Qt dialog copies its controls into `fields` before
// calling in and shows `fields` afterwards. Positions are mm; the timer tick
// is the dialog's 100 ms timer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/MachineEditCheck.h"
#include "data/ModelCatalog.h"
#include "link/DeviceDiscovery.h"
#include "machine/ToolEditorCore.h"

namespace kadex {

inline constexpr char16_t kMachineEditorTitle[] = u"Редактирование станка";
inline constexpr char16_t kAxisRowLabel[] = u"Ось %s:";
inline constexpr char16_t kBadGaugeText[] = u"Ошибка: неверный радиус или длина калибра";
inline constexpr char16_t kEndSwitchMiddleItem[] = u"Принять текущее положение за середину оси станка";
inline constexpr char16_t kEndSwitchMaximumItem[] = u"Принять текущее положение за максимум оси станка";

// The template's axis rows.
inline constexpr int kMachineEditorRows = 3;

struct MachineEditorView {
  std::u16string name;
  std::u16string type;     // read-only: model name of the parameter block
  std::u16string vin;      // read-only "%05X"
  std::u16string address;  // read-only "USB" / "ETH: a.b.c.d"
  bool simulated = false;  // "модель"
  // Per row: "Ось X:" (empty beyond the linear axes), "X=" and the state.
  std::array<std::u16string, kMachineEditorRows> rowLabel;
  std::array<std::u16string, kMachineEditorRows> referenceButton;
  std::array<bool, kMachineEditorRows> rowEnabled{};
  // Per axis (only the rows' axes are shown): sizes and end-switch rules.
  MachineEditTexts texts;
  std::array<int32_t, MachineRecord::kAxes> endSwitchMode{};
  // Reference surfaces.
  bool referenceEnabled = false;  // "разрешить"
  std::array<std::u16string, kMachineEditorRows> live;
  std::array<std::u16string, kMachineEditorRows> gauge;
  std::array<bool, kMachineEditorRows> autoSearch{};
  std::array<bool, kMachineEditorRows> test{};
  // Jog pads: which has the focus (-1 none, 0 first, 1 second), the "F12"
  // label of each, the arrows of each and the "PgUp/PgDn" hint.
  int padFocus = -1;
  std::array<bool, 2> padLabelF12{true, false};
  std::array<bool, 2> padArrows{};
  bool pageHint = false;
};

class MachineEditorCore {
 public:
  struct Services {
    ToolEditorMachine* machine = nullptr;  // the current machine; null: none
    const ModelCatalog* models = nullptr;
    Profile* profile = nullptr;
    OperatorMessage* messages = nullptr;
    EditorDisplayTarget display;
    std::function<void(int kind)> setPendingQuestion;
    // The pop-up of model names (in the given order); the chosen name or
    // nullopt when the operator picked none.
    std::function<std::optional<std::u16string>(const std::vector<std::u16string>& names)> chooseModel;
  };

  MachineEditorCore(const MachineRecord& record, bool isNew, Services services);

  MachineEditorView fields;

  // Fills the fields from the record, reads the gauges from the profile and
  // clears the automatic-search and test entries there; display state 1.
  void open();
  // "модель" changed (fields.simulated is the new state).
  void simulatedChanged();
  // A controller chosen from the device search: VIN, address, interface and
  // its parameter block; the rows are laid out again.
  void takeController(const DiscoveredController& c);
  // The device search found nothing: "Не найдено ни одного устройства".
  void noDeviceFound();
  // "По положению магазина/стола" of row r.
  void sizeFromPosition(int row);
  // "разрешить" changed (fields.referenceEnabled is the new state).
  void referenceEnableChanged();
  // The 100 ms timer.
  void tick();
  // Enter in the live field of row r: moves the axis so that the field will
  // show the typed value. False when nothing was sent.
  bool enterLiveValue(int row, std::u16string_view text);
  // "Принять" of row r.
  void acceptRow(int row);
  void sensorTriggered(int axis, uint32_t steps);
  void searchEndedWithoutTrigger(int axis);
  void pendantSearchRequest(int axis);
  // F12 / F11: the pad that gets the focus, or -1 when the key does nothing.
  int padKey();
  // A pad got (`in`) or lost the focus.
  void padFocusChanged(int pad, bool in);
  // The end-switch menu of row r: the current position taken as the middle
  // (or the maximum) of the axis. False when nothing was sent.
  bool endSwitchPosition(int row, bool maximum);
  // Escape: stops the machine; the editor stays open.
  void escape();
  // "Выход" / close box: stores the profile entries, runs the closing rules.
  MachineEditOutcome close();
  // The window goes away: display state 0, offsets cleared.
  void finish();

  // --- state for the dialog and the tests
  const MachineRecord& working() const { return working_; }
  const MachineRecord& opened() const { return opened_; }
  bool isNew() const { return isNew_; }
  bool isMill() const { return working_.params.isMill(); }
  int linearAxes() const { return working_.linearAxisCount(); }
  bool rowIsLinear(int row) const { return row >= 0 && row < kMachineEditorRows && row < linearAxes(); }
  bool testRunning() const { return testTicks_ > 0; }
  bool searchActive() const { return searchActive_; }
  int searchAxis() const { return searchAxis_; }
  bool searchReversed() const { return searchReversed_; }

 private:
  void fillRows();
  void pullTexts();
  double machinePositionOf(int axis) const;
  void startSearch(int axis, bool reversed);
  void tell(const std::u16string& text, MessageIcon icon);
  MessageAnswer ask(const std::u16string& text, MessageButtons buttons, int pending);

  MachineRecord opened_;
  MachineRecord working_;
  MachineEditTexts shown_;  // the texts the fields showed on opening
  bool isNew_;
  Services s_;

  int searchAxis_ = 0;
  bool searchReversed_ = false;
  bool searchActive_ = false;
  double gauge_mm_ = 0;
  int testTicks_ = 0;
  bool testMode_ = false;
};

}  // namespace kadex
