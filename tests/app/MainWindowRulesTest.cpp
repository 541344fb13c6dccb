// Window-free rules of the main window: recent lists, file kinds, titles,
// the panel enable rules, button labels and the update-program merge.
#include <gtest/gtest.h>

#include "app/MainWindowRules.h"

using namespace kadex;

namespace {

using Lines = std::vector<std::u16string>;

TEST(RecentListTest, HeadInsertionWithoutDuplicatesAndLengthLimit) {
  Lines list;
  for (const char16_t* p : {u"/a.mll", u"/b.mll", u"/c.lth", u"/d.mll"}) pushRecent(list, p, 3);
  EXPECT_EQ(list, (Lines{u"/d.mll", u"/c.lth", u"/b.mll"}));
  pushRecent(list, u"/b.mll", 3);
  EXPECT_EQ(list, (Lines{u"/b.mll", u"/d.mll", u"/c.lth"}));
  Lines dup{u"/x", u"/y", u"/x"};
  pushRecent(dup, u"/x", 10);
  EXPECT_EQ(dup, (Lines{u"/x", u"/y"}));

  Lines mixed{u"/a.MLL", u"/b.lth", u"/c.txt"};
  EXPECT_EQ(recentEntriesFor(mixed, MachineKind::Mill), Lines{u"/a.MLL"});
  EXPECT_EQ(recentEntriesFor(mixed, MachineKind::Lathe), Lines{u"/b.lth"});
  EXPECT_EQ(recentEntriesFor(mixed, std::nullopt), mixed);
}

TEST(ProgramPathTest, KindNameAndCommandLine) {
  struct Case {
    std::u16string path;
    FileKind kind;
    std::u16string name;
  } cases[] = {
      {u"/p/part.mll", FileKind::Mill, u"part.mll"},
      {u"C:\\p\\PART.LTH", FileKind::Lathe, u"PART.LTH"},
      {u"/p/part.txt", FileKind::None, u"part.txt"},
      {u".mll", FileKind::None, u".mll"},  // the dot must follow the first character
      {u"", FileKind::None, u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fileKindOf(c.path), c.kind);
    EXPECT_EQ(fileNameOf(c.path), c.name);
  }
  EXPECT_EQ(commandLineProgram(u"  \"/p/my part.mll\" "), u"/p/my part.mll");
  EXPECT_EQ(commandLineProgram(u"   "), u"");
}

TEST(TitleTest, VersionForEmptyTextAndTimerForm) {
  EXPECT_EQ(titleText(u""), u"KadEX версия 2.08");
  EXPECT_EQ(titleText(u"a.mll (*) "), u"KadEX a.mll (*) ");
  EXPECT_EQ(periodicTitleText(u"/p/a.mll", true, u"[2/5]"), u"a.mll (*) [2/5]");
  EXPECT_EQ(periodicTitleText(u"/p/a.mll", false, u""), u"a.mll ");
}

TEST(PanelRulesTest, EnableTable) {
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
  notReady.focusedAxisField = 1;
  EXPECT_EQ(computePanelEnable(notReady).axisField, (std::array<bool, 4>{false, true, false, false}));
  notReady.busy = true;
  EXPECT_EQ(computePanelEnable(notReady).axisField, (std::array<bool, 4>{false, false, false, false}));
  PanelInputs counting = in(M, true, false, false, false, 2);
  EXPECT_TRUE(computePanelEnable(counting).runCount);
  counting.countRunsOn = true;
  EXPECT_FALSE(computePanelEnable(counting).runCount);
}

MachineRecord machineWithLetters(std::u16string_view letters) {
  ControllerParams p;
  p.setU32(ControllerParams::kAxisCount, uint32_t(letters.size()));
  for (size_t i = 0; i < letters.size(); ++i) p.setU16(ControllerParams::kAxisLetters + 2 * i, letters[i]);
  MachineRecord m;
  m.applyParams(p);
  return m;
}

TEST(ButtonLabelTest, AxisAndZeroButtonsFollowTheMachinesAxes) {
  MachineRecord lathe = machineWithLetters(u"zx");
  EXPECT_EQ(axisButtonLabel(&lathe, 0), u"Z=");
  EXPECT_EQ(axisButtonLabel(&lathe, 1), u"X=");
  EXPECT_EQ(axisButtonLabel(&lathe, 2), u"");
  EXPECT_EQ(zeroButtonLabel(&lathe, 1), u"MZX Shift+X");
  EXPECT_EQ(zeroButtonLabel(&lathe, 2), u"");
  EXPECT_EQ(axisButtonLabel(nullptr, 0), u"");
}

TEST(UpdateProgramTest, KeepsNotesFixedLinesAndCarriesMarks) {
  struct Case {
    const char* what;
    Lines current, incoming, expected;
  } cases[] = {
      {"no marks: the new text",
       {u"G0 X0", u"G1 X5"}, {u"G0 X1", u"G1 X6", u"M30"}, {u"G0 X1", u"G1 X6", u"M30"}},
      {"a note stays before the partner of the next line",
       {u"G0 X0", u"// измерить", u"G1 X5"}, {u"G0 X1", u"G1 X6"}, {u"G0 X1", u"// измерить", u"G1 X6"}},
      {"a line whose first word is fixed is kept",
       {u"G0:fix X0 Z3", u"G1 X5"}, {u"G0 X1 Z9", u"G1 X6"}, {u"G0:fix X0 Z3", u"G1 X6"}},
      {"a fixed word replaces the partner's word of its letter",
       {u"G1 X5:fix Z2 F100"}, {u"G1 X6 Z3 F200"}, {u"G1 X5:fix Z3 F200"}},
      {"a fixed word the partner lacks is appended",
       {u"G1 X5 F50:fix"}, {u"G1 X6"}, {u"G1 X6 F50:fix"}},
      {"an end comment is carried to a partner without one",
       {u"G1 X5 // чистовой"}, {u"G1 X6"}, {u"G1 X6 // чистовой"}},
      {"the partner's own comment wins",
       {u"G1 X5 // старый"}, {u"G1 X6 // новый"}, {u"G1 X6 // новый"}},
      {"notes at the end stay at the end",
       {u"G0 X0", u"// конец"}, {u"G0 X1", u"M30"}, {u"G0 X1", u"M30", u"// конец"}},
      {"a fixed line without a partner is kept",
       {u"G0 X0", u"M3:fix S500"}, {u"G0 X1"}, {u"G0 X1", u"M3:fix S500"}},
  };
  for (const auto& c : cases) EXPECT_EQ(mergeUpdatedProgram(c.current, c.incoming), c.expected) << c.what;
}

}  // namespace
