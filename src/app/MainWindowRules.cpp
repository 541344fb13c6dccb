// Window-free rules of the main window; see MainWindowRules.h.
#include "app/MainWindowRules.h"

#include "platform/Text.h"

namespace kadex {

std::u16string titleText(std::u16string_view text) {
  // An empty text gives the product version text rather than the product name followed by a lone
  // space.
  if (text.empty()) return productVersionText();
  return std::u16string(kProductName) + u" " + std::u16string(text);
}

std::u16string periodicTitleText(std::u16string_view path, bool modified, std::u16string_view suffix) {
  return fileNameOf(path) + (modified ? u" (*) " : u" ") + std::u16string(suffix);
}

// The panel locks only while the link is up; without a link, neither busy nor a missing ready
// state locks it.
bool panelLocked(const PanelInputs& in) { return in.linkUp && (in.busy || !in.ready); }

PanelEnable computePanelEnable(const PanelInputs& in) {
  PanelEnable e;
  const bool machineMode = in.mode == WindowMode::Machine;
  const bool locked = panelLocked(in);
  const bool panel = machineMode && !locked && in.machineSelected;
  for (int i = 0; i < 4; ++i) {
    // Axes 0 and 1 always count as existing; axis 2 needs at least three axes and axis 3 needs
    // four, so a three-axis machine gets fields 0, 1 and 2.
    bool axisExists = !(i == 2 && in.axisCount <= 2) && !(i == 3 && in.axisCount <= 3);
    // The focused field ignores the lock and yields only to busy: with the link up, not ready and
    // not busy, it stays enabled while the other fields are disabled.
    bool free = i == in.focusedAxisField ? !in.busy : !locked;
    e.axisField[size_t(i)] = machineMode && in.machineSelected && free && axisExists;
    e.axisButton[size_t(i)] = panel && axisExists;
  }
  e.zeroButtons = panel;
  e.countRuns = panel;
  e.start = panel;
  // The run count field is frozen while counting runs is on.
  e.runCount = panel && !in.countRunsOn;
  e.magazine = panel;
  e.cutting = panel;
  e.machineList = machineMode && !locked;
  e.fileButtons = !machineMode;
  e.editor = !machineMode;
  e.secondJogPad = panel && in.axisCount > 2;
  return e;
}

std::u16string axisButtonLabel(const MachineRecord* machine, int i) {
  // A null machine or an index outside the machine's axes gives an empty label.
  if (!machine || i < 0 || i >= machine->axisCount()) return {};
  return std::u16string(1, toUpperChar(machine->params.axisLetter(i))) + u"=";
}

std::u16string zeroButtonLabel(const MachineRecord* machine, int i) {
  if (!machine || i < 0 || i >= machine->axisCount()) return {};
  char16_t letter = toUpperChar(machine->params.axisLetter(i));
  return u"MZ" + std::u16string(1, letter) + u" Shift+" + std::u16string(1, letter);
}

}  // namespace kadex
