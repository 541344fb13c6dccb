// Rules of the main window that need no window: the window title, the panel
// enable rules and the axis and zero-point button labels. CDozED2Dlg applies
// them to its widgets; keeping them here lets them be checked case by case
// without a display. Program file rules are data/ProgramFiles.h, the
// "Обновить УП" merge editor/ProgramUpdate.h.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/MachineRecord.h"
#include "data/ProgramFiles.h"
#include "platform/ProductVersion.h"

namespace kadex {

enum class WindowMode { Editor, Machine };

// --- Title ---
// "KadEX " + text, or "KadEX версия 2.08" for an empty text.
std::u16string titleText(std::u16string_view text);
// What the periodic timer gives setTitle: file name, " (*) " or " ", suffix.
std::u16string periodicTitleText(std::u16string_view path, bool modified, std::u16string_view suffix);

// --- Panel enable rules ---
struct PanelInputs {
  WindowMode mode = WindowMode::Editor;
  bool machineSelected = false;
  bool busy = false;    // a program runs or a manual operation is in progress
  bool linkUp = false;
  bool ready = false;   // the controller reports its ready state
  int axisCount = 0;
  bool countRunsOn = false;
  int focusedAxisField = -1;  // 0..3, or -1
};

struct PanelEnable {
  std::array<bool, 4> axisField{};
  std::array<bool, 4> axisButton{};
  bool zeroButtons = false;
  bool countRuns = false;
  bool start = false;
  bool runCount = false;
  bool magazine = false;
  bool cutting = false;
  bool machineList = false;
  bool fileButtons = false;
  bool editor = false;
  bool secondJogPad = false;
  bool operator==(const PanelEnable&) const = default;
};

bool panelLocked(const PanelInputs& in);
PanelEnable computePanelEnable(const PanelInputs& in);

// --- Labels ---
// "X=" for axis i in upper case, empty beyond the machine's axes.
std::u16string axisButtonLabel(const MachineRecord* machine, int i);
// "MZX Shift+X" for axis i; empty beyond the machine's axes (the button is hidden).
std::u16string zeroButtonLabel(const MachineRecord* machine, int i);

}  // namespace kadex
