// Editor and display settings of "KadEX.ini".
// Owns the key table (name, kind, default, accepted range, meaning), reading
// the optional text file into `DisplaySettings` and writing it back. The
// editor, the help window, the main window and the machine connection only
// read the typed fields; drawing with them is theirs. Every setting has a
// default, so a missing, partial or damaged file still gives usable values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kadex {

// A colour value: bits 0-23 red + 256 × green + 65536 × blue, bits 30-31 the
// font style of text drawn in it.
enum class FontStyle { Regular = 0, Italic = 1, Bold = 2, BoldItalic = 3 };

constexpr uint32_t makeColour(int red, int green, int blue, FontStyle style = FontStyle::Regular) {
  return uint32_t(red & 0xFF) | uint32_t(green & 0xFF) << 8 | uint32_t(blue & 0xFF) << 16 | uint32_t(style) << 30;
}
constexpr int colourRed(uint32_t c) { return int(c & 0xFF); }
constexpr int colourGreen(uint32_t c) { return int(c >> 8 & 0xFF); }
constexpr int colourBlue(uint32_t c) { return int(c >> 16 & 0xFF); }
constexpr FontStyle colourStyle(uint32_t c) { return FontStyle(c >> 30); }

struct DisplaySettings {
  // Editor (pixels, points).
  int editorLineHeight = 18;    // editor_lh
  int editorXTextOffset = 3;    // editor_xtextofs (the editor computes its own, see editorLeftTextOffset)
  int editorYTextOffset = 1;    // editor_ytextofs
  int editorFontSize = 10;      // editor_fontsize
  std::u16string editorFontName = u"Courier New";
  uint32_t editorBackColor = makeColour(255, 255, 240);
  uint32_t editorSelBackColor = makeColour(150, 150, 150);
  uint32_t editorFixColor = makeColour(0, 0, 200);
  uint32_t editorTextColor = makeColour(0, 100, 0, FontStyle::Bold);
  uint32_t editorCommentColor = makeColour(0, 0, 0, FontStyle::Italic);
  uint32_t editorDirectiveColor = makeColour(0, 0, 100, FontStyle::Bold);
  uint32_t editorStringColor = makeColour(0, 0, 255);
  uint32_t editorDoubleCommentColor = makeColour(192, 0, 192, FontStyle::BoldItalic);
  uint32_t editorNumericColor = makeColour(255, 0, 0, FontStyle::Bold);
  uint32_t editorCommandColor = makeColour(0, 0, 0, FontStyle::Bold);
  // Cursor-hold band, fractions of the visible lines (0..1, min <= max).
  double editorCursorHoldMin = 0.3333;
  double editorCursorHoldMax = 0.6667;
  // Help window.
  int helpFontSize = 10;
  std::u16string helpFontName = u"Arial";
  int helpXOffset = 5;
  int helpYOffset = 5;
  uint32_t helpBackColor = makeColour(211, 229, 239);
  uint32_t helpTextColor = makeColour(0, 0, 0);
  // Main window and machine display.
  int recentListLength = 10;  // global_reclistlen
  int feedAverage = 5;        // feed_average
  bool infoWindow = false;    // info_window

  // Feed readings the machine display averages over: at most 10.
  int feedAverageCount() const { return feedAverage < 10 ? feedAverage : 10; }
  // Left text offset of the editor: 3 pixels plus half a line height per shown colour strip.
  int editorLeftTextOffset(bool modeStrip, bool pauseStrip) const {
    return 3 + (int(modeStrip) + int(pauseStrip)) * (editorLineHeight / 2);
  }
  // Background of the cursor line: the editor background 60 darker per channel.
  uint32_t editorCursorLineColor() const;

  bool operator==(const DisplaySettings&) const = default;
};

enum class SettingKind { Integer, Percent, Colour, Text, Flag };

// One key of "KadEX.ini".
struct DisplaySettingKey {
  const char* key;       // lower case, as written in the file
  SettingKind kind;
  double min, max;       // accepted range of integers and plain colour numbers; outside: the default
  const char* meaning;   // what the setting changes
};
const std::vector<DisplaySettingKey>& displaySettingKeys();

// Reads the file's bytes (Windows-1251 text). Unknown keys are ignored, a key
// given twice takes the later value, the first non-empty line without ":"
// ends the reading, and a value that cannot be read or lies outside its range
// keeps the default. The cursor-hold band is checked at the end.
DisplaySettings parseDisplaySettings(std::string_view fileBytes);
// A missing or unreadable file gives the defaults.
DisplaySettings readDisplaySettings(const std::filesystem::path& file);

// Every key with its value, one "key: value" line each (colours as "rgb...").
std::string formatDisplaySettings(const DisplaySettings& settings);
bool writeDisplaySettings(const std::filesystem::path& file, const DisplaySettings& settings);

// Reads one value as the file does: a colour pattern "rgb_bi(r,g,b)",
// "rgb_b(...)", "rgb_i(...)", "rgb(...)" or a "%lg" number; false when it is neither.
bool readSettingValue(std::u16string_view value, double& number);

}  // namespace kadex
