// "KadEX.ini": values, colours, ranges, the cursor-hold band and damaged files.
#include "data/DisplaySettings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "platform/Text.h"
#include "support/ScratchDir.h"

namespace kadex {
namespace {

// A missing file and empty text both give a default-constructed DisplaySettings; the checks below
// pin some of those defaults.
TEST(DisplaySettingsTest, MissingOrEmptyFileGivesTheDefaults) {
  const test::ScratchDir dir("display_missing");
  DisplaySettings d = readDisplaySettings(dir / "no_such_kadex.ini");
  EXPECT_EQ(d, DisplaySettings{});
  EXPECT_EQ(parseDisplaySettings(""), DisplaySettings{});
  EXPECT_EQ(d.editorLineHeight, 18);
  EXPECT_EQ(d.editorFontName, u"Courier New");
  EXPECT_EQ(d.editorTextColor, makeColour(0, 100, 0, FontStyle::Bold));
  // Colours are packed with red in the low byte, then green, then blue, as the rgb(10,20,30) case
  // in the next test also shows.
  EXPECT_EQ(d.helpBackColor, 211u | 229u << 8 | 239u << 16);
  EXPECT_NEAR(d.editorCursorHoldMin, 0.3333, 1e-9);
  EXPECT_NEAR(d.editorCursorHoldMax, 0.6667, 1e-9);
  EXPECT_EQ(d.feedAverage, 5);
  EXPECT_FALSE(d.infoWindow);
}

// In rgb_bi(255,0,0) = 255 | 3 << 30 the font style sits in the top two bits, and makeColour sets
// them for rgb_b and rgb_i. A plain number is read from its leading digits, so "18px" gives 18,
// while nan and inf are refused.
TEST(DisplaySettingsTest, ColourPatternsAndPlainNumbers) {
  struct Case {
    const char* value;
    bool readable;
    double number;
  } cases[] = {
      {"rgb(10,20,30)", true, 10 + 20 * 256 + 30 * 65536},
      {"rgb_bi ( 255 , 0 , 0 )", true, double(255u | 3u << 30)},
      {"rgb_b(1,2,3)", true, double(makeColour(1, 2, 3, FontStyle::Bold))},
      {"rgb_i(0,0,1)", true, double(makeColour(0, 0, 1, FontStyle::Italic))},
      {"rgb(  256 ,  -1,257)", true, double(makeColour(0, 255, 1))},  // each modulo 256
      {"rgb(1,2)", false, 0},  // neither a colour nor a number
      {"12.75", true, 12.75},
      {"-3e2", true, -300},
      {"18px", true, 18},
      {"abc", false, 0},
      {"", false, 0},
      {"nan", false, 0},
      {"inf", false, 0},
  };
  // number starts at −1, and it is compared only for readable values, so a refused value is never
  // checked.
  for (const Case& c : cases) {
    double number = -1;
    bool ok = readSettingValue(u16(c.value), number);
    EXPECT_EQ(ok, c.readable) << c.value;
    if (c.readable) {
      EXPECT_EQ(number, c.number) << c.value;
    }
  }
}

// Keys match whatever their case, and spaces and a trailing CR around a line are dropped. An
// unknown key is skipped without ending the reading.
TEST(DisplaySettingsTest, KeysValuesAndStyles) {
  DisplaySettings d = parseDisplaySettings(
      "editor_backcolor: rgb(10,20,30)\r\n"
      "  editor_numericcolor: rgb_bi ( 255 , 0 , 0 )  \n"
      "Editor_FontName: Consolas\n"
      "\n"
      "editor_lh: 22.9\n"
      "help_fontname: Times New Roman\n"
      "global_reclistlen: 4\n"
      "feed_average: 25\n"
      "info_window: 1\n"
      "editor_commandcolor: 16711680\n"
      "unknown_key: 5\n"
      "help_xofs: 7\n"
      "help_xofs: 9\n");
  EXPECT_EQ(d.editorBackColor, makeColour(10, 20, 30));
  EXPECT_EQ(colourStyle(d.editorBackColor), FontStyle::Regular);
  EXPECT_EQ(colourRed(d.editorNumericColor), 255);
  EXPECT_EQ(colourStyle(d.editorNumericColor), FontStyle::BoldItalic);
  // Font names are stored lowercased.
  EXPECT_EQ(d.editorFontName, u"consolas");
  EXPECT_EQ(d.helpFontName, u"times new roman");
  EXPECT_EQ(d.editorLineHeight, 22);  // truncated
  EXPECT_EQ(d.recentListLength, 4);
  EXPECT_EQ(d.feedAverage, 25);
  EXPECT_EQ(d.feedAverageCount(), 10);
  EXPECT_TRUE(d.infoWindow);
  // A plain number is taken as a packed colour: 16711680 = 255 << 16 lands in the blue byte.
  EXPECT_EQ(d.editorCommandColor, makeColour(0, 0, 255));
  EXPECT_EQ(d.helpXOffset, 9);  // the later value wins
}

// The values are percentages over 100. As these cases show, a value outside the range becomes 0.1,
// not the default: max 150 and min −1 both do. The maximum is then raised to at least the minimum,
// as with 80/50 → 0.8 and 100/0 → 1.0.
TEST(DisplaySettingsTest, CursorHoldBandIsChecked) {
  struct Case {
    const char* text;
    double min, max;
  } cases[] = {
      {"editor_cursorhold_min: 80\neditor_cursorhold_max: 50\n", 0.8, 0.8},
      {"editor_cursorhold_max: 150\n", 0.3333, 0.3333},  // 0.1, raised to the larger minimum
      {"editor_cursorhold_min: 5\neditor_cursorhold_max: 150\n", 0.05, 0.1},
      {"editor_cursorhold_min: -1\n", 0.1, 0.6667},
      {"editor_cursorhold_min: 20\neditor_cursorhold_max: 90\n", 0.2, 0.9},
      {"editor_cursorhold_min: 100\neditor_cursorhold_max: 0\n", 1.0, 1.0},
  };
  for (const Case& c : cases) {
    DisplaySettings d = parseDisplaySettings(c.text);
    EXPECT_NEAR(d.editorCursorHoldMin, c.min, 1e-9) << c.text;
    EXPECT_NEAR(d.editorCursorHoldMax, c.max, 1e-9) << c.text;
  }
}

// Blank and whitespace-only lines are skipped, but the first line without a colon stops the
// reading. So editor_ytextofs after "comment" is never read and keeps its default of 1.
TEST(DisplaySettingsTest, LineWithoutColonEndsTheReading) {
  DisplaySettings d = parseDisplaySettings(
      "editor_lh: 20\n"
      "\n"
      "   \t\n"
      "editor_fontsize: 12\n"
      "comment\n"
      "editor_ytextofs: 9\n");
  EXPECT_EQ(d.editorLineHeight, 20);
  EXPECT_EQ(d.editorFontSize, 12);
  EXPECT_EQ(d.editorYTextOffset, 1);
}

// Each value that is unreadable, non-positive or out of range leaves its field at the default.
// help_yofs is the exception: it reads as 0, and 0 is accepted there.
TEST(DisplaySettingsTest, BadValuesKeepTheirDefaults) {
  DisplaySettings d = parseDisplaySettings(
      "editor_lh: 0\n"
      "editor_fontsize: -4\n"
      "help_fontsize: 1e300\n"
      "feed_average: 0\n"
      "global_reclistlen: lots\n"
      "editor_backcolor: white\n"
      "editor_textcolor: -5\n"
      "help_textcolor: 99999999999\n"
      "editor_fontname:\n"
      "editor_cursorhold_min: nan\n"
      "info_window: 1e20\n"
      "help_yofs: 0x20\n");
  DisplaySettings def;
  EXPECT_EQ(d.editorLineHeight, def.editorLineHeight);
  EXPECT_EQ(d.editorFontSize, def.editorFontSize);
  EXPECT_EQ(d.helpFontSize, def.helpFontSize);
  EXPECT_EQ(d.feedAverage, def.feedAverage);
  EXPECT_EQ(d.recentListLength, def.recentListLength);
  EXPECT_EQ(d.editorBackColor, def.editorBackColor);
  EXPECT_EQ(d.editorTextColor, def.editorTextColor);
  EXPECT_EQ(d.helpTextColor, def.helpTextColor);
  EXPECT_EQ(d.editorFontName, def.editorFontName);
  EXPECT_EQ(d.editorCursorHoldMin, def.editorCursorHoldMin);
  EXPECT_EQ(d.infoWindow, def.infoWindow);
  EXPECT_EQ(d.helpYOffset, 0);  // a decimal "%lg" read stops at the "x"
}

TEST(DisplaySettingsTest, OverlongLineArrivesInPiecesAndNulEndsALine) {
  // The line is longer than one read, so it is split; its first piece holds the key and a
  // 5000-digit number.
  std::string longValue(5000, '7');
  DisplaySettings d = parseDisplaySettings("editor_lh: " + longValue + "\neditor_fontsize: 11\n");
  EXPECT_EQ(d.editorLineHeight, 18);  // far out of range
  // The second piece of the long line holds no colon and ends the reading.
  EXPECT_EQ(d.editorFontSize, 10);
  // The explicit length of 34 keeps the NUL and everything after it in the string. The text from
  // the NUL to the newline is dropped, not read as a colonless line, so help_yofs is still read.
  std::string withNul("help_xofs: 8\0garbage\nhelp_yofs: 6\n", 34);
  d = parseDisplaySettings(withNul);
  EXPECT_EQ(d.helpXOffset, 8);
  EXPECT_EQ(d.helpYOffset, 6);
}

TEST(DisplaySettingsTest, CyrillicFontNameIsReadFromWindows1251) {
  // The text is given in Windows-1251 bytes; the parser must decode them and lowercase the
  // Cyrillic letters as well.
  DisplaySettings d = parseDisplaySettings(toCp1251(u"help_fontname: Шрифт Один\n"));
  EXPECT_EQ(d.helpFontName, u"шрифт один");
}

// Changed fields go to a file and must come back equal. The formatted text writes a styled colour
// as rgb_bi with ", " between channels and ends each line with CRLF.
TEST(DisplaySettingsTest, WrittenFileReadsBackTheSameSettings) {
  DisplaySettings s;
  s.editorLineHeight = 25;
  s.editorFontName = u"consolas";
  s.editorCommentColor = makeColour(1, 2, 3, FontStyle::BoldItalic);
  s.editorCursorHoldMin = 0.25;
  s.editorCursorHoldMax = 0.75;
  s.helpFontName = u"шрифт";
  s.feedAverage = 8;
  s.infoWindow = true;
  const test::ScratchDir dir("display_settings");
  const auto path = dir / "kadex_display_settings.ini";
  ASSERT_TRUE(writeDisplaySettings(path, s));
  EXPECT_EQ(readDisplaySettings(path), s);
  EXPECT_NE(formatDisplaySettings(s).find("editor_commentcolor: rgb_bi(1, 2, 3)\r\n"), std::string::npos);
}

// Every key in the table must be unique and carry a non-empty meaning; there are 26 of them.
TEST(DisplaySettingsTest, KeyTableNamesEveryKeyOnce) {
  std::set<std::string> names;
  for (const DisplaySettingKey& k : displaySettingKeys()) {
    EXPECT_TRUE(names.insert(k.key).second) << k.key;
    EXPECT_NE(std::string(k.meaning), "");
  }
  EXPECT_EQ(names.size(), 26u);
}

TEST(DisplaySettingsTest, DerivedEditorValues) {
  DisplaySettings s;
  s.editorBackColor = makeColour(255, 50, 100);
  // Here each channel is lowered by 60 and stopped at zero: 255 → 195, 50 → 0, 100 → 40.
  EXPECT_EQ(s.editorCursorLineColor(), makeColour(195, 0, 40));
  s.editorLineHeight = 18;
  // At a line height of 18, each of the two flags adds 9 to the base offset of 3.
  EXPECT_EQ(s.editorLeftTextOffset(false, false), 3);
  EXPECT_EQ(s.editorLeftTextOffset(true, false), 12);
  EXPECT_EQ(s.editorLeftTextOffset(true, true), 21);
}

}  // namespace
}  // namespace kadex
