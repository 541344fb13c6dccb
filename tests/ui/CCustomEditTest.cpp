// The editor widget driven by real key and mouse events on the offscreen
// platform: typing, selection, clipboard, undo, clicks, the wheel, "VIEW:"
// documents, Ctrl+I without an estimate, and what the paint shows (grey text
// without focus, the stop message box).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include "platform/OperatorMessage.h"
#include "ui/CCustomEdit.h"
#include "ui/QtProfile.h"
#include "support/QtTestApplication.h"
#include "support/ScratchDir.h"

using namespace kadex;

namespace {

using qttest::app;

using Lines = std::vector<std::u16string>;


// Each test gets a fresh 600×400 editor that is not shown yet. `settings` and `messages` are
// declared before `editor`, so the editor is destroyed before the objects it was handed.
class EditorWidget : public ::testing::Test {
 protected:
  // A QWidget may only be created once a QApplication exists, so app() is called before the editor
  // is built.
  void SetUp() override {
    app();
    editor = std::make_unique<CCustomEdit>(settings);
    editor->resize(600, 400);
    // Whatever the editor tells the operator lands in `messages.asked`, which later tests read
    // back.
    editor->setOperatorMessage(&messages);
  }
  // The editor drops key presses until it has been painted, so every typing test calls this first.
  // It waits for the window to be exposed, focuses it, forces a repaint and flushes the queued
  // events. The ASSERT only leaves this helper; the calling test keeps running.
  void showAndFocus() {
    editor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    editor->activateWindow();
    editor->setFocus();
    editor->repaint();
    QApplication::processEvents();
  }
  // Mouse and wheel events are sent to the viewport, not to the editor itself, because its text is
  // drawn in the viewport.
  QWidget* vp() { return editor->viewport(); }
  // Gives the pixel centre of a character cell in view coordinates, so the column counts from the
  // first visible column. For example, with charWidth 8 and leftTextOffset 4, column 3 gives x = 4
  // + 24 + 4 = 32.
  QPoint cellCentre(int line, int column) {
    return QPoint(editor->leftTextOffset() + column * editor->charWidth() + editor->charWidth() / 2,
                  settings.editorYTextOffset + line * settings.editorLineHeight + settings.editorLineHeight / 2);
  }
  // Pixels of the viewport that look like the given colour family.
  int countPixels(const QImage& img, const std::function<bool(QColor)>& match, QRect area = QRect()) {
    // A null `area` means the whole image. QRect's bottom() and right() are inclusive, so the
    // loops cover its last row and column.
    int n = 0;
    QRect r = area.isNull() ? img.rect() : area;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (match(img.pixelColor(x, y))) ++n;
    return n;
  }

  // The editor gets these at construction, and the tests read the line height and y offset from
  // the same object to place clicks and count lines.
  DisplaySettings settings;
  ScriptedOperatorMessage messages;
  std::unique_ptr<CCustomEdit> editor;
};

// Keys sent before the first paint leave the single empty line untouched; the same keys typed
// after showAndFocus do reach it.
TEST_F(EditorWidget, TypingIsIgnoredUntilTheEditorWasPainted) {
  editor->model().load({u""});
  QTest::keyClicks(editor.get(), "G1");
  EXPECT_EQ(editor->model().lines(), Lines{u""});
  showAndFocus();
  QTest::keyClicks(editor.get(), "G1");
  EXPECT_EQ(editor->model().lines(), Lines{u"G1"});
}

TEST_F(EditorWidget, KeysTypeSelectCopyPasteAndUndo) {
  showAndFocus();
  QTest::keyClicks(editor.get(), "G1 X10");
  QTest::keyClick(editor.get(), Qt::Key_Return);
  QTest::keyClicks(editor.get(), "M5");
  QTest::keyClick(editor.get(), Qt::Key_Escape);  // ignored, not typed
  EXPECT_EQ(editor->model().lines(), (Lines{u"G1 X10", u"M5"}));
  EXPECT_TRUE(editor->isModified());
  QTest::keyClick(editor.get(), Qt::Key_Tab);  // typed, the focus stays
  EXPECT_EQ(editor->model().lines()[1], u"M5\t");
  EXPECT_TRUE(editor->hasFocus());
  // Backspace removes the tab, so the second line is "M5" again.
  QTest::keyClick(editor.get(), Qt::Key_Backspace);

  // Select "X10" on the first line with Shift+Left and copy it.
  QTest::keyClick(editor.get(), Qt::Key_Up);
  // End lands after "G1 X10" (column 6); three Shift+Left presses select columns 3 to 6, which is
  // "X10".
  QTest::keyClick(editor.get(), Qt::Key_End);
  for (int i = 0; i < 3; ++i) QTest::keyClick(editor.get(), Qt::Key_Left, Qt::ShiftModifier);
  QTest::keyClick(editor.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("X10"));

  // Paste at the end of the second line; a pasted CR LF splits the line.
  QTest::keyClick(editor.get(), Qt::Key_Down);
  QTest::keyClick(editor.get(), Qt::Key_End);
  // The space is typed first, so pasting "X10" gives "M5 X10".
  QTest::keyClick(editor.get(), Qt::Key_Space);
  QTest::keyClick(editor.get(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(editor->model().lines()[1], u"M5 X10");
  // The pasted CR LF ends the current line after "a" and starts a new line "b"; neither character
  // stays in the text.
  QApplication::clipboard()->setText(QStringLiteral("a\r\nb"));
  QTest::keyClick(editor.get(), Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(editor->model().lines(), (Lines{u"G1 X10", u"M5 X10a", u"b"}));

  // One undo removes the whole paste; the next one the first paste.
  QTest::keyClick(editor.get(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(editor->model().lines(), (Lines{u"G1 X10", u"M5 X10"}));
  QTest::keyClick(editor.get(), Qt::Key_Z, Qt::ControlModifier);
  // The space was typed, not pasted, so it survives both undos.
  EXPECT_EQ(editor->model().lines(), (Lines{u"G1 X10", u"M5 "}));

  // Cut removes the selection and puts it on the clipboard.
  QTest::keyClick(editor.get(), Qt::Key_Home, Qt::ControlModifier);
  // Ctrl+Home moves to (0,0); two Shift+Right presses then select "G1".
  QTest::keyClick(editor.get(), Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(editor.get(), Qt::Key_Right, Qt::ShiftModifier);
  QTest::keyClick(editor.get(), Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("G1"));
  EXPECT_EQ(editor->model().lines()[0], u" X10");
}

TEST_F(EditorWidget, CyrillicAndVirtualSpaceTyping) {
  showAndFocus();
  editor->model().load({u"abc"});
  // The click is seven columns past the end of "abc", so typing there first fills the gap with
  // spaces.
  QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, cellCentre(0, 10));
  // The key code is 0, so only the event's text "ж" decides what is typed.
  QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("ж"));
  QApplication::sendEvent(editor.get(), &key);
  EXPECT_EQ(editor->model().lines()[0], u"abc       ж");
}

TEST_F(EditorWidget, MouseClickShiftClickDragAndWheel) {
  Lines lines;
  // 100 lines "G1 X0" to "G1 X9", repeated; enough to scroll.
  for (int i = 0; i < 100; ++i) lines.push_back(u"G1 X" + std::u16string(1, char16_t(u'0' + i % 10)));
  editor->model().load(lines);
  showAndFocus();

  QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, cellCentre(2, 3));
  EXPECT_EQ(editor->model().cursor(), (TextPosition{2, 3}));
  EXPECT_FALSE(editor->model().hasSelection());

  // Shift+click extends from the cursor set by the previous click, (2,3), to (4,1).
  QTest::mouseClick(vp(), Qt::LeftButton, Qt::ShiftModifier, cellCentre(4, 1));
  ASSERT_TRUE(editor->model().hasSelection());
  EXPECT_EQ(editor->model().selectionStart(), (TextPosition{2, 3}));
  EXPECT_EQ(editor->model().selectionEnd(), (TextPosition{4, 1}));

  // A click in the strip margin does nothing.
  editor->setStrips(true, true);
  // x = 2 lies in the strip margin while the strips are on; the cursor stays where the Shift+click
  // left it.
  QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, QPoint(2, cellCentre(6, 0).y()));
  EXPECT_EQ(editor->model().cursor(), (TextPosition{4, 1}));
  editor->setStrips(false, false);

  // Drag from (1,0) to (3,2).
  QTest::mousePress(vp(), Qt::LeftButton, Qt::NoModifier, cellCentre(1, 0));
  // The move event is built by hand so that it reports the left button as held during the drag.
  QMouseEvent move(QEvent::MouseMove, QPointF(cellCentre(3, 2)), vp()->mapToGlobal(QPointF(cellCentre(3, 2))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(vp(), &move);
  QTest::mouseRelease(vp(), Qt::LeftButton, Qt::NoModifier, cellCentre(3, 2));
  EXPECT_EQ(editor->model().selectionStart(), (TextPosition{1, 0}));
  EXPECT_EQ(editor->model().selectionEnd(), (TextPosition{3, 2}));

  // Two notches down scroll six lines; the scroll bar follows.
  QWheelEvent wheel(QPointF(50, 50), vp()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -240), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(vp(), &wheel);
  EXPECT_EQ(editor->model().topLine(), 6);
  EXPECT_EQ(editor->verticalScrollBar()->value(), 6);
  // The scroll bar drives the model as well: setting its value moves the top line.
  editor->verticalScrollBar()->setValue(20);
  EXPECT_EQ(editor->model().topLine(), 20);
}

TEST_F(EditorWidget, LongLinesScrollSidewaysWithTheHorizontalBar) {
  // The first line is 207 characters long, far wider than 600 pixels.
  editor->model().load({u"G1 X10 " + std::u16string(200, u'9'), u"M30"});
  showAndFocus();
  EXPECT_EQ(editor->model().firstColumn(), 0);
  QTest::keyClick(editor.get(), Qt::Key_End);
  const int first = editor->model().firstColumn();
  EXPECT_GT(first, 100);
  // The horizontal bar's visibility is checked only after the pending events have run.
  QApplication::processEvents();
  EXPECT_TRUE(editor->horizontalScrollBar()->isVisible());
  EXPECT_EQ(editor->horizontalScrollBar()->value(), first);
  editor->horizontalScrollBar()->setValue(5);
  EXPECT_EQ(editor->model().firstColumn(), 5);
  // A click lands on the column under the pointer in the scrolled view.
  QTest::mouseClick(vp(), Qt::LeftButton, Qt::NoModifier, cellCentre(1, 2));
  EXPECT_EQ(editor->model().cursor(), (TextPosition{1, 7}));
}

// End on a line wider than the view keeps the end of the line in view with
// the caret at the right edge; the scroll bar dragged to the bottom shows a
// full last page, not one line over an empty view.
TEST_F(EditorWidget, EndShowsTheLineAndTheLastPageIsFull) {
  Lines text(200, u"G1 X1");
  text[3] = u"G1 X10 " + std::u16string(300, u'7') + u" Y5";
  editor->model().load(text);
  showAndFocus();
  QTest::keyClick(editor.get(), Qt::Key_Down);
  QTest::keyClick(editor.get(), Qt::Key_Down);
  QTest::keyClick(editor.get(), Qt::Key_Down);
  QTest::keyClick(editor.get(), Qt::Key_End);
  // Counts the whole character columns that fit right of the text offset.
  const int columns = (vp()->width() - editor->leftTextOffset()) / editor->charWidth();
  const TextPosition c = editor->model().cursor();
  ASSERT_EQ(c, (TextPosition{3, 310}));
  // The caret ends up in the last visible column. For example, with 70 columns, firstColumn is 310
  // - 70 + 1 = 241 and the caret is at view column 69.
  EXPECT_EQ(editor->model().firstColumn(), c.column - columns + 1);
  // The caret is painted inside the view, with the line's last characters left of it.
  const int caretX = editor->leftTextOffset() + (c.column - editor->model().firstColumn()) * editor->charWidth();
  EXPECT_LT(caretX + 2, vp()->width());
  EXPECT_GT(caretX, vp()->width() * 3 / 4);

  QScrollBar* bar = editor->verticalScrollBar();
  bar->setValue(bar->maximum());
  const int visible = (vp()->height() - settings.editorYTextOffset) / settings.editorLineHeight;
  EXPECT_EQ(editor->model().topLine(), 200 - visible);
  EXPECT_EQ(editor->model().topLine() + visible, editor->model().lineCount());
  // Growing the view keeps the last page full.
  editor->resize(600, 600);
  QApplication::processEvents();
  const int taller = (vp()->height() - settings.editorYTextOffset) / settings.editorLineHeight;
  EXPECT_EQ(editor->model().topLine(), 200 - taller);
  EXPECT_EQ(bar->maximum(), 200 - taller);
}

TEST_F(EditorWidget, DoubleClickOnViewLineOpensTheDocumentBesideTheProgram) {
  editor->model().load({u"G0 X0", u"; VIEW: sheet.pdf"});
  // The file named on a VIEW line is looked up in the program's directory, so "sheet.pdf" becomes
  // "/p/sheet.pdf".
  editor->setProgramPath(u"/p/a.mll");
  std::vector<std::u16string> opened;
  bool answer = true;
  // The callback's return value tells the editor whether opening worked; `answer` lets the test
  // switch it to false later.
  editor->openDocument = [&](const std::u16string& p) {
    opened.push_back(p);
    return answer;
  };
  showAndFocus();
  // A double click on a line without "VIEW:" calls nothing.
  QTest::mouseDClick(vp(), Qt::LeftButton, Qt::NoModifier, cellCentre(0, 1));
  EXPECT_TRUE(opened.empty());
  QTest::mouseDClick(vp(), Qt::LeftButton, Qt::NoModifier, cellCentre(1, 1));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], u"/p/sheet.pdf");
  EXPECT_TRUE(messages.asked.empty());
  answer = false;
  // When the callback returns false, the operator is told, and the message names the file.
  QTest::mouseDClick(vp(), Qt::LeftButton, Qt::NoModifier, cellCentre(1, 1));
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_NE(messages.asked[0].find(u"sheet.pdf"), std::u16string::npos);
}

TEST_F(EditorWidget, CommandInformationWithoutEstimateSaysSoAndShowsTranslationErrors) {
  editor->model().load({u"G1 X10 F100"});
  showAndFocus();
  QTest::keyClick(editor.get(), Qt::Key_I, Qt::ControlModifier);
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0], kEstimateUnavailableText);
  int askedLine = -1;
  // The callback receives the cursor's line index (0 here); the text in its result is passed on
  // unchanged as the message.
  editor->commandInformation = [&](int line) {
    askedLine = line;
    return CommandInformation{false, {}, u"Ошибка в строке 1"};
  };
  QTest::keyClick(editor.get(), Qt::Key_I, Qt::ControlModifier);
  EXPECT_EQ(askedLine, 0);
  ASSERT_EQ(messages.asked.size(), 2u);
  EXPECT_EQ(messages.asked[1], u"Ошибка в строке 1");
}

TEST_F(EditorWidget, TextIsGreyWithoutFocusAndColouredWithIt) {
  editor->model().load({u"G1 X123456789"});
  showAndFocus();
  // Numbers are drawn in a strong red only while the editor has focus.
  auto reddish = [](QColor c) { return c.red() > 180 && c.green() < 80 && c.blue() < 80; };
  ASSERT_TRUE(editor->hasFocus());
  QImage focused = vp()->grab().toImage();
  EXPECT_GT(countPixels(focused, reddish), 20);  // numbers are red
  editor->clearFocus();
  QApplication::processEvents();
  QImage unfocused = vp()->grab().toImage();
  EXPECT_EQ(countPixels(unfocused, reddish), 0);
  // Grey means three nearly equal channels below 160. It is counted only in the top band, 200
  // pixels wide and one line high.
  auto grey = [](QColor c) { return c.red() < 160 && std::abs(c.red() - c.green()) < 8 && std::abs(c.green() - c.blue()) < 8; };
  EXPECT_GT(countPixels(unfocused, grey, QRect(0, 0, 200, settings.editorLineHeight)), 20);
}

TEST_F(EditorWidget, StopMessageBoxOnlyWhileTheRunWaitsAtTheStopLine) {
  editor->model().load({u"M0 ;; Поверните заготовку", u"G0 X0"});
  showAndFocus();
  // Matches only this exact RGB value, so anti-aliased edges are not counted.
  auto orange = [](QColor c) { return c.red() == 248 && c.green() == 147 && c.blue() == 22; };
  // The upper-right quarter of the viewport, inset by 4 pixels on each side.
  QRect upperRight(vp()->width() / 2 + 4, 4, vp()->width() / 2 - 8, vp()->height() / 2 - 8);
  EXPECT_EQ(countPixels(vp()->grab().toImage(), orange, upperRight), 0);
  editor->setStopWaiting(true);
  int area = upperRight.width() * upperRight.height();
  EXPECT_GT(countPixels(vp()->grab().toImage(), orange, upperRight), area / 2);
  // The cursor on a line without the stop message: no box.
  QTest::keyClick(editor.get(), Qt::Key_Down);
  EXPECT_EQ(countPixels(vp()->grab().toImage(), orange, upperRight), 0);
}

TEST(QtProfileTest, ValuesKeepTheirKindsAcrossReopening) {
  app();
  const test::ScratchDir dir("qt_profile");
  const QString file = QString::fromStdString((dir / "profile.ini").string());
  {
    QtProfile p(file);
    p.setInt("KadexDlg", "Left", -20);
    p.setString("Init", "CalibrL", u"12,5 мм");
    p.setBinary("BrowseSect", "Last", {0, 1, 0xFF});
    p.sync();
  }
  QtProfile p(file);
  EXPECT_EQ(p.getInt("KadexDlg", "Left"), -20);
  EXPECT_EQ(p.getString("Init", "CalibrL"), std::u16string(u"12,5 мм"));
  EXPECT_EQ(p.getBinary("BrowseSect", "Last"), (std::vector<uint8_t>{0, 1, 0xFF}));
  // A value stored as a string is not read back as an integer, and an integer is not read back as
  // binary.
  EXPECT_FALSE(p.getInt("Init", "CalibrL").has_value());
  EXPECT_FALSE(p.getBinary("KadexDlg", "Left").has_value());
  EXPECT_FALSE(p.getInt("KadexDlg", "Top").has_value());
  // For a missing key, intOr returns the given default, 7.
  EXPECT_EQ(p.intOr("KadexDlg", "Top", 7), 7);
}

}  // namespace
