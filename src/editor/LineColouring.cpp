// Colouring of one program line; see LineColouring.h.
//
// Three passes over the line:
//  1. the first word after leading blanks: "#..." is a directive word (and
//     makes the line a directive line), "M"/"G"/"m"/"g"... or "shuttle_move"
//     a command word;
//  2. from the end of that word a scanner with the states normal, string,
//     integer and fraction and a brace depth (never below 0) colours quoted
//     text, comments (to the end of the line), operator characters and
//     numbers. Inside braces and on directive lines a digit starts a number
//     only when its run of digits and points ends at a blank, an operator,
//     "}" or the end, so names such as "x1a" or "tool2" stay plain;
//  3. ":fix" markers colour the word that carries them, the whole line when
//     it is the first word; the search stops at the first marker that is not
//     followed by the end, a blank or "/".
#include "editor/LineColouring.h"

#include <algorithm>

#include "platform/Text.h"

namespace kadex {

namespace {

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool isOperator(char16_t c) {
  return c == u'(' || c == u')' || c == u'*' || c == u'+' || c == u'-' || c == u'/' || c == u'^';
}

bool startsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (toLowerChar(text[i]) != prefix[i]) return false;
  return true;
}

// The run of digits and points from `at` ends where a number may end.
bool numberRunEndsCleanly(std::u16string_view line, size_t at) {
  while (at < line.size() && (isDigit(line[at]) || line[at] == u'.')) ++at;
  if (at >= line.size()) return true;
  char16_t c = line[at];
  return isBlank(c) || isOperator(c) || c == u'}';
}

}  // namespace

std::vector<TokenClass> colourLine(std::u16string_view line) {
  const size_t n = line.size();
  std::vector<TokenClass> out(n, TokenClass::Text);

  size_t i = 0;
  while (i < n && isBlank(line[i])) ++i;
  bool directiveLine = false;
  auto colourFirstWord = [&](TokenClass cls) {
    while (i < n && !isBlank(line[i])) out[i++] = cls;
  };
  if (i < n && line[i] == u'#') {
    directiveLine = true;
    colourFirstWord(TokenClass::Directive);
  } else if (i < n && (line[i] == u'M' || line[i] == u'G' || line[i] == u'm' || line[i] == u'g' ||
                       startsWithNoCase(line.substr(i), u"shuttle_move"))) {
    colourFirstWord(TokenClass::Command);
  }

  enum class State { Normal, String, Integer, Fraction } state = State::Normal;
  int depth = 0;
  while (i < n) {
    char16_t c = line[i];
    switch (state) {
      case State::String:
        out[i] = TokenClass::String;
        if (c == u'"') state = State::Normal;
        ++i;
        continue;
      case State::Integer:
        if (isDigit(c)) {
          out[i++] = TokenClass::Number;
        } else if (c == u'.') {
          out[i++] = TokenClass::Number;
          state = State::Fraction;
        } else {
          state = State::Normal;
        }
        continue;
      case State::Fraction:
        if (isDigit(c))
          out[i++] = TokenClass::Number;
        else
          state = State::Normal;
        continue;
      case State::Normal:
        break;
    }
    if (c == u'"') {
      out[i++] = TokenClass::String;
      state = State::String;
    } else if (c == u';') {
      TokenClass cls = (i + 1 < n && line[i + 1] == u';') ? TokenClass::DoubleComment : TokenClass::Comment;
      for (; i < n; ++i) out[i] = cls;
    } else if ((c == u'+' || c == u'-') && i + 1 < n && isDigit(line[i + 1])) {
      out[i++] = TokenClass::Number;
    } else if (c == u'{' || c == u'}' || isOperator(c)) {
      if (c == u'{') ++depth;
      if (c == u'}' && depth > 0) --depth;
      out[i++] = TokenClass::String;
    } else if (isDigit(c) && ((depth == 0 && !directiveLine) || numberRunEndsCleanly(line, i))) {
      out[i++] = TokenClass::Number;
      state = State::Integer;
    } else {
      ++i;
    }
  }

  size_t firstWord = 0;
  while (firstWord < n && line[firstWord] == u' ') ++firstWord;
  for (size_t at = line.find(u":fix"); at != std::u16string_view::npos; at = line.find(u":fix", at + 4)) {
    size_t end = at + 4;
    if (end < n && !isBlank(line[end]) && line[end] != u'/') break;
    size_t start = at;
    while (start > 0 && line[start - 1] != u' ') --start;
    if (start <= firstWord) {
      std::fill(out.begin(), out.end(), TokenClass::Fix);
    } else {
      std::fill(out.begin() + long(start), out.begin() + long(end), TokenClass::Fix);
    }
  }
  return out;
}

}  // namespace kadex
