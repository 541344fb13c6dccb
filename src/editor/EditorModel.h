// The program editor without its window: the lines of the program, the
// cursor (which may stand in virtual space beyond a line's end), the
// selection and its anchor, the scroll position, keyboard movement, typing,
// the clipboard texts, the undo stack, directive insertion, the cursor-hold
// band and the colour-strip marks of the last translation. The window only
// turns keys, clicks and paint requests into calls here and draws the result.
//
// Positions: lines and columns count from 0; a column is a display column
// (a tab takes four), so a cursor keeps its place on screen whatever the line
// holds. Every change of the text is one replacement of a run of lines by new
// lines; the undo record keeps the replaced lines, the number of new lines
// and the cursor before the change, which makes every undo exact.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/EditorLines.h"
#include "language/ControlProgram.h"

namespace kadex {

struct TextPosition {
  int line = 0;
  int column = 0;
  bool operator==(const TextPosition&) const = default;
  bool before(const TextPosition& o) const { return line < o.line || (line == o.line && column < o.column); }
};

// One entry of the translation's line table as the editor needs it: the
// program offset where the line's records begin and the marker flags.
struct EditorLineEntry {
  uint32_t offset = 0;
  uint32_t flags = 0;
};

struct LineMarks {
  bool mode = false;   // flags bits 4-7 equal 1
  bool pause = false;  // flags bits 0-3 equal 1
  bool operator==(const LineMarks&) const = default;
};

enum class EditorMove { Left, Right, Up, Down, PageUp, PageDown, Home, End, DocumentStart, DocumentEnd };

enum class EditKind { CharTyped, CharDeleted, LineSplit, LineJoin, BlockInserted, BlockRemoved };

class EditorModel {
 public:
  static constexpr size_t kUndoLimit = 1000;

  // --- Text ---
  // The lines, decoded from the loaded file's bytes as they are read (see
  // EditorLines); compare with and convert to a vector of strings.
  const EditorLines& lines() const { return lines_; }
  int lineCount() const { return int(lines_.size()); }
  // A loaded text: undo cleared, view and cursor at the top, no selection, not modified.
  void load(std::vector<std::u16string> lines);
  // Replaces the whole text (the program was updated elsewhere): view at the
  // top, cursor kept within the text, modified. The undo stack is cleared
  // because its records describe the old text.
  void setLines(std::vector<std::u16string> lines);
  // The program file (Windows-1251 or UTF-8, see ControlProgram.h): on
  // failure the text is empty and the operator's text says why; a warning
  // (a split long line) comes with a successful load. Saving writes the
  // encoding the file was read in and clears the modified flag on success
  // only; a text not loaded from a file is saved as Windows-1251.
  struct FileResult {
    bool ok = false;
    std::u16string errorText;
    std::u16string warningText;
  };
  FileResult loadFromFile(const std::filesystem::path& path);
  bool saveToFile(const std::filesystem::path& path);
  bool isModified() const { return modified_; }
  void markSaved() { modified_ = false; }

  // --- Cursor, selection, view ---
  TextPosition cursor() const { return cursor_; }
  int currentLine() const { return cursor_.line; }
  bool hasSelection() const { return selStart_.column >= 0; }
  TextPosition selectionStart() const { return selStart_; }  // column -1: none
  TextPosition selectionEnd() const { return selEnd_; }
  // Columns [from, to) of `line` inside the selection; `to` is INT32_MAX when
  // the selection runs on past the line's end. nullopt when none.
  std::optional<std::pair<int, int>> selectedColumns(int line) const;
  int topLine() const { return top_; }
  int firstColumn() const { return firstColumn_; }
  void setViewSize(int visibleLines, int visibleColumns);
  int visibleLines() const { return visibleLines_; }
  // The largest top line: the one that puts the last line at the bottom of
  // the view (the last page is full), 0 for a text shorter than the view.
  int maxTop() const;
  // Scrolls by whole lines (mouse wheel: 3 per notch) within the scroll range.
  void scrollLines(int delta);
  // Scrolls sideways by whole columns (horizontal scroll bar); never below column 0.
  void scrollColumns(int delta);

  void move(EditorMove how, bool shift);
  // The character cell under a pointer at (x, y) in client pixels; nullopt in
  // the strip margin left of the text.
  std::optional<TextPosition> cellAt(int x, int y, int leftTextOffset, int charWidth, int lineHeight) const;
  // A click (or drag with `extend`) on a character cell.
  void clickCell(int line, int column, bool extend);
  void selectAll();
  // Puts the cursor on line n (column kept) and scrolls it into the band
  // [min, max] of the visible lines.
  void goToLine(int n, double holdMin, double holdMax);

  // --- Editing (each change pushes undo and sets the modified flag) ---
  // Accepted characters and tab; false when the character is ignored.
  bool typeCharacter(char16_t c);
  void enter();
  void backspace();
  void deleteForward();

  // --- Clipboard texts ---
  // Selected text, lines joined with a line feed; nullopt without a selection.
  std::optional<std::u16string> copyText() const;
  std::optional<std::u16string> cut();
  // Carriage returns dropped, split at line feeds, inserted at the cursor
  // (over the selection); undone in one step.
  void paste(std::u16string_view text);

  // --- Undo ---
  bool undo();
  size_t undoDepth() const { return undo_.size(); }

  // Writes a directive (such as "#WZP X0.000 Z12.500") into the program
  // header: a header directive with the same keyword is replaced (or kept
  // commented out below the new line when it holds a braced expression);
  // otherwise the line goes at the end of the header. One undo step.
  void insertDirectiveLine(std::u16string_view line);

  // --- Colour strips ---
  void setLineTable(std::vector<EditorLineEntry> table) { lineTable_ = std::move(table); }
  LineMarks lineMarks(int line) const;
  // The stop message shown while the run waits at the M0 on the cursor line.
  std::optional<std::u16string> stopMessage() const;

 private:
  struct UndoRecord {
    TextPosition cursorBefore;
    EditKind kind;
    int first;                            // first replaced line
    std::vector<std::u16string> oldLines;  // the lines as they were
    int newCount;                          // lines that took their place
    bool chained;                          // undo the record before it too
  };

  std::u16string lineAt(int i) const { return i >= 0 && i < lineCount() ? lines_[size_t(i)] : std::u16string(); }
  void loadText(EditorLines lines);
  // Replaces lines [first, first + oldCount) by `newLines` and records it.
  void replace(int first, int oldCount, std::vector<std::u16string> newLines, EditKind kind, bool chained,
               TextPosition cursorBefore);
  bool removeSelection(bool chained);
  // The opening of Backspace and Delete: a selection is removed instead, and
  // nothing is deleted beyond the last line. True when the key is done.
  bool deletionDoneBeforeText();
  void clearSelection();
  void extendSelectionTo(TextPosition from);
  void followCursor(int movedLines, int movedColumns);
  int lastLine() const { return lineCount() > 0 ? lineCount() - 1 : 0; }

  EditorLines lines_;
  ProgramEncoding encoding_ = ProgramEncoding::Cp1251;  // of the file the text came from
  bool modified_ = false;
  TextPosition cursor_;
  TextPosition selStart_{0, -1};
  TextPosition selEnd_{0, -1};
  std::optional<TextPosition> anchor_;
  int top_ = 0;
  int firstColumn_ = 0;
  int visibleLines_ = 1;
  int visibleColumns_ = 1;
  std::deque<UndoRecord> undo_;
  std::vector<EditorLineEntry> lineTable_;
};

}  // namespace kadex
