// sscanf-compatible reading of program words; see ScanFormat.h.
#include "language/ScanFormat.h"

#include <locale.h>
#include <stdlib.h>

#include <limits>

namespace kadex {

namespace {

// Made once on first use and shared by every strtod_l and strtof_l call, so numbers always read
// with "." as the decimal point whatever the process locale.
locale_t cLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  return loc;
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isHexDigit(int c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int lowerAscii(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Input with one character of look-back, like a C stream with ungetc.
class Input {
 public:
  explicit Input(std::u16string_view s) : s_(s) {}
  static constexpr int kEof = -1;
  // Reading past the end returns kEof and counts the attempt in pastEnd_, so that unget(kEof)
  // cancels that count instead of moving back a character.
  int get() { return pos_ < s_.size() ? int(s_[pos_++]) : (++pastEnd_, kEof); }
  void unget(int c) {
    if (c == kEof) {
      if (pastEnd_) --pastEnd_;
      return;
    }
    --pos_;
  }
  void skipBlanks() {
    while (pos_ < s_.size() && isScanBlank(s_[pos_])) ++pos_;
  }
  std::u16string_view rest() const { return s_.substr(pos_); }

 private:
  std::u16string_view s_;
  size_t pos_ = 0;
  int pastEnd_ = 0;
};

enum class Outcome { Ok, MatchFailure, InputFailure };

// Collects the characters of a floating-point number exactly as the C
// library's scanf does before it hands them to strtod.
Outcome collectFloat(Input& in, std::string& buf) {
  in.skipBlanks();
  int c = in.get();
  if (c == Input::kEof) return Outcome::InputFailure;
  const bool gotSign = c == '-' || c == '+';
  if (gotSign) {
    buf.push_back(char(c));
    c = in.get();
    if (c == Input::kEof) return Outcome::MatchFailure;
  }
  auto expect = [&](const char* word) {
    for (const char* w = word; *w; ++w) {
      c = in.get();
      if (c == Input::kEof || lowerAscii(c) != *w) return false;
      buf.push_back(char(c));
    }
    return true;
  };
  // Characters that do not fit are pushed back one at a time (the "x" of "infx"), but a partly
  // matched "nan" or "infinity" stays consumed and fails, as with scanf's single pushback.
  if (lowerAscii(c) == 'n') {
    buf.push_back(char(c));
    return expect("an") ? Outcome::Ok : Outcome::MatchFailure;
  }
  if (lowerAscii(c) == 'i') {
    buf.push_back(char(c));
    if (!expect("nf")) return Outcome::MatchFailure;
    c = in.get();
    if (c == Input::kEof) return Outcome::Ok;
    if (lowerAscii(c) != 'i') {
      in.unget(c);
      return Outcome::Ok;
    }
    buf.push_back(char(c));
    return expect("nity") ? Outcome::Ok : Outcome::MatchFailure;
  }
  bool hex = false, gotDigit = false, gotDot = false, gotE = false;
  char expChar = 'e';
  // A leading "0" counts as a digit unless "x" follows, which switches to hexadecimal digits and
  // the "p" exponent; "0x" with nothing valid after it fails at the final check.
  if (c == '0') {
    buf.push_back('0');
    c = in.get();
    if (lowerAscii(c) == 'x') {
      buf.push_back(char(c));
      hex = true;
      expChar = 'p';
      c = in.get();
    } else {
      gotDigit = true;
    }
  }
  while (c != Input::kEof) {
    if (isDigit(c)) {
      buf.push_back(char(c));
      gotDigit = true;
    } else if (!gotE && hex && isHexDigit(c)) {
      buf.push_back(char(c));
      gotDigit = true;
    } else if (gotE && lowerAscii(buf.back()) == expChar && (c == '-' || c == '+')) {
      buf.push_back(char(c));
    } else if (gotDigit && !gotE && lowerAscii(c) == expChar) {
      buf.push_back(expChar);
      gotE = gotDot = true;
    } else if (c == '.' && !gotDot) {
      buf.push_back('.');
      gotDot = true;
    } else {
      in.unget(c);
      break;
    }
    c = in.get();
  }
  // buf stays empty when the first character starts no number ("x"); a lone sign passes here and
  // is refused when strtod reads nothing from it.
  if (buf.empty() || (hex && buf.size() == (gotSign ? 3u : 2u))) return Outcome::MatchFailure;
  return Outcome::Ok;
}

// Digits (with an optional sign) of a decimal integer.
Outcome collectInteger(Input& in, std::string& buf) {
  in.skipBlanks();
  int c = in.get();
  if (c == Input::kEof) return Outcome::InputFailure;
  if (c == '-' || c == '+') {
    buf.push_back(char(c));
    c = in.get();
  }
  while (c != Input::kEof && isDigit(c)) {
    buf.push_back(char(c));
    c = in.get();
  }
  // The first non-digit, or the end, is pushed back for the next directive; a sign with no digits
  // is a match failure.
  in.unget(c);
  if (buf.empty() || (buf.size() == 1 && (buf[0] == '-' || buf[0] == '+'))) return Outcome::MatchFailure;
  return Outcome::Ok;
}

// Magnitude of the digits in buf (after the sign); false when above limit.
bool integerMagnitude(const std::string& buf, uint64_t limit, uint64_t& value, bool& negative) {
  // buf is never empty here, since collectInteger refuses that. The check after each digit stops
  // before the value can overflow: limits up to 2^32 keep value * 10 + 9 far below 2^64.
  size_t i = 0;
  negative = false;
  if (buf[0] == '-' || buf[0] == '+') {
    negative = buf[0] == '-';
    i = 1;
  }
  value = 0;
  for (; i < buf.size(); ++i) {
    value = value * 10 + uint64_t(buf[i] - '0');
    if (value > limit) return false;
  }
  return true;
}

// The value of a plain decimal number ("[+-]digits[.digits]", no exponent)
// whose digits, taken as one integer, and whose power of ten are both exact
// in the floating type: then one correctly rounded division gives the very
// value strtod and strtof give, without their cost. False for anything else
// (exponents, hexadecimal, inf, nan, too many digits), which goes to them.
template <typename F, typename Ch>
bool plainDecimal(std::basic_string_view<Ch> buf, F& value) {
  // 10^22 is the highest power of ten exact in a double and 10^10 the highest exact in a float,
  // with 2^53 and 2^24 bounding the integers each holds exactly.
  constexpr int kMaxScale = sizeof(F) == sizeof(double) ? 22 : 10;
  constexpr uint64_t kMaxMantissa = sizeof(F) == sizeof(double) ? (uint64_t(1) << 53) : (uint64_t(1) << 24);
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  size_t i = 0;
  bool negative = false;
  if (i < buf.size() && (buf[i] == '-' || buf[i] == '+')) negative = buf[i++] == '-';
  uint64_t mantissa = 0;
  int digits = 0, scale = 0;
  bool dot = false;
  for (; i < buf.size(); ++i) {
    const Ch c = buf[i];
    if (c == '.' && !dot) {
      dot = true;
    } else if (isDigit(c)) {
      // Checked before the digit is added, so mantissa * 10 + 9 never exceeds kMaxMantissa.
      // Example: "12.345" gives mantissa 12345 and scale 3, so 12345 / 1000.
      if (mantissa > (kMaxMantissa - 9) / 10) return false;
      mantissa = mantissa * 10 + uint64_t(c - '0');
      ++digits;
      scale += dot;
    } else {
      // A second point, an exponent letter or any other character ends the quick way.
      return false;
    }
  }
  // No digits at all ("", "-", ".") leaves the value to the caller's fallback.
  if (digits == 0 || scale > kMaxScale) return false;
  F v = F(mantissa) / F(kPowers[scale]);
  value = negative ? -v : v;
  return true;
}

}  // namespace

std::optional<double> plainDecimalNumber(std::u16string_view text) {
  // The common case in one tight pass: at most 15 digits, whose integer is
  // below 10^15 and so never near plainDecimal's limit, with at most one
  // point; the same division then gives the same value. Anything else takes
  // plainDecimal's own loop.
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6, 1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char16_t* p = text.data();
  const char16_t* const end = p + text.size();
  bool negative = false;
  if (p < end && (*p == u'-' || *p == u'+')) negative = *p++ == u'-';
  const char16_t* const first = p;
  uint64_t mantissa = 0;
  // This loop does not check for overflow; more than 15 digits, or trailing text such as an
  // exponent, fails the test below and goes to plainDecimal, which counts afresh. Example: "-0.25"
  // gives mantissa 25 and scale 2, so -0.25.
  for (; p < end && unsigned(*p - u'0') < 10u; ++p) mantissa = mantissa * 10 + unsigned(*p - u'0');
  int digits = int(p - first);
  int scale = 0;
  if (p < end && *p == u'.') {
    const char16_t* const fraction = ++p;
    for (; p < end && unsigned(*p - u'0') < 10u; ++p) mantissa = mantissa * 10 + unsigned(*p - u'0');
    scale = int(p - fraction);
    digits += scale;
  }
  if (p == end && digits > 0 && digits <= 15) {
    const double v = double(mantissa) / kPowers[scale];
    return negative ? -v : v;
  }
  double v = 0;
  if (!plainDecimal(text, v)) return std::nullopt;
  return v;
}

// Returns the number of targets filled, or -1 when the input ends before the first one, like
// scanf. Each conversion takes the next target and stops the scan when the target's type does not
// match it; a width is used only by %s.
int scanFormat(std::u16string_view input, std::string_view format, std::span<const ScanTarget> targets) {
  Input in(input);
  int done = 0;
  size_t next = 0;
  auto inputFailure = [&] { return done == 0 ? -1 : done; };
  for (size_t f = 0; f < format.size(); ++f) {
    char fc = format[f];
    if (fc != '%') {
      // Any blank in the format skips any run of blanks in the input; another literal character
      // must match the next input character exactly.
      if (fc == ' ' || (fc >= '\t' && fc <= '\r')) {
        in.skipBlanks();
        continue;
      }
      int c = in.get();
      if (c == Input::kEof) return inputFailure();
      if (c != (unsigned char)fc) return done;
      continue;
    }
    size_t width = 0;
    while (f + 1 < format.size() && isDigit(format[f + 1])) width = width * 10 + size_t(format[++f] - '0');
    bool isLong = false;
    while (f + 1 < format.size() && (format[f + 1] == 'l' || format[f + 1] == 'h')) isLong = format[++f] == 'l';
    if (f + 1 >= format.size()) return done;
    char conv = format[++f];
    if (next >= targets.size()) return done;
    const ScanTarget& target = targets[next++];
    std::string buf;
    switch (conv) {
      case 'g':
      case 'f':
      case 'e': {
        Outcome o = collectFloat(in, buf);
        if (o == Outcome::InputFailure) return inputFailure();
        if (o == Outcome::MatchFailure) return done;
        char* end = nullptr;
        if (isLong) {
          auto p = std::get_if<double*>(&target);
          if (!p) return done;
          double v = 0;
          // The exact quick division is tried first; only numbers it refuses go to strtod_l in the
          // C locale, and input that strtod_l cannot read at all ends the scan.
          if (!plainDecimal(std::string_view(buf), v)) {
            v = strtod_l(buf.c_str(), &end, cLocale());
            if (end == buf.c_str()) return done;
          }
          **p = v;
        } else {
          auto p = std::get_if<float*>(&target);
          if (!p) return done;
          float v = 0;
          if (!plainDecimal(std::string_view(buf), v)) {
            v = strtof_l(buf.c_str(), &end, cLocale());
            if (end == buf.c_str()) return done;
          }
          **p = v;
        }
        break;
      }
      case 'd':
      case 'u': {
        Outcome o = collectInteger(in, buf);
        if (o == Outcome::InputFailure) return inputFailure();
        if (o == Outcome::MatchFailure) return done;
        uint64_t mag = 0;
        bool negative = false;
        if (conv == 'd') {
          auto p = std::get_if<int32_t*>(&target);
          if (!p) return done;
          // Negative values may reach 2^31 so that "-2147483648" reads as INT32_MIN; a positive
          // 2147483648 is refused.
          uint64_t limit = uint64_t(std::numeric_limits<int32_t>::max()) + 1;
          if (!integerMagnitude(buf, limit, mag, negative)) return done;
          if (!negative && mag == limit) return done;
          **p = negative ? int32_t(-int64_t(mag)) : int32_t(mag);
        } else {
          auto p = std::get_if<uint32_t*>(&target);
          if (!p) return done;
          if (!integerMagnitude(buf, std::numeric_limits<uint32_t>::max(), mag, negative)) return done;
          // Like the C library, "-n" reads as the unsigned value 2^32 - n.
          **p = negative ? uint32_t(0x100000000ull - mag) : uint32_t(mag);
        }
        break;
      }
      case 's': {
        auto p = std::get_if<std::u16string*>(&target);
        if (!p) return done;
        in.skipBlanks();
        int c = in.get();
        if (c == Input::kEof) return inputFailure();
        std::u16string word;
        // A nonzero width caps the word's length; the character that ends it, a blank or one
        // beyond the width, is pushed back for the next directive.
        while (c != Input::kEof && !isScanBlank(char16_t(c)) && (width == 0 || word.size() < width)) {
          word.push_back(char16_t(c));
          c = in.get();
        }
        in.unget(c);
        **p = std::move(word);
        break;
      }
      // Any other conversion letter, "%%" included, ends the scan with the count so far.
      default:
        return done;
    }
    ++done;
  }
  return done;
}

}  // namespace kadex
