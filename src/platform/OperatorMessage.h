// The one way the system asks or tells the operator something.
// The window program shows a message box; headless callers (kadex-cli, tests)
// answer from a script. Every implementation hands the question and the
// answer to the log sink, so the event log records what was asked and said.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace kadex {

enum class MessageButtons { Ok, YesNo, YesNoCancel, OkCancel, RetryCancel };
enum class MessageIcon { Info, Warning, Error, Question };
enum class MessageAnswer { Ok, Yes, No, Cancel, Retry };

class OperatorMessage {
 public:
  virtual ~OperatorMessage() = default;
  virtual MessageAnswer ask(const std::u16string& text, MessageButtons buttons, MessageIcon icon) = 0;
  void tell(const std::u16string& text, MessageIcon icon = MessageIcon::Info) { ask(text, MessageButtons::Ok, icon); }

  // Receives "question" and "answer" for the event log; empty when none.
  std::function<void(const std::u16string& text, MessageAnswer answer)> logSink;
};

// Answers from a queue of prepared answers; when the queue is empty it gives
// the default answer (Ok for notices, Cancel/No otherwise). Records every text.
class ScriptedOperatorMessage final : public OperatorMessage {
 public:
  MessageAnswer ask(const std::u16string& text, MessageButtons buttons, MessageIcon icon) override;

  std::deque<MessageAnswer> answers;
  std::vector<std::u16string> asked;
  std::vector<MessageIcon> icons;  // the icon of each text in `asked`
  std::vector<MessageButtons> buttons;  // the buttons each text was offered with
};

}  // namespace kadex
