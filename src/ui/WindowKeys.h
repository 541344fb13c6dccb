// The keyboard tables of the main window: which command a key chord runs in
// machine mode, in editor mode, always (the common table, looked up after the
// mode's table), and in the tool and machine editors. Kept free of the widget
// toolkit so the tables are checked key by key; the window translates its key
// events into a Key and modifier bits and carries out the command.
#pragma once

#include <cstdint>

namespace kadex {

// Letters and digits are their upper-case ASCII codes ('A', '1'); the other
// keys have codes above 0xFF.
enum class Key : int {
  Escape = 0x100, Space, Insert, F1, F5, F9, F11, F12,
};
inline constexpr int keyCode(Key k) { return int(k); }

enum KeyModifier : unsigned { kModShift = 1, kModCtrl = 2, kModAlt = 4 };

enum class WindowCommand {
  None,         // the key is not in the tables
  Ignored,      // in the table, does nothing here (Ctrl+O, Ctrl+S in machine mode)
  Stop, SwitchMode, SwitchJogPad, GaugeZero, Help,
  SearchEndSwitch,  // arg: -1 all axes, 'X' 'Y' 'Z' by letter, 'A' the first rotary axis
  Open, Save, PauseResume, ResetLink,
  Start,            // arg bits: 1 skip the pre-run warnings, 2 from the cursor line
  TakeRotaryZero, TakeWorkpieceZero,
  TakeAxisZero,     // arg: 'X' 'Y' 'Z'
  TakeWorkpieceChangePoint, TakeToolChangePoint,
  ChangeTool,       // arg: 1..8
  Copy, Cut, Paste, Undo, CommandInfo,
  ModelToggle,      // arg: bit 0 (Alt+A) or 1..5 (Alt+1 … Alt+5)
};

struct KeyCommand {
  WindowCommand command = WindowCommand::None;
  int arg = 0;
  bool operator==(const KeyCommand&) const = default;
};

// The mode's table, then the common table.
KeyCommand windowKeyCommand(bool machineMode, int key, unsigned modifiers);
// The tool and machine editors: Escape, F12, then the common table.
KeyCommand dialogKeyCommand(int key, unsigned modifiers);

}  // namespace kadex
