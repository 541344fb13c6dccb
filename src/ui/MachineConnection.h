// The window's connection to its current machine: one facade object that
// owns the machine's link and run control, receives their notifications on
// the link's threads and hands each to the interface thread as a queued Qt
// signal, so the link never calls a widget. Questions that run control asks
// on the reader thread are carried to the interface thread as well and the
// reader waits for the answer, as it waits for a message box. Destroying the
// facade disconnects the link and joins both threads.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

#include "data/ControllerParams.h"
#include "data/MachineRecord.h"
#include "data/ToolLibrary.h"
#include "machine/LinkEvents.h"
#include "machine/MachineLink.h"
#include "machine/RunControl.h"
#include "platform/Clock.h"
#include "platform/OperatorMessage.h"

namespace kadex {

class EventLog;
class LockstepModel;

// What a connection runs on: the clock of the link, the clock run control
// waits on, the transports of the machine kinds and, for a simulated
// machine on simulated time, the driver that must know the link.
struct ConnectionSetup {
  Clock* linkClock = nullptr;
  Clock* waits = nullptr;
  TransportFactory transports;
  LockstepModel* lockstep = nullptr;
  EventLog* log = nullptr;
  int feedAverage = 5;
};

class MachineConnection final : public QObject, public LinkEvents, public RunListener {
  Q_OBJECT

 public:
  // `machine` and `library` belong to the interface thread and outlive the
  // connection; `messages` shows the questions (interface thread only).
  MachineConnection(MachineRecord& machine, const ToolLibrary& library, OperatorMessage& messages,
                    const ConnectionSetup& setup, QObject* parent = nullptr);
  ~MachineConnection() override;

  // Starts the link; false when the machine cannot be reached (no thread runs).
  bool open();
  // Stops the link and joins its threads; questions still on their way are
  // answered No (or OK) without being shown.
  void close();
  bool isOpen() const { return link_->isConnected(); }

  MachineLink& link() { return *link_; }
  RunControl& run() { return *run_; }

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
  LockstepModel* lockstep_;
  std::atomic<bool> closing_{false};
  std::unique_ptr<RunControl> run_;
  std::unique_ptr<MachineLink> link_;
};

}  // namespace kadex
