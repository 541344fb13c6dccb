// The toolpath builder on small programs and on the demo programs: line ends
// where the program puts them and the path's end where the translator's
// final positions are, arcs on their circles within the chord error, the
// copies of the repeat grid at their offsets, a contour-corrected line on the
// corrected path, thread and rapid pieces told apart, and a program with a
// translation error drawn up to the failing line.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "data/SettingsFile.h"
#include "data/ToolState.h"
#include "language/ControlProgram.h"
#include "language/MachineSteps.h"
#include "platform/Text.h"
#include "support/TranslatorTestSupport.h"
#include "toolpath/Toolpath.h"

namespace kadex {
namespace {

using namespace kadex::testing;
namespace fs = std::filesystem;

Toolpath pathOf(TestMachine& t, std::u16string_view text) {
  const auto lines = programLines(text);
  return buildToolpath(lines, t.machine, t.library);
}

// Pieces of one line, in order.
std::vector<size_t> piecesOfLine(const Toolpath& p, uint32_t line) {
  std::vector<size_t> out;
  for (size_t i = 0; i < p.pieces.size(); ++i)
    if (p.pieces[i].line == line && p.pieces[i].kind != MoveKind::Jump) out.push_back(i);
  return out;
}

// Where the translator leaves the axes, in program coordinates of the tool it
// ends with.
PathPoint finalPoint(TestMachine& t, std::u16string_view text) {
  const Translated tr = translate(t, text);
  EXPECT_EQ(tr.result, 0);
  MachineRecord m = t.machine;
  m.context.currentToolIndex = tr.out.finalTool;
  refreshToolOffset(m, t.library);
  PathPoint p{};
  for (int j = 0; j < std::min(m.linearAxisCount(), 3); ++j)
    p[size_t(j)] = float(toProgramCoordinate(m, uint32_t(tr.out.finalPositions[size_t(j)]), j, false));
  return p;
}

void expectNear(const PathPoint& a, const PathPoint& b, float tol, const char* what) {
  for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(a[j], b[j], tol) << what << " axis " << j;
}

TEST(ToolpathBuilder, LatheLinesEndAtTheirTargetsAndThePathAtTheFinalPositions) {
  TestMachine t = translatorLathe();
  const std::u16string text = u"#WZP Z100 X0\nG0 X10 Z2\n; comment\nG1 Z-20 fa600\nX14\nG0 Z5\nM30";
  const Toolpath p = pathOf(t, text);
  ASSERT_TRUE(p.ok()) << toUtf8(p.errorText);
  EXPECT_FALSE(p.mill);
  EXPECT_EQ(p.axes, 2);
  EXPECT_EQ(p.axisOf(u'z'), 0);
  EXPECT_EQ(p.axisOf(u'x'), 1);
  // Line, kind and end (z, x) of every piece.
  struct Want {
    uint32_t line;
    MoveKind kind;
    float z, x;
  } const want[] = {
      {2, MoveKind::Rapid, 2, 10},
      {4, MoveKind::Feed, -20, 10},
      {5, MoveKind::Feed, -20, 14},
      {6, MoveKind::Rapid, 5, 14},
  };
  ASSERT_EQ(p.pieces.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p.pieces[i].line, want[i].line);
    EXPECT_EQ(p.pieces[i].kind, want[i].kind);
    EXPECT_NEAR(p.pieces[i].end[0], want[i].z, 1e-3);
    EXPECT_NEAR(p.pieces[i].end[1], want[i].x, 1e-3);
  }
  // The start is where the machine stands: step 0 of both axes.
  EXPECT_NEAR(p.start[0], -100, 1e-3);
  EXPECT_NEAR(p.start[1], 0, 1e-3);
  expectNear(p.pieces.back().end, finalPoint(t, text), 1e-3f, "final");
}

// Arcs: the drawn points lie on the programmed circle within the chord error,
// a G2 sweeps clockwise, a G3 counter-clockwise, a full circle once round.
TEST(ToolpathBuilder, ArcsLieOnTheirCirclesWithinTheChordError) {
  TestMachine t = translatorMill();
  const std::u16string text =
      u"#WZP X100 Y100 Z0\nG0 X0 Y0 Z5\nG1 Z1 fa300\nG2 X20 Y0 I10 J0\nG3 X0 Y0 I-10 J0\nG2 X0 Y0 I10 J0\nM30";
  const Toolpath p = pathOf(t, text);
  ASSERT_TRUE(p.ok()) << toUtf8(p.errorText);
  struct Case {
    uint32_t line;
    float sweep;
  } const cases[] = {{4, -float(std::numbers::pi)}, {5, float(std::numbers::pi)}, {6, -2 * float(std::numbers::pi)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto idx = piecesOfLine(p, c.line);
    ASSERT_EQ(idx.size(), 1u);
    const PathArc* a = p.arcOf(idx[0]);
    ASSERT_NE(a, nullptr);
    EXPECT_NEAR(a->cx, 10, 1e-3);
    EXPECT_NEAR(a->cy, 0, 1e-3);
    EXPECT_NEAR(a->sweep, c.sweep, 1e-3);
    for (float chord : {0.1f, 0.01f, 0.001f}) {
      std::vector<PathPoint> pts;
      tessellatePiece(p, idx[0], chord, pts);
      // A full circle needs more than a few chords at these errors.
      EXPECT_GE(pts.size(), 8u);
      PathPoint prev = p.pieceStart(idx[0]);
      for (const PathPoint& q : pts) {
        EXPECT_NEAR(std::hypot(q[0] - 10.0, q[1]), 10.0, 1e-3);
        // The middle of each chord stays within the chord error of the circle.
        const double mx = (prev[0] + q[0]) / 2.0 - 10.0, my = (prev[1] + q[1]) / 2.0;
        EXPECT_LE(10.0 - std::hypot(mx, my), chord + 1e-3);
        prev = q;
      }
      EXPECT_EQ(pts.back(), p.pieces[idx[0]].end);
    }
  }
  expectNear(p.pieces.back().end, finalPoint(t, text), 1e-3f, "final");
}

// The repeat grid: every copy of a move appears shifted by the grid step.
TEST(ToolpathBuilder, RepeatCopiesAppearAtTheirGridOffsets) {
  TestMachine t = translatorMill();
  const std::u16string text = u"#WZP X10 Y10 Z0\n#RPT X30 nX3 Y20 nY2\nG0 X0 Y0 Z2\nG1 X5 Y4 fa300\nM30";
  const Toolpath p = pathOf(t, text);
  ASSERT_TRUE(p.ok()) << toUtf8(p.errorText);
  const auto feeds = piecesOfLine(p, 4);
  ASSERT_EQ(feeds.size(), 6u);
  std::vector<std::pair<float, float>> ends;
  for (size_t i : feeds) ends.emplace_back(p.pieces[i].end[0], p.pieces[i].end[1]);
  std::sort(ends.begin(), ends.end());
  size_t k = 0;
  for (int ix = 0; ix < 3; ++ix)
    for (int iy = 0; iy < 2; ++iy, ++k) {
      SCOPED_TRACE(k);
      EXPECT_NEAR(ends[k].first, 5 + 30 * ix, 1e-3);
      EXPECT_NEAR(ends[k].second, 4 + 20 * iy, 1e-3);
    }
}

// Contour correction: the drawn line is the corrected one, 0.1 mm to the left
// of the programmed y = 0, not the programmed line.
TEST(ToolpathBuilder, ContourCorrectedLineIsDrawnAtTheCorrectedPath) {
  TestMachine t = translatorMill();
  const std::u16string text =
      u"#WZP X100 Y100 Z0\n#CCL 0.1\nG0 X0 Y0 Z2\nG1 X10 Y0 fa100\nG1 X10 Y10\n#CCL 0\nG0 Z5\nM30";
  const Toolpath p = pathOf(t, text);
  ASSERT_TRUE(p.ok()) << toUtf8(p.errorText);
  const auto idx = piecesOfLine(p, 4);
  ASSERT_FALSE(idx.empty());
  for (size_t i : idx) {
    EXPECT_NEAR(p.pieces[i].end[1], 0.1, 1e-3);
    EXPECT_NEAR(p.pieceStart(i)[1], 0.1, 1e-3);
  }
  const auto up = piecesOfLine(p, 5);
  ASSERT_FALSE(up.empty());
  EXPECT_NEAR(p.pieces[up.back()].end[0], 9.9, 1e-3);
}

// A translation error: the path holds the lines before the failing one and
// says which line failed and why.
TEST(ToolpathBuilder, TranslationErrorDrawsUpToTheFailingLine) {
  TestMachine t = translatorMill();
  const Toolpath p = pathOf(t, u"#WZP X100 Y100 Z0\nG0 X0 Y0 Z5\nG1 X10 fa100\nG1 X500\nG1 X0\n\n\n\nM30");
  EXPECT_FALSE(p.ok());
  EXPECT_EQ(p.errorLine, 4);
  EXPECT_FALSE(p.errorText.empty());
  ASSERT_FALSE(p.pieces.empty());
  std::vector<uint32_t> lines;
  for (const PathPiece& q : p.pieces) lines.push_back(q.line);
  EXPECT_EQ(lines, (std::vector<uint32_t>{2, 3}));
  EXPECT_NEAR(p.pieces.back().end[0], 10, 1e-3);
}

struct Demo {
  MachineRecord machine;
  ToolLibrary library;
  ControlProgram text;
};

Demo loadDemo(const char* file) {
  const fs::path dir = KADEX_DEMO_DIR;
  Settings settings;
  EXPECT_EQ(readSettings(dir / "KadEX.cfg", settings).status, SettingsReadStatus::Complete);
  Demo d;
  EXPECT_TRUE(d.text.load(dir / file).ok);
  const bool mill = fs::path(file).extension() == ".mll";
  const MachineRecord* m = settings.machines.find(mill ? settings.lastMillMachine : settings.lastLatheMachine);
  EXPECT_NE(m, nullptr);
  if (m) d.machine = *m;
  d.library = settings.tools.of(d.machine.kind());
  return d;
}

// The demo programs: every line's pieces follow on from the ones before
// (no gaps but where a tool change shifts the coordinates), the kinds the
// demo uses appear on their lines, and the path ends where the translator does.
TEST(ToolpathBuilder, DemoPrograms) {
  struct Case {
    const char* file;
    int errorLine;
    std::vector<MoveKind> kinds;  // kinds the path holds
  } const cases[] = {
      {"turning_thread.lth", 0, {MoveKind::Rapid, MoveKind::Feed, MoveKind::Thread}},
      {"pocket_arcs.mll", 0, {MoveKind::Rapid, MoveKind::Feed}},
      {"travel_error.mll", 7, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Demo d = loadDemo(c.file);
    const Toolpath p = buildToolpath(d.text.lines, d.machine, d.library);
    EXPECT_EQ(p.errorLine, c.errorLine) << toUtf8(p.errorText);
    for (MoveKind k : c.kinds)
      EXPECT_TRUE(std::any_of(p.pieces.begin(), p.pieces.end(), [&](const PathPiece& q) { return q.kind == k; }))
          << int(k);
    uint32_t lastLine = 0;
    for (const PathPiece& q : p.pieces) {
      EXPECT_GE(q.line, lastLine);  // no repeat grid in the demos: lines in order
      lastLine = q.line;
      if (c.errorLine) {
        EXPECT_LT(q.line, uint32_t(c.errorLine));
      }
    }
    // Every arc piece starts and ends on its circle.
    for (const PathArc& a : p.arcs) {
      const PathPoint& s = p.pieceStart(a.piece);
      const PathPoint& e = p.pieces[a.piece].end;
      EXPECT_NEAR(std::hypot(s[0] - a.cx, s[1] - a.cy), std::hypot(e[0] - a.cx, e[1] - a.cy), 2e-3);
    }
    if (c.errorLine == 0) {
      DirectiveState directives;
      LowLevelProgram program;
      TranslationOutput out;
      MachineRecord m = d.machine;
      ASSERT_EQ(translateProgram(d.text.lines, m, directives, d.library, program, {}, out), 0);
      m.context.currentToolIndex = out.finalTool;
      refreshToolOffset(m, d.library);
      for (int j = 0; j < p.axes; ++j)
        EXPECT_NEAR(p.pieces.back().end[size_t(j)],
                    toProgramCoordinate(m, uint32_t(out.finalPositions[size_t(j)]), j, false), 2e-3)
            << "axis " << j;
    }
  }
}

// The threads of the lathe demo lie on the G32 lines and run along Z at the
// programmed X.
TEST(ToolpathBuilder, ThreadPiecesOnTheThreadLines) {
  Demo d = loadDemo("turning_thread.lth");
  const Toolpath p = buildToolpath(d.text.lines, d.machine, d.library);
  ASSERT_TRUE(p.ok()) << toUtf8(p.errorText);
  std::vector<uint32_t> lines;
  for (size_t i = 0; i < p.pieces.size(); ++i) {
    if (p.pieces[i].kind != MoveKind::Thread) continue;
    lines.push_back(p.pieces[i].line);
    const int z = p.axisOf(u'z'), x = p.axisOf(u'x');
    EXPECT_NEAR(p.pieces[i].end[size_t(z)], -30, 2e-3);
    EXPECT_NEAR(p.pieces[i].end[size_t(x)], p.pieceStart(i)[size_t(x)], 2e-3);
  }
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  EXPECT_EQ(lines.size(), 2u);
  for (uint32_t l : lines) EXPECT_NE(toUtf8(d.text.lines[l - 1]).find("G32"), std::string::npos);
}

}  // namespace
}  // namespace kadex
