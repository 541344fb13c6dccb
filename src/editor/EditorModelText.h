// Text rules of the program editor that need no editor state: display
// columns of a line (a tab is four columns), the characters the keyboard may
// insert, the stop message of an M0 line, and the document a "VIEW:" line
// names. The window and the editor model both use them; drawing and opening
// documents with the desktop stay with the window.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kadex {

inline constexpr int kEditorTabColumns = 4;

// Columns the line takes on screen.
int displayWidth(std::u16string_view line);
// Column where the character at `index` starts (index may be line.size()).
int columnOfIndex(std::u16string_view line, size_t index);
// Index where text typed at `column` goes: the first character that starts at
// or after the column (inside a tab: after the tab); line.size() beyond the end.
size_t indexOfColumn(std::u16string_view line, int column);
// The line as drawn: every tab four blanks.
std::u16string displayText(std::u16string_view line);

// Digits, Latin and Cyrillic letters (with "ё", "Ё") and " `~!@#$%^&*()-_=+[{]}\|;:'",<.>/?".
bool isAcceptedCharacter(char16_t c);

// The stop message of an M0 line, as stopMessageOf (language/ProgramText.h)
// reads it: the line, lower-cased, begins with "m0" and holds ";;"; the text
// after the first ";;" without tabs, trimmed. nullopt otherwise.
std::optional<std::u16string> stopMessageText(std::u16string_view line);
// Breaks a message into lines at blanks so that each line measures less than
// `maxWidth`; a single word wider than that stands on a line of its own.
std::vector<std::u16string> wrapStopMessage(std::u16string_view text, int maxWidth,
                                            const std::function<int(std::u16string_view)>& measure);

// The document a line with "VIEW:" names: the rest of the line after it,
// trimmed. A name that starts with neither a drive ("X:") nor a separator is
// taken relative to the folder of `programPath`. nullopt when the line holds
// no "VIEW:" or no name.
std::optional<std::u16string> viewDocumentPath(std::u16string_view line, std::u16string_view programPath);

}  // namespace kadex
