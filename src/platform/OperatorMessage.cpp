// Scripted operator answers for headless runs and tests.
#include "platform/OperatorMessage.h"

namespace kadex {

// Text, icon and buttons are appended before any answer is chosen, so asked, icons and buttons
// stay index-aligned. The parameter hides the member, which is why the member is reached through
// this->.
MessageAnswer ScriptedOperatorMessage::ask(const std::u16string& text, MessageButtons buttons, MessageIcon icon) {
  asked.push_back(text);
  icons.push_back(icon);
  this->buttons.push_back(buttons);
  MessageAnswer a;
  if (!answers.empty()) {
    a = answers.front();
    answers.pop_front();
  } else {
    // Once the queue is used up, every choice without Ok or YesNo (YesNoCancel, OkCancel,
    // RetryCancel) gets Cancel.
    switch (buttons) {
      case MessageButtons::Ok: a = MessageAnswer::Ok; break;
      case MessageButtons::YesNo: a = MessageAnswer::No; break;
      default: a = MessageAnswer::Cancel; break;
    }
  }
  // The sink sees the answer that is returned, whether it came from the queue or is the default.
  if (logSink) logSink(text, a);
  return a;
}

}  // namespace kadex
