// Runs of equal colour and background for the editor window; see EditorModelPaint.h.
#include "editor/EditorModelPaint.h"

#include "editor/EditorModelText.h"

namespace kadex {

uint32_t tokenColour(TokenClass token, const DisplaySettings& s) {
  switch (token) {
    case TokenClass::Text: return s.editorTextColor;
    case TokenClass::Directive: return s.editorDirectiveColor;
    case TokenClass::Command: return s.editorCommandColor;
    case TokenClass::String: return s.editorStringColor;
    case TokenClass::Comment: return s.editorCommentColor;
    case TokenClass::DoubleComment: return s.editorDoubleCommentColor;
    case TokenClass::Number: return s.editorNumericColor;
    case TokenClass::Fix: return s.editorFixColor;
  }
  // Reached only for a token class outside the listed ones; it falls back to the text colour.
  return s.editorTextColor;
}

uint32_t rowBackground(const EditorModel& model, int line, const DisplaySettings& s) {
  // The cursor's line is painted with its own background, every other line with the editor's.
  return line == model.cursor().line ? s.editorCursorLineColor() : s.editorBackColor;
}

std::vector<PaintRun> paintRuns(const EditorModel& model, int line, const DisplaySettings& s, bool focused) {
  std::vector<PaintRun> runs;
  if (line < 0 || line >= model.lineCount()) return runs;
  std::u16string scratch;
  // Painting reads the text returned by displayText, one character per column, and colours it by
  // the tokens colourLine finds in it.
  std::u16string text = displayText(model.lines().line(size_t(line), scratch));
  std::vector<TokenClass> tokens = colourLine(text);
  std::optional<std::pair<int, int>> selected = model.selectedColumns(line);
  uint32_t row = rowBackground(model, line, s);
  for (int col = model.firstColumn(); col < int(text.size()); ++col) {
    uint32_t colour = tokenColour(size_t(col) < tokens.size() ? tokens[size_t(col)] : TokenClass::Text, s);
    // Unfocused text keeps the top two bits of its colour and takes the unfocused colour for the
    // rest.
    if (!focused) colour = kUnfocusedTextColour | (colour & 0xC0000000u);
    bool inSelection = selected && col >= selected->first && col < selected->second;
    uint32_t background = inSelection ? s.editorSelBackColor : row;
    // A new run starts wherever the colour or the background changes; e.g. a selection ending
    // inside a word splits the word into two runs.
    if (runs.empty() || runs.back().colour != colour || runs.back().background != background)
      runs.push_back({col, {}, colour, background});
    runs.back().text.push_back(text[size_t(col)]);
  }
  return runs;
}

}  // namespace kadex
