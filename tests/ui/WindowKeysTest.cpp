// The window's keyboard tables, key by key in each mode and in the editors.
#include <gtest/gtest.h>

#include "ui/WindowKeys.h"

namespace kadex {
namespace {

// The bool picks the machine-mode table or the editor table. The same chord can differ by mode:
// Ctrl+Z takes the Z axis zero on the machine but undoes in the editor. Ignored and None are
// distinct results, as Ctrl+O shows. Ctrl+digit changes the tool for 1 and 8 but gives None for 9.
// Alt+digit toggles the model for 5 but gives None for 6. SearchEndSwitch carries the axis letter,
// except P, which gives -1. F9 starts with 0, Alt+F9 with 1 and Ctrl+Alt+F9 with 2.
TEST(WindowKeys, TablesPerMode) {
  using C = WindowCommand;
  const int F9 = keyCode(Key::F9);
  struct Case {
    bool machine;
    int key;
    unsigned mods;
    KeyCommand expected;
  } cases[] = {
      {true, keyCode(Key::Escape), 0, {C::Stop}},
      {false, keyCode(Key::Escape), 0, {C::None}},  // Escape never closes the window
      {true, 'O', kModCtrl, {C::Ignored}},
      {false, 'O', kModCtrl, {C::Open}},
      {true, 'S', kModCtrl, {C::Ignored}},
      {false, 'S', kModCtrl, {C::Save}},
      {true, '1', kModCtrl, {C::ChangeTool, 1}},
      {false, '8', kModCtrl, {C::ChangeTool, 8}},
      {true, '9', kModCtrl, {C::None}},
      {true, 'Z', kModCtrl, {C::TakeAxisZero, 'Z'}},
      {false, 'Z', kModCtrl, {C::Undo}},
      {true, 'X', kModCtrl, {C::TakeAxisZero, 'X'}},
      {false, 'X', kModCtrl, {C::Cut}},
      {true, 'Z', kModCtrl | kModAlt, {C::GaugeZero}},
      {true, 'Z', kModAlt, {C::TakeWorkpieceZero}},
      {true, 'A', kModCtrl, {C::TakeRotaryZero}},
      {true, 'A', kModShift, {C::SearchEndSwitch, 'A'}},
      {true, 'P', kModShift, {C::SearchEndSwitch, -1}},
      {true, 'Y', kModShift, {C::SearchEndSwitch, 'Y'}},
      {true, 'W', kModAlt, {C::TakeWorkpieceChangePoint}},
      {true, 'T', kModAlt, {C::TakeToolChangePoint}},
      {true, keyCode(Key::Space), 0, {C::PauseResume}},
      {true, F9, 0, {C::Start, 0}},
      {false, F9, kModAlt, {C::Start, 1}},
      {true, F9, kModCtrl | kModAlt, {C::Start, 2}},
      {true, keyCode(Key::F12), 0, {C::SwitchJogPad}},
      {false, keyCode(Key::F11), 0, {C::SwitchJogPad}},  // common table
      {false, 'R', kModCtrl, {C::ResetLink}},
      {true, 'A', kModAlt, {C::ModelToggle, 0}},
      {false, '5', kModAlt, {C::ModelToggle, 5}},
      {true, '6', kModAlt, {C::None}},
      {false, 'I', kModCtrl, {C::CommandInfo}},
      {true, 'I', kModCtrl, {C::None}},
      {false, keyCode(Key::Insert), kModShift, {C::Paste}},
      {false, keyCode(Key::Insert), kModCtrl, {C::Copy}},
      {true, keyCode(Key::F5), 0, {C::SwitchMode}},
      {false, keyCode(Key::F1), 0, {C::Help}},
  };
  // `&c - cases` prints the index of the failing row.
  for (const Case& c : cases)
    EXPECT_EQ(windowKeyCommand(c.machine, c.key, c.mods), c.expected) << int(&c - cases);

  // The editors' table: Escape stops, F12 switches the pad, Alt+1 toggles model 1 and F9 gives
  // None.
  EXPECT_EQ(dialogKeyCommand(keyCode(Key::Escape), 0), (KeyCommand{C::Stop}));
  EXPECT_EQ(dialogKeyCommand(keyCode(Key::F12), 0), (KeyCommand{C::SwitchJogPad}));
  EXPECT_EQ(dialogKeyCommand('1', kModAlt), (KeyCommand{C::ModelToggle, 1}));
  EXPECT_EQ(dialogKeyCommand(F9, 0), (KeyCommand{C::None}));
}

}  // namespace
}  // namespace kadex
