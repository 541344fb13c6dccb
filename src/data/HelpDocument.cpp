// The help window's text model; see HelpDocument.h.
#include "data/HelpDocument.h"

#include <algorithm>

#include "data/HelpFile.h"

namespace kadex {

namespace {

// Only ASCII A-Z is folded, so the search ignores case for Latin letters only and compares every
// other character exactly.
char16_t foldLatin(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c; }

std::u16string foldLatin(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = foldLatin(c);
  return out;
}

}  // namespace

// All derived state is cleared, so wrap() must run again before painting or searching. A picture
// line becomes placeholder text plus an index into pictureHeights_ only when a maker exists and
// returns a height; otherwise it stays ordinary text. Negative heights are stored as 0.
void HelpDocument::setSource(const std::vector<std::u16string>& lines, const PictureMaker& make) {
  source_.clear();
  pictureHeights_.clear();
  display_.clear();
  source_.reserve(lines.size());
  for (const std::u16string& line : lines) {
    HelpSourceLine s{line, -1};
    if (const auto name = helpPictureName(line); name && make) {
      if (const auto height = make(*name)) {
        s.picture = int(pictureHeights_.size());
        s.text = helpPicturePlaceholder(s.picture);
        pictureHeights_.push_back(std::max(0, *height));
      }
    }
    source_.push_back(std::move(s));
  }
}

// Each piece runs from the line start, or from a blank, up to the next blank, so a blank leads the
// following word. Tab stops count from the piece's own start: "ab\tcd" gives "ab" and "    cd".
std::vector<std::u16string> HelpDocument::pieces(std::u16string_view line) {
  std::vector<std::u16string> out;
  size_t start = 0;
  while (start < line.size()) {
    size_t end = start + 1;
    while (end < line.size() && line[end] != u' ' && line[end] != u'\t') ++end;
    std::u16string piece;
    for (size_t i = start; i < end; ++i) {
      if (line[i] == u'\t') {
        piece.append(4 - piece.size() % 4, u' ');
      } else {
        piece.push_back(line[i]);
      }
    }
    out.push_back(std::move(piece));
    start = end;
  }
  return out;
}

void HelpDocument::wrap(int width, int lineHeight, const Measure& measure) {
  lineHeight_ = std::max(1, lineHeight);
  display_.clear();
  for (const HelpSourceLine& s : source_) {
    if (s.text.empty()) {
      display_.push_back({});
      continue;
    }
    if (s.picture >= 0) {
      display_.push_back({s.text, s.picture});
      continue;
    }
    HelpDisplayLine current;
    int currentWidth = 0;
    for (std::u16string& piece : pieces(s.text)) {
      const int w = measure(piece);
      // A break comes before a piece when the line already holds text and reaching exactly the
      // width also breaks. A first piece wider than the width stays on a line by itself.
      if (!current.text.empty() && currentWidth + w >= width) {
        display_.push_back(std::move(current));
        current = {};
        currentWidth = 0;
      }
      current.text += piece;
      currentWidth += w;
    }
    if (!current.text.empty()) display_.push_back(std::move(current));
  }
  // Marks that the scroll range must be recomputed through takeRelayout.
  relayout_ = true;
}

int HelpDocument::unitsOf(size_t line) const {
  if (line >= display_.size()) return 0;
  const int picture = display_[line].picture;
  if (picture < 0) return 1;
  const int h = pictureHeights_[size_t(picture)];
  // A picture takes its height rounded up to whole lines, and at least one. For a height of 45 and
  // a line height of 18, (45 + 17) / 18 = 3 units.
  return std::max(1, (h + lineHeight_ - 1) / lineHeight_);
}

int HelpDocument::totalUnits() const { return positionOfLine(display_.size()); }

int HelpDocument::positionOfLine(size_t line) const {
  int units = 0;
  for (size_t i = 0; i < line && i < display_.size(); ++i) units += unitsOf(i);
  return units;
}

HelpPaintStart HelpDocument::paintStart(int position) const {
  HelpPaintStart start;
  int left = std::max(0, position);
  while (start.line < display_.size()) {
    const int u = unitsOf(start.line);
    if (u > left) break;
    left -= u;
    ++start.line;
  }
  start.skippedUnits = start.line < display_.size() ? left : 0;
  return start;
}

bool HelpDocument::takeRelayout(int clientHeight, int yOffset) {
  relayout_ = false;
  position_ = 0;
  const long long drawn = (long long)yOffset + (long long)totalUnits() * lineHeight_;
  // The product is computed in long long. For example, yOffset 5, 30 units and line height 18 give
  // 545; in a client height of 400 this yields 145 / 18 + 1 = 9.
  maximum_ = drawn > clientHeight ? int((drawn - clientHeight) / lineHeight_ + 1) : 0;
  return maximum_ > 0;
}

void HelpDocument::scrollTo(int position) { position_ = std::clamp(position, 0, maximum_); }

int HelpDocument::pageUnits(int clientHeight, int yOffset) const {
  return std::max(1, (clientHeight - yOffset) / lineHeight_);
}

// The match's unit position is assigned without clamping to maximum_.
std::optional<size_t> HelpDocument::find(std::u16string_view text, size_t fromLine) {
  if (text.empty()) return std::nullopt;
  const std::u16string needle = foldLatin(text);
  for (size_t i = fromLine; i < display_.size(); ++i) {
    if (foldLatin(display_[i].text).find(needle) != std::u16string::npos) {
      position_ = positionOfLine(i);
      return i;
    }
  }
  return std::nullopt;
}

std::optional<size_t> HelpDocument::searchNew(std::u16string_view text) {
  searchText_ = text;
  return find(searchText_, 0);
}

std::optional<size_t> HelpDocument::searchAgain() {
  if (searchText_.empty()) return std::nullopt;
  // The search starts after the line now at the top of the view, so repeating it moves past a
  // match that was scrolled to the top.
  return find(searchText_, paintStart(position_).line + 1);
}

}  // namespace kadex
