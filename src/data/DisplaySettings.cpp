// Reading and writing "KadEX.ini"; see DisplaySettings.h.
#include "data/DisplaySettings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <variant>

#include "platform/Text.h"

namespace kadex {

namespace {

using Member = std::variant<int DisplaySettings::*, double DisplaySettings::*, uint32_t DisplaySettings::*,
                            std::u16string DisplaySettings::*, bool DisplaySettings::*>;

// Ties a key to the field it fills. The member pointer's type must match the key's kind (Integer
// int, Percent double, Colour uint32_t, Text u16string, Flag bool), because every std::get on it
// assumes that pairing and throws on a mismatch.
struct Binding {
  DisplaySettingKey key;
  Member member;
};

// 2^32 - 1, so a colour number that carries style bits in bits 30-31 still passes the range check.
constexpr double kMaxColour = 4294967295.0;

const std::vector<Binding>& bindings() {
  using S = DisplaySettings;
  using K = SettingKind;
  // The table's order is the order of displaySettingKeys() and of the lines that
  // formatDisplaySettings writes.
  static const std::vector<Binding> table = {
      {{"editor_lh", K::Integer, 1, 500, "line height of the editor, pixels"}, &S::editorLineHeight},
      {{"editor_xtextofs", K::Integer, 0, 1000, "accepted; the editor's left text offset is 3 plus the strip widths"},
       &S::editorXTextOffset},
      {{"editor_ytextofs", K::Integer, 0, 1000, "top offset of the first editor line, pixels"}, &S::editorYTextOffset},
      {{"editor_backcolor", K::Colour, 0, kMaxColour, "editor background"}, &S::editorBackColor},
      {{"editor_fontsize", K::Integer, 1, 200, "editor font size, points"}, &S::editorFontSize},
      {{"editor_fontname", K::Text, 0, 0, "editor font face"}, &S::editorFontName},
      {{"editor_fixcolor", K::Colour, 0, kMaxColour, "fix marker words"}, &S::editorFixColor},
      {{"editor_selbackcolor", K::Colour, 0, kMaxColour, "selection background"}, &S::editorSelBackColor},
      {{"editor_cursorhold_min", K::Percent, 0, 0, "upper edge of the cursor-hold band, percent of the visible lines"},
       &S::editorCursorHoldMin},
      {{"editor_cursorhold_max", K::Percent, 0, 0, "lower edge of the cursor-hold band, percent of the visible lines"},
       &S::editorCursorHoldMax},
      {{"editor_textcolor", K::Colour, 0, kMaxColour, "default text"}, &S::editorTextColor},
      {{"editor_commentcolor", K::Colour, 0, kMaxColour, "comments"}, &S::editorCommentColor},
      {{"editor_directivecolor", K::Colour, 0, kMaxColour, "directive words"}, &S::editorDirectiveColor},
      {{"editor_stringcolor", K::Colour, 0, kMaxColour, "strings and operator characters"}, &S::editorStringColor},
      {{"editor_doublecommentcolor", K::Colour, 0, kMaxColour, "double comments"}, &S::editorDoubleCommentColor},
      {{"editor_numericcolor", K::Colour, 0, kMaxColour, "numbers"}, &S::editorNumericColor},
      {{"editor_commandcolor", K::Colour, 0, kMaxColour, "command words"}, &S::editorCommandColor},
      {{"help_fontsize", K::Integer, 1, 200, "help window font size, points"}, &S::helpFontSize},
      {{"help_fontname", K::Text, 0, 0, "help window font face"}, &S::helpFontName},
      {{"help_xofs", K::Integer, 0, 1000, "help text left offset, pixels"}, &S::helpXOffset},
      {{"help_yofs", K::Integer, 0, 1000, "help text top offset, pixels"}, &S::helpYOffset},
      {{"help_backcolor", K::Colour, 0, kMaxColour, "help window background"}, &S::helpBackColor},
      {{"help_textcolor", K::Colour, 0, kMaxColour, "help text colour"}, &S::helpTextColor},
      {{"global_reclistlen", K::Integer, 0, 100, "maximum length of each recent-file list"}, &S::recentListLength},
      {{"feed_average", K::Integer, 1, 1000000, "feed readings averaged by the machine display, at most 10 used"},
       &S::feedAverage},
      {{"info_window", K::Flag, -2147483648.0, 2147483647.0, "non-zero: show the diagnostics window"},
       &S::infoWindow},
  };
  return table;
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

// A tiny scanner with the rules of a scanf pattern: a blank in the pattern
// matches any run of blanks (none included), "%d" skips blanks and reads a
// signed decimal integer.
struct Scanner {
  std::u16string_view s;
  size_t i = 0;
  void blanks() {
    while (i < s.size() && isBlank(s[i])) ++i;
  }
  // Matches only at the current position and skips no blanks itself; callers call blanks() first
  // where the pattern has a blank.
  bool literal(std::u16string_view word) {
    if (s.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  }
  // Growth stops at 2^40, so a long run of digits cannot overflow: the remaining digits are
  // consumed but no longer change the value. A sign with no digits after it fails, because start
  // is taken after the sign.
  bool integer(int64_t& out) {
    blanks();
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    size_t start = i;
    int64_t v = 0;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
      if (v < (int64_t(1) << 40)) v = v * 10 + (s[i] - u'0');
      ++i;
    }
    out = negative ? -v : v;
    return i > start;
  }
};

// "name ( %d , %d , %d )": true when the three numbers were read.
bool matchColour(std::u16string_view value, std::u16string_view name, uint32_t styleBits, uint32_t& colour) {
  // The name must be followed by "(" and then two ","; text after the third number, including any
  // closing parenthesis, is not checked.
  Scanner sc{value};
  sc.blanks();
  if (!sc.literal(name)) return false;
  int64_t rgb[3];
  for (int k = 0; k < 3; ++k) {
    sc.blanks();
    if (k == 0 ? !sc.literal(u"(") : !sc.literal(u",")) return false;
    if (!sc.integer(rgb[k])) return false;
  }
  // Each component is cut to 8 bits, so rgb(300,0,0) gives red 44. For example, rgb_b(10, 20, 30)
  // gives 10 + 20·256 + 30·65536 + 2·2^30 = 2149454858.
  colour = makeColour(int(rgb[0] & 0xFF), int(rgb[1] & 0xFF), int(rgb[2] & 0xFF)) | styleBits;
  return true;
}

std::u16string_view styleName(FontStyle style) {
  switch (style) {
    case FontStyle::Regular: return u"rgb";
    case FontStyle::Italic: return u"rgb_i";
    case FontStyle::Bold: return u"rgb_b";
    case FontStyle::BoldItalic: return u"rgb_bi";
  }
  return u"rgb";
}

// Text values replace the default only when they are non-empty. Numbers go through
// readSettingValue, so a colour key also accepts a plain number and an integer key also accepts an
// "rgb(...)" pattern, provided the result is in range.
void applyValue(DisplaySettings& s, const Binding& b, std::u16string_view value) {
  const DisplaySettingKey& k = b.key;
  if (k.kind == SettingKind::Text) {
    if (!value.empty()) s.*std::get<std::u16string DisplaySettings::*>(b.member) = std::u16string(value);
    return;
  }
  double number = 0;
  if (!readSettingValue(value, number)) return;  // unreadable: the default stays
  switch (k.kind) {
    case SettingKind::Integer:
      // The check "< max + 1" admits a fractional part above max. For editor_lh (1..500), 500.9 is
      // accepted and truncated to 500, while 0.5 is rejected.
      if (number >= k.min && number < k.max + 1) s.*std::get<int DisplaySettings::*>(b.member) = int(std::trunc(number));
      break;
    case SettingKind::Flag:
      // The range is all of int32. int() truncates toward zero, so 0.5 counts as off.
      if (number >= k.min && number < k.max + 1) s.*std::get<bool DisplaySettings::*>(b.member) = int(number) != 0;
      break;
    case SettingKind::Percent:
      // No range check here. checkCursorHold corrects the result once the whole file has been
      // read.
      s.*std::get<double DisplaySettings::*>(b.member) = number / 100.0;
      break;
    case SettingKind::Colour:
      if (number >= k.min && number < k.max + 1)
        s.*std::get<uint32_t DisplaySettings::*>(b.member) = uint32_t(std::trunc(number));
      break;
    case SettingKind::Text:
      break;
  }
}

void checkCursorHold(DisplaySettings& s) {
  if (!(s.editorCursorHoldMin >= 0 && s.editorCursorHoldMin <= 1)) s.editorCursorHoldMin = 0.1;
  if (!(s.editorCursorHoldMax >= 0 && s.editorCursorHoldMax <= 1)) s.editorCursorHoldMax = 0.1;
  if (s.editorCursorHoldMin > s.editorCursorHoldMax) s.editorCursorHoldMax = s.editorCursorHoldMin;
}

}  // namespace

uint32_t DisplaySettings::editorCursorLineColor() const {
  // Style bits are dropped. The default background (255,255,240) gives (195,195,180), and any
  // channel at 60 or below becomes 0.
  auto darker = [](int c) { return c > 60 ? c - 60 : 0; };
  return makeColour(darker(colourRed(editorBackColor)), darker(colourGreen(editorBackColor)),
                    darker(colourBlue(editorBackColor)));
}

const std::vector<DisplaySettingKey>& displaySettingKeys() {
  static const std::vector<DisplaySettingKey> keys = [] {
    std::vector<DisplaySettingKey> out;
    for (const Binding& b : bindings()) out.push_back(b.key);
    return out;
  }();
  return keys;
}

bool readSettingValue(std::u16string_view value, double& number) {
  uint32_t colour = 0;
  // The four tests cannot overlap: a shorter name matched against a longer prefix such as "rgb_b("
  // next sees "_" or "i" instead of "(" and fails.
  if (matchColour(value, u"rgb_bi", 3u << 30, colour) || matchColour(value, u"rgb_b", 2u << 30, colour) ||
      matchColour(value, u"rgb_i", 1u << 30, colour) || matchColour(value, u"rgb", 0, colour)) {
    number = double(colour);
    return true;
  }
  std::string ascii;
  // Non-ASCII units become '?', where strtod stops reading.
  for (char16_t c : value) ascii.push_back(c < 0x80 ? char(c) : '?');
  char* end = nullptr;
  double v = std::strtod(ascii.c_str(), &end);
  // Both an unreadable value and "nan"/"inf" fail here, so the default stays.
  if (end == ascii.c_str() || !std::isfinite(v)) return false;
  // strtod also reads hexadecimal and "nan"/"inf"; a "%lg" number is decimal.
  size_t at = ascii.find_first_not_of(" \t\r\n\v\f");
  if (at != std::string::npos) {
    size_t digits = at + (ascii[at] == '+' || ascii[at] == '-');
    // The "0x" test is made after skipping leading blanks and one sign. A hexadecimal value such
    // as "0x1A" becomes 0, as a "%lg" scan would read only the leading "0".
    if (ascii.compare(digits, 2, "0x") == 0 || ascii.compare(digits, 2, "0X") == 0) v = 0;
  }
  number = v;
  return true;
}

DisplaySettings parseDisplaySettings(std::string_view bytes) {
  DisplaySettings s;
  size_t pos = 0;
  while (pos < bytes.size()) {
    // Lines arrive through a 4096-byte buffer: a longer line comes in pieces.
    size_t end = bytes.find('\n', pos);
    size_t lineEnd = end == std::string_view::npos ? bytes.size() : end;
    // A cut line goes on at the next byte. Its remainder is parsed as its own line, which usually
    // has no ":" and so ends the reading.
    if (lineEnd - pos > 4095) lineEnd = pos + 4095;
    std::string_view raw = bytes.substr(pos, lineEnd - pos);
    pos = lineEnd < bytes.size() && bytes[lineEnd] == '\n' ? lineEnd + 1 : lineEnd;
    // Anything after a NUL byte in a line is ignored.
    if (size_t nul = raw.find('\0'); nul != std::string_view::npos) raw = raw.substr(0, nul);
    std::u16string line = trim(fromCp1251(raw));
    if (line.empty()) continue;
    size_t colon = line.find(u':');
    // Stops the whole file, not just this line, so later keys keep their defaults.
    if (colon == std::u16string::npos) break;
    std::u16string key = toLower(trim(std::u16string_view(line).substr(0, colon)));
    // Values are lower-cased as well, so a font name read from the file is stored in lower case.
    std::u16string value = toLower(trim(std::u16string_view(line).substr(colon + 1)));
    // Every binding is checked against every line, so a key that appears again later overwrites
    // the earlier value.
    for (const Binding& b : bindings())
      if (key == u16(b.key.key)) applyValue(s, b, value);
  }
  checkCursorHold(s);
  return s;
}

DisplaySettings readDisplaySettings(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return DisplaySettings{};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parseDisplaySettings(bytes);
}

std::string formatDisplaySettings(const DisplaySettings& s) {
  std::u16string out;
  char buf[64];
  for (const Binding& b : bindings()) {
    out += u16(b.key.key);
    out += u": ";
    switch (b.key.kind) {
      case SettingKind::Integer:
        out += u16(std::to_string(s.*std::get<int DisplaySettings::*>(b.member)));
        break;
      case SettingKind::Flag:
        out += s.*std::get<bool DisplaySettings::*>(b.member) ? u"1" : u"0";
        break;
      case SettingKind::Percent:
        // Stores the fraction back as a percent, so 0.3333 is written as "33.33" and reads back as
        // the same fraction.
        std::snprintf(buf, sizeof buf, "%.6g", s.*std::get<double DisplaySettings::*>(b.member) * 100.0);
        out += u16(buf);
        break;
      case SettingKind::Colour: {
        uint32_t c = s.*std::get<uint32_t DisplaySettings::*>(b.member);
        // Together with the style prefix this writes, for example, "rgb_b(0, 100, 0)", which
        // matchColour reads back with the same style bits.
        std::snprintf(buf, sizeof buf, "(%d, %d, %d)", colourRed(c), colourGreen(c), colourBlue(c));
        out += styleName(colourStyle(c));
        out += u16(buf);
        break;
      }
      case SettingKind::Text:
        out += s.*std::get<std::u16string DisplaySettings::*>(b.member);
        break;
    }
    out += u"\r\n";
  }
  return toCp1251(out);
}

bool writeDisplaySettings(const std::filesystem::path& file, const DisplaySettings& settings) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  std::string text = formatDisplaySettings(settings);
  out.write(text.data(), std::streamsize(text.size()));
  // Failure to open or to write shows up as false; the file was already truncated when it was
  // opened.
  return bool(out.flush());
}

}  // namespace kadex
