// The window's connection to its current machine: the machine session
// (machine/MachineSession.h) with a Qt face. Its notifications arrive on the
// link's threads and each is handed to the interface thread as a queued Qt
// signal, so the link never calls a widget. Questions that run control asks
// on the reader thread are carried to the interface thread as well and the
// reader waits for the answer, as it waits for a message box. Destroying the
// facade ends the session: the link is disconnected and both threads joined.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

#include "data/ControllerParams.h"
#include "data/MachineRecord.h"
#include "data/ToolLibrary.h"
#include "machine/MachineSession.h"
#include "platform/OperatorMessage.h"

namespace kadex {

class MachineConnection final : public QObject, public SessionListener {
  Q_OBJECT

 public:
  // `machine` and `library` belong to the interface thread and outlive the
  // connection; `messages` shows the questions (interface thread only).
  MachineConnection(MachineRecord& machine, ToolLibrary& library, OperatorMessage& messages,
                    const SessionSetup& setup, QObject* parent = nullptr);
  ~MachineConnection() override;

  // Starts the link; false when the machine cannot be reached (no thread runs).
  bool open();
  // Stops the link and joins its threads; questions still on their way are
  // answered No (or OK) without being shown.
  void close();
  bool isOpen() const { return session_->isOpen(); }

  MachineSession& session() { return *session_; }
  MachineLink& link() { return session_->link(); }
  RunControl& run() { return session_->run(); }

  // --- LinkEvents (reader thread): posted as signals
  void statusUpdate(uint32_t flags) override { emit statusUpdated(flags); }
  void diagnosticsUpdate() override { emit diagnosticsUpdated(); }
  void toolChange(const std::u16string& name) override { emit toolChanged(QString::fromStdU16String(name)); }
  void parametersReceived(const ControllerParams& params, bool simulated) override {
    emit parametersArrived(params, simulated);
  }
  void operatorNotice(const std::u16string& text) override { emit noticeShown(QString::fromStdU16String(text)); }

  // --- RunListener (either thread): posted as signals
  void logged(const std::u16string&) override {}  // run control writes the event log itself
  void uploadStart(uint32_t blocks) override { emit uploadStarted(blocks); }
  void uploadProgress(int percent) override { emit uploadProgressed(percent); }
  void uploadDone() override { emit uploadFinished(); }
  void startConfirmation() override { emit startConfirmationPosted(); }
  void runError(uint32_t flags, uint32_t line) override { emit runErrorPosted(flags, line); }
  void endSwitchNotFound(int axis) override { emit endSwitchNotFoundPosted(axis); }
  void endSwitchMeasured(int axis, uint32_t value) override { emit endSwitchMeasuredPosted(axis, value); }
  void sensorEvent(int kind, int axis, uint32_t value) override { emit sensorEventPosted(kind, axis, value); }
  void notice(const std::u16string& text) override { emit noticeLine(QString::fromStdU16String(text)); }
  void completedCounterChanged() override { emit completedCounterPosted(); }
  void buttonCommand(int button) override { emit buttonCommandPosted(button); }
  void editorLine(int line) override { emit editorLinePosted(line); }
  void completed() override { emit runCompleted(); }
  // Interface thread: a direct signal.
  void toolUsageChanged() override { emit toolUsageCounted(); }

 signals:
  void statusUpdated(uint32_t flags);
  void diagnosticsUpdated();
  void toolChanged(const QString& name);
  void parametersArrived(const kadex::ControllerParams& params, bool simulated);
  void noticeShown(const QString& text);  // a message box
  void noticeLine(const QString& text);   // the panel's status line
  void uploadStarted(uint32_t blocks);
  void uploadProgressed(int percent);
  void uploadFinished();
  void startConfirmationPosted();
  void runErrorPosted(uint32_t flags, uint32_t line);
  void endSwitchNotFoundPosted(int axis);
  void endSwitchMeasuredPosted(int axis, uint32_t steps);
  void sensorEventPosted(int kind, int axis, uint32_t value);
  void completedCounterPosted();
  void buttonCommandPosted(int button);
  void editorLinePosted(int line);
  void runCompleted();
  void toolUsageCounted();

 private:
  // Run control's questions: asked at once on the interface thread, carried
  // there (and waited for) from any other thread.
  class Messages final : public OperatorMessage {
   public:
    Messages(MachineConnection& owner, OperatorMessage& shown) : owner_(owner), shown_(shown) {}
    MessageAnswer ask(const std::u16string& text, MessageButtons buttons, MessageIcon icon) override;

   private:
    MachineConnection& owner_;
    OperatorMessage& shown_;
  };

  Messages messages_;
  std::atomic<bool> closing_{false};
  std::unique_ptr<MachineSession> session_;
};

}  // namespace kadex
