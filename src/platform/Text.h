// Text conversions at the system's boundaries.
// Program lines, names and operator texts are std::u16string (UTF-16) in the
// core. Program files, the event log and the models' ANSI texts are
// Windows-1251 on disk; the command line and JSON are UTF-8. This file holds
// the one conversion table for Windows-1251 and the small helpers every
// library uses on wide strings.
#pragma once

#include <string>
#include <string_view>

namespace kadex {

// Windows-1251 byte -> UTF-16 code unit (undefined byte 0x98 maps to U+FFFD... kept
// as U+0098 so that a round trip keeps the byte).
char16_t cp1251ToUnicode(unsigned char c);
// UTF-16 code unit -> Windows-1251 byte; '?' for characters the code page lacks.
unsigned char unicodeToCp1251(char16_t c);

std::u16string fromCp1251(std::string_view bytes);
std::string toCp1251(std::u16string_view text);

std::u16string fromUtf8(std::string_view utf8);  // invalid sequences become U+FFFD
std::string toUtf8(std::u16string_view text);

// ASCII-only literal helper: u16("abc").
std::u16string u16(std::string_view ascii);

// Lower/upper case for ASCII and Cyrillic letters (what program text needs).
char16_t toLowerChar(char16_t c);
char16_t toUpperChar(char16_t c);
std::u16string toLower(std::u16string_view s);
std::u16string toUpper(std::u16string_view s);

// Leading and trailing blanks (space, tab, CR, LF) removed.
std::u16string trim(std::u16string_view s);

}  // namespace kadex
