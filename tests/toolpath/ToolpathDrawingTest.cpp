// Drawing a toolpath: the projection of each view, strokes with the level of
// detail of the zoom (points closer than half a pixel dropped, the path's
// shape kept) and the PNG encoder's chunks.
#include <gtest/gtest.h>

#include <cmath>

#include "support/TranslatorTestSupport.h"
#include "toolpath/ToolpathDrawing.h"

namespace kadex {
namespace {

using namespace kadex::testing;

// 400 moves of 0.05 mm along x, then 20 mm up y.
Toolpath densePath() {
  TestMachine t = translatorMill();
  std::u16string text = u"#WZP X100 Y100 Z50\nG0 X0 Y0 Z0\n";
  for (int i = 1; i <= 400; ++i) text += u"G1 X" + std::u16string(u"") + [&] {
    const std::string s = std::to_string(i * 5 / 100) + "." + (i * 5 % 100 < 10 ? "0" : "") + std::to_string(i * 5 % 100);
    return std::u16string(s.begin(), s.end());
  }() + u" fa300\n";
  text += u"G1 Y20\nM30";
  const auto lines = programLines(text);
  return buildToolpath(lines, t.machine, t.library);
}

TEST(ToolpathDrawing, FarZoomDropsSubPixelPointsAndKeepsTheShape) {
  const Toolpath p = densePath();
  ASSERT_TRUE(p.ok()) << std::string(p.errorText.begin(), p.errorText.end()).size();
  ASSERT_EQ(p.pieces.size(), 402u);
  struct Case {
    int width, height;
    size_t maxPoints;  // upper bound on the drawn points
  } const cases[] = {{100, 100, 150}, {2000, 2000, 410}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const PathProjection proj(p, PathView::XY, c.width, c.height);
    const auto strokes = pathStrokes(p, proj, 0);
    size_t points = 0;
    for (const PathStroke& s : strokes) {
      points += s.points.size();
      ASSERT_EQ(s.points.size(), s.lines.size());
      for (size_t k = 1; k < s.points.size(); ++k) {
        // Consecutive points at least half a pixel apart, but at the path's end.
        const bool apart = std::fabs(s.points[k][0] - s.points[k - 1][0]) >= 0.5 ||
                           std::fabs(s.points[k][1] - s.points[k - 1][1]) >= 0.5;
        EXPECT_TRUE(apart || (&s == &strokes.back() && k + 1 == s.points.size())) << k;
      }
    }
    EXPECT_LE(points, c.maxPoints);
    // The corner (20, 0) is drawn within half a pixel, the end (20, 20) exactly.
    const auto corner = proj.pixel({20, 0, 0}), end = proj.pixel({20, 20, 0});
    bool cornerSeen = false;
    for (const PathStroke& s : strokes)
      for (const auto& q : s.points)
        if (std::fabs(q[0] - corner[0]) <= 0.5 && std::fabs(q[1] - corner[1]) <= 0.5) cornerSeen = true;
    EXPECT_TRUE(cornerSeen);
    EXPECT_NEAR(strokes.back().points.back()[0], end[0], 0.01);
    EXPECT_NEAR(strokes.back().points.back()[1], end[1], 0.01);
  }
}

TEST(ToolpathDrawing, ViewsPutTheirAxesWhereTheyBelong) {
  TestMachine t = translatorMill();
  const auto lines = programLines(u"#WZP X100 Y100 Z50\nG0 X0 Y0 Z0\nG1 X10 Y20 Z-5 fa300\nM30");
  const Toolpath p = buildToolpath(lines, t.machine, t.library);
  ASSERT_TRUE(p.ok());
  const PathPoint a{10, 20, -5};
  struct Case {
    PathView view;
    double h, v;
  } const cases[] = {{PathView::XY, 10, 20}, {PathView::XZ, 10, -5}, {PathView::YZ, 20, -5},
                     {PathView::Iso, (10 - 20) * 0.86602540378, (10 + 20) * 0.5 - 5}};
  for (const Case& c : cases) {
    const PathProjection proj(p, c.view, 300, 200);
    const auto q = proj.plane(a);
    EXPECT_NEAR(q[0], c.h, 1e-4) << int(c.view);
    EXPECT_NEAR(q[1], c.v, 1e-4) << int(c.view);
  }
  EXPECT_EQ(pathViewOf("zx"), PathView::ZX);
  EXPECT_EQ(pathViewOf("iso"), PathView::Iso);
  EXPECT_EQ(pathViewOf("zy"), std::nullopt);
  EXPECT_EQ(defaultView(p), PathView::XY);
}

}  // namespace
}  // namespace kadex
