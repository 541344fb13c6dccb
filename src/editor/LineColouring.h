// Token classes of one program line, as the editor colours it.
// A pure function of the line: the editor replaces tabs by spaces, calls it
// for every visible line and maps each class to its colour setting. It does
// not parse: it recognises the first word (directive or command), strings,
// comments, numbers, operator characters and ":fix" marked words by the
// simple scan below, so half-typed lines colour sensibly too.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kadex {

enum class TokenClass : uint8_t {
  Text,           // "editor_textcolor"
  Directive,      // "editor_directivecolor"
  Command,        // "editor_commandcolor"
  String,         // "editor_stringcolor": quoted text and operator characters
  Comment,        // "editor_commentcolor"
  DoubleComment,  // "editor_doublecommentcolor"
  Number,         // "editor_numericcolor"
  Fix,            // "editor_fixcolor"
};

// One class per character of `line`.
std::vector<TokenClass> colourLine(std::u16string_view line);

}  // namespace kadex
