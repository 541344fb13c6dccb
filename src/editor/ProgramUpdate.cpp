// The "Обновить УП" merge; see ProgramUpdate.h.
#include "editor/ProgramUpdate.h"

#include <utility>

#include "platform/Text.h"

namespace kadex {

namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Runs of spaces and tabs separate words, so leading, trailing and repeated blanks never produce
// empty words.
std::vector<std::u16string> splitWords(std::u16string_view s) {
  std::vector<std::u16string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isBlank(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !isBlank(s[i])) ++i;
    if (i > start) words.emplace_back(s.substr(start, i - start));
  }
  return words;
}

bool isNote(std::u16string_view line) {
  std::u16string t = trim(line);
  return t.starts_with(u"//");
}

// Text before an end-of-line "//" comment and the comment itself.
std::pair<std::u16string, std::u16string> splitComment(std::u16string_view line) {
  // The split is at the first "//" anywhere in the line.
  size_t c = line.find(u"//");
  if (c == std::u16string_view::npos) return {std::u16string(line), {}};
  return {std::u16string(line.substr(0, c)), std::u16string(line.substr(c))};
}

// The marker is matched without regard to case, anywhere in the word.
bool hasFix(std::u16string_view word) { return toLower(word).find(u":fix") != std::u16string::npos; }

std::u16string carryMarks(const std::u16string& current, const std::u16string& partner) {
  auto [curText, curComment] = splitComment(current);
  auto [newText, newComment] = splitComment(partner);
  std::vector<std::u16string> curWords = splitWords(curText);
  std::vector<std::u16string> fixed;
  // The search starts at index 1, so the first word is never carried by this step.
  // mergeUpdatedProgram keeps a whole line whose first word is fixed.
  for (size_t i = 1; i < curWords.size(); ++i)
    if (hasFix(curWords[i])) fixed.push_back(curWords[i]);
  bool takeComment = !curComment.empty() && newComment.empty();
  if (fixed.empty() && !takeComment) return partner;

  std::u16string text = newText;
  if (!fixed.empty()) {
    std::vector<std::u16string> words = splitWords(newText);
    for (const auto& f : fixed) {
      char16_t letter = toLowerChar(f[0]);
      bool placed = false;
      // A fixed word replaces the first partner word after the first word that starts with the
      // same letter, ignoring case. For example, "X10:fix" replaces "x25".
      for (size_t i = 1; i < words.size() && !placed; ++i)
        if (toLowerChar(words[i][0]) == letter) {
          words[i] = f;
          placed = true;
        }
      if (!placed) words.push_back(f);
    }
    // The words are joined again with single blanks after the partner's own leading indentation,
    // so blank runs inside the partner collapse.
    size_t lead = 0;
    while (lead < newText.size() && isBlank(newText[lead])) ++lead;
    text = newText.substr(0, lead);
    for (size_t i = 0; i < words.size(); ++i) text += (i ? u" " : u"") + words[i];
    if (!newComment.empty() || takeComment) text += u' ';
  }
  if (takeComment) {
    if (!text.empty() && !isBlank(text.back())) text += u' ';
    return text + curComment;
  }
  return text + newComment;
}

}  // namespace

// Notes are held until the next non-note current line and are then written before that line's
// result. Each non-note current line consumes one incoming line. A line with a fixed first word
// keeps its own text, and its partner is dropped. Once incoming runs out, the remaining current
// lines survive only if their first word is fixed. Extra incoming lines follow, and notes from the
// end of the current text come last.
std::vector<std::u16string> mergeUpdatedProgram(const std::vector<std::u16string>& current,
                                                const std::vector<std::u16string>& incoming) {
  std::vector<std::u16string> out;
  std::vector<std::u16string> notes;
  size_t k = 0;
  for (const auto& line : current) {
    if (isNote(line)) {
      notes.push_back(line);
      continue;
    }
    out.insert(out.end(), notes.begin(), notes.end());
    notes.clear();
    std::vector<std::u16string> words = splitWords(line);
    bool firstFixed = !words.empty() && hasFix(words[0]);
    if (k < incoming.size()) {
      const std::u16string& partner = incoming[k++];
      out.push_back(firstFixed ? line : carryMarks(line, partner));
    } else if (firstFixed) {
      out.push_back(line);
    }
  }
  for (; k < incoming.size(); ++k) out.push_back(incoming[k]);
  out.insert(out.end(), notes.begin(), notes.end());
  return out;
}

}  // namespace kadex
