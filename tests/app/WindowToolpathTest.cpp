// The toolpath pane of the main window: Ctrl+Shift+T shows it beside the
// editor and the profile keeps the choice, the opened program's path is
// built, a click on the path moves the editor's caret to that line, and the
// pane's close button hides it again.
#include <gtest/gtest.h>

#include <QToolButton>

#include "MainWindowFixture.h"
#include "platform/Text.h"

namespace kadex::apptest {
namespace {

TEST_F(MainWindow, ToolpathPaneBesideTheEditor) {
  // A mill with room to move: 200 mm on every axis.
  Settings s;
  ASSERT_EQ(ReadSettings(dir / "KadEX.cfg", s).status, SettingsReadStatus::Complete);
  MachineRecord m = *s.machines.find(u"Фрезерный");
  m.axisTravel = {200, 200, 200};
  s.machines.put(m);
  ASSERT_TRUE(WriteSettings(dir / "KadEX.cfg", s));
  writeProgram("p.mll", {u"#WZP X50 Y50 Z50", u"#TOOL1 \"Фреза 6\"", u"M6 T1", u"G0 X0 Y0 Z0", u"G1 X20 fa100",
                          u"G1 Y20", u"M30"});
  start();
  ASSERT_TRUE(window->openProgram(path("p.mll")));
  EXPECT_FALSE(window->toolpathShown());

  QTest::keyClick(window.get(), Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(window->toolpathShown());
  EXPECT_EQ(profile.intOr("KadEX", "ToolpathView", 0), 1);
  ToolpathPane* pane = window->toolpathPane();
  pane->waitForBuild();
  ToolpathView* view = pane->view();
  ASSERT_NE(view->path(), nullptr);
  ASSERT_TRUE(view->path()->ok()) << toUtf8(view->path()->errorText);
  ASSERT_FALSE(view->path()->pieces.empty());
  EXPECT_EQ(view->path()->pieces.back().line, 6u);
  QApplication::processEvents();

  // Line 6 runs from (20, 0) to (20, 20).
  const auto at = view->projection().pixel({20, 10, 0});
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(int(std::lround(at[0])), int(std::lround(at[1]))));
  EXPECT_EQ(window->editor()->CurrentLine(), 5);
  EXPECT_EQ(view->currentLine(), 6);

  QToolButton* close = nullptr;
  for (QToolButton* b : pane->findChildren<QToolButton*>())
    if (b->text() == QStringLiteral("Закрыть")) close = b;
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_FALSE(window->toolpathShown());
  EXPECT_EQ(profile.intOr("KadEX", "ToolpathView", 1), 0);
}

}  // namespace
}  // namespace kadex::apptest
