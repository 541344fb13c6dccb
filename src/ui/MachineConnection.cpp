// The window's connection to its machine; see MachineConnection.h.
#include "ui/MachineConnection.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace kadex {

namespace {

MessageAnswer safeAnswer(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::Ok: return MessageAnswer::Ok;
    case MessageButtons::YesNo: return MessageAnswer::No;
    default: return MessageAnswer::Cancel;
  }
}

}  // namespace

MessageAnswer MachineConnection::Messages::ask(const std::u16string& text, MessageButtons buttons, MessageIcon icon) {
  if (QThread::currentThread() == owner_.thread()) return shown_.ask(text, buttons, icon);
  // The link is being stopped: the interface thread waits for the reader,
  // so it cannot show the box; the safe answer ends the reader's step.
  if (owner_.closing_.load()) return safeAnswer(buttons);
  MessageAnswer answer = safeAnswer(buttons);
  QMetaObject::invokeMethod(
      &owner_, [&] { answer = owner_.closing_.load() ? safeAnswer(buttons) : shown_.ask(text, buttons, icon); },
      Qt::BlockingQueuedConnection);
  return answer;
}

MachineConnection::MachineConnection(MachineRecord& machine, ToolLibrary& library, OperatorMessage& messages,
                                     const SessionSetup& setup, QObject* parent)
    : QObject(parent),
      messages_(*this, messages),
      session_(std::make_unique<MachineSession>(machine, library, messages_, *this, setup)) {}

MachineConnection::~MachineConnection() {
  close();
  session_.reset();
}

bool MachineConnection::open() {
  closing_.store(false);
  return session_->open();
}

void MachineConnection::close() {
  closing_.store(true);
  // A question the reader carried here before the flag was set is still
  // queued; running the queued calls lets the reader go on before the join.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  session_->close();
}

}  // namespace kadex
