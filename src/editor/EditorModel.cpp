// The program editor's text, cursor, selection, view and undo; see EditorModel.h.
#include "editor/EditorModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "language/ControlProgram.h"
#include "editor/EditorModelText.h"
#include "platform/Text.h"

namespace kadex {

namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The line padded with blanks so that `column` lies on or before its end.
std::u16string padTo(std::u16string line, int column) {
  // Padding adds the column minus the line's display width in blanks; e.g. a line two columns wide
  // padded to column 5 gains three blanks, and a line already reaching the column comes back
  // unchanged.
  int width = displayWidth(line);
  if (column > width) line.append(size_t(column - width), u' ');
  return line;
}

}  // namespace

void EditorModel::load(std::vector<std::u16string> lines) { loadText(EditorLines(std::move(lines))); }

// Every load goes through here; the encoding is reset to Windows-1251, so a caller that knows the
// file's encoding must set it after this call.
void EditorModel::loadText(EditorLines lines) {
  lines_ = std::move(lines);
  encoding_ = ProgramEncoding::Cp1251;
  undo_.clear();
  cursor_ = {};
  top_ = 0;
  firstColumn_ = 0;
  clearSelection();
  anchor_.reset();
  modified_ = false;
}

EditorModel::FileResult EditorModel::loadFromFile(const std::filesystem::path& path) {
  // The text stays in the file's own bytes; lines are decoded as they are shown.
  ProgramBuffer program;
  ProgramLoadResult r = program.load(path);
  // The encoding is read before the buffer is moved into the lines; on a failed load the editor
  // gets an empty text.
  const ProgramEncoding encoding = program.encoding;
  loadText(r.ok ? EditorLines(std::move(program)) : EditorLines());
  encoding_ = r.ok ? encoding : ProgramEncoding::Cp1251;
  return {r.ok, r.errorText, r.warningText};
}

bool EditorModel::saveToFile(const std::filesystem::path& path) {
  // Saving decodes every buffer line once into a vector of strings for the program writer.
  ControlProgram program(lines_.toVector());
  program.encoding = encoding_;
  if (!program.save(path)) return false;
  modified_ = false;
  return true;
}

void EditorModel::setLines(std::vector<std::u16string> lines) {
  lines_ = EditorLines(std::move(lines));
  undo_.clear();
  top_ = 0;
  firstColumn_ = 0;
  // The cursor line is clamped into the new text; its column is kept, which virtual space allows.
  cursor_.line = std::min(cursor_.line, lastLine());
  clearSelection();
  anchor_.reset();
  modified_ = true;
}

void EditorModel::clearSelection() {
  // A column of -1 means no selection; hasSelection tests only the start's column.
  selStart_ = {0, -1};
  selEnd_ = {0, -1};
}

std::optional<std::pair<int, int>> EditorModel::selectedColumns(int line) const {
  if (!hasSelection() || line < selStart_.line || line > selEnd_.line) return std::nullopt;
  int from = line == selStart_.line ? selStart_.column : 0;
  // The first line runs from the start column and the last line from column 0; middle lines span 0
  // to INT32_MAX, so the highlight reaches past their ends.
  int to = line == selEnd_.line ? selEnd_.column : INT32_MAX;
  return std::make_pair(from, to);
}

void EditorModel::setViewSize(int visibleLines, int visibleColumns) {
  visibleLines_ = std::max(1, visibleLines);
  visibleColumns_ = std::max(1, visibleColumns);
  // A taller view lowers maxTop, so top_ is pulled back to keep the last page full.
  top_ = std::min(top_, maxTop());
}

// The last page is always full: the view never scrolls past the point where
// the last line stands at the bottom.
int EditorModel::maxTop() const { return std::max(0, lineCount() - visibleLines_); }

// E.g. 100 lines with 30 visible give maxTop 70; scrolling 3 down from 69 stops at 70.
void EditorModel::scrollLines(int delta) { top_ = std::clamp(top_ + delta, 0, maxTop()); }

void EditorModel::scrollColumns(int delta) { firstColumn_ = std::max(0, firstColumn_ + delta); }

// A move that takes the cursor out of the view scrolls the view by the same
// amount; whatever is still missing is then scrolled just far enough.
// Sideways to the right the view scrolls only as far as needed to show the
// cursor in the last visible column, so the text before it stays in view
// (End on a long line shows the end of the line, not an empty view).
void EditorModel::followCursor(int movedLines, int movedColumns) {
  // E.g. top 10, 20 lines visible, PageDown takes the cursor from 25 to 44: it left the view, so
  // top becomes 29 and the cursor stays on row 15.
  if (cursor_.line < top_ || cursor_.line >= top_ + visibleLines_) top_ = std::clamp(top_ + movedLines, 0, maxTop());
  if (cursor_.line < top_) top_ = cursor_.line;
  if (cursor_.line >= top_ + visibleLines_) top_ = cursor_.line - visibleLines_ + 1;
  // A move to the left scrolls left by the same amount, but never past the cursor; after a move to
  // the right the view goes straight to the cursor's column.
  if (cursor_.column < firstColumn_) firstColumn_ = std::clamp(firstColumn_ + std::min(0, movedColumns), 0, cursor_.column);
  // E.g. 80 visible columns and End at column 120 give first column 41, with the cursor in the
  // last visible column.
  if (cursor_.column >= firstColumn_ + visibleColumns_) firstColumn_ = cursor_.column - visibleColumns_ + 1;
}

void EditorModel::extendSelectionTo(TextPosition anchor) {
  // The selection always runs from the earlier of anchor and cursor to the later; when they are
  // equal there is none.
  if (anchor == cursor_) {
    clearSelection();
  } else if (anchor.before(cursor_)) {
    selStart_ = anchor;
    selEnd_ = cursor_;
  } else {
    selStart_ = cursor_;
    selEnd_ = anchor;
  }
}

void EditorModel::move(EditorMove how, bool shift) {
  TextPosition from = cursor_;
  if (shift) {
    // The anchor is the end of an existing selection the cursor is not on, or else the cursor; it
    // is kept across a run of shifted moves.
    if (!anchor_) anchor_ = hasSelection() ? (selStart_ == cursor_ ? selEnd_ : selStart_) : cursor_;
  } else {
    clearSelection();
    anchor_.reset();
  }
  // A page is one line less than the view, so one line of the old page stays visible; at least 1.
  int page = std::max(1, visibleLines_ - 1);
  std::u16string line = lineAt(cursor_.line);
  switch (how) {
    case EditorMove::Left: cursor_.column = std::max(0, cursor_.column - 1); break;
    // Right has no upper bound: the cursor may go into virtual space past the line's end.
    case EditorMove::Right: ++cursor_.column; break;
    case EditorMove::Up: cursor_.line = std::max(0, cursor_.line - 1); break;
    case EditorMove::Down: cursor_.line = std::min(lastLine(), cursor_.line + 1); break;
    case EditorMove::PageUp: cursor_.line = std::max(0, cursor_.line - page); break;
    case EditorMove::PageDown: cursor_.line = std::min(lastLine(), cursor_.line + page); break;
    case EditorMove::Home: {
      size_t i = 0;
      while (i < line.size() && isBlank(line[i])) ++i;
      int firstText = i < line.size() ? columnOfIndex(line, i) : 0;
      // Home toggles between the first non-blank column and column 0; a line of blanks only goes
      // to column 0.
      cursor_.column = cursor_.column == firstText ? 0 : firstText;
      break;
    }
    case EditorMove::End: cursor_.column = displayWidth(line); break;
    case EditorMove::DocumentStart: cursor_ = {}; break;
    case EditorMove::DocumentEnd: cursor_ = {lastLine(), displayWidth(lineAt(lastLine()))}; break;
  }
  // The distances moved let followCursor scroll the view by the same amount.
  followCursor(cursor_.line - from.line, cursor_.column - from.column);
  if (shift) extendSelectionTo(*anchor_);
}

std::optional<TextPosition> EditorModel::cellAt(int x, int y, int leftTextOffset, int charWidth,
                                                int lineHeight) const {
  if (x < leftTextOffset || charWidth <= 0 || lineHeight <= 0) return std::nullopt;
  // A negative y counts as row 0; pixel offsets divide down to whole cells, e.g. 25 pixels right
  // of the text with charWidth 8 give the first column plus 3. The line may lie past the text.
  return TextPosition{top_ + std::max(0, y) / lineHeight, firstColumn_ + (x - leftTextOffset) / charWidth};
}

void EditorModel::clickCell(int line, int column, bool extend) {
  TextPosition from = cursor_;
  // The line is clamped into the text but the column only at 0, so a click past a line's end puts
  // the cursor in virtual space.
  TextPosition to{std::clamp(line, 0, lastLine()), std::max(0, column)};
  if (extend) {
    if (!anchor_) anchor_ = hasSelection() ? (selStart_ == cursor_ ? selEnd_ : selStart_) : cursor_;
    cursor_ = to;
    extendSelectionTo(*anchor_);
  } else {
    cursor_ = to;
    clearSelection();
    // A plain click sets the anchor at the clicked cell, so a drag that follows selects from
    // there.
    anchor_ = to;
  }
  followCursor(cursor_.line - from.line, cursor_.column - from.column);
}

void EditorModel::selectAll() {
  if (lines_.empty()) return;
  anchor_ = TextPosition{};
  // The selection runs from the text's start to the end of its last line.
  cursor_ = {lastLine(), displayWidth(lines_.back())};
  extendSelectionTo(*anchor_);
  followCursor(0, 0);
}

void EditorModel::goToLine(int n, double holdMin, double holdMax) {
  n = std::clamp(n, 0, lastLine());
  // The band limits are fractions of the view; e.g. 40 lines with 0.25 and 0.75 give rows 10 and
  // 30. A line above row 10 is scrolled to row 10, one at row 30 or below to row 30.
  int a = int(std::lround(visibleLines_ * holdMin));
  int b = int(std::lround(visibleLines_ * holdMax));
  if (n < top_ + a)
    top_ = std::max(0, n - a);
  else if (n - top_ >= b)
    top_ = std::clamp(n - b, 0, maxTop());
  cursor_.line = n;
}

void EditorModel::replace(int first, int oldCount, std::vector<std::u16string> newLines, EditKind kind, bool chained,
                          TextPosition cursorBefore) {
  // The record holds first, the old lines and the count of new lines, so undo replaces [first,
  // first + newCount) by oldLines.
  UndoRecord rec{cursorBefore, kind, first, {}, int(newLines.size()), chained};
  rec.oldLines = lines_.replace(size_t(first), size_t(oldCount), std::move(newLines));
  undo_.push_back(std::move(rec));
  // At most kUndoLimit records are kept; the oldest is dropped first.
  if (undo_.size() > kUndoLimit) {
    undo_.pop_front();
    undo_.front().chained = false;  // the change it belonged to is no longer complete
  }
  modified_ = true;
}

bool EditorModel::removeSelection(bool chained) {
  if (!hasSelection() || lines_.empty()) {
    clearSelection();
    return false;
  }
  TextPosition s = selStart_, e = selEnd_;
  // The end line is clamped to the last line before the lines are read.
  e.line = std::min(e.line, lastLine());
  std::u16string firstLine = lines_[size_t(s.line)];
  std::u16string lastText = lines_[size_t(e.line)];
  std::u16string prefix = firstLine.substr(0, indexOfColumn(firstLine, s.column));
  std::u16string suffix = lastText.substr(indexOfColumn(lastText, e.column));
  // The text after the selection lands where the selection began, even in virtual space.
  if (!suffix.empty()) prefix = padTo(std::move(prefix), s.column);
  TextPosition before = cursor_;
  replace(s.line, e.line - s.line + 1, {prefix + suffix}, EditKind::BlockRemoved, chained, before);
  cursor_ = s;
  clearSelection();
  anchor_.reset();
  return true;
}

bool EditorModel::typeCharacter(char16_t c) {
  if (c != u'\t' && !isAcceptedCharacter(c)) return false;
  // A removed selection makes the typing record chained, so one undo restores both the character
  // and the selection's text.
  bool chained = removeSelection(false);
  anchor_.reset();
  TextPosition before = cursor_;
  // Padding lets a character typed in virtual space land at the cursor's column.
  std::u16string line = padTo(lineAt(cursor_.line), cursor_.column);
  size_t at = indexOfColumn(line, cursor_.column);
  line.insert(at, 1, c);
  // An empty text has no line to replace, so a count of 0 inserts the first line.
  replace(cursor_.line, lines_.empty() ? 0 : 1, {line}, EditKind::CharTyped, chained, before);
  // The cursor goes after the new character in display columns, so a tab moves it past its whole
  // width.
  cursor_.column = columnOfIndex(line, at + 1);
  followCursor(0, cursor_.column - before.column);
  return true;
}

void EditorModel::enter() {
  bool chained = removeSelection(false);
  anchor_.reset();
  TextPosition before = cursor_;
  std::u16string line = lineAt(cursor_.line);
  size_t at = indexOfColumn(line, cursor_.column);
  // One line becomes two at the cursor's index; undo puts the original back over both.
  replace(cursor_.line, lines_.empty() ? 0 : 1, {line.substr(0, at), line.substr(at)}, EditKind::LineSplit, chained,
          before);
  cursor_ = {cursor_.line + 1, 0};
  followCursor(1, -before.column);
}

bool EditorModel::deletionDoneBeforeText() {
  if (removeSelection(false)) {
    followCursor(0, 0);
    return true;
  }
  anchor_.reset();
  // A cursor on a line that does not exist, as in an empty text, has nothing to delete.
  return cursor_.line >= lineCount();
}

void EditorModel::backspace() {
  if (deletionDoneBeforeText()) return;
  const TextPosition before = cursor_;
  std::u16string line = lines_[size_t(cursor_.line)];
  if (cursor_.column == 0) {
    if (cursor_.line == 0) return;
    std::u16string above = lines_[size_t(cursor_.line - 1)];
    // At column 0 the line joins the one above, and the cursor goes to where that line used to
    // end.
    replace(cursor_.line - 1, 2, {above + line}, EditKind::LineJoin, false, before);
    cursor_ = {cursor_.line - 1, displayWidth(above)};
  } else if (cursor_.column > displayWidth(line)) {
    --cursor_.column;  // virtual space holds nothing to delete
  } else {
    size_t at = indexOfColumn(line, cursor_.column);
    // The character before the cursor's index is removed, and the cursor goes to the column where
    // it stood.
    line.erase(at - 1, 1);
    replace(cursor_.line, 1, {line}, EditKind::CharDeleted, false, before);
    cursor_.column = columnOfIndex(line, at - 1);
  }
  followCursor(cursor_.line - before.line, cursor_.column - before.column);
}

void EditorModel::deleteForward() {
  if (deletionDoneBeforeText()) return;
  const TextPosition before = cursor_;
  std::u16string line = lines_[size_t(cursor_.line)];
  // At or past the line's end the next line is pulled up; on the last line nothing happens.
  if (cursor_.column >= displayWidth(line)) {
    if (cursor_.line + 1 >= lineCount()) return;
    // The next line moves up to the cursor, also when it stands beyond the end.
    std::u16string joined = padTo(line, cursor_.column) + lines_[size_t(cursor_.line + 1)];
    replace(cursor_.line, 2, {joined}, EditKind::LineJoin, false, before);
  } else {
    size_t at = indexOfColumn(line, cursor_.column);
    if (at >= line.size()) return;
    line.erase(at, 1);
    replace(cursor_.line, 1, {line}, EditKind::CharDeleted, false, before);
    cursor_.column = columnOfIndex(line, at);
  }
}

std::optional<std::u16string> EditorModel::copyText() const {
  if (!hasSelection()) return std::nullopt;
  std::u16string out;
  // A selection ending past the text copies up to the last line.
  int last = std::min(selEnd_.line, lastLine());
  for (int i = selStart_.line; i <= last; ++i) {
    std::u16string line = lineAt(i);
    size_t from = i == selStart_.line ? indexOfColumn(line, selStart_.column) : 0;
    size_t to = i == selEnd_.line ? indexOfColumn(line, selEnd_.column) : line.size();
    if (i > selStart_.line) out.push_back(u'\n');
    // When both columns lie in virtual space, to is not past from, and the line adds only its line
    // feed.
    if (to > from) out.append(line, from, to - from);
  }
  return out;
}

std::optional<std::u16string> EditorModel::cut() {
  std::optional<std::u16string> text = copyText();
  if (text) {
    // The removal's record is not chained, so undoing a cut restores the text in one step.
    removeSelection(false);
    followCursor(0, 0);
  }
  return text;
}

void EditorModel::paste(std::u16string_view text) {
  // One empty piece to start means n line feeds give n + 1 pieces; e.g. "a\nb\n" gives "a", "b"
  // and "".
  std::vector<std::u16string> pieces(1);
  for (char16_t c : text) {
    if (c == u'\r') continue;
    if (c == u'\n')
      pieces.emplace_back();
    else
      pieces.back().push_back(c);
  }
  // A text holding nothing but carriage returns, or nothing at all, changes nothing and leaves the
  // selection as it is.
  if (pieces.size() == 1 && pieces[0].empty()) return;
  bool chained = removeSelection(false);
  anchor_.reset();
  TextPosition before = cursor_;
  std::u16string line = padTo(lineAt(cursor_.line), cursor_.column);
  size_t at = indexOfColumn(line, cursor_.column);
  std::u16string tail = line.substr(at);
  // The head of the line goes before the first piece and its tail after the last; e.g. "xy" with
  // the cursor at 1, pasting "a\nb", gives "xa" and "by", with the cursor at column 1 of the
  // second line.
  pieces.front().insert(0, line, 0, at);
  int endColumn = displayWidth(pieces.back());
  pieces.back() += tail;
  int added = int(pieces.size()) - 1;
  // One record replaces one line by all the pieces; with a removed selection before it the two are
  // chained into one undo step.
  replace(cursor_.line, lines_.empty() ? 0 : 1, std::move(pieces), EditKind::BlockInserted, chained, before);
  cursor_ = {cursor_.line + added, endColumn};
  followCursor(added, cursor_.column - before.column);
}

bool EditorModel::undo() {
  if (undo_.empty()) return false;
  bool chained = true;
  // Records are taken until one is not chained, so a selection removal and the edit that followed
  // it are undone together.
  while (chained && !undo_.empty()) {
    UndoRecord rec = std::move(undo_.back());
    undo_.pop_back();
    // rec.first and newCount address exactly the lines that change put in, because every later
    // change is already undone.
    lines_.replace(size_t(rec.first), size_t(rec.newCount), std::move(rec.oldLines));
    cursor_ = rec.cursorBefore;
    chained = rec.chained;
  }
  clearSelection();
  anchor_.reset();
  // The text stays marked modified after an undo, even when it is back to its saved state.
  modified_ = true;
  followCursor(0, 0);
  return true;
}

void EditorModel::insertDirectiveLine(std::u16string_view newLine) {
  std::u16string text = trim(newLine);
  // The keyword is the first word after an optional '#', upper-cased; e.g. "#WZP X0.000 Z12.500"
  // gives "WZP".
  size_t kwStart = !text.empty() && text[0] == u'#' ? 1 : 0;
  size_t kwEnd = text.find_first_of(u" \t", kwStart);
  std::u16string keyword = toUpper(text.substr(kwStart, kwEnd == std::u16string::npos ? kwEnd : kwEnd - kwStart));
  TextPosition before = cursor_;
  int i = 0;
  for (; i < lineCount(); ++i) {
    std::u16string t = trim(lines_[size_t(i)]);
    // The header is the leading run of blank, ';' and '#' lines; when it ends, i is where a new
    // directive is inserted.
    if (!t.empty() && t[0] != u';' && t[0] != u'#') break;  // the first line after the header
    if (t.empty() || t[0] != u'#' || keyword.empty()) continue;
    std::u16string oldKeyword = toUpper(trim(std::u16string_view(t).substr(1)));
    // A header directive matches when its upper-cased text after '#' begins with the keyword.
    if (oldKeyword.compare(0, keyword.size(), keyword) != 0) continue;
    const std::u16string old = lines_[size_t(i)];
    std::u16string tail;
    size_t q1 = old.find(u'"');
    size_t q2 = q1 == std::u16string::npos ? q1 : old.find(u'"', q1 + 1);
    // Whatever follows the old line's second double quote is carried over to the end of the new
    // line.
    if (q2 != std::u16string::npos) tail = old.substr(q2 + 1);
    if (old.find(u'{') != std::u16string::npos) {
      // A value computed from constants is kept for the operator to compare.
      replace(i, 1, {std::u16string(newLine) + tail, u";" + old}, EditKind::BlockInserted, false, before);
      // One line became two, so a cursor on or below the replaced line moves down with its text.
      if (cursor_.line >= i) ++cursor_.line;
    } else {
      replace(i, 1, {std::u16string(newLine) + tail}, EditKind::BlockInserted, false, before);
    }
    clearSelection();
    anchor_.reset();
    return;
  }
  replace(i, 0, {std::u16string(newLine)}, EditKind::BlockInserted, false, before);
  // A cursor at or after the insertion point moves down, unless the inserted line is now the only
  // one.
  if (cursor_.line >= i && lineCount() > 1) ++cursor_.line;
  clearSelection();
  anchor_.reset();
}

LineMarks EditorModel::lineMarks(int line) const {
  if (line < 0 || size_t(line) >= lineTable_.size()) return {};
  uint32_t f = lineTable_[size_t(line)].flags;
  // The upper four bits mark a mode line and the lower four a pause, each only when equal to 1;
  // lines outside the table have no marks.
  return {(f >> 4 & 0xF) == 1, (f & 0xF) == 1};
}

std::optional<std::u16string> EditorModel::stopMessage() const { return stopMessageText(lineAt(cursor_.line)); }

}  // namespace kadex
