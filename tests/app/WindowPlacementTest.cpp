// The window's placement in the profile ("KadexDlg": Left, Top, Right,
// Bottom, ShowCmd): it stays the same over any number of starts (normal and
// maximised) on a platform whose windows have frames, and the title bar is
// always reachable: a placement on a screen that is gone, a window larger
// than the screen, a message box during the first start.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <array>

#include "MainWindowFixture.h"
#include "app/WindowPlacement.h"

using namespace kadex;
using namespace kadex::apptest;

namespace {

using Placement = MainWindow;

std::array<int, 5> saved(const MemoryProfile& p) {
  return {p.intOr("KadexDlg", "Left", -1), p.intOr("KadexDlg", "Top", -1), p.intOr("KadexDlg", "Right", -1),
          p.intOr("KadexDlg", "Bottom", -1), p.intOr("KadexDlg", "ShowCmd", -1)};
}

QRect screenArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

TEST_F(Placement, TheTestScreenHasFramedWindows) {
  start();
  ASSERT_EQ(screenArea().size(), QSize(1600, 1000));
  // Without a frame the creeping of a frame-blind placement could not show.
  EXPECT_NE(window->frameGeometry(), window->geometry());
}

TEST_F(Placement, StaysTheSameOverRestarts) {
  start();
  window->move(120, 80);
  window->resize(1100, 700);
  QApplication::processEvents();
  window->close();
  const std::array<int, 5> first = saved(profile);
  EXPECT_EQ(first, (std::array<int, 5>{120, 80, 1220, 780, 1}));
  for (int run = 0; run < 3; ++run) {
    window.reset();
    start();
    EXPECT_EQ(window->pos(), QPoint(120, 80)) << "start " << run + 2;
    EXPECT_EQ(window->size(), QSize(1100, 700));
    window->close();
    EXPECT_EQ(saved(profile), first) << "start " << run + 2;
  }

  // Maximised: the normal placement is kept and comes back after the next start.
  window.reset();
  start();
  window->showMaximized();
  QApplication::processEvents();
  ASSERT_TRUE(window->isMaximized());
  window->close();
  EXPECT_EQ(saved(profile), (std::array<int, 5>{120, 80, 1220, 780, 3}));
  window.reset();
  start();
  EXPECT_TRUE(window->isMaximized());
  window->close();
  EXPECT_EQ(saved(profile), (std::array<int, 5>{120, 80, 1220, 780, 3}));
  window.reset();
  profile.setInt("KadexDlg", "ShowCmd", 1);
  start();
  EXPECT_FALSE(window->isMaximized());
  EXPECT_EQ(window->pos(), QPoint(120, 80));
  EXPECT_EQ(window->size(), QSize(1100, 700));
}

// Saved placements whose title bar would be out of reach come back onto the screen.
TEST_F(Placement, TitleBarIsAlwaysOnTheScreen) {
  struct Case {
    const char* name;
    int left, top, right, bottom;
  } cases[] = {
      {"on a screen that is gone", 5000, 3000, 6100, 3700},
      {"below the screen", 100, 990, 1200, 1700},
      {"right of the screen", 1560, 40, 2700, 740},
      {"larger than the screen", 30, 20, 3030, 2020},
  };
  for (const Case& c : cases) {
    profile.setInt("KadexDlg", "Left", c.left);
    profile.setInt("KadexDlg", "Top", c.top);
    profile.setInt("KadexDlg", "Right", c.right);
    profile.setInt("KadexDlg", "Bottom", c.bottom);
    profile.setInt("KadexDlg", "ShowCmd", 1);
    start();
    QApplication::processEvents();
    const QRect frame = window->frameGeometry();
    const QRect area = screenArea();
    EXPECT_TRUE(area.contains(frame.topLeft())) << c.name << " at " << frame.x() << "," << frame.y();
    EXPECT_TRUE(area.contains(QPoint(frame.left() + kTitleBarGrip, window->geometry().top() - 1)))
        << c.name << " at " << frame.x() << "," << frame.y();
    // A window that fits stands wholly on the screen, with its saved size.
    if (c.right - c.left <= area.width()) {
      EXPECT_TRUE(area.contains(frame)) << c.name;
      EXPECT_EQ(window->width(), c.right - c.left) << c.name;
    }
    window.reset();
  }
}

// A message box during the first start (here: the machine models file is
// missing) stands on its own, and the window then opens with its frame on
// the screen.
TEST_F(Placement, MessageBoxDuringTheFirstStartLeavesTheTitleBarReachable) {
  fs::remove(dir / "KadEX_Dev.cfg");
  realBoxes = true;
  std::vector<QWidget*> parents;
  std::vector<QString> texts;
  auto alive = std::make_shared<bool>(true);
  std::function<void()> look = [&, alive] {
    if (!*alive) return;
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      parents.push_back(box->parentWidget());
      texts.push_back(box->text());
      box->defaultButton() ? box->defaultButton()->click() : box->accept();
    }
    QTimer::singleShot(10, look);
  };
  QTimer::singleShot(10, look);
  start();
  *alive = false;
  ASSERT_FALSE(texts.empty()) << "no message box during the start";
  EXPECT_EQ(parents[0], nullptr) << texts[0].toStdString();
  const QRect frame = window->frameGeometry();
  EXPECT_TRUE(screenArea().contains(frame.topLeft())) << frame.x() << "," << frame.y();
  EXPECT_GE(window->geometry().top() - frame.top(), 0);
  window->close();
  EXPECT_EQ(saved(profile)[0], frame.left());
  EXPECT_EQ(saved(profile)[1], frame.top());
}

TEST(WindowPlacement, TitleBarCorrection) {
  const QList<QRect> two = {QRect(0, 0, 1600, 1000), QRect(1600, 0, 1280, 1024)};
  struct Case {
    const char* name;
    QRect frame;
    std::optional<QPoint> corner;
  } cases[] = {
      {"inside", QRect(100, 50, 1011, 630), std::nullopt},
      {"on the second screen", QRect(1700, 100, 1011, 630), std::nullopt},
      {"across both screens", QRect(1000, 100, 1011, 630), std::nullopt},
      {"partly left of the screen, title bar still grabbed", QRect(-900, 100, 1011, 630), std::nullopt},
      {"title bar above the top", QRect(-1, -20, 1011, 630), QPoint(0, 0)},
      {"title bar below the bottom", QRect(200, 990, 1011, 630), QPoint(200, 370)},
      {"less than the grip on the screen", QRect(-950, 100, 1011, 630), QPoint(0, 100)},
      {"a screen that is gone", QRect(5000, 3000, 1011, 630), QPoint(589, 370)},
      {"larger than the screen", QRect(-50, -50, 3000, 2000), QPoint(0, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(titleBarCorrection(c.frame, 30, two), c.corner) << c.name;
  EXPECT_EQ(titleBarCorrection(QRect(5000, 3000, 1011, 630), 30, {}), std::nullopt);
}

}  // namespace
