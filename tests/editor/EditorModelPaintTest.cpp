// Editor model: runs the window draws, and the program file round trip.
#include "editor/EditorModelPaint.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/ScratchDir.h"

namespace kadex {

// Google Test finds this printer by argument-dependent lookup, so it sits in kadex beside PaintRun
// and not in the anonymous namespace. It prints the text length instead of the UTF-16 text and
// uses hex only for the two colours.
void PrintTo(const PaintRun& r, std::ostream* os) {
  *os << "{" << r.column << ", " << r.text.size() << " chars, " << std::hex << r.colour << ", " << r.background
      << std::dec << "}";
}

namespace {

TEST(EditorModelPaintTest, RunsSplitAtColourAndBackgroundChanges) {
  DisplaySettings s;
  EditorModel m;
  m.load({u"G1 X10 ;c", u"\tM3"});
  m.setViewSize(20, 80);
  std::vector<PaintRun> expected = {
      {0, u"G1", s.editorCommandColor, s.editorCursorLineColor()},
      {2, u" X", s.editorTextColor, s.editorCursorLineColor()},
      {4, u"10", s.editorNumericColor, s.editorCursorLineColor()},
      {6, u" ", s.editorTextColor, s.editorCursorLineColor()},
      {7, u";c", s.editorCommentColor, s.editorCursorLineColor()},
  };
  EXPECT_EQ(paintRuns(m, 0, s, true), expected);
  EXPECT_EQ(rowBackground(m, 0, s), s.editorCursorLineColor());
  EXPECT_EQ(rowBackground(m, 1, s), s.editorBackColor);

  // Not focused: grey in the token's font style; the cursor line stays darker.
  std::vector<PaintRun> grey = paintRuns(m, 0, s, false);
  ASSERT_FALSE(grey.empty());
  EXPECT_EQ(grey[0].colour, makeColour(100, 100, 100, colourStyle(s.editorCommandColor)));
  EXPECT_EQ(grey[0].background, s.editorCursorLineColor());

  // A selection from column 1 of line 0 to column 5 of line 1 (tab as four blanks).
  m.clickCell(0, 1, false);
  m.clickCell(1, 5, true);
  std::vector<PaintRun> line1 = paintRuns(m, 1, s, true);
  std::vector<PaintRun> expected1 = {
      {0, u"    ", s.editorTextColor, s.editorSelBackColor},
      {4, u"M", s.editorCommandColor, s.editorSelBackColor},
      {5, u"3", s.editorCommandColor, s.editorCursorLineColor()},
  };
  EXPECT_EQ(line1, expected1);
  std::vector<PaintRun> line0 = paintRuns(m, 0, s, true);
  ASSERT_GE(line0.size(), 2u);
  // Column 0 is before the selection start, so the command token splits into a plain "G" and a
  // selected "1".
  EXPECT_EQ(line0[0], (PaintRun{0, u"G", s.editorCommandColor, s.editorBackColor}));
  EXPECT_EQ(line0[1], (PaintRun{1, u"1", s.editorCommandColor, s.editorSelBackColor}));
  EXPECT_TRUE(paintRuns(m, 2, s, true).empty());
}

TEST(EditorModelPaintTest, RunsStartAtTheFirstVisibleColumn) {
  DisplaySettings s;
  EditorModel m;
  m.load({u"G1 X10"});
  m.setViewSize(5, 3);
  m.move(EditorMove::End, false);  // column 6 in the last of three columns: the view starts at 4
  ASSERT_EQ(m.firstColumn(), 4);
  std::vector<PaintRun> runs = paintRuns(m, 0, s, true);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].column, 4);
  EXPECT_EQ(runs[0].text, u"10");
  // The last run began at column 4 and held "10"; from column 6 nothing is left of the six-column
  // line.
  m.scrollColumns(2);  // the view past the end of the line
  ASSERT_EQ(m.firstColumn(), 6);
  EXPECT_TRUE(paintRuns(m, 0, s, true).empty());
}

// Saving clears the modified flag, loading replaces another model's pending edit and undo history,
// a failed load leaves no lines, and a failed save keeps the flag set.
TEST(EditorModelPaintTest, ProgramFileRoundTripAndFailures) {
  namespace fs = std::filesystem;
  const test::ScratchDir dir("editor_paint_file");
  EditorModel m;
  m.load({u"; деталь", u"G0 X0", u"M30"});
  m.typeCharacter(u'1');
  ASSERT_TRUE(m.isModified());
  ASSERT_TRUE(m.saveToFile(dir / "a.mll"));
  EXPECT_FALSE(m.isModified());

  EditorModel other;
  other.typeCharacter(u'x');
  EditorModel::FileResult r = other.loadFromFile(dir / "a.mll");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(other.lines(), m.lines());
  EXPECT_FALSE(other.isModified());
  EXPECT_EQ(other.undoDepth(), 0u);

  r = other.loadFromFile(dir / "missing.mll");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.errorText.empty());
  EXPECT_TRUE(other.lines().empty());

  m.typeCharacter(u'2');
  EXPECT_FALSE(m.saveToFile(dir / "no" / "such" / "b.mll"));
  EXPECT_TRUE(m.isModified());
}

}  // namespace
}  // namespace kadex
