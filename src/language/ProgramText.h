// Lexical rules of control program lines: line classes, the line number
// prefix, continuation lines, the command word, comments, the ":fix" marker
// and the split of a command line into words. The translator prepares each
// command line with these before the command parser reads it; the parser
// itself repeats the normalisation and the split. Braced expressions and
// directives are read elsewhere (BraceExpression.h, Directives.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kadex {

enum class LineClass {
  Empty,         // nothing but blanks
  Comment,       // first character ";"
  Directive,     // first character "#"
  Command,       // "G", "g", "M" or "m" followed by a decimal digit
  Continuation,  // anything else: repeats the last command word
};

// Spaces and tabs (the blanks in front of a line's class).
inline bool isLineBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The line without its leading spaces and tabs.
std::u16string_view skipLeadingBlanks(std::u16string_view line);

// Class of a line, decided after its leading spaces and tabs.
LineClass classifyLine(std::u16string_view line);

// True when the text starts with "G", "g", "M" or "m" and a decimal digit.
bool startsWithCommand(std::u16string_view text);

// Removes a line number prefix: leading blanks, "N"/"n" and the digits after
// it (a lone "N" too), then the blanks after them. Other text is returned
// without its leading blanks.
std::u16string removeLineNumber(std::u16string_view line);
// The same as a view into `line`.
std::u16string_view withoutLineNumber(std::u16string_view line);

// The command word of a command line: its text up to the first space or tab,
// as written.
std::u16string commandWordOf(std::u16string_view line);

// Completes a line (leading blanks and line number already removed) for the
// command parser: a line that begins with "G", "g", "M" or "m" becomes the
// last command word; any other line gets the last command word and a space
// in front of it. A continuation before any command line gets an empty word.
std::u16string completeContinuation(std::u16string_view line, std::u16string& lastCommandWord);
// The same into `out`, whose buffer a caller reuses line after line.
void completeContinuation(std::u16string_view line, std::u16string& lastCommandWord, std::u16string& out);

// The text the parser splits: tabs and line feeds removed, lower case,
// every ":fix" replaced by a space.
std::u16string normalizeCommandText(std::u16string_view line);
void normalizeCommandText(std::u16string_view line, std::u16string& out);

// Words of a normalised command line: split at spaces, up to the first word
// that begins with ";" (the comment).
std::vector<std::u16string_view> commandWords(std::u16string_view normalized);
void commandWords(std::u16string_view normalized, std::vector<std::u16string_view>& words);

// The stop message of an M0 line: when the line, lower-cased, begins with
// "m0" and holds ";;", the text after the first ";;" with tabs removed and
// trimmed. nullopt otherwise.
std::optional<std::u16string> stopMessageOf(std::u16string_view line);

}  // namespace kadex
