// Rules of the main window that need no window: the recent-file lists, the
// file kind of a program path, the window title, the panel enable rules, the
// axis and zero-point button labels, the machine list filter, the program
// file named on the command line and the pairing of "Обновить УП".
// CDozED2Dlg applies them to its widgets; keeping them here lets them be
// checked case by case without a display.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/MachineList.h"
#include "data/MachineRecord.h"

namespace kadex {

inline constexpr int kVersionMajor = 2;
inline constexpr int kVersionMinor = 8;

enum class FileKind { None, Mill, Lathe };
enum class WindowMode { Editor, Machine };

// --- Recent-file lists (newest first) ---
// Removes every equal entry, puts the path first, keeps at most maxLength.
void pushRecent(std::vector<std::u16string>& list, std::u16string_view path, int maxLength);
// The entries a recent menu shows: with a machine kind only ".mll" (mill) or
// ".lth" (lathe) files, otherwise all.
std::vector<std::u16string> recentEntriesFor(const std::vector<std::u16string>& list,
                                             std::optional<MachineKind> machineKind);

// --- Program paths ---
// Text from the last "." when that lies after the first character, lower case.
std::u16string fileExtension(std::u16string_view path);
FileKind fileKindOf(std::u16string_view path);
// The file name without its folder.
std::u16string fileNameOf(std::u16string_view path);
// Blanks trimmed, one leading and one trailing double quote removed.
std::u16string commandLineProgram(std::u16string_view commandLine);

// --- Title ---
// "KadEX " + text, or "KadEX версия 2.08" for an empty text.
std::u16string titleText(std::u16string_view text);
// What the periodic timer gives SetTitle: file name, " (*) " or " ", suffix.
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

// --- Machine list ---
// Machine names in name order; a mill or lathe file kind shows only machines of that kind.
std::vector<std::u16string> filteredMachineNames(const MachineList& machines, FileKind kind);
// The machine whose name equals `name` ignoring case (the program names it in lower case).
const MachineRecord* findMachineIgnoringCase(const MachineList& machines, std::u16string_view name);

// --- "Обновить УП" ---
// The new file's lines with the operator's marks of the current text carried
// over. The current lines that begin with "//" are operator notes; the others
// pair with the new lines in order (the k-th with the k-th). A note stays in
// front of the new line that pairs with the current line after it (at the
// end when none follows). A current line whose first word carries ":fix"
// stays as it is instead of its partner. Otherwise each word of the current
// line marked ":fix" replaces the partner's word of the same address letter
// (or is appended when the partner has none), and a "//" comment at the end
// of the current line is appended to a partner that has none.
std::vector<std::u16string> mergeUpdatedProgram(const std::vector<std::u16string>& current,
                                                const std::vector<std::u16string>& incoming);

}  // namespace kadex
