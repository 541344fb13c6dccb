// The logic of the lathe and mill tool editors without a window: the fields
// as the dialog shows them, filled from the record and read back on closing;
// the layout of a tool type (drawing, parameter boxes, parity radios, gauge
// defaults); the calibration station ("разрешить", the live reference-relative
// positions of the calibrated axes, moving an axis to a typed value, manual
// and automatic calibration, the sensor test, search results, the pendant's
// search request); "Сбросить"; Escape; and the closing rules of the tool
// data. The Qt dialogs copy their controls into `fields` before calling in
// and show `fields` and the layout afterwards; everything else happens here.
// Positions are mm; the timer tick is the dialog's 100 ms timer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/MachineList.h"
#include "data/ToolEditing.h"
#include "machine/ManualOperations.h"
#include "machine/ToolEditorMachine.h"
#include "platform/OperatorMessage.h"
#include "platform/Profile.h"

namespace kadex {

inline constexpr char16_t kToolEditorTitle[] = u"Редактирование инструмента";

// The main window's values that an open editor sets: 0 no editor open, 1 a
// tool or machine editor is open, 2 it has "разрешить" ticked; and per axis
// the difference between the value the editor shows and the workpiece
// position (the pendant's value popup adds it while the state is 2).
struct EditorDisplayTarget {
  int* state = nullptr;
  std::array<double, 8>* offsets = nullptr;
  void setState(int s) const {
    if (state) *state = s;
  }
  void setOffsets(const std::array<double, 8>& o) const {
    if (offsets) *offsets = o;
  }
};

// "%.3lf" (or another fixed conversion) with the negative zero shown unsigned.
std::u16string fixedUnsigned(const char* conversion, double value);

// Where a type's parameter boxes stand on its 300 x 225 drawing.
struct ToolTypeLayout {
  int picture = 0;  // resource number of the drawing
  std::vector<std::pair<int, int>> boxes;  // top-left of box i, pixels from the drawing's corner
};
inline constexpr int kTypeDrawingWidth = 300;
inline constexpr int kTypeDrawingHeight = 225;
inline constexpr int kParamBoxWidth = 36;
inline constexpr int kParamBoxHeight = 18;
// Layout of `type` of `kind`; an unknown type has no boxes and picture 0.
ToolTypeLayout toolTypeLayout(MachineKind kind, int32_t type);

// The drawing tinted to the dialog colour: brightness m of (r, g, b), each
// component floor(m x face + 0.5). White becomes the face colour.
std::array<uint8_t, 3> tintPixel(uint8_t r, uint8_t g, uint8_t b, const std::array<uint8_t, 3>& face);

// The editor's controls as texts and states.
struct ToolEditorView {
  ToolEditorFields record;  // name, type, parity, geometry, corrections, life, reference
  std::u16string usageMinutes;  // read-only "Текущая наработка, мин:"
  std::u16string gaugeLength = u"0";
  std::u16string gaugeRadius = u"0";
  bool calibrationEnabled = false;  // "разрешить"
  std::array<bool, 2> autoSearch{};  // "автопоиск" Z, X
  std::array<bool, 2> test{};        // "тест" Z, X
  std::array<std::u16string, 2> live;  // live Z and X values
  // Layout of the selected type.
  int picture = 0;
  int visibleBoxes = 0;
  std::vector<std::pair<int, int>> boxPlaces;
  bool parityEnabled = true;
  // The reference list: machines of the editor's kind in name order.
  std::vector<std::u16string> referenceMachines;
};

class ToolEditorCore {
 public:
  struct Services {
    ToolEditorMachine* machine = nullptr;  // null: no machine selected
    const MachineList* machines = nullptr;
    Profile* profile = nullptr;
    OperatorMessage* messages = nullptr;
    EditorDisplayTarget display;
    std::function<void(int kind)> setPendingQuestion;
  };

  // `start` is the record the editor opens with, its magazine position and
  // the changed mark (a copy starts marked).
  ToolEditorCore(MachineKind kind, const ToolEditStart& start, Services services);

  MachineKind kind() const { return kind_; }
  // Number of calibrated axes the editor shows: 2 on a lathe (Z, X), 1 on a mill.
  int calibratedAxes() const { return kind_ == MachineKind::Lathe ? 2 : 1; }
  // Machine axis of live field f: lathe Z 0, X 1; mill Z 2.
  int axisOfField(int field) const { return kind_ == MachineKind::Lathe ? field : 2; }
  // Live field of machine axis a, or -1 when the editor does not calibrate it.
  int fieldOfAxis(int axis) const;

  // The controls' texts and states. The dialog writes what the operator
  // changed before each call below and shows it again afterwards.
  ToolEditorView fields;

  // Fills the fields from the record, lays the type out, clears
  // "разрешить" (display state 1) and fills the reference list.
  void open();
  // Another type picked in the list by the operator: layout, parity, gauge.
  void selectType(int32_t type);
  // "разрешить" changed in the dialog (fields.calibrationEnabled is the new
  // state); may clear it again with message 153.
  void calibrationEnableChanged();
  // The 100 ms timer.
  void tick();
  // Enter in live field f with its text: moves the axis so that the field
  // will show the typed value. False when nothing was sent.
  bool enterLiveValue(int field, std::u16string_view text);
  // "Калибровать Z" / "Калибровать X" (field 0 / 1).
  void calibrate(int field);
  // Search results of the machine connection.
  void sensorTriggered(int axis, uint32_t steps);
  void searchEndedWithoutTrigger(int axis);
  // The pendant asks for an automatic search on machine axis `axis`.
  void pendantSearchRequest(int axis);
  // "Сбросить".
  void resetUsage();
  // F12 / F11: true when the jog pad takes the focus.
  bool jogPadKey() const { return fields.calibrationEnabled; }
  // Escape: stops the machine; the editor stays open.
  void escape();
  // "Выход" / close box: stores the gauge defaults, runs the closing rules.
  ToolEditorOutcome close();
  // The window goes away: display state 0, offsets cleared.
  void finish();

  // --- state for the dialog and the tests
  const ToolRecord& working() const { return working_; }
  bool changedMark() const { return changedMark_; }
  bool inWorkingPosition() const;
  bool testRunning() const { return testTicks_ > 0; }
  bool searchActive() const { return searchActive_; }
  int calibrationAxis() const { return calibrationAxis_; }
  // Search flags as sent: axis in the low byte, 0x100 for a left-hand search.
  int searchFlags() const { return searchFlags_; }
  // Reference surface of machine axis a: the reference machine's zero point,
  // or the selected machine's when the list names none of the editor's kind.
  double surface(int axis) const;

 private:
  void layoutType(bool byOperator);
  void loadGauges();
  ToolRecord recordForReference() const;
  double machinePositionOf(int axis) const;
  void startSearch(int axis, bool leftHand);
  void tell(const std::u16string& text, MessageIcon icon);
  MessageAnswer ask(const std::u16string& text, MessageButtons buttons, int pending);

  MachineKind kind_;
  ToolRecord opened_;
  ToolRecord working_;
  int position_ = 0;
  bool changedMark_ = false;
  Services s_;

  int calibrationAxis_ = 0;
  int searchFlags_ = 0;
  bool searchActive_ = false;
  int testTicks_ = 0;  // 100 ms ticks left of a sensor test; 0 none
  bool testMode_ = false;
  double gauge_mm_ = 0;
};

}  // namespace kadex
