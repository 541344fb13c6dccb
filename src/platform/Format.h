// printf-style filling of operator texts.
// Message texts keep their placeholders exactly as the system's string table
// has them ("%d", "%s", "%.3lf", "%05X", "%c", "%%"); `formatText` fills them
// from a list of arguments. Numbers are formatted by the C library with the
// same conversion, so "%.3lf" prints what printf would. A placeholder with no
// matching argument, or an argument of the wrong kind, is left as written
// rather than guessed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace kadex {

using FormatArg = std::variant<int64_t, double, std::u16string, char16_t>;

struct Arg {
  FormatArg value;
  Arg(int v) : value(int64_t(v)) {}
  Arg(unsigned v) : value(int64_t(v)) {}
  Arg(long v) : value(int64_t(v)) {}
  Arg(unsigned long v) : value(int64_t(v)) {}
  Arg(long long v) : value(int64_t(v)) {}
  Arg(double v) : value(v) {}
  Arg(float v) : value(double(v)) {}
  Arg(char16_t c) : value(c) {}
  Arg(std::u16string s) : value(std::move(s)) {}
  Arg(std::u16string_view s) : value(std::u16string(s)) {}
  Arg(const char16_t* s) : value(std::u16string(s)) {}
};

std::u16string formatText(std::u16string_view fmt, std::initializer_list<Arg> args);

// Formats one number with a C conversion ("%.5lf", "%.8lg", "%d"), ASCII result.
std::string formatNumber(const char* conversion, double value);

}  // namespace kadex
