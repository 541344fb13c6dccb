// Reading numbers and words out of program words the way the C library's
// sscanf does, for the few conversions the program language names:
// "%lg"/"%lf" (double), "%f" (float), "%d", "%u", "%Ns" and ordinary
// characters. Program text is UTF-16 and must not depend on the process
// locale, so this scanner works on char16_t and always uses "." as the
// decimal point. It reproduces the C library's consumption rules (leading
// blanks, a partial exponent such as "1e" consumed but ignored, "inf"/"nan",
// hexadecimal floats) and its return value (conversions done, or -1 when the
// input ends before the first one). Where the C library's result is
// undefined (an integer that does not fit) the conversion fails instead.
// Callers refuse NaN and infinite values themselves (see readsNumber...).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kadex {

using ScanTarget = std::variant<double*, float*, int32_t*, uint32_t*, std::u16string*>;

// Applies `format` to `input`; targets are taken in order, one per
// conversion ("%lg" and "%lf" need double*, "%f" float*, "%d" int32_t*,
// "%u" uint32_t*, "%Ns" std::u16string*). Returns the number of conversions
// stored, or -1 when the input ended before the first conversion. A target
// of the wrong type ends the scan as a failed conversion.
int scanFormat(std::u16string_view input, std::string_view format, std::span<const ScanTarget> targets);

template <typename... T>
int scan(std::u16string_view input, std::string_view format, T*... targets) {
  const std::array<ScanTarget, sizeof...(T)> list{ScanTarget(targets)...};
  return scanFormat(input, format, list);
}

// The value of `text` when it is a plain decimal number and nothing else
// ("[+-]digits[.digits]", no blanks, no exponent) that one exact division
// gives, which is then the very value "%lg" reads; nullopt for any other
// text, which the scan itself has to read.
std::optional<double> plainDecimalNumber(std::u16string_view text);

// The blanks that "%lg", "%d" and "%s" skip: space, \t, \n, \v, \f, \r.
inline bool isScanBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace kadex
