// The text model of the help window: the lines of one topic with their
// pictures, wrapped into display lines, the scroll position in units and the
// text search. The window measures text and draws; everything that decides
// what goes where lives here, free of the widget toolkit.
//
// Wrapping: a source line is cut into pieces before every blank and every
// tab, so every piece but the first starts with its blank or tab; a tab
// becomes blanks up to the next multiple of four characters counted from the
// start of its piece. Pieces fill a display line while the line's width plus
// the next piece's width stays below the wrap width; a piece that does not
// fit starts the next display line (a piece wider than the window stays on
// a line of its own). An empty source line gives one empty display line.
//
// Scroll units: a text display line is one unit; a picture line is
// ceil(picture height ÷ line height) units. The scroll position counts units
// from the top, so a tall picture scrolls through in line steps.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kadex {

struct HelpSourceLine {
  std::u16string text;  // a picture line holds its placeholder "<_img%03d>"
  int picture = -1;     // index into the pictures, or -1 for text
};

struct HelpDisplayLine {
  std::u16string text;
  int picture = -1;
};

// Where painting starts for a scroll position: the first display line drawn
// and how many of its units lie above the window (only a picture can be cut).
struct HelpPaintStart {
  size_t line = 0;
  int skippedUnits = 0;
};

class HelpDocument {
 public:
  using Measure = std::function<int(std::u16string_view text)>;
  // Makes the named picture (appending it to the caller's list) and gives its
  // height in pixels; nothing when it cannot be made, and the line stays text.
  using PictureMaker = std::function<std::optional<int>(std::u16string_view name)>;

  // Takes a topic's lines; picture lines become placeholders of the pictures
  // `make` could make, numbered from 0 in order of appearance.
  void setSource(const std::vector<std::u16string>& lines, const PictureMaker& make);
  const std::vector<HelpSourceLine>& source() const { return source_; }
  int pictureCount() const { return int(pictureHeights_.size()); }

  // Wraps to `width` pixels with the help font's `measure` and line height;
  // sets the relayout mark (the next paint starts from the top).
  void wrap(int width, int lineHeight, const Measure& measure);
  const std::vector<HelpDisplayLine>& lines() const { return display_; }
  int lineHeight() const { return lineHeight_; }

  // Pieces of one source line, tabs expanded.
  static std::vector<std::u16string> pieces(std::u16string_view line);

  int unitsOf(size_t line) const;
  int totalUnits() const;
  // Units above display line `line` (its scroll position as top line).
  int positionOfLine(size_t line) const;
  HelpPaintStart paintStart(int position) const;

  // --- Scrolling ---
  // After a layout: position 0 and the scroll range for a client of this
  // height; false when the text fits and no scroll bar is needed.
  bool takeRelayout(int clientHeight, int yOffset);
  bool relayoutPending() const { return relayout_; }
  int position() const { return position_; }
  int maximum() const { return maximum_; }
  bool scrollBarShown() const { return maximum_ > 0; }
  // Sets the position within 0 … maximum.
  void scrollTo(int position);
  void scrollBy(int units) { scrollTo(position_ + units); }
  // One page: (client height − top offset) ÷ line height units, at least 1.
  int pageUnits(int clientHeight, int yOffset) const;

  // --- Search ---
  // Searches display lines from `fromLine` on for `text`, Latin letters A-Z
  // compared as lower case, every other character exactly; a text cut by the
  // wrapping is not found. Found: the line becomes the top line (the
  // position may then lie beyond the scroll range, so that the line really
  // is on top) and its index is returned.
  std::optional<size_t> find(std::u16string_view text, size_t fromLine);
  // The search text kept between searches; F3 needs one.
  const std::u16string& searchText() const { return searchText_; }
  // Ctrl+F: a new search text, searched from the first display line.
  std::optional<size_t> searchNew(std::u16string_view text);
  // F3: the kept text again, from the display line after the top one;
  // nothing (and no search) without a kept text.
  std::optional<size_t> searchAgain();
  bool hasSearchText() const { return !searchText_.empty(); }

 private:
  std::vector<HelpSourceLine> source_;
  std::vector<int> pictureHeights_;
  std::vector<HelpDisplayLine> display_;
  int lineHeight_ = 1;
  bool relayout_ = false;
  int position_ = 0;
  int maximum_ = 0;
  std::u16string searchText_;
};

}  // namespace kadex
