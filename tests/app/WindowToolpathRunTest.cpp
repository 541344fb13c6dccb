// The toolpath pane during a run of the demo mill program on the simulated
// machine in lock step: the executing line and the tool mark follow the
// machine's status, and after the run the mark stands where the status puts
// the machine.
#include <gtest/gtest.h>

#include <set>

#include "LockstepWindowFixture.h"

namespace kadex::apptest {
namespace {

class ToolpathRunWindow : public LockstepWindow {};

TEST_F(ToolpathRunWindow, ExecutingLineAndToolMarkFollowTheStatus) {
  start("pocket_arcs.mll");
  window->setToolpathShown(true);
  window->toolpathPane()->waitForBuild();
  ToolpathView* view = window->toolpathPane()->view();
  ASSERT_NE(view->path(), nullptr);
  ASSERT_TRUE(view->path()->ok());
  ASSERT_NE(window->connection(), nullptr);
  ASSERT_TRUE(runUntil([&] { return ready() && window->connection()->link().statusCounter() > 2; }, 5000));
  QTest::keyClick(window.get(), Qt::Key_F5);
  ASSERT_EQ(window->mode(), WindowMode::Machine);
  QTest::keyClick(window.get(), Qt::Key_F9);
  bool ran = false;
  std::set<int> lines;
  std::set<std::pair<float, float>> marks;
  ASSERT_TRUE(runUntil(
      [&] {
        if (window->running()) {
          ran = true;
          if (view->executingLine() > 0) lines.insert(view->executingLine());
          if (auto m = view->toolMark()) marks.insert({(*m)[0], (*m)[1]});
        }
        return ran && !window->running();
      },
      90000, 50));
  EXPECT_GE(lines.size(), 5u);
  EXPECT_GE(marks.size(), 10u);
  // Settled: one more status and the mark is where the link says.
  const uint32_t counter = window->connection()->link().statusCounter();
  ASSERT_TRUE(runUntil([&] { return window->connection()->link().statusCounter() > counter + 2; }, 5000));
  const auto mark = view->toolMark();
  ASSERT_TRUE(mark);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR((*mark)[size_t(i)], window->connection()->link().axisPosition(*window->currentMachine(), i), 2e-3)
        << i;
  EXPECT_EQ(view->executingLine(), 0);
}

}  // namespace
}  // namespace kadex::apptest
