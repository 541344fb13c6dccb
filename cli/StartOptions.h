// The options of a start from a line that `prepare` and `run` share: the
// line, copy and count numbers, a line beyond the program's end and a copy
// the program does not have. Both commands check them with the same limits
// and refuse them in the same words, so a refusal reads the same wherever it
// comes from.
#pragma once

#include <cstdint>
#include <string>

namespace kadex::cli {

inline constexpr int64_t kMaxNumberOption = 1000000000;

// Reads a whole decimal number from `minimum` to kMaxNumberOption.
bool readNumberOption(const std::string& text, int64_t minimum, int64_t& value);
// "--from-line needs a line number from 1 to 1000000000, not 'x'".
std::string numberOptionText(const std::string& option, const std::string& what, int64_t minimum,
                             const std::string& given);
// "the program has 27 lines, not 28".
std::string lineBeyondProgramText(size_t lines, int64_t line);
// The copy refusal of run control ("Ошибка: неверно задан номер повтора.
// ..."), empty when `copy` is one of the program's `copies`.
std::string copyRefusalText(int64_t copies, int64_t copy);

}  // namespace kadex::cli
