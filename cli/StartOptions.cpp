// The start options shared by prepare and run; see StartOptions.h.
#include "StartOptions.h"

#include <charconv>

#include "platform/Format.h"
#include "platform/Text.h"
#include "translate/StartPreparation.h"

namespace kadex::cli {

// On refusal `value` is left as it was.
bool readNumberOption(const std::string& text, int64_t minimum, int64_t& value) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars must consume every character: "12x" stops at 'x' and fails, a leading '+' or space
  // fails at once, and a value past int64 sets an error code.
  if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return false;
  if (v < minimum || v > kMaxNumberOption) return false;
  value = v;
  return true;
}

std::string numberOptionText(const std::string& option, const std::string& what, int64_t minimum,
                             const std::string& given) {
  return option + " needs " + what + " from " + std::to_string(minimum) + " to " + std::to_string(kMaxNumberOption) +
         ", not '" + given + "'";
}

std::string lineBeyondProgramText(size_t lines, int64_t line) {
  return "the program has " + std::to_string(lines) + " lines, not " + std::to_string(line);
}

std::string copyRefusalText(int64_t copies, int64_t copy) {
  // Copies are numbered from 1, so with 3 copies only 1, 2 and 3 pass; a copy count below 1
  // refuses every copy.
  if (copy >= 1 && copy <= copies) return {};
  return toUtf8(formatText(start_text::kBadCopy, {copies}));
}

}  // namespace kadex::cli
