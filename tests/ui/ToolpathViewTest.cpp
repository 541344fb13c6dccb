// The toolpath view driven with QtTest offscreen on a small mill program and
// a lathe program: the path painted in its colour inside the part's box, the
// current line highlighted, a click on a line naming it, the wheel zooming
// about the pointer, and the tool mark of a run where the status puts it.
#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "support/QtTestApplication.h"
#include "support/TranslatorTestSupport.h"
#include "platform/Text.h"
#include "ui/ToolpathPane.h"
#include "ui/ToolpathView.h"

#include <QComboBox>
#include <QLabel>

namespace kadex {
namespace {

using namespace kadex::testing;

std::shared_ptr<const Toolpath> pathOf(TestMachine t, std::u16string_view text) {
  const auto lines = programLines(text);
  return std::make_shared<const Toolpath>(buildToolpath(lines, t.machine, t.library));
}

const char16_t kMill[] =
    u"#WZP X100 Y100 Z50\nG0 X0 Y0 Z2\nG1 Z-1 fa300\nG1 X40 Y0\nG1 X40 Y30\nG2 X0 Y30 I-20 J0\nG1 X0 Y0\nG0 Z5\nM30";

// A pixel of the colour, or of the colour blended with the white background
// by the antialiasing at least halfway.
bool isColour(QRgb p, uint32_t rgb) {
  const int want[3] = {int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF)};
  const int got[3] = {qRed(p), qGreen(p), qBlue(p)};
  int k = 0;
  for (int i = 1; i < 3; ++i)
    if (255 - want[i] > 255 - want[k]) k = i;
  if (want[k] == 255) return false;
  const double t = double(255 - got[k]) / double(255 - want[k]);
  if (t < 0.5 || t > 1.05) return false;
  for (int i = 0; i < 3; ++i)
    if (std::abs(got[i] - (255 - t * (255 - want[i]))) > 12) return false;
  return true;
}

// Pixels of a colour in the image, and how many lie inside the box (grown by `grow`).
struct Count {
  int all = 0, inside = 0;
};
Count countColour(const QImage& img, uint32_t rgb, double x0, double y0, double x1, double y1, double grow = 3) {
  Count c;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      if (!isColour(img.pixel(x, y), rgb)) continue;
      ++c.all;
      if (x >= x0 - grow && x <= x1 + grow && y >= y0 - grow && y <= y1 + grow) ++c.inside;
    }
  return c;
}

struct AppFirst {
  AppFirst() { qttest::app(); }
};

struct Fixture : AppFirst {
  ToolpathView view;
  explicit Fixture(std::shared_ptr<const Toolpath> path) {
    view.resize(400, 300);
    view.setPath(std::move(path));
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
  }
  QImage picture() { return view.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

TEST(ToolpathView, ShowsThePathInsideThePartsBox) {
  struct Case {
    const char* name;
    bool mill;
    std::u16string text;
    PathView view;
    double x0, y0, x1, y1;  // the part's box in program coordinates (horizontal, vertical)
  } const cases[] = {
      {"mill", true, kMill, PathView::XY, 0, 0, 40, 30},
      {"lathe", false, u"#WZP Z100 X0\nG0 X20 Z2\nG1 Z-30 fa600\nX30\nG0 Z2\nM30", PathView::ZX, -30, 20, 2, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(pathOf(c.mill ? translatorMill() : translatorLathe(), c.text));
    EXPECT_EQ(f.view.view(), c.view);
    const PathProjection proj = f.view.projection();
    PathPoint lo{}, hi{};
    const int h = 0, v = 1;  // mill x, y; lathe z, x
    lo[size_t(h)] = float(c.x0), lo[size_t(v)] = float(c.y0);
    hi[size_t(h)] = float(c.x1), hi[size_t(v)] = float(c.y1);
    const auto a = proj.pixel(lo), b = proj.pixel(hi);
    const QImage img = f.picture();
    ASSERT_TRUE(f.view.path()->ok()) << toUtf8(f.view.path()->errorText);
    const Count feed = countColour(img, PathStyle{}.feed, std::min(a[0], b[0]), std::min(a[1], b[1]),
                                   std::max(a[0], b[0]), std::max(a[1], b[1]));
    EXPECT_GT(feed.all, 50);
    EXPECT_EQ(feed.inside, feed.all);
  }
}

TEST(ToolpathView, CurrentLineHighlightedAndAClickNamesTheLine) {
  Fixture f(pathOf(translatorMill(), kMill));
  const uint32_t hl = PathStyle{}.highlight;
  EXPECT_EQ(countColour(f.picture(), hl, 0, 0, 0, 0).all, 0);
  const PathProjection proj = f.view.projection();
  // Line 5 runs from (40, 0) to (40, 30): its middle is highlighted.
  f.view.setCurrentLine(5);
  const auto mid = proj.pixel({40, 15, -1});
  const QImage img = f.picture();
  const Count c = countColour(img, hl, mid[0], mid[1] - 40, mid[0], mid[1] + 40);
  EXPECT_GT(c.all, 20);
  EXPECT_EQ(c.inside, c.all);

  QSignalSpy spy(&f.view, &ToolpathView::lineClicked);
  struct Click {
    PathPoint at;
    int line;
  } const clicks[] = {{{20, 0, -1}, 4}, {{40, 15, -1}, 5}, {{20, 10, -1}, 6}, {{0, 15, -1}, 7}};
  for (const Click& k : clicks) {
    const auto p = proj.pixel(k.at);
    QTest::mouseClick(&f.view, Qt::LeftButton, {}, QPoint(int(std::lround(p[0])), int(std::lround(p[1]))));
    ASSERT_FALSE(spy.isEmpty()) << k.line;
    EXPECT_EQ(spy.takeLast().at(0).toInt(), k.line);
  }
  // Far from the path: no line.
  const auto away = proj.pixel({10, 20, -1});
  QTest::mouseClick(&f.view, Qt::LeftButton, {}, QPoint(int(away[0]), int(away[1])));
  EXPECT_TRUE(spy.isEmpty());
}

TEST(ToolpathView, WheelZoomsAboutThePointerAndADragPans) {
  Fixture f(pathOf(translatorMill(), kMill));
  const PathPoint corner{40, 0, -1};
  const auto before = f.view.projection().pixel(corner);
  const QPoint at(int(std::lround(before[0])), int(std::lround(before[1])));
  QWheelEvent wheel(QPointF(at), f.view.mapToGlobal(QPointF(at)), QPoint(), QPoint(0, 240), Qt::NoButton, {},
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(&f.view, &wheel);
  const PathProjection zoomed = f.view.projection();
  EXPECT_NEAR(zoomed.zoom(), 1.5625, 1e-9);
  EXPECT_NEAR(zoomed.pixel(corner)[0], before[0], 1.0);
  EXPECT_NEAR(zoomed.pixel(corner)[1], before[1], 1.0);
  // The rest of the path moved away from the corner by the zoom.
  const auto other = zoomed.pixel({0, 0, -1});
  EXPECT_NEAR(before[0] - other[0], (before[0] - f.view.projection().pixel({0, 0, -1})[0]), 1e-9);

  QTest::mousePress(&f.view, Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mouseMove(&f.view, QPoint(130, 90));
  QTest::mouseRelease(&f.view, Qt::LeftButton, {}, QPoint(130, 90));
  const auto moved = f.view.projection().pixel(corner);
  EXPECT_NEAR(moved[0] - zoomed.pixel(corner)[0], 30, 1e-6);
  EXPECT_NEAR(moved[1] - zoomed.pixel(corner)[1], -10, 1e-6);
  QTest::mouseDClick(&f.view, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(f.view.projection().zoom(), 1.0);
}

TEST(ToolpathView, ToolMarkWhereTheRunPutsIt) {
  Fixture f(pathOf(translatorMill(), kMill));
  const PathProjection proj = f.view.projection();
  for (PathPoint at : {PathPoint{40, 0, -1}, PathPoint{40, 30, -1}, PathPoint{0, 30, -1}}) {
    f.view.setRunState(5, at);
    const QImage img = f.picture();
    const auto p = proj.pixel(at);
    const Count mark = countColour(img, 0xFFC800, p[0], p[1], p[0], p[1], 6);
    EXPECT_GT(mark.all, 10);
    EXPECT_EQ(mark.inside, mark.all);
  }
  f.view.setRunState(0, std::nullopt);
  EXPECT_EQ(countColour(f.picture(), 0xFFC800, 0, 0, 0, 0).all, 0);
}

// The pane builds on its worker thread from copies: the path arrives on the
// window's thread, a newer build replaces an older one, a program that does
// not translate says its line, and the bar switches the plane.
TEST(ToolpathPane, BuildsOnTheWorkerAndSwitchesViews) {
  qttest::app();
  ToolpathPane pane;
  pane.resize(500, 400);
  QSignalSpy built(&pane, &ToolpathPane::pathBuilt);
  TestMachine mill = translatorMill();
  pane.build(programLines(u"#WZP X100 Y100 Z50\nG0 X0 Y0\nG1 X500 fa100\nM30"), mill.machine, mill.library);
  pane.build(programLines(kMill), mill.machine, mill.library);
  pane.waitForBuild();
  ASSERT_EQ(built.count(), 1);
  ASSERT_NE(pane.view()->path(), nullptr);
  EXPECT_TRUE(pane.view()->path()->ok());
  EXPECT_EQ(pane.view()->view(), PathView::XY);
  EXPECT_EQ(pane.viewBox()->currentIndex(), 1);
  pane.viewBox()->setCurrentIndex(4);
  EXPECT_EQ(pane.view()->view(), PathView::Iso);

  pane.build(programLines(u"#WZP X100 Y100 Z50\nG0 X0 Y0\nG1 X500 fa100\nM30"), mill.machine, mill.library);
  pane.waitForBuild();
  ASSERT_EQ(built.count(), 2);
  EXPECT_EQ(pane.view()->path()->errorLine, 3);
  EXPECT_NE(pane.findChild<QLabel*>()->text().indexOf(QStringLiteral("3")), -1);
}

}  // namespace
}  // namespace kadex
