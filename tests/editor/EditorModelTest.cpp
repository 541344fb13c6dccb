// Editor model: movement, typing, line edits, selection, clipboard, undo,
// directive insertion, cursor-hold band and strip marks.
#include "editor/EditorModel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "editor/EditorModelText.h"
#include "support/ScratchDir.h"

namespace kadex {
namespace {

using Lines = std::vector<std::u16string>;

// A click without shift places the cursor and drops any anchor, so each case starts with no
// selection.
EditorModel modelWith(Lines lines, TextPosition cursor = {}) {
  EditorModel m;
  m.load(std::move(lines));
  m.clickCell(cursor.line, cursor.column, false);
  return m;
}

// Column 10 is past the end of "abc", so typing first pads seven blanks, and the cursor ends at
// 11. Undo restores both the text and column 10, and a second undo finds no step.
TEST(EditorModelTest, TypingBeyondTheEndPadsAndUndoRestores) {
  EditorModel m = modelWith({u"abc"}, {0, 10});
  ASSERT_TRUE(m.typeCharacter(u'x'));
  EXPECT_EQ(m.lines()[0], u"abc       x");
  EXPECT_EQ(m.cursor(), (TextPosition{0, 11}));
  EXPECT_TRUE(m.isModified());
  ASSERT_TRUE(m.undo());
  EXPECT_EQ(m.lines(), Lines{u"abc"});
  EXPECT_EQ(m.cursor(), (TextPosition{0, 10}));
  EXPECT_FALSE(m.undo());
}

TEST(EditorModelTest, OnlyTheAcceptedCharactersAreTyped) {
  const std::u16string accepted = u"0aZЯаёЁ `~!@#$%^&*()-_=+[{]}\\|;:'\",<.>/?\t";
  const std::u16string ignored = u"\x1B\r\n\u00E9\u0400\u0450\u0457\u00AB";
  EditorModel m;
  // Each accepted character is its own undo step. A rejected one returns false and adds no step,
  // so the depth equals the accepted count.
  for (char16_t c : accepted) EXPECT_TRUE(m.typeCharacter(c)) << int(c);
  for (char16_t c : ignored) EXPECT_FALSE(m.typeCharacter(c)) << int(c);
  EXPECT_EQ(m.lines(), Lines{accepted});
  EXPECT_EQ(m.undoDepth(), accepted.size());
}

// Inserting a tab after "a" moves the cursor from 1 to 5, and End on "a\tb" gives 1 + 4 + 1 = 6.
// Column 2 falls inside the tab (columns 0 to 3) and maps to index 1, after it. Column 9 is past
// the six columns of "\tG1" and clamps to its length, 3.
TEST(EditorModelTest, TabTakesFourColumns) {
  EditorModel m = modelWith({u"ab"}, {0, 1});
  m.typeCharacter(u'\t');
  EXPECT_EQ(m.lines()[0], u"a\tb");
  EXPECT_EQ(m.cursor().column, 5);
  m.move(EditorMove::End, false);
  EXPECT_EQ(m.cursor().column, 6);
  m.backspace();  // deletes the "b"
  m.backspace();  // deletes the tab
  EXPECT_EQ(m.lines()[0], u"a");
  EXPECT_EQ(m.cursor().column, 1);
  EXPECT_EQ(displayText(u"\tG1\tX"), u"    G1    X");
  EXPECT_EQ(indexOfColumn(u"\tG1", 2), 1u);  // inside the tab: after it
  EXPECT_EQ(indexOfColumn(u"\tG1", 9), 3u);
}

// Home from column 7 of "   G1 X10" stops at the first non-blank, column 3, and from there goes on
// to 0. End on "\tM3" is 4 + 2 = 6. Up, Down and Right keep a column past the end of a line. With
// three visible lines a page moves two lines, clamped to the first and last lines.
TEST(EditorModelTest, KeyboardMoves) {
  const Lines text = {u"   G1 X10", u"", u"\tM3", u"G0", u"M30"};
  struct Case {
    TextPosition from;
    EditorMove move;
    TextPosition to;
  } cases[] = {
      {{0, 0}, EditorMove::Left, {0, 0}},
      {{0, 0}, EditorMove::Up, {0, 0}},
      {{2, 7}, EditorMove::Right, {2, 8}},  // no upper bound on the column
      {{0, 20}, EditorMove::Down, {1, 20}},
      {{4, 1}, EditorMove::Down, {4, 1}},
      {{0, 7}, EditorMove::Home, {0, 3}},
      {{0, 3}, EditorMove::Home, {0, 0}},
      {{1, 4}, EditorMove::Home, {1, 0}},
      {{2, 0}, EditorMove::End, {2, 6}},
      {{3, 1}, EditorMove::DocumentStart, {0, 0}},
      {{0, 5}, EditorMove::DocumentEnd, {4, 3}},
      {{0, 2}, EditorMove::PageDown, {2, 2}},  // three visible lines: pages of two
      {{4, 2}, EditorMove::PageDown, {4, 2}},
      {{3, 2}, EditorMove::PageUp, {1, 2}},
      {{1, 2}, EditorMove::PageUp, {0, 2}},
  };
  for (const Case& c : cases) {
    EditorModel m = modelWith(text, c.from);
    // The view size is set after the click, so only the move itself decides where the cursor ends.
    m.setViewSize(3, 40);
    m.move(c.move, false);
    EXPECT_EQ(m.cursor(), c.to) << int(c.move) << " from " << c.from.line << "," << c.from.column;
  }
}

TEST(EditorModelTest, TheViewFollowsTheCursorByTheLengthOfTheMove) {
  Lines text(100, u"x");
  text[0] = std::u16string(50, u'y');
  EditorModel m = modelWith(text);
  m.setViewSize(10, 20);
  for (int i = 0; i < 10; ++i) m.move(EditorMove::Down, false);
  EXPECT_EQ(m.topLine(), 1);
  m.move(EditorMove::DocumentStart, false);
  EXPECT_EQ(m.topLine(), 0);
  m.move(EditorMove::PageDown, false);
  EXPECT_EQ(m.topLine(), 0);  // line 9 is still visible
  m.move(EditorMove::PageDown, false);
  EXPECT_EQ(m.cursor().line, 18);
  EXPECT_EQ(m.topLine(), 9);
  m.move(EditorMove::DocumentStart, false);
  // End on a line wider than the view: the cursor in the last visible
  // column, the end of the line beside it (not an empty view).
  m.move(EditorMove::End, false);
  // The 50-column line has its cursor at column 50 in the last of 20 columns, so the first column
  // is 50 − 19 = 31. Leaving the view on the left pulls it to the cursor at 29.
  EXPECT_EQ(m.firstColumn(), 31);
  m.move(EditorMove::Left, false);
  EXPECT_EQ(m.firstColumn(), 31);
  for (int i = 0; i < 20; ++i) m.move(EditorMove::Left, false);
  EXPECT_EQ(m.cursor().column, 29);
  EXPECT_EQ(m.firstColumn(), 29);
  m.move(EditorMove::Home, false);
  EXPECT_EQ(m.firstColumn(), 0);
  // Typing past the right edge keeps the cursor in the last column.
  m.clickCell(0, 19, false);
  m.typeCharacter(u'z');
  // Typing at column 19 moves the cursor to 20, one past the view, so the view shifts by one.
  // Scrolling clamps at 0 below and at 100 − 10 = 90 above.
  EXPECT_EQ(m.firstColumn(), 1);
  m.scrollLines(-3);
  EXPECT_EQ(m.topLine(), 0);
  // The last page is full: the view stops with the last line at the bottom.
  m.scrollLines(500);
  EXPECT_EQ(m.topLine(), 90);
  m.move(EditorMove::DocumentStart, false);
  m.move(EditorMove::DocumentEnd, false);
  EXPECT_EQ(m.topLine(), 90);
  // A taller view never leaves empty lines below the text.
  m.setViewSize(40, 20);
  // With 40 rows the top is 100 − 40 = 60. With 200 rows all 100 lines fit and the top is 0.
  EXPECT_EQ(m.topLine(), 60);
  m.setViewSize(200, 20);
  EXPECT_EQ(m.topLine(), 0);
}

TEST(EditorModelTest, PointerCellFollowsTheScrollPosition) {
  EditorModel m = modelWith(Lines(50, std::u16string(60, u'x')));
  m.setViewSize(10, 20);
  m.scrollLines(7);
  m.scrollColumns(40);
  m.clickCell(7, 40, false);
  ASSERT_EQ(m.firstColumn(), 40);
  EXPECT_EQ(m.cellAt(21, 37, 21, 8, 18), (TextPosition{9, 40}));
  EXPECT_EQ(m.cellAt(21 + 8 * 3 + 7, 0, 21, 8, 18), (TextPosition{7, 43}));
  EXPECT_FALSE(m.cellAt(20, 5, 21, 8, 18).has_value());  // strip margin
}

TEST(EditorModelTest, ShiftExtendsFromTheAnchorAndAPlainMoveDropsIt) {
  EditorModel m = modelWith({u"abcdef", u"123456", u"xyz"}, {0, 1});
  m.move(EditorMove::Right, true);
  m.move(EditorMove::Right, true);
  EXPECT_EQ(m.copyText(), u"bc");
  m.move(EditorMove::Down, true);
  EXPECT_EQ(m.selectionStart(), (TextPosition{0, 1}));
  EXPECT_EQ(m.selectionEnd(), (TextPosition{1, 3}));
  EXPECT_EQ(m.copyText(), u"bcdef\n123");
  EXPECT_EQ(m.selectedColumns(0), std::make_pair(1, INT32_MAX));
  EXPECT_EQ(m.selectedColumns(1), std::make_pair(0, 3));
  EXPECT_FALSE(m.selectedColumns(2).has_value());
  m.move(EditorMove::Up, true);
  m.move(EditorMove::DocumentStart, true);  // crosses the anchor
  EXPECT_EQ(m.selectionStart(), (TextPosition{0, 0}));
  EXPECT_EQ(m.selectionEnd(), (TextPosition{0, 1}));
  m.move(EditorMove::Right, false);
  EXPECT_FALSE(m.hasSelection());
  EXPECT_FALSE(m.copyText().has_value());
  // The click lands at column 9, past the end of "xyz". The selection runs backwards from there to
  // (1,2), and virtual space past the end adds nothing to the copy.
  m.clickCell(2, 9, false);
  m.clickCell(1, 2, true);  // shift-click or drag
  EXPECT_EQ(m.copyText(), u"3456\nxyz");
}

// Each case checks the edit, then the modified flag, which is set only when the text changed, then
// one undo back to the starting text and cursor. "Delete beyond end pads" fills "G1" to column 4
// before joining the next line. "Enter beyond end" splits without padding.
TEST(EditorModelTest, LineEditsAndTheirUndo) {
  struct Case {
    const char* name;
    Lines before;
    TextPosition at;
    void (EditorModel::*edit)();
    Lines after;
    TextPosition cursor;
  } cases[] = {
      {"enter splits", {u"G1X10"}, {0, 2}, &EditorModel::enter, {u"G1", u"X10"}, {1, 0}},
      {"enter beyond end", {u"G1", u"M30"}, {0, 7}, &EditorModel::enter, {u"G1", u"", u"M30"}, {1, 0}},
      {"enter in empty program", {}, {0, 0}, &EditorModel::enter, {u"", u""}, {1, 0}},
      {"backspace joins", {u"G1", u"X5"}, {1, 0}, &EditorModel::backspace, {u"G1X5"}, {0, 2}},
      {"backspace at top", {u"G1"}, {0, 0}, &EditorModel::backspace, {u"G1"}, {0, 0}},
      {"backspace in virtual space", {u"G1"}, {0, 5}, &EditorModel::backspace, {u"G1"}, {0, 4}},
      {"backspace deletes", {u"G01"}, {0, 2}, &EditorModel::backspace, {u"G1"}, {0, 1}},
      {"delete joins", {u"G1", u"X5"}, {0, 2}, &EditorModel::deleteForward, {u"G1X5"}, {0, 2}},
      {"delete beyond end pads", {u"G1", u"X5"}, {0, 4}, &EditorModel::deleteForward, {u"G1  X5"}, {0, 4}},
      {"delete at the very end", {u"G1"}, {0, 2}, &EditorModel::deleteForward, {u"G1"}, {0, 2}},
      {"delete deletes", {u"G01"}, {0, 1}, &EditorModel::deleteForward, {u"G1"}, {0, 1}},
  };
  for (const Case& c : cases) {
    EditorModel m = modelWith(c.before, c.at);
    (m.*c.edit)();
    EXPECT_EQ(m.lines(), c.after) << c.name;
    EXPECT_EQ(m.cursor(), c.cursor) << c.name;
    EXPECT_EQ(m.isModified(), c.after != c.before) << c.name;
    // An edit that left the text unchanged records no step. Backspace in virtual space only moves
    // the cursor from 5 to 4, so undo returns false and the cursor is not compared.
    if (m.undo()) {
      EXPECT_EQ(m.cursor(), c.at) << c.name;
    }
    EXPECT_EQ(m.lines(), c.before) << c.name;
    EXPECT_EQ(m.undoDepth(), 0u) << c.name;
  }
}

// The selection runs from (0,3) to (1,4). Typing removes "X10" and "Y20 ", joins the lines and
// inserts Z, giving "G1 ZF5" with the cursor at 4. The removal and the insert are two chained
// steps, so one undo reverts both and puts the cursor back at the selection end.
TEST(EditorModelTest, TypingOverASelectionIsOneChainedUndo) {
  EditorModel m = modelWith({u"G1 X10", u"Y20 F5", u"M30"}, {0, 3});
  m.move(EditorMove::Down, true);
  m.move(EditorMove::Right, true);
  m.typeCharacter(u'Z');
  EXPECT_EQ(m.lines(), (Lines{u"G1 ZF5", u"M30"}));
  EXPECT_EQ(m.cursor(), (TextPosition{0, 4}));
  EXPECT_EQ(m.undoDepth(), 2u);
  ASSERT_TRUE(m.undo());
  EXPECT_EQ(m.lines(), (Lines{u"G1 X10", u"Y20 F5", u"M30"}));
  EXPECT_EQ(m.cursor(), (TextPosition{1, 4}));
  EXPECT_EQ(m.undoDepth(), 0u);
}

// Only the latest 1000 of 1001 steps are kept. Undoing them all leaves the first typed "a" with
// the cursor after it.
TEST(EditorModelTest, UndoKeepsTheLatestThousandSteps) {
  EditorModel m;
  for (int i = 0; i < 1001; ++i) m.typeCharacter(u'a' + char16_t(i % 26));
  EXPECT_EQ(m.undoDepth(), 1000u);
  int steps = 0;
  while (m.undo()) ++steps;
  EXPECT_EQ(steps, 1000);
  EXPECT_EQ(m.lines(), Lines{u"a"});
  EXPECT_EQ(m.cursor(), (TextPosition{0, 1}));
}

// Carriage returns are dropped and each line feed starts a new line. "12345" at column 2 becomes
// "12x", "y" and "z345", with the cursor after "z". A paste past the end pads first, and a
// trailing line feed leaves an empty remainder before "M30". Each paste is one undo step.
TEST(EditorModelTest, PasteDropsCarriageReturnsAndSplitsAtLineFeeds) {
  struct Case {
    const char* name;
    Lines before;
    TextPosition at;
    std::u16string clip;
    Lines after;
    TextPosition cursor;
  } cases[] = {
      {"into empty program", {}, {0, 0}, u"a\r\nb", {u"a", u"b"}, {1, 1}},
      {"into a line", {u"12345"}, {0, 2}, u"x\ny\nz", {u"12x", u"y", u"z345"}, {2, 1}},
      {"one piece", {u"G1 X"}, {0, 4}, u"10.5", {u"G1 X10.5"}, {0, 8}},
      {"beyond the end", {u"G1"}, {0, 4}, u"X1", {u"G1  X1"}, {0, 6}},
      {"ending with a line feed", {u"M30"}, {0, 0}, u"G0\r\n", {u"G0", u"M30"}, {1, 0}},
  };
  for (const Case& c : cases) {
    EditorModel m = modelWith(c.before, c.at);
    m.paste(c.clip);
    EXPECT_EQ(m.lines(), c.after) << c.name;
    EXPECT_EQ(m.cursor(), c.cursor) << c.name;
    ASSERT_TRUE(m.undo()) << c.name;
    EXPECT_EQ(m.lines(), c.before) << c.name;
    EXPECT_EQ(m.undoDepth(), 0u) << c.name;
  }
}

// The cut removes "X0", the line break and "G1 X5", joining "G0 " and " F100" into "G0  F100". The
// next selection starts at column 10 of this eight-character line, so only the line break and "M"
// are copied. The paste pads two blanks before "A", and "B" joins "30".
TEST(EditorModelTest, CutAndPasteOverASelection) {
  EditorModel m = modelWith({u"G0 X0", u"G1 X5 F100", u"M30"}, {0, 3});
  m.clickCell(1, 5, true);
  std::optional<std::u16string> cut = m.cut();
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(*cut, u"X0\nG1 X5");
  EXPECT_EQ(m.lines(), (Lines{u"G0  F100", u"M30"}));
  m.clickCell(0, 10, false);
  m.clickCell(1, 1, true);  // from virtual space on line 0 into "M30"
  EXPECT_EQ(m.copyText(), u"\nM");
  m.paste(u"A\nB");
  EXPECT_EQ(m.lines(), (Lines{u"G0  F100  A", u"B30"}));
  ASSERT_TRUE(m.undo());  // the paste and the removal it made
  EXPECT_EQ(m.lines(), (Lines{u"G0  F100", u"M30"}));
  ASSERT_TRUE(m.undo());
  EXPECT_EQ(m.lines(), (Lines{u"G0 X0", u"G1 X5 F100", u"M30"}));
  EXPECT_FALSE(m.cut().has_value());
}

TEST(EditorModelTest, InsertDirectiveLineReplacesOrAddsInTheHeader) {
  struct Case {
    const char* name;
    Lines before;
    std::u16string directive;
    Lines after;
  } cases[] = {
      {"braced value kept commented", {u"#wzp x0 {k}", u"G0 X0"}, u"#WZP X1.000",
       {u"#WZP X1.000", u";#wzp x0 {k}", u"G0 X0"}},
      {"plain value replaced", {u"#WZP X0", u"G0 X0"}, u"#WZP X1.000", {u"#WZP X1.000", u"G0 X0"}},
      {"added after the header", {u"; part", u"#WZP X0", u"", u"G0 X0", u"M30"}, u"#TCP X5.000",
       {u"; part", u"#WZP X0", u"", u"#TCP X5.000", u"G0 X0", u"M30"}},
      {"tail after the quotes kept", {u"#MACHINE \"Lathe\" ; old", u"G0 X0"}, u"#MACHINE \"Mill\"",
       {u"#MACHINE \"Mill\" ; old", u"G0 X0"}},
      {"directives after commands untouched", {u"G0 X0", u"#WZP X0"}, u"#WZP X1",
       {u"#WZP X1", u"G0 X0", u"#WZP X0"}},
      {"empty program", {}, u"#WCP Z5", {u"#WCP Z5"}},
      {"header only", {u"#TCP X1"}, u"#WCP Z5", {u"#TCP X1", u"#WCP Z5"}},
  };
  for (const Case& c : cases) {
    EditorModel m = modelWith(c.before);
    m.insertDirectiveLine(c.directive);
    EXPECT_EQ(m.lines(), c.after) << c.name;
    EXPECT_TRUE(m.isModified()) << c.name;
    ASSERT_TRUE(m.undo()) << c.name;
    EXPECT_EQ(m.lines(), c.before) << c.name;
    EXPECT_FALSE(m.undo()) << c.name;
  }
}

TEST(EditorModelTest, GoToLineKeepsTheCursorInTheHoldBand) {
  struct Case {
    int top;
    int n;
    int newTop;
  } cases[] = {
      {0, 15, 0},    // inside the band: no scroll
      {0, 25, 5},    // below the band
      {50, 55, 45},  // above the band
      {0, 0, 0},
      {0, 500, 70},  // past the end: the last line, on a full last page
      {0, 95, 70},
  };
  for (const Case& c : cases) {
    EditorModel m = modelWith(Lines(100, u"G0"));
    m.setViewSize(30, 40);
    m.scrollLines(c.top);
    m.clickCell(c.top, 7, false);
    m.goToLine(c.n, 1.0 / 3, 2.0 / 3);
    EXPECT_EQ(m.topLine(), c.newTop) << c.n;
    EXPECT_EQ(m.cursor(), (TextPosition{std::min(c.n, 99), 7})) << c.n;
  }
}

// In these cases the first mark is set for flags 0x10, 0x11 and 0x1F but not 0x20. The second is
// set for 0x01 and 0x11 but not 0x1F. Indexes outside the six lines give default marks.
TEST(EditorModelTest, StripMarksComeFromTheLineTableFlags) {
  EditorModel m = modelWith(Lines(6, u"G0"));
  m.setLineTable({{0, 0x00}, {8, 0x10}, {8, 0x01}, {16, 0x11}, {24, 0x20}, {24, 0x1F}});
  LineMarks expected[] = {{false, false}, {true, false}, {false, true}, {true, true}, {false, false}, {true, false}};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.lineMarks(i), expected[i]) << i;
  EXPECT_EQ(m.lineMarks(6), LineMarks{});
  EXPECT_EQ(m.lineMarks(-1), LineMarks{});
}

// setLines keeps the cursor column but clamps the line, so (2,2) after typing becomes (0,2). The
// new text counts as modified with no undo history, while load resets the cursor to the origin and
// clears both. markSaved makes the next edit set the flag again.
TEST(EditorModelTest, LoadAndSetLinesResetState) {
  EditorModel m = modelWith({u"G0", u"G1", u"M30"}, {2, 1});
  m.typeCharacter(u'1');
  m.setLines({u"M30"});
  EXPECT_TRUE(m.isModified());
  EXPECT_EQ(m.undoDepth(), 0u);
  EXPECT_EQ(m.cursor(), (TextPosition{0, 2}));  // kept within the text
  m.typeCharacter(u'X');
  EXPECT_EQ(m.lines(), Lines{u"M3X0"});
  m.load({u"G0"});
  EXPECT_FALSE(m.isModified());
  EXPECT_EQ(m.undoDepth(), 0u);
  EXPECT_EQ(m.cursor(), (TextPosition{0, 0}));
  m.markSaved();
  m.enter();
  EXPECT_TRUE(m.isModified());
}

// A message needs M0 or m00 at the very start of the line, so " M0" and "G0" give none. The text
// after ";;" loses its tabs and outer blanks. At 10 per character a 110-wide line holds 11
// characters, so "one two three" (13) breaks after "two". A word too wide for any line stands
// alone, and blanks alone wrap to no lines.
TEST(EditorModelTest, StopMessageOfTheCursorLine) {
  struct Case {
    const char16_t* line;
    std::optional<std::u16string> text;
  } cases[] = {
      {u"M0 ;; Проверьте деталь ", u"Проверьте деталь"},
      {u"m00\t;;\tmeasure\tit ", u"measureit"},
      {u"M0 ; x ;; y", u"y"},
      {u"M0 ; plain comment", std::nullopt},
      {u"G0 X0 ;; x", std::nullopt},
      {u" M0 ;; x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stopMessageText(c.line), c.text);
    EditorModel m = modelWith({u"G0", c.line}, {1, 0});
    EXPECT_EQ(m.stopMessage(), c.text);
  }
  auto width = [](std::u16string_view s) { return int(s.size()) * 10; };
  EXPECT_EQ(wrapStopMessage(u"one two three four five six", 110, width),
            (Lines{u"one two", u"three four", u"five six"}));
  EXPECT_EQ(wrapStopMessage(u"a  verylongwordthatdoesnotfit b", 100, width),
            (Lines{u"a", u"verylongwordthatdoesnotfit", u"b"}));
  EXPECT_TRUE(wrapStopMessage(u"   ", 100, width).empty());
}

// The "VIEW:" marker matches only in capitals, and a blank value gives nothing. A relative name
// joins the program's folder in that path's own style. Drive and network paths are kept as they
// are, and an empty program path leaves the name unchanged.
TEST(EditorModelTest, ViewDocumentIsResolvedAgainstTheProgramFolder) {
  struct Case {
    const char16_t* line;
    const char16_t* program;
    std::optional<std::u16string> path;
  } cases[] = {
      {u"; VIEW: sheet.pdf", u"C:\\p\\a.mll", u"C:\\p\\sheet.pdf"},
      {u"; VIEW: D:\\docs\\x.pdf ", u"C:\\p\\a.mll", u"D:\\docs\\x.pdf"},
      {u";VIEW:\\\\srv\\x.pdf", u"C:\\p\\a.mll", u"\\\\srv\\x.pdf"},
      {u"; VIEW: pics/x.jpg", u"/home/op/parts/a.lth", u"/home/op/parts/pics/x.jpg"},
      {u"; VIEW: x.pdf", u"", u"x.pdf"},
      {u"; view: x.pdf", u"C:\\p\\a.mll", std::nullopt},
      {u"; VIEW:   ", u"C:\\p\\a.mll", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(viewDocumentPath(c.line, c.program), c.path) << int(c.path.has_value());
}

TEST(EditorModelFile, OpeningRefusesANulByteAndSavingKeepsTheEncoding) {
  const test::ScratchDir dir("editor_file");
  auto write = [&](const char* name, const std::string& bytes) { return dir.write(name, bytes); };
  auto read = [&](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };

  EditorModel m;
  m.load({u"stale"});
  // The explicit length of 26 keeps the embedded NUL byte in the string. The error names the line
  // that holds it, and the failed load drops the earlier "stale" text.
  EditorModel::FileResult nul = m.loadFromFile(write("nul.mll", std::string("G0 X1\r\nG0 X10\0 Y350\r\nM30\r\n", 26)));
  EXPECT_FALSE(nul.ok);
  EXPECT_EQ(nul.errorText, u"Ошибка: файл программы содержит нулевой байт (строка 2)");
  EXPECT_TRUE(m.lines().empty());

  // A UTF-8 program is shown right and saved as UTF-8 again, edits included.
  const auto utf8 = write("utf8.mll", "#TOOL1 \"\xD0\xA0\xD0\xB5\xD0\xB7\xD0\xB5\xD1\x86\"\r\nM30\r\n");
  EditorModel::FileResult ok = m.loadFromFile(utf8);
  ASSERT_TRUE(ok.ok);
  EXPECT_EQ(m.lines()[0], u"#TOOL1 \"Резец\"");
  m.setLines({u"#TOOL1 \"Резец\"", u"; деталь", u"M30"});
  ASSERT_TRUE(m.saveToFile(utf8));
  // The saved file is UTF-8 again and has a CR LF after every line, the new ones included.
  EXPECT_EQ(read(utf8), "#TOOL1 \"\xD0\xA0\xD0\xB5\xD0\xB7\xD0\xB5\xD1\x86\"\r\n; \xD0\xB4\xD0\xB5\xD1\x82\xD0\xB0\xD0\xBB\xD1\x8C\r\nM30\r\n");

  // A new text is saved as Windows-1251.
  m.load({u"; деталь"});
  const auto fresh = dir / "fresh.mll";
  ASSERT_TRUE(m.saveToFile(fresh));
  // The text from load() has no file of origin, and even its single last line ends in CR LF.
  EXPECT_EQ(read(fresh), "; \xE4\xE5\xF2\xE0\xEB\xFC\r\n");
}

}  // namespace
}  // namespace kadex
