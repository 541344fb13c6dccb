// Ties the machine panel's controls to the manual operations and shows the
// status on them: the jog pads (keys, the F12 focus label, the stop when the
// pad or the window loses the focus), the long presses of the axis and
// magazine buttons, Enter in the axis position fields, the zero-point
// buttons, the manual commands of the keyboard tables, the 100 ms duties
// (jog watchdog, long presses) and the status display (positions with the
// focus rule in large figures, the tool marker and work time, the cutting
// values, the state icons, the hardware error panel, the end-switch gaps).
// The panel owns the widgets and hands them over; this object owns no widget.
#pragma once

#include <QObject>
#include <QPointer>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "machine/ManualOperations.h"
#include "machine/StatusDisplay.h"
#include "ui/WindowKeys.h"
#include "ui/ExtControls.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;

namespace kadex {

class JogPad;
class StateIconStrip;

// The line inside the focused jog pad.
inline constexpr char16_t kPadFocusMark[] = u"F12  ← → ↑ ↓";
inline constexpr char16_t kPadPageKeys[] = u"PgUp/PgDn Home/End";

struct PanelWidgets {
  QWidget* window = nullptr;  // loses the focus: the jog stops
  std::array<QPushButton*, 4> axisButtons{};
  std::array<CExtEdit*, 4> axisFields{};  // Enter in one moves its axis
  std::array<QLineEdit*, 4> axisLive{};  // the small fields above (may be null)
  QPushButton* mzp = nullptr;
  std::array<QPushButton*, 4> mz{};
  QPushButton* wzp = nullptr;
  QPushButton* tcp = nullptr;
  QPushButton* wcp = nullptr;
  std::array<QPushButton*, 8> magazineButtons{};
  std::array<QLineEdit*, 8> workTimes{};
  std::array<JogPad*, 2> pads{};
  // n, Vc, np, fn/fz, Vf mm/min, Vf mm/s and the labels of n and fn/fz.
  std::array<QLineEdit*, 6> cutting{};
  QLabel* speedLabel = nullptr;
  QLabel* feedLabel = nullptr;
  StateIconStrip* icons = nullptr;
  QLabel* hardwareErrors = nullptr;  // hidden while empty
};

// What one status notification shows beyond the live steps of the port.
struct PanelStatus {
  int axisCount = 0;  // fields beyond it stay as they are
  uint32_t flags = 0;
  uint32_t flags2 = 0;
  int magazinePosition = 0;
  int64_t workTime_ds = -1;  // -1: unchanged
  CuttingInputs cutting;
  std::u16string hardwareText;
  bool manualBusy = false;
};

class ManualControls final : public QObject {
  Q_OBJECT

 public:
  ManualControls(ManualOperations& ops, const PanelWidgets& widgets, QObject* parent = nullptr);

  // Runs a manual command of the keyboard tables; false when the command is
  // not a manual one (the window handles it).
  bool runCommand(const KeyCommand& command);
  // The key code and modifier bits of WindowKeys for a Qt key event.
  static std::optional<std::pair<int, unsigned>> keyOf(const QKeyEvent& e);

  // The 100 ms duties of manual operations (the window's timer calls it).
  void tick() { ops_.tick(); }
  void showStatus(const PanelStatus& status);
  // Axis labels changed (another machine): refresh the MZ texts kept aside.
  void machineChanged();
  // F12 / F11: the other pad takes the focus (with more than 2 axes).
  void switchPadFocus();
  // Opens the workpiece search dialog (Ctrl+Alt+Z, right-click on WZP).
  std::function<void()> openGaugeDialog;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void showPadFocus();
  int pressId(QObject* w) const;
  // Widens a position field (and its live field) to hold the longest value
  // of its axis's travel with its sign.
  void fitPositionField(size_t axis);

  ManualOperations& ops_;
  PanelWidgets w_;
  std::array<QString, 4> mzText_;
  int shownMagazine_ = -1;
  std::u16string shownHardware_;
};

}  // namespace kadex
