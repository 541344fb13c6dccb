/*
 * Routes the editors' messages through an optional operator sink, so a core without one neither
 * shows text nor waits on a question.
 */
#include "machine/EditorCoreParts.h"

namespace kadex {

void tellOperator(OperatorMessage* messages, const std::u16string& text, MessageIcon icon) {
  if (messages) messages->tell(text, icon);
}

MessageAnswer askOperator(OperatorMessage* messages, const std::function<void(int kind)>& setPendingQuestion,
                          const std::u16string& text, MessageButtons buttons, int pending) {
  if (!messages) return MessageAnswer::Cancel;
  if (setPendingQuestion) setPendingQuestion(pending);
  const MessageAnswer a = messages->ask(text, buttons, MessageIcon::Question);
  // Cleared back to 0 once the answer is in.
  if (setPendingQuestion) setPendingQuestion(0);
  return a;
}

}  // namespace kadex
