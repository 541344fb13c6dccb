// Windows-1251, UTF-8 and case helpers for UTF-16 text.
#include "platform/Text.h"

#include <array>

namespace kadex {

namespace {
// Holds the code units for bytes 0x80 to 0xBF, indexed by byte minus 0x80. unicodeToCp1251 scans
// the same table backwards, so both directions share one mapping.
constexpr std::array<char16_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};
}  // namespace

char16_t cp1251ToUnicode(unsigned char c) {
  if (c < 0x80) return c;
  // Bytes 0xC0 to 0xFF map linearly onto 0x0410 to 0x044F, for example 0xC5 gives 0x0415.
  if (c >= 0xC0) return char16_t(0x0410 + (c - 0xC0));
  return kHigh[c - 0x80];
}

unsigned char unicodeToCp1251(char16_t c) {
  if (c < 0x80) return static_cast<unsigned char>(c);
  // This is the inverse of the linear block: 0x0415 gives 0xC0 + 5 = 0xC5. Only units outside it
  // fall through to the 64-entry scan.
  if (c >= 0x0410 && c <= 0x044F) return static_cast<unsigned char>(0xC0 + (c - 0x0410));
  for (size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] == c) return static_cast<unsigned char>(0x80 + i);
  return '?';
}

// Each byte gives exactly one code unit, so the output is as long as the input.
std::u16string fromCp1251(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (char c : bytes) out.push_back(cp1251ToUnicode(static_cast<unsigned char>(c)));
  return out;
}

// Each UTF-16 code unit becomes one byte. A surrogate pair is converted as two separate units.
std::string toCp1251(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(static_cast<char>(unicodeToCp1251(c)));
  return out;
}

std::u16string fromUtf8(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // A lead byte that fits no pattern (a stray continuation byte 0x80 to 0xBF, or 0xF8 and above)
    // keeps len 1 and this U+FFFD.
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
    }
    if (len > 1) {
      // A sequence cut off by the end of the input fails here, and its continuation loop never
      // runs.
      bool ok = i + len <= s.size();
      // 0x7F >> len keeps the payload bits of the lead byte: 0x1F for 2 bytes, 0x0F for 3 and 0x07
      // for 4.
      uint32_t v = c & (0x7F >> len);
      for (size_t k = 1; ok && k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) ok = false;
        v = (v << 6) | (cc & 0x3F);
      }
      static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
      // kMin rejects overlong forms, for example C0 80 decodes to 0 < 0x80. Values above 0x10FFFF
      // and encoded surrogates are refused as well.
      if (ok && v >= kMin[len] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        cp = v;
      } else {
        cp = 0xFFFD;
        // Only the lead byte is consumed on failure, so each following continuation byte is
        // rescanned and becomes its own U+FFFD.
        len = 1;
      }
    }
    // Code points above the BMP become a surrogate pair. For U+1F600, 0xF600 >> 10 = 0x3D gives
    // 0xD83D, and 0xF600 & 0x3FF = 0x200 gives 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += len;
  }
  return out;
}

std::string toUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    // A high surrogate is combined only when a low surrogate directly follows it. ++i then skips
    // that low half.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A lone surrogate of either half is written as U+FFFD (EF BF BD) rather than encoded on its
      // own.
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      // For example, 0x0416 gives 0xC0 | 0x10 = 0xD0 and then 0x80 | 0x16 = 0x96.
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string u16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

char16_t toLowerChar(char16_t c) {
  if (c >= u'A' && c <= u'Z') return char16_t(c + 32);
  if (c >= 0x0410 && c <= 0x042F) return char16_t(c + 32);
  // 0x0400 to 0x040F lie 80 below their lower forms 0x0450 to 0x045F, so 0x0401 gives 0x0451.
  // toUpperChar reverses this with -80.
  if (c >= 0x0400 && c <= 0x040F) return char16_t(c + 80);
  return c;
}

char16_t toUpperChar(char16_t c) {
  if (c >= u'a' && c <= u'z') return char16_t(c - 32);
  if (c >= 0x0430 && c <= 0x044F) return char16_t(c - 32);
  if (c >= 0x0450 && c <= 0x045F) return char16_t(c - 80);
  return c;
}

std::u16string toLower(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = toLowerChar(c);
  return out;
}

std::u16string toUpper(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = toUpperChar(c);
  return out;
}

std::u16string trim(std::u16string_view s) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  // Text made only of blanks ends with b == e and gives an empty string.
  size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return std::u16string(s.substr(b, e - b));
}

}  // namespace kadex
