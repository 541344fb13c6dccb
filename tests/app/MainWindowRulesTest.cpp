// Window-free rules of the main window: titles, the panel enable rules and
// the button labels.
#include <gtest/gtest.h>

#include "app/MainWindowRules.h"
#include "support/ParamBlockBuilder.h"

using namespace kadex;

namespace {

// An empty text gives the version title. A non-empty text follows "KadEX ". periodicTitleText
// keeps only the file name from the path, then adds " (*) " when the second argument is true and a
// single space when false, then appends the suffix.
TEST(TitleTest, VersionForEmptyTextAndTimerForm) {
  EXPECT_EQ(titleText(u""), u"KadEX версия 2.08");
  EXPECT_EQ(titleText(u"a.mll (*) "), u"KadEX a.mll (*) ");
  EXPECT_EQ(periodicTitleText(u"/p/a.mll", true, u"[2/5]"), u"a.mll (*) [2/5]");
  EXPECT_EQ(periodicTitleText(u"/p/a.mll", false, u""), u"a.mll ");
}

TEST(PanelRulesTest, EnableTable) {
  // Sets only the six named inputs; focusedAxisField and countRunsOn keep their PanelInputs
  // defaults until set below.
  auto in = [](WindowMode mode, bool selected, bool linkUp, bool ready, bool busy, int axes) {
    PanelInputs i;
    i.mode = mode;
    i.machineSelected = selected;
    i.linkUp = linkUp;
    i.ready = ready;
    i.busy = busy;
    i.axisCount = axes;
    return i;
  };
  const auto E = WindowMode::Editor, M = WindowMode::Machine;
  // In each case, panel covers the zero buttons, start and magazine, and files covers the file
  // buttons and the editor. For example, the second row has the link down and two axes, so only
  // the first two axis buttons are on.
  struct Case {
    PanelInputs in;
    bool panel, machineList, files;
    std::array<bool, 4> axisButtons;
    bool secondPad;
  } cases[] = {
      {in(E, true, true, true, false, 3), false, false, true, {false, false, false, false}, false},
      {in(M, true, false, false, false, 2), true, true, false, {true, true, false, false}, false},
      {in(M, true, true, true, false, 3), true, true, false, {true, true, true, false}, true},
      {in(M, true, true, true, false, 4), true, true, false, {true, true, true, true}, true},
      {in(M, true, true, false, false, 4), false, false, false, {false, false, false, false}, false},  // not ready
      {in(M, true, true, true, true, 4), false, false, false, {false, false, false, false}, false},    // busy
      {in(M, false, false, false, false, 4), false, true, false, {false, false, false, false}, false}, // no machine
  };
  // Each row is checked field by field, so a failure names the exact control that differs.
  for (const auto& c : cases) {
    PanelEnable e = computePanelEnable(c.in);
    EXPECT_EQ(e.zeroButtons, c.panel);
    EXPECT_EQ(e.start, c.panel);
    EXPECT_EQ(e.magazine, c.panel);
    EXPECT_EQ(e.machineList, c.machineList);
    EXPECT_EQ(e.fileButtons, c.files);
    EXPECT_EQ(e.editor, c.files);
    EXPECT_EQ(e.axisButton, c.axisButtons);
    EXPECT_EQ(e.secondJogPad, c.secondPad);
  }
  // The focused position field stays usable while the controller is not ready,
  // but not while busy; the run count field follows the count-runs switch.
  PanelInputs notReady = in(M, true, true, false, false, 3);
  // Field 1 is focused while not ready, so only the second of the four position fields stays
  // enabled; setting busy then disables it too.
  notReady.focusedAxisField = 1;
  EXPECT_EQ(computePanelEnable(notReady).axisField, (std::array<bool, 4>{false, true, false, false}));
  notReady.busy = true;
  EXPECT_EQ(computePanelEnable(notReady).axisField, (std::array<bool, 4>{false, false, false, false}));
  // The run count field is enabled until countRunsOn is set.
  PanelInputs counting = in(M, true, false, false, false, 2);
  EXPECT_TRUE(computePanelEnable(counting).runCount);
  counting.countRunsOn = true;
  EXPECT_FALSE(computePanelEnable(counting).runCount);
}

// The axis count comes from the length of the letter string, so "zx" makes a two-axis machine.
MachineRecord machineWithLetters(std::u16string_view letters) {
  MachineRecord m;
  m.applyParams(test::ParamBlockBuilder().axisCount(uint32_t(letters.size())).axisLetters(letters));
  return m;
}

// Labels upper-case the letter and add "=". An index past the axis count, or a null machine, gives
// an empty label.
TEST(ButtonLabelTest, AxisAndZeroButtonsFollowTheMachinesAxes) {
  MachineRecord lathe = machineWithLetters(u"zx");
  EXPECT_EQ(axisButtonLabel(&lathe, 0), u"Z=");
  EXPECT_EQ(axisButtonLabel(&lathe, 1), u"X=");
  EXPECT_EQ(axisButtonLabel(&lathe, 2), u"");
  EXPECT_EQ(zeroButtonLabel(&lathe, 1), u"MZX Shift+X");
  EXPECT_EQ(zeroButtonLabel(&lathe, 2), u"");
  EXPECT_EQ(axisButtonLabel(nullptr, 0), u"");
}

}  // namespace
