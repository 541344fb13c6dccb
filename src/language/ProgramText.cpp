// Lexical rules of program lines; see ProgramText.h.
#include "language/ProgramText.h"

#include "platform/Text.h"

namespace kadex {

namespace {
bool isDecimalDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isCommandLetter(char16_t c) { return c == u'G' || c == u'g' || c == u'M' || c == u'm'; }
}  // namespace

// Stops at the first character that is neither space nor tab; an all-blank line gives an empty
// view, which classifyLine reports as Empty.
std::u16string_view skipLeadingBlanks(std::u16string_view line) {
  size_t i = 0;
  while (i < line.size() && isLineBlank(line[i])) ++i;
  return line.substr(i);
}

bool startsWithCommand(std::u16string_view text) {
  return text.size() >= 2 && isCommandLetter(text[0]) && isDecimalDigit(text[1]);
}

// The line number prefix is not removed here: "N120 G0 X0" starts with "N" and classifies as
// Continuation, while withoutLineNumber first turns it into "G0 X0", a Command.
LineClass classifyLine(std::u16string_view line) {
  std::u16string_view t = skipLeadingBlanks(line);
  if (t.empty()) return LineClass::Empty;
  if (t[0] == u';') return LineClass::Comment;
  if (t[0] == u'#') return LineClass::Directive;
  if (startsWithCommand(t)) return LineClass::Command;
  return LineClass::Continuation;
}

std::u16string_view withoutLineNumber(std::u16string_view line) {
  std::u16string_view t = skipLeadingBlanks(line);
  // Any leading "N" or "n" is dropped even when no digit follows it, so "Nx" gives "x".
  if (!t.empty() && (t[0] == u'N' || t[0] == u'n')) {
    size_t i = 1;
    while (i < t.size() && isDecimalDigit(t[i])) ++i;
    t = skipLeadingBlanks(t.substr(i));
  }
  return t;
}

std::u16string removeLineNumber(std::u16string_view line) { return std::u16string(withoutLineNumber(line)); }

namespace {
// Ends at the first space or tab, or takes the whole line when it has none: "G1 X5" gives "G1".
std::u16string_view commandWordView(std::u16string_view line) {
  size_t end = 0;
  while (end < line.size() && !isLineBlank(line[end])) ++end;
  return line.substr(0, end);
}
}  // namespace

std::u16string commandWordOf(std::u16string_view line) { return std::u16string(commandWordView(line)); }

void completeContinuation(std::u16string_view line, std::u16string& lastCommandWord, std::u16string& out) {
  // Only the letter is checked, not the digit after it, so the stored word changes on any line
  // that starts with G, g, M or m. Example: with "G1" stored, "X5 Y2" gives "G1 X5 Y2".
  if (!line.empty() && isCommandLetter(line[0])) {
    lastCommandWord.assign(commandWordView(line));
    out.assign(line);
    return;
  }
  out.assign(lastCommandWord);
  out += u' ';
  out += line;
}

std::u16string completeContinuation(std::u16string_view line, std::u16string& lastCommandWord) {
  std::u16string out;
  completeContinuation(line, lastCommandWord, out);
  return out;
}

// Tabs and line feeds are dropped, not turned into spaces, and ASCII capitals are lowered by
// adding 32; the colon flag spares lines without ":" the second pass. Example: "X:FIX5" becomes
// "x:fix5", then "x 5".
void normalizeCommandText(std::u16string_view line, std::u16string& out) {
  out.resize(line.size());
  size_t n = 0;
  bool colon = false;
  for (char16_t c : line) {
    if (c == u'\t' || c == u'\n') continue;
    if (c < 0x80) {
      out[n++] = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
      colon = colon || c == u':';
    } else {
      out[n++] = toLowerChar(c);
    }
  }
  out.resize(n);
  if (!colon) return;
  // Each ":fix" becomes one blank, compacted in place: the write index never
  // passes the read index, so what is still to be read is never overwritten.
  size_t w = 0;
  for (size_t r = 0; r < out.size();) {
    // The match runs after lowering, so ":FIX" is replaced too; near the end compare takes the
    // shorter rest, which never equals ":fix".
    if (out.compare(r, 4, u":fix") == 0) {
      out[w++] = u' ';
      r += 4;
    } else {
      out[w++] = out[r++];
    }
  }
  out.resize(w);
}

std::u16string normalizeCommandText(std::u16string_view line) {
  std::u16string out;
  normalizeCommandText(line, out);
  return out;
}

// The words are views into `normalized`, which must outlive them. Runs of spaces are skipped and a
// ";" counts only at a word's start: "g1  x5 ;c" gives "g1" and "x5".
void commandWords(std::u16string_view normalized, std::vector<std::u16string_view>& words) {
  words.clear();
  size_t i = 0;
  while (true) {
    while (i < normalized.size() && normalized[i] == u' ') ++i;
    if (i >= normalized.size() || normalized[i] == u';') break;
    size_t end = normalized.find(u' ', i);
    if (end == std::u16string_view::npos) end = normalized.size();
    words.push_back(normalized.substr(i, end - i));
    i = end;
  }
}

std::vector<std::u16string_view> commandWords(std::u16string_view normalized) {
  std::vector<std::u16string_view> words;
  commandWords(normalized, words);
  return words;
}

std::optional<std::u16string> stopMessageOf(std::u16string_view line) {
  std::u16string lower = toLower(line);
  // Only the "m0" prefix is tested, so "m01" lines qualify too; the ";;" search uses the original
  // line, so the message keeps its letter case.
  if (lower.size() < 2 || lower[0] != u'm' || lower[1] != u'0') return std::nullopt;
  size_t at = line.find(u";;");
  if (at == std::u16string_view::npos) return std::nullopt;
  std::u16string text;
  for (char16_t c : line.substr(at + 2))
    if (c != u'\t') text.push_back(c);
  return trim(text);
}

}  // namespace kadex
