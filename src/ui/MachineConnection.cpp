// The window's connection to its machine; see MachineConnection.h.
#include "ui/MachineConnection.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "machine/LockstepModel.h"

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

MachineConnection::MachineConnection(MachineRecord& machine, const ToolLibrary& library, OperatorMessage& messages,
                                     const ConnectionSetup& setup, QObject* parent)
    : QObject(parent), messages_(*this, messages), lockstep_(setup.lockstep) {
  run_ = std::make_unique<RunControl>(machine, library, messages_, *setup.waits, *this, this, setup.log);
  link_ = std::make_unique<MachineLink>(linkSetupOf(machine, setup.feedAverage), *setup.linkClock, *run_,
                                        setup.transports, setup.log);
  link_->setToolView(linkToolViewOf(machine, library));
  run_->attach(link_.get());
  link_->setStatusHook(run_.get());
#if KADEX_HAVE_MODEL
  if (lockstep_) lockstep_->attach(link_.get());
#endif
}

MachineConnection::~MachineConnection() {
  close();
#if KADEX_HAVE_MODEL
  if (lockstep_) lockstep_->attach(nullptr);
#endif
}

bool MachineConnection::open() {
  closing_.store(false);
  return link_->connect();
}

void MachineConnection::close() {
  closing_.store(true);
  // A question the reader carried here before the flag was set is still
  // queued; running the queued calls lets the reader go on before the join.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  link_->disconnect();
}

}  // namespace kadex
