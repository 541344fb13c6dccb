// What the editor window draws for one visible line, without drawing it:
// the line's characters (tabs as four blanks) from the first visible column
// in runs of equal colour and background. Colours come from the display
// settings and carry the font style in their top two bits; the token class
// of each character comes from the line colouring. The window only turns a
// run into text on its surface at left offset + (column - first column) ×
// character width.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/DisplaySettings.h"
#include "editor/EditorModel.h"
#include "editor/LineColouring.h"

namespace kadex {

// Grey of every character while the editor lacks the keyboard focus.
inline constexpr uint32_t kUnfocusedTextColour = makeColour(100, 100, 100);
inline constexpr uint32_t kModeStripColour = makeColour(255, 128, 0);
inline constexpr uint32_t kPauseStripColour = makeColour(130, 253, 240);
inline constexpr uint32_t kStopMessageFill = makeColour(248, 147, 22);

struct PaintRun {
  int column = 0;       // display column of the first character
  std::u16string text;  // tabs already replaced by blanks
  uint32_t colour = 0;  // with the font style bits
  uint32_t background = 0;
  bool operator==(const PaintRun&) const = default;
};

uint32_t tokenColour(TokenClass token, const DisplaySettings& settings);

// The background of the rest of the row: the cursor line is darker.
uint32_t rowBackground(const EditorModel& model, int line, const DisplaySettings& settings);

// Runs of `line` from the model's first visible column on.
std::vector<PaintRun> paintRuns(const EditorModel& model, int line, const DisplaySettings& settings, bool focused);

}  // namespace kadex
