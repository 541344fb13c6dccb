// The toolpath pane of the main window: Ctrl+Shift+T shows it beside the
// editor and the profile keeps the choice, the opened program's path is
// built, a click on the path moves the editor's caret to that line, and the
// pane's close button hides it again.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QScreen>
#include <QToolButton>
#include <QWindow>

#include "MainWindowFixture.h"
#include "platform/Text.h"

namespace kadex::apptest {
namespace {

TEST_F(MainWindow, ToolpathPaneBesideTheEditor) {
  // A mill with room to move: 200 mm on every axis.
  Settings s;
  ASSERT_EQ(readSettings(dir / "KadEX.cfg", s).status, SettingsReadStatus::Complete);
  MachineRecord m = *s.machines.find(u"Фрезерный");
  m.axisTravel = {200, 200, 200};
  s.machines.put(m);
  ASSERT_TRUE(writeSettings(dir / "KadEX.cfg", s));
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
  EXPECT_EQ(window->editor()->currentLine(), 5);
  EXPECT_EQ(view->currentLine(), 6);

  QToolButton* close = nullptr;
  for (QToolButton* b : pane->findChildren<QToolButton*>())
    if (b->text() == QStringLiteral("Закрыть")) close = b;
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_FALSE(window->toolpathShown());
  EXPECT_EQ(profile.intOr("KadEX", "ToolpathView", 1), 0);
}

// The window maximised on the test platform's 1920 x 1080 screen with the
// pane beside each demo program, saved for review; the pane shows the path
// in its colours.
TEST_F(MainWindow, ToolpathScreenshotsAtFullHd) {
  const fs::path demo = KADEX_DEMO_DIR;
  for (const auto& e : fs::directory_iterator(demo))
    if (e.path().filename() != "Kadex.log") fs::copy(e.path(), dir / e.path().filename(), fs::copy_options::overwrite_existing);
  const QString out = QStringLiteral(KADEX_SCREENSHOT_DIR);
  ASSERT_TRUE(QDir().mkpath(out));
  start();
  QScreen* fullHd = nullptr;
  for (QScreen* sc : QGuiApplication::screens())
    if (sc->geometry().size() == QSize(1920, 1080)) fullHd = sc;
  ASSERT_NE(fullHd, nullptr);
  window->windowHandle()->setScreen(fullHd);
  window->showMaximized();
  QApplication::processEvents();
  window->setToolpathShown(true);
  for (const char* file : {"turning_thread.lth", "pocket_arcs.mll"}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(window->openProgram(path(file)));
    window->setToolpathShown(true);
    window->toolpathPane()->waitForBuild();
    QApplication::processEvents();
    ToolpathView* view = window->toolpathPane()->view();
    ASSERT_NE(view->path(), nullptr);
    EXPECT_TRUE(view->path()->ok()) << toUtf8(view->path()->errorText) << " " << toUtf8(window->currentMachine()->name);
    EXPECT_EQ(window->frameGeometry().size(), QSize(1920, 1080));
    EXPECT_GT(view->width(), 300);
    const QString shot = out + QStringLiteral("/kadex_toolpath_") + QString::fromLatin1(file).section(QLatin1Char('.'), 0, 0) +
                         QStringLiteral("_1920.png");
    QFile::remove(shot);
    ASSERT_TRUE(window->grab().save(shot));
    const QImage pane = view->grab().toImage();
    int feed = 0;
    for (int y = 0; y < pane.height(); ++y)
      for (int x = 0; x < pane.width(); ++x)
        if (qBlue(pane.pixel(x, y)) > qRed(pane.pixel(x, y)) + 60) ++feed;  // the feed's blue
    EXPECT_GT(feed, 50);
  }
}

}  // namespace
}  // namespace kadex::apptest
