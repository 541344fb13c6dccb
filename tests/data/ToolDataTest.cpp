// Tool libraries, working tool values and magazine assignment.
#include <gtest/gtest.h>

#include "data/ToolLibrary.h"
#include "data/ToolState.h"

using namespace kadex;

namespace {

// Builds a record with only its name and type set, leaving every other field at its default.
ToolRecord tool(std::u16string name, int32_t type = 0) {
  ToolRecord t;
  t.name = std::move(name);
  t.type = type;
  return t;
}

TEST(ToolTypes, TablesHaveTheirNamesAndParameterCounts) {
  ASSERT_EQ(latheToolTypes().size(), 11u);
  ASSERT_EQ(millToolTypes().size(), 3u);
  // Expected geometry parameter count for each lathe type index 0..10, checked against
  // toolParamCount.
  const int latheK[] = {1, 2, 1, 2, 1, 1, 1, 1, 1, 2, 3};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(toolParamCount(MachineKind::Lathe, i), latheK[i]) << i;
  EXPECT_EQ(std::u16string(latheToolTypes()[10].name), u"Внутренний Kr<90");
  EXPECT_EQ(std::u16string(latheToolTypes()[8].name), u"Сверло");
  EXPECT_EQ(std::u16string(millToolTypes()[1].name), u"Фреза сферическая");
  EXPECT_EQ(toolParamCount(MachineKind::Mill, 0), 2);
  EXPECT_EQ(toolParamCount(MachineKind::Mill, 2), 1);
  // Mill type 3 lies past the three-entry mill table and lathe type -1 lies before the first
  // entry; both give 0 parameters instead of failing.
  EXPECT_EQ(toolParamCount(MachineKind::Mill, 3), 0);
  EXPECT_EQ(toolParamCount(MachineKind::Lathe, -1), 0);
}

TEST(ToolTimes, MinutesRoundBothWays) {
  // Tool times are counted in tenths of a second, 600 per minute, so 90 minutes is 54000.
  EXPECT_EQ(toolTimeFromMinutes(90), 54000u);
  EXPECT_EQ(toolTimeFromMinutes(0.0009), 1u);  // 0.54 + 0.5 rounds to 1
  // Negative minutes, and values too large for the count, are refused with nullopt.
  EXPECT_EQ(toolTimeFromMinutes(-1), std::nullopt);
  EXPECT_EQ(toolTimeFromMinutes(1e12), std::nullopt);
  EXPECT_EQ(toolTimeMinutesShown(54000), 90);
  // Shown minutes round to the nearest minute: 299 is 0.498 of a minute and gives 0, while 300 is
  // exactly half a minute and gives 1.
  EXPECT_EQ(toolTimeMinutesShown(299), 0);
  EXPECT_EQ(toolTimeMinutesShown(300), 1);
}

TEST(ToolLibrary, OrdersByCodeUnitsAndReplacesUnderNewName) {
  ToolLibrary lib;
  // 'a' (0x61) sorts after 'Z' (0x5A); Cyrillic (0x04xx) after both; case matters.
  lib.insert(tool(u"Резец"));
  lib.insert(tool(u"a"));
  lib.insert(tool(u"Z"));
  lib.insert(tool(u"A"));
  std::vector<std::u16string> order;
  for (const auto& [name, rec] : lib.records()) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::u16string>{u"A", u"Z", u"a", u"Резец"}));

  ToolRecord r = tool(u"Z", 3);
  lib.insert(r);  // same name replaces
  EXPECT_EQ(lib.size(), 4u);
  EXPECT_EQ(lib.find(u"Z")->type, 3);

  // replace under a new name moves the record: the old key disappears, the new key holds the
  // record, and a later erase of the old name returns false because nothing is left to erase.
  r.name = u"Новый";
  lib.replace(u"Z", r);
  EXPECT_FALSE(lib.contains(u"Z"));
  ASSERT_TRUE(lib.contains(u"Новый"));
  EXPECT_EQ(lib.find(u"Новый")->type, 3);
  EXPECT_FALSE(lib.erase(u"Z"));
}

TEST(ToolLibraries, InUseFollowsMachineKindAndStartsWithLathe) {
  ToolLibraries libs;
  libs.lathe.insert(tool(u"Резец"));
  libs.mill.insert(tool(u"Фреза"));
  // A fresh ToolLibraries uses the lathe library before any call to selectKind.
  EXPECT_TRUE(libs.inUse().contains(u"Резец"));
  libs.selectKind(MachineKind::Mill);
  EXPECT_TRUE(libs.inUse().contains(u"Фреза"));
  EXPECT_FALSE(libs.inUse().contains(u"Резец"));
  libs.selectKind(MachineKind::Lathe);
  EXPECT_TRUE(libs.inUse().contains(u"Резец"));
}

TEST(WorkingTool, OffsetIsCalibrationPlusCorrectionOnFirstFourAxes) {
  ToolLibrary lib;
  ToolRecord t = tool(u"Резец");
  t.calibration = {1, 2, 0, 0.5};
  t.handCorrection = {-0.01, 0.02, 0, 0.25};
  lib.insert(t);
  MachineRecord link;
  ProgramContext& ctx = link.context;
  ctx.currentToolIndex = 2;
  ctx.toolOffset.fill(7);  // stale values must go

  // Position 2 is the working position, so assigning there rewrites all eight offsets. Axes 0..3
  // get calibration plus hand correction, e.g. 1 + -0.01 = 0.99 and 0.5 + 0.25 = 0.75, and axes
  // 4..7 drop the stale 7 to 0.
  AssignResult r = assignToPosition(link, lib, u"Резец", 2);
  EXPECT_TRUE(r.known);
  const double want[8] = {0.99, 2.02, 0, 0.75, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(ctx.toolOffset[size_t(i)], want[i]) << i;

  // An unknown name stays assigned and zeroes the offsets.
  r = assignToPosition(link, lib, u"Нет такого", 2);
  EXPECT_FALSE(r.known);
  EXPECT_EQ(link.toolSet.positions[2], u"Нет такого");
  for (double v : ctx.toolOffset) EXPECT_EQ(v, 0.0);

  // Another position leaves the working offsets alone.
  assignToPosition(link, lib, u"Резец", 2);
  r = assignToPosition(link, lib, u"", 5);
  EXPECT_TRUE(r.known);
  EXPECT_DOUBLE_EQ(ctx.toolOffset[1], 2.02);

  // Emptying the working position zeroes them.
  assignToPosition(link, lib, u"", 2);
  for (double v : ctx.toolOffset) EXPECT_EQ(v, 0.0);

  // Position 8 lies outside the magazine and is reported as not known.
  EXPECT_FALSE(assignToPosition(link, lib, u"Резец", 8).known);
}

TEST(WorkingTool, AssignReportsUsageForThePanel) {
  ToolLibrary lib;
  ToolRecord t = tool(u"Сверло 5");
  t.usage_ds = 1234;
  lib.insert(t);
  MachineRecord link;
  ProgramContext& ctx = link.context;
  // The assign result carries the record's usage counter, 1234 here.
  EXPECT_EQ(assignToPosition(link, lib, u"Сверло 5", 4).usage_ds, 1234u);
  // workingTool follows currentToolIndex, not the last assignment: it returns nullptr until the
  // index names position 4.
  EXPECT_EQ(workingTool(link, lib), nullptr);
  ctx.currentToolIndex = 4;
  ASSERT_NE(workingTool(link, lib), nullptr);
  EXPECT_EQ(workingTool(link, lib)->name, u"Сверло 5");
}

TEST(MagazinePanel, Texts) {
  ToolSet set;
  set.positions[1] = u"Резец";
  set.positions[6] = u"Сверло 5";
  // An empty position shows the fixed absence text, leading space included.
  EXPECT_EQ(magazinePositionText(set.positions[0]), u" ОТСУТСТВУЕТ");
  EXPECT_EQ(magazinePositionText(set.positions[1]), u"Резец");
  // Usage is shown in minutes with one decimal: 54000 / 600 = 90.0, and 930 / 600 = 1.55, shown as
  // 1.6.
  EXPECT_EQ(toolUsageMinutesText(54000), u"90.0");
  EXPECT_EQ(toolUsageMinutesText(930), u"1.6");  // 1.55 minutes
  // Directive lines number positions from 1, so index 1 becomes #TOOL2; they quote the name and
  // skip empty positions.
  EXPECT_EQ(toolDirectiveLines(set), (std::vector<std::u16string>{u"#TOOL2 \"Резец\"", u"#TOOL7 \"Сверло 5\""}));
}

TEST(WorkingTool, CuttingEdgesAndDrillRadius) {
  struct Case {
    MachineKind kind;
    int32_t type;
    double g0;
    int32_t edges;
    double radius;
  };
  // Each row gives the kind, type and first geometry value, then the expected kind code and drill
  // radius. Only the lathe drill, type 8, gets a radius: 5 from a g0 of 10. The last two mill rows
  // pin the clamp of a huge g0 to INT32_MAX and of a negative g0 to 0.
  const Case cases[] = {
      {MachineKind::Mill, 0, 3.6, 4, 0},  {MachineKind::Mill, 1, 2.4, 2, 0},   {MachineKind::Mill, 2, 6, 2, 0},
      {MachineKind::Mill, 5, 6, 1, 0},    {MachineKind::Lathe, 8, 10, 2, 5},   {MachineKind::Lathe, 0, 10, 1, 0},
      {MachineKind::Lathe, 10, 4, 1, 0},  {MachineKind::Mill, 0, 1e30, INT32_MAX, 0}, {MachineKind::Mill, 0, -3, 0, 0},
  };
  for (const Case& c : cases) {
    ToolRecord t = tool(u"t", c.type);
    t.geometry[0] = c.g0;
    EXPECT_EQ(toolKindCode(t, c.kind), c.edges) << int(c.kind) << " " << c.type;
    EXPECT_EQ(drillRadius(t, c.kind), c.radius) << int(c.kind) << " " << c.type;
  }
}

TEST(WorkingTool, ReferenceOffsetByType) {
  // geometry (g0, g1, g2) = (8, 3, 1)
  struct Case {
    MachineKind kind;
    int32_t type;
    double axis0, axis1, axis2;
  };
  // Rows give the expected offset on axes 0, 1 and 2 for each kind and type, all from geometry (8,
  // 3, 1); among the mill rows only type 1 is non-zero, with g1 = 3 on axis 2.
  const Case cases[] = {
      {MachineKind::Lathe, 0, 8, 8, 8},   {MachineKind::Lathe, 5, 8, 8, 8},  {MachineKind::Lathe, 1, 3, 8, 0},
      {MachineKind::Lathe, 2, -8, 8, 0},  {MachineKind::Lathe, 4, -8, 8, 0}, {MachineKind::Lathe, 3, -3, 8, 0},
      {MachineKind::Lathe, 6, 4, 0, 0},   {MachineKind::Lathe, 7, 0, 4, 0},  {MachineKind::Lathe, 8, 0, 0, 0},
      {MachineKind::Lathe, 9, 3, 5, 0},   {MachineKind::Lathe, 10, 3, 7, 0}, {MachineKind::Mill, 1, 0, 0, 3},
      {MachineKind::Mill, 0, 0, 0, 0},    {MachineKind::Mill, 2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ToolRecord t = tool(u"t", c.type);
    t.geometry = {8, 3, 1, 0, 0};
    EXPECT_EQ(referenceOffset(t, c.kind, 0), c.axis0) << int(c.kind) << " type " << c.type;
    EXPECT_EQ(referenceOffset(t, c.kind, 1), c.axis1) << int(c.kind) << " type " << c.type;
    EXPECT_EQ(referenceOffset(t, c.kind, 2), c.axis2) << int(c.kind) << " type " << c.type;
  }
}

}  // namespace
