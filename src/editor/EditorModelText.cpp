// Text rules of the program editor; see EditorModelText.h.
#include "editor/EditorModelText.h"

#include "language/ProgramText.h"
#include "platform/Text.h"

namespace kadex {

namespace {
// A tab counts as kEditorTabColumns columns and every other character as one, so column and index
// differ only where a line holds tabs.
int widthOf(char16_t c) { return c == u'\t' ? kEditorTabColumns : 1; }
}  // namespace

int displayWidth(std::u16string_view line) { return columnOfIndex(line, line.size()); }

// Adds the widths of the characters before `index`, and an index past the end stops at the end.
// For "a\tb" and index 2 this gives 1 + 4 = 5.
int columnOfIndex(std::u16string_view line, size_t index) {
  int col = 0;
  for (size_t i = 0; i < index && i < line.size(); ++i) col += widthOf(line[i]);
  return col;
}

// Returns the first index whose start column is at or past `column`. For "a\tb" and column 3,
// index 1 starts at column 1 < 3 and index 2 starts at column 5, so the result is 2, after the
// tab. Column 0 or below gives 0.
size_t indexOfColumn(std::u16string_view line, int column) {
  int col = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (col >= column) return i;
    col += widthOf(line[i]);
  }
  return line.size();
}

std::u16string displayText(std::u16string_view line) {
  std::u16string out;
  for (char16_t c : line) {
    if (c == u'\t')
      out.append(kEditorTabColumns, u' ');
    else
      out.push_back(c);
  }
  return out;
}

bool isAcceptedCharacter(char16_t c) {
  if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return true;
  // Covers the contiguous Cyrillic capitals and small letters, plus the two letters with
  // diaeresis, which lie outside that range.
  if ((c >= u'\u0410' && c <= u'\u044F') || c == u'\u0451' || c == u'\u0401') return true;
  static constexpr std::u16string_view kMarks = u" `~!@#$%^&*()-_=+[{]}\\|;:'\",<.>/?";
  return kMarks.find(c) != std::u16string_view::npos;
}

std::optional<std::u16string> stopMessageText(std::u16string_view line) { return stopMessageOf(line); }

std::vector<std::u16string> wrapStopMessage(std::u16string_view text, int maxWidth,
                                            const std::function<int(std::u16string_view)>& measure) {
  std::vector<std::u16string> out;
  std::u16string current;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == u' ') ++i;
    size_t start = i;
    while (i < text.size() && text[i] != u' ') ++i;
    // Only blanks were left after the last word, so nothing more is added.
    if (start == i) break;
    std::u16string_view word = text.substr(start, i - start);
    std::u16string candidate = current.empty() ? std::u16string(word) : current + u' ' + std::u16string(word);
    // When the line is empty the word is placed without measuring it. A word wider than maxWidth
    // therefore takes a line of its own instead of looping. A candidate exactly maxWidth wide
    // starts a new line.
    if (current.empty() || measure(candidate) < maxWidth) {
      current = std::move(candidate);
    } else {
      out.push_back(std::move(current));
      current = std::u16string(word);
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::optional<std::u16string> viewDocumentPath(std::u16string_view line, std::u16string_view programPath) {
  // The search is case-sensitive and uses the first "VIEW:". The 5 below skips its five
  // characters.
  size_t at = line.find(u"VIEW:");
  if (at == std::u16string_view::npos) return std::nullopt;
  std::u16string name = trim(line.substr(at + 5));
  if (name.empty()) return std::nullopt;
  bool drive = name.size() >= 2 && name[1] == u':';
  bool rooted = name[0] == u'\\' || name[0] == u'/';
  // For "VIEW: a.pdf" with programPath "C:\p\x.nc", the name is neither drive-qualified nor
  // rooted, so the result is "C:\p\a.pdf". A programPath with no separator leaves the name
  // unchanged.
  if (drive || rooted) return name;
  size_t sep = programPath.find_last_of(u"\\/");
  if (sep == std::u16string_view::npos) return name;
  return std::u16string(programPath.substr(0, sep + 1)) + name;
}

}  // namespace kadex
