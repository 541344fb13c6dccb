// The keyboard tables; see WindowKeys.h.
#include "ui/WindowKeys.h"

#include <cstddef>

namespace kadex {
namespace {

using C = WindowCommand;

// mods must equal the chord's modifier bits exactly, so Ctrl+Shift+S does not match an entry for
// Ctrl+S.
struct Entry {
  unsigned mods;
  int key;
  KeyCommand command;
};

constexpr int k(Key key) { return keyCode(key); }
constexpr unsigned S = kModShift, Ct = kModCtrl, A = kModAlt;

// Ctrl+Alt+F9 passes 2 alone, starting from the cursor line without skipping the warnings. An
// Ignored entry still counts as found, so the common table is not consulted for that chord.
constexpr Entry kMachineTable[] = {
    {0, k(Key::Escape), {C::Stop}},
    {0, k(Key::F5), {C::SwitchMode}},
    {0, k(Key::F12), {C::SwitchJogPad}},
    {Ct | A, 'Z', {C::GaugeZero}},
    {0, k(Key::F1), {C::Help}},
    {S, 'A', {C::SearchEndSwitch, 'A'}},
    {S, 'P', {C::SearchEndSwitch, -1}},
    {S, 'X', {C::SearchEndSwitch, 'X'}},
    {S, 'Y', {C::SearchEndSwitch, 'Y'}},
    {S, 'Z', {C::SearchEndSwitch, 'Z'}},
    {Ct, 'O', {C::Ignored}},
    {0, k(Key::Space), {C::PauseResume}},
    {Ct, 'R', {C::ResetLink}},
    {Ct | A, k(Key::F9), {C::Start, 2}},
    {0, k(Key::F9), {C::Start, 0}},
    {Ct, 'S', {C::Ignored}},
    {Ct, 'A', {C::TakeRotaryZero}},
    {A, 'Z', {C::TakeWorkpieceZero}},
    {Ct, 'X', {C::TakeAxisZero, 'X'}},
    {Ct, 'Y', {C::TakeAxisZero, 'Y'}},
    {Ct, 'Z', {C::TakeAxisZero, 'Z'}},
    {A, 'W', {C::TakeWorkpieceChangePoint}},
    {A, 'T', {C::TakeToolChangePoint}},
    {A, k(Key::F9), {C::Start, 1}},
};

// Ctrl+C and Ctrl+Insert both copy; Shift+Insert pastes.
constexpr Entry kEditorTable[] = {
    {0, k(Key::F5), {C::SwitchMode}},
    {Ct, 'C', {C::Copy}},
    {Ct, k(Key::Insert), {C::Copy}},
    {Ct, 'X', {C::Cut}},
    {0, k(Key::F1), {C::Help}},
    {Ct, 'O', {C::Open}},
    {Ct, 'V', {C::Paste}},
    {S, k(Key::Insert), {C::Paste}},
    {Ct, 'R', {C::ResetLink}},
    {Ct, 'Z', {C::Undo}},
    {Ct | A, k(Key::F9), {C::Start, 2}},
    {0, k(Key::F9), {C::Start, 0}},
    {A, k(Key::F9), {C::Start, 1}},
    {Ct, 'S', {C::Save}},
    {Ct, 'I', {C::CommandInfo}},
};

// ModelToggle's arg is 0 for Alt+A and the digit for Alt+1 to Alt+5.
constexpr Entry kCommonTable[] = {
    {0, k(Key::F11), {C::SwitchJogPad}},
    {Ct, 'R', {C::ResetLink}},
    {A, 'A', {C::ModelToggle, 0}},
    {A, '1', {C::ModelToggle, 1}},
    {A, '2', {C::ModelToggle, 2}},
    {A, '3', {C::ModelToggle, 3}},
    {A, '4', {C::ModelToggle, 4}},
    {A, '5', {C::ModelToggle, 5}},
};

constexpr Entry kDialogTable[] = {
    {0, k(Key::Escape), {C::Stop}},
    {0, k(Key::F12), {C::SwitchJogPad}},
};

template <std::size_t N>
KeyCommand find(const Entry (&table)[N], int key, unsigned mods) {
  for (const Entry& e : table)
    if (e.key == key && e.mods == mods) return e.command;
  return {};
}

}  // namespace

KeyCommand windowKeyCommand(bool machineMode, int key, unsigned modifiers) {
  // Ctrl+1 … Ctrl+8 change the tool in both modes.
  if (modifiers == kModCtrl && key >= '1' && key <= '8') return {C::ChangeTool, key - '0'};
  const KeyCommand c = machineMode ? find(kMachineTable, key, modifiers) : find(kEditorTable, key, modifiers);
  // The mode's table takes precedence, so a chord found there is never looked up in the common
  // table.
  if (c.command != C::None) return c;
  return find(kCommonTable, key, modifiers);
}

KeyCommand dialogKeyCommand(int key, unsigned modifiers) {
  // Escape and F12 work here as in machine mode; anything else falls to the common table.
  const KeyCommand c = find(kDialogTable, key, modifiers);
  if (c.command != C::None) return c;
  return find(kCommonTable, key, modifiers);
}

}  // namespace kadex
