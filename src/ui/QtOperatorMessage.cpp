// Message boxes of the window program; see QtOperatorMessage.h.
#include "ui/QtOperatorMessage.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>

#include "ui/QtText.h"

namespace kadex {

MessageAnswer QtOperatorMessage::ask(const std::u16string& text, MessageButtons buttons, MessageIcon icon) {
  QMessageBox::StandardButtons qb = QMessageBox::Ok;
  switch (buttons) {
    case MessageButtons::Ok: qb = QMessageBox::Ok; break;
    case MessageButtons::YesNo: qb = QMessageBox::Yes | QMessageBox::No; break;
    case MessageButtons::YesNoCancel: qb = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel; break;
    case MessageButtons::OkCancel: qb = QMessageBox::Ok | QMessageBox::Cancel; break;
    case MessageButtons::RetryCancel: qb = QMessageBox::Retry | QMessageBox::Cancel; break;
  }
  QMessageBox::Icon qi = QMessageBox::Information;
  switch (icon) {
    case MessageIcon::Info: qi = QMessageBox::Information; break;
    case MessageIcon::Warning: qi = QMessageBox::Warning; break;
    case MessageIcon::Error: qi = QMessageBox::Critical; break;
    case MessageIcon::Question: qi = QMessageBox::Question; break;
  }
  // Before the window is shown (a message during start-up) the box stands on
  // its own: a hidden parent would be given its native window too early and
  // could then be placed with its title bar off the screen.
  QWidget* parent = parent_ && parent_->isVisible() ? parent_ : nullptr;
  QMessageBox box(qi, qs(kMessageCaption), qs(text), qb, parent);
  // A question inside a long step: the operator answers with the usual
  // pointer, and the busy cursor comes back afterwards.
  const bool busy = QGuiApplication::overrideCursor() != nullptr;
  if (busy) QGuiApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
  int r = box.exec();
  if (busy) QGuiApplication::restoreOverrideCursor();
  MessageAnswer answer = MessageAnswer::Cancel;
  switch (r) {
    case QMessageBox::Ok: answer = MessageAnswer::Ok; break;
    case QMessageBox::Yes: answer = MessageAnswer::Yes; break;
    case QMessageBox::No: answer = MessageAnswer::No; break;
    case QMessageBox::Retry: answer = MessageAnswer::Retry; break;
    default:
      // Closing the box without a button: the safe answer of its kind.
      answer = buttons == MessageButtons::Ok ? MessageAnswer::Ok
               : buttons == MessageButtons::YesNo ? MessageAnswer::No
                                                  : MessageAnswer::Cancel;
      break;
  }
  if (logSink) logSink(text, answer);
  return answer;
}

}  // namespace kadex
