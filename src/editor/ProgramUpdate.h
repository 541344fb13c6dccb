// "Обновить УП": a program file read again replaces the editor's text, and
// the operator's marks in the current text (notes, ":fix" words and lines,
// end-of-line comments) are carried over to the new lines. Pure function of
// the two line lists; the window reads the file and sets the text.
#pragma once

#include <string>
#include <vector>

namespace kadex {

// The new file's lines with the operator's marks of the current text carried
// over. The current lines that begin with "//" are operator notes; the others
// pair with the new lines in order (the k-th with the k-th). A note stays in
// front of the new line that pairs with the current line after it (at the
// end when none follows). A current line whose first word carries ":fix"
// stays as it is instead of its partner. Otherwise each word of the current
// line marked ":fix" replaces the partner's word of the same address letter
// (or is appended when the partner has none), and a "//" comment at the end
// of the current line is appended to a partner that has none.
std::vector<std::u16string> mergeUpdatedProgram(const std::vector<std::u16string>& current,
                                                const std::vector<std::u16string>& incoming);

}  // namespace kadex
