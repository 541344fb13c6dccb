// Pieces the tool editor's and the machine editor's cores share: how each
// speaks to the operator through its (optional) message sink.
#pragma once

#include <functional>
#include <string>

#include "platform/OperatorMessage.h"

namespace kadex {

// Tells the operator `text`; without a message sink nothing is said.
void tellOperator(OperatorMessage* messages, const std::u16string& text, MessageIcon icon);

// Asks the operator `text` as a question. While the question is open,
// `setPendingQuestion` (when set) holds `pending`, then it goes back to 0.
// Without a message sink nobody answers: the result is Cancel.
MessageAnswer askOperator(OperatorMessage* messages, const std::function<void(int kind)>& setPendingQuestion,
                          const std::u16string& text, MessageButtons buttons, int pending);

}  // namespace kadex
