// The help window's text model: pictures in place of their lines, wrapping
// with its piece and tab rules, scroll units and range, and the search.
#include "data/HelpDocument.h"

#include <gtest/gtest.h>

#include "platform/Text.h"

namespace kadex {
namespace {

using Lines = std::vector<std::u16string>;

// Every character is 10 pixels wide.
int tenPerChar(std::u16string_view s) { return int(s.size()) * 10; }

// Pictures by name: "tall" is 45 pixels high, "icon" 32, others cannot be made.
struct Pictures {
  std::vector<std::u16string> made;
  HelpDocument::PictureMaker maker() {
    return [this](std::u16string_view name) -> std::optional<int> {
      if (name == u"tall.bmp") return made.push_back(std::u16string(name)), 45;
      if (name == u"pict_stop") return made.push_back(std::u16string(name)), 32;
      return std::nullopt;
    };
  }
};

Lines texts(const HelpDocument& d) {
  Lines out;
  for (const auto& l : d.lines()) out.push_back(l.text);
  return out;
}

TEST(HelpDocumentTest, PiecesStartAtBlanksAndTabsBecomeBlanks) {
  struct Case {
    const char16_t* line;
    Lines pieces;
  } cases[] = {
      {u"one two  three", {u"one", u" two", u" ", u" three"}},
      {u"a\tb", {u"a", u"    b"}},           // a tab starting a piece is four blanks
      {u"\tx", {u"    x"}},
      {u" lead", {u" lead"}},
      {u"ab\t", {u"ab", u"    "}},
      {u"word", {u"word"}},
      {u"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(HelpDocument::pieces(c.line), c.pieces) << toUtf8(c.line);
}

TEST(HelpDocumentTest, WrappingFillsLinesBelowTheWidth) {
  HelpDocument d;
  // A line of 200 two-letter words at width 100: a word is 20 pixels, " xx"
  // 30; the line holds "xx" and then pieces while the sum stays below 100.
  std::u16string words = u"xx";
  for (int i = 1; i < 200; ++i) words += u" xx";
  d.setSource({words, u"", u"a\tb", std::u16string(40, u'w') + u" tail", u"  "}, nullptr);
  d.wrap(100, 12, tenPerChar);
  const Lines& shown = texts(d);
  // "xx xx xx" is 80 pixels; one more piece would make 110.
  size_t wordLines = 0;
  size_t wordsSeen = 0;
  for (size_t i = 0; i < shown.size() && shown[i].find(u"xx") != std::u16string::npos; ++i) {
    ++wordLines;
    EXPECT_LT(tenPerChar(shown[i]), 100) << i;
    for (size_t p = shown[i].find(u"xx"); p != std::u16string::npos; p = shown[i].find(u"xx", p + 2)) ++wordsSeen;
  }
  EXPECT_EQ(wordsSeen, 200u);
  EXPECT_EQ(shown[0], u"xx xx xx");
  EXPECT_EQ(shown[1], u" xx xx xx");  // a wrapped piece keeps its blank
  EXPECT_EQ(wordLines, 67u);          // 1 line of 3 words, 65 more of 3, one of 2
  ASSERT_EQ(shown.size(), wordLines + 5);
  EXPECT_EQ(shown[wordLines], u"");          // an empty line stays one empty display line
  EXPECT_EQ(shown[wordLines + 1], u"a    b");  // letter, four blanks, letter
  EXPECT_EQ(shown[wordLines + 2], std::u16string(40, u'w'));  // wider than the window: alone
  EXPECT_EQ(shown[wordLines + 3], u" tail");
  EXPECT_EQ(shown[wordLines + 4], u"  ");
  EXPECT_TRUE(d.relayoutPending());
}

TEST(HelpDocumentTest, PictureLinesBecomePlaceholdersOrStayText) {
  HelpDocument d;
  Pictures pictures;
  d.setSource({u"intro", u"<img src=\"pict_stop\">", u"<img src=\"missing.jpg\">", u"x <img src=\"TALL.bmp\"> y",
               u"<IMG src=\"pict_stop\">"},
              pictures.maker());
  EXPECT_EQ(pictures.made, (Lines{u"pict_stop", u"tall.bmp"}));
  ASSERT_EQ(d.pictureCount(), 2);
  const auto& s = d.source();
  EXPECT_EQ(s[1].text, u"<_img000>");
  EXPECT_EQ(s[1].picture, 0);
  EXPECT_EQ(s[2].text, u"<img src=\"missing.jpg\">");  // cannot be made: stays text
  EXPECT_EQ(s[2].picture, -1);
  EXPECT_EQ(s[3].text, u"<_img001>");  // the whole line is the picture
  EXPECT_EQ(s[4].picture, -1);

  // Units with a 10-pixel line: the 32-pixel icon takes 4, the 45-pixel
  // picture 5; text lines 1 each. A window narrower than a placeholder still
  // shows the picture on one line.
  d.wrap(20, 10, tenPerChar);
  // The two tag lines that stay text wrap into "<img" / "<IMG" and the rest.
  ASSERT_EQ(d.lines().size(), 7u);
  EXPECT_EQ(d.lines()[1].picture, 0);
  EXPECT_EQ(d.unitsOf(0), 1);
  EXPECT_EQ(d.unitsOf(1), 4);
  const size_t tall = 4;
  ASSERT_EQ(d.lines()[tall].picture, 1);
  EXPECT_EQ(d.unitsOf(tall), 5);
  EXPECT_EQ(d.positionOfLine(2), 5);
  EXPECT_EQ(d.totalUnits(), 1 + 4 + 2 + 5 + 2);
}

TEST(HelpDocumentTest, ScrollUnitsRangeAndPaintStart) {
  HelpDocument d;
  Pictures pictures;
  Lines lines{u"t0", u"<img src=\"tall.bmp\">"};
  for (int i = 2; i < 30; ++i) lines.push_back(u"t" + u16(std::to_string(i)));
  d.setSource(lines, pictures.maker());
  d.wrap(500, 10, tenPerChar);
  // 29 text lines + a 5-unit picture = 34 units = 340 pixels, from y = 5.
  EXPECT_EQ(d.totalUnits(), 34);
  d.scrollTo(3);
  EXPECT_TRUE(d.takeRelayout(100, 5));
  EXPECT_EQ(d.position(), 0);  // every layout starts at the top
  EXPECT_EQ(d.maximum(), (345 - 100) / 10 + 1);
  EXPECT_FALSE(d.relayoutPending());

  struct Case {
    int position;
    size_t line;
    int skipped;
  } cases[] = {{0, 0, 0}, {1, 1, 0}, {3, 1, 2}, {5, 1, 4}, {6, 2, 0}, {7, 3, 0}, {99, 30, 0}};
  for (const auto& c : cases) {
    const HelpPaintStart s = d.paintStart(c.position);
    EXPECT_EQ(s.line, c.line) << c.position;
    EXPECT_EQ(s.skippedUnits, c.skipped) << c.position;
  }

  d.scrollTo(-4);
  EXPECT_EQ(d.position(), 0);
  d.scrollTo(1000);
  EXPECT_EQ(d.position(), d.maximum());
  d.scrollBy(-3);
  EXPECT_EQ(d.position(), d.maximum() - 3);
  EXPECT_EQ(d.pageUnits(100, 5), 9);
  EXPECT_EQ(d.pageUnits(3, 5), 1);

  // A text that fits needs no scroll bar.
  HelpDocument small;
  small.setSource({u"a", u"b"}, nullptr);
  small.wrap(500, 10, tenPerChar);
  EXPECT_FALSE(small.takeRelayout(100, 5));
  EXPECT_EQ(small.maximum(), 0);
  small.scrollBy(3);
  EXPECT_EQ(small.position(), 0);
}

TEST(HelpDocumentTest, SearchFoldsLatinLettersOnlyAndGoesOnFromTheNextLine) {
  HelpDocument d;
  Pictures pictures;
  d.setSource({u"Start button", u"<img src=\"pict_stop\">", u"F3 searches again", u"the START again", u"Пуск станка",
               u"long words here"},
              pictures.maker());
  // At 150 pixels: 0 "Start button", 1 the picture (4 units), 2 "F3 searches",
  // 3 " again", 4 "the START", 5 " again", 6 "Пуск станка", 7 "long words",
  // 8 " here".
  d.wrap(150, 10, tenPerChar);
  d.takeRelayout(20, 5);
  EXPECT_FALSE(d.hasSearchText());
  EXPECT_EQ(d.searchAgain(), std::nullopt);  // F3 without a search does nothing
  EXPECT_EQ(d.position(), 0);

  EXPECT_EQ(d.searchNew(u"sTaRt"), 0u);
  EXPECT_EQ(d.position(), 0);
  EXPECT_EQ(d.searchAgain(), 4u);  // from the line after the top one, past the picture
  EXPECT_EQ(d.position(), 1 + 4 + 1 + 1);
  EXPECT_EQ(d.searchAgain(), std::nullopt);  // not found: the view stays
  EXPECT_EQ(d.position(), 7);

  EXPECT_EQ(d.searchNew(u"пуск"), std::nullopt);  // Cyrillic letters compare exactly
  EXPECT_EQ(d.searchNew(u"Пуск"), 6u);
  EXPECT_EQ(d.searchNew(u"words here"), std::nullopt);  // cut by the wrapping
  EXPECT_EQ(d.searchNew(u"<_img"), 1u);
  EXPECT_EQ(d.searchText(), u"<_img");
}

}  // namespace
}  // namespace kadex
