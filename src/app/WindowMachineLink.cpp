// The main window's side of the machine connection: the current machine is
// connected when it becomes current (a simulated machine to its model) and
// disconnected, threads joined, before another takes its place and at
// shutdown; the link's notifications arrive as queued signals of the
// connection facade; the run commands (F9, Alt+F9, Ctrl+Alt+F9, Space, Esc,
// the controller's push-buttons) drive the same run control as kadex-cli run;
// the status shows live positions, the upload progress and the executing line.
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include "app/CDozED2Dlg.h"
#include "data/ToolState.h"
#include "link/IncomingMessages.h"
#include "ui/CEditTextDlg.h"
#include "platform/Format.h"
#include "ui/CFindWPDlg.h"
#include "ui/QtOperatorMessage.h"
#include "ui/QtText.h"

namespace kadex {

bool CDozED2Dlg::connectCurrentMachine() {
  disconnectMachine();
  if (!current_) return false;
  SessionSetup setup;
  setup.dataDir = env_.dataDir;
  setup.clock = env_.lockstep ? SessionClock::LockStep : SessionClock::RealTime;
  setup.lockstep = env_.lockstep;
  setup.devices = env_.devices;
  setup.manualClock = clock_;
  setup.log = log_.get();
  setup.feedAverage = display_.feedAverageCount();
  connection_ = std::make_unique<MachineConnection>(*current_, settings_.tools.of(current_->kind()), *messages_, setup);
  wireConnection();
  if (!connection_->open()) {
    connection_.reset();
    return false;
  }
  if (current_->simulated)
    modelToggle = [this](int bit) {
      if (connection_) connection_->session().toggleModelSwitch(bit);
    };
  setManualPort(&connection_->session().manualPort());
  lastExecutingLine_ = -1;
  executingLine_.reset();
  return true;
}

void CDozED2Dlg::disconnectMachine() {
  if (!connection_) return;
  if (manualPort_ == &connection_->session().manualPort()) setManualPort(nullptr);
  // The session moves the usage its link counted into the library first.
  connection_->close();
  connection_.reset();
  modelToggle = nullptr;
  running_ = false;
  hideProgress();
  machinePanel_->setLinkText(kNotConnectedText);
}

void CDozED2Dlg::publishToolView() {
  if (toolViewDeferred_) return;
  if (connection_) connection_->session().publishToolView();
}

void CDozED2Dlg::wireConnection() {
  MachineConnection* c = connection_.get();
  const auto queued = Qt::QueuedConnection;
  connect(c, &MachineConnection::statusUpdated, this, [this](uint32_t) { onLinkStatus(); }, queued);
  connect(c, &MachineConnection::diagnosticsUpdated, this, [this] {
    if (connection_) {
      const auto d = connection_->link().diagnostics();
      std::array<std::u16string, 10> values;
      std::copy(d.begin(), d.end(), values.begin());
      setDiagnostics(values);
    }
  }, queued);
  connect(c, &MachineConnection::toolChanged, this, [this](const QString&) {
    refreshToolPanel();
    showPositions();
  }, queued);
  connect(c, &MachineConnection::parametersArrived, this, [this](const ControllerParams& params, bool simulated) {
    if (!current_ || !connection_) return;
    applyParameterReply(*current_, params, simulated);
    // New step data changes what the positions read in millimetres.
    showPositions();
    panelStateValid_ = false;
    updatePanelState();
  }, queued);
  connect(c, &MachineConnection::noticeShown, this,
          [this](const QString& text) { OperatorMessage(ws(text), MessageButtons::Ok, MessageIcon::Warning); }, queued);
  connect(c, &MachineConnection::noticeLine, this,
          [this](const QString& text) { machinePanel_->setLinkText(ws(text)); }, queued);
  connect(c, &MachineConnection::uploadStarted, this, [this](uint32_t) {
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    progress_->show();
  }, queued);
  connect(c, &MachineConnection::uploadProgressed, this, [this](int percent) {
    progressBar_->setValue(percent);
    uploadPercents_.push_back(percent);
  }, queued);
  connect(c, &MachineConnection::uploadFinished, this, [this] { hideProgress(); }, queued);
  connect(c, &MachineConnection::startConfirmationPosted, this, [this] {
    if (connection_) connection_->run().onStartConfirmation();
    refreshRunState();
  }, queued);
  connect(c, &MachineConnection::runErrorPosted, this, [this](uint32_t flags, uint32_t line) {
    const std::u16string text = runErrorText(flags);
    if (text.empty()) return;
    if (line >= 1) editor_->goToLine(int(line) - 1);
    OperatorMessage(text, MessageButtons::Ok, MessageIcon::Error);
  }, queued);
  connect(c, &MachineConnection::endSwitchNotFoundPosted, this, [this](int axis) {
    if (connection_) connection_->run().onEndSwitchNotFound(axis, [this] { return chooseEndSwitchAction(); });
  }, queued);
  connect(c, &MachineConnection::endSwitchMeasuredPosted, this, [this](int axis, uint32_t steps) {
    if (manual_) manual_->endSwitchGapMeasured(axis, steps);
  }, queued);
  connect(c, &MachineConnection::sensorEventPosted, this, [this](int kind, int axis, uint32_t value) {
    if (kind == event_kind::kUnexpectedTrip) sensorInputSeen_ = true;
    if (gaugeDialog_) gaugeDialog_->sensorEvent(kind, axis, value);
    if (toolEditor_) {
      if (kind == event_kind::kSensorFound) toolEditor_->sensorTriggered(axis, value);
      if (kind == event_kind::kSensorNotFound) toolEditor_->searchEndedWithoutTrigger(axis);
    }
    if (machineEditor_) {
      if (kind == event_kind::kSensorFound) machineEditor_->sensorTriggered(axis, value);
      if (kind == event_kind::kSensorNotFound) machineEditor_->searchEndedWithoutTrigger(axis);
    }
  }, queued);
  connect(c, &MachineConnection::completedCounterPosted, this, [this] {
    if (!connection_) return;
    RunControl& run = connection_->run();
    run.onProgramComplete();
    if (countRunsOn_) {
      runCount_->setText(qs(run.repeatCounterField()));
      // Run control told the operator that the repeats are done.
      if (!run.repeatOn()) {
        requestedRuns_ = 0;
        setCountRuns(false);
      }
    }
    // The run is over: the editor shows the program from its first line,
    // and the next run follows the machine from there.
    if (!(connection_->link().statusFlags() & StatusFlag::ProgramExecuting)) {
      editor_->goToLine(0);
      lastExecutingLine_ = -1;
      executingLine_.reset();
    }
    refreshRunState();
  }, queued);
  connect(c, &MachineConnection::buttonCommandPosted, this, [this](int button) { onPushButton(button); }, queued);
  connect(c, &MachineConnection::editorLinePosted, this, [this](int line) {
    if (line >= 1) editor_->goToLine(line - 1);
  }, queued);
  connect(c, &MachineConnection::runCompleted, this, [this] {
    suspended_ = false;
    if (toolViewDeferred_ && current_) {
      // The tools changed during the run take effect now.
      toolViewDeferred_ = false;
      refreshToolOffset(*current_, settings_.tools.of(current_->kind()));
      publishToolView();
    }
    saveToolUsage();
    refreshRunState();
  }, queued);
  // Run control and the session move the counted usage into the library on
  // this thread; the settings file is written at the end of the run.
  connect(c, &MachineConnection::toolUsageCounted, this, [this] { toolUsageChanged_ = true; }, Qt::DirectConnection);
}

void CDozED2Dlg::saveToolUsage() {
  if (connection_) connection_->session().collectToolUsage();
  if (!toolUsageChanged_) return;
  toolUsageChanged_ = false;
  refreshToolPanel();
  writeSettingsFile();
}

void CDozED2Dlg::showPositions() {
  // The manual operations are bound to the link while it is connected; their
  // status display owns the position fields (focus rule, live field) and is
  // refreshed now rather than on the next timer tick.
  if (connection_ && current_) showManualStatus();
}

void CDozED2Dlg::onLinkStatus() {
  if (!connection_ || !current_) return;
  MachineLink& link = connection_->link();
  showPositions();
  showLinkState();
  if (link.toolPosition() != current_->context.currentToolIndex) {
    // The offsets go with the tool: nothing may keep the previous tool's.
    current_->context.currentToolIndex = link.toolPosition();
    refreshToolOffset(*current_, settings_.tools.of(current_->kind()));
    refreshToolPanel();
  }
  refreshRunState();
}

// The connection text follows the link itself, never the controller's
// ready flag: a running program or a manual move leaves the machine busy,
// not disconnected.
void CDozED2Dlg::showLinkState() {
  if (!connection_ || !connection_->link().isConnected()) {
    machinePanel_->setLinkText(kNotConnectedText);
    return;
  }
  const MachineLink& link = connection_->link();
  // A writer that ended on a failed send can no longer command the machine,
  // and a machine silent for longer than the link's own silence limit does
  // not answer, whatever its last status said.
  const uint64_t now = connection_->session().linkClock().nowMs(), last = link.lastMessage_ms();
  const bool silent = now > last && now - last > RunControl::kRunSilence_ms;
  machinePanel_->setLinkText(link.writerEnded() || silent ? kNotAnsweringText : kConnectedText);
}

// The controller reports the pause flag together with the executing flag
// while a suspended program still finishes its block.
bool CDozED2Dlg::pauseReaching(uint32_t flags) {
  return (flags & StatusFlag::ProgramExecuting) && (flags & StatusFlag::ManualOrPause);
}

void CDozED2Dlg::refreshRunState() {
  bool running = false, ready = false;
  if (connection_) {
    const uint32_t flags = connection_->link().statusFlags();
    const RunControl& run = connection_->run();
    running = (flags & StatusFlag::ProgramExecuting) || !run.queueIdle() || run.pendingStart() || run.returning();
    ready = flags & StatusFlag::Ready;
  }
  if (running != running_ || ready != ready_) {
    running_ = running;
    ready_ = ready;
    panelStateValid_ = false;
    updatePanelState();
  }
}

// The duties of the 100 ms timer that need the link.
void CDozED2Dlg::superviseLink() {
  if (!connection_) return;
  RunControl& run = connection_->run();
  MachineLink& link = connection_->link();
  showLinkState();
  // A machine that stops answering during an upload or a run ends it with
  // "Ошибка: станок не отвечает" instead of leaving the window waiting.
  if (!run.superviseRun(connection_->session().linkClock().nowMs())) refreshRunState();
  run.updateHardwareError();
  if (link.statusFlags() & StatusFlag::ProgramExecuting) {
    const int32_t address = link.programAddress();
    if (address >= 0) {
      // The last line whose records begin at or before the address: blank
      // and comment lines share the offset of the command after them.
      if (const std::optional<int> line = executingLine_.update(run.translation().lineTable, address)) {
        lastExecutingLine_ = *line;
        editor_->goToLine(*line - 1);
      }
    }
  }
  updateToolpathRun();
  // The title tells while the program drives the machine back to where it
  // was suspended, and while a pause is on its way to the end of the block.
  std::u16string suffix;
  if (run.returning())
    suffix = run_text::kReturning;
  else if (pauseReaching(link.statusFlags()) || (suspended_ && (link.statusFlags() & StatusFlag::ProgramExecuting)))
    suffix = kPauseReachingText;
  if (suffix != titleSuffix_) setTitleSuffix(suffix);
  if (connection_->session().collectToolUsage()) refreshToolPanel();
}

// The progress dialog took the activation; the machine keys (Space, Esc)
// work only while the main window has it, so it gets it back.
void CDozED2Dlg::hideProgress() {
  if (!progress_ || !progress_->isVisible()) return;
  progress_->hide();
  if (isVisible()) activateWindow();
}

// --- Run commands ------------------------------------------------------------

void CDozED2Dlg::runStart(bool skipWarnings, bool fromCursor) {
  if (!connection_) {
    OperatorMessage(kNeedsConnection, MessageButtons::Ok, MessageIcon::Warning);
    return;
  }
  RunControl& run = connection_->run();
  run.setMachineMode(mode_ == WindowMode::Machine);
  run.setProgram(editor_->model().lines(), fileNameOf(path_));
  run.setRepeat(countRunsOn_, ws(runCount_->text()));
  run.askText = [this](const std::u16string& title) {
    return askText ? askText(title) : CEditTextDlg::ask(title, this);
  };
  StartRequest request;
  request.variant = skipWarnings ? 1 : 0;
  request.fromCursor = fromCursor;
  request.cursorLine = editor_->currentLine() + 1;
  lastExecutingLine_ = -1;
  executingLine_.reset();
  suspended_ = false;
  if (run.startProgram(request) == StartOutcome::Refused && !run.refusalText().empty())
    OperatorMessage(run.refusalText(), MessageButtons::Ok, MessageIcon::Warning);
  refreshRunState();
}

void CDozED2Dlg::suspendOrResume() {
  if (mode_ != WindowMode::Machine || !connection_) return;
  const uint32_t flags = connection_->link().statusFlags();
  RunControl& run = connection_->run();
  if (flags & StatusFlag::ProgramExecuting) {
    // The machine finishes its block before it stands: until then the pause
    // is on its way and a second suspend would only be one more message.
    if (suspended_ || pauseReaching(flags)) return;
    run.suspendProgram();
    suspended_ = true;
  } else if (flags & StatusFlag::ManualOrPause) {
    // Resumes the suspended program; a refusal says why.
    if (run.startProgram(StartRequest{}) == StartOutcome::Refused && !run.refusalText().empty())
      OperatorMessage(run.refusalText(), MessageButtons::Ok, MessageIcon::Warning);
    suspended_ = false;
  } else if (suspended_ && (flags & StatusFlag::Ready)) {
    // The controller has stopped at the pause point and reports itself
    // ready: the program goes on from there, back along any manual path.
    run.resumeProgram();
    suspended_ = false;
  }
  refreshRunState();
}

void CDozED2Dlg::breakCommand() {
  if (mode_ != WindowMode::Machine || !connection_) return;
  suspended_ = false;
  connection_->run().breakProgram();
  hideProgress();
  refreshRunState();
}

void CDozED2Dlg::onPushButton(int button) {
  if (!connection_) return;
  if (button == 1) {
    runStart(false, false);
  } else if (const uint32_t flags = connection_->link().statusFlags();
             (flags & StatusFlag::ProgramExecuting) && !suspended_ && !pauseReaching(flags)) {
    connection_->run().suspendProgram();
    suspended_ = true;
    refreshRunState();
  }
}

NotFoundChoice CDozED2Dlg::chooseEndSwitchAction() {
  if (chooseNotFound) return chooseNotFound();
  QMessageBox box(QMessageBox::Warning, qs(kMessageCaption), qs(run_text::kNotFoundDialog), QMessageBox::NoButton,
                  this);
  QPushButton* repeat = box.addButton(qs(run_text::kNotFoundRepeat), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(qs(run_text::kNotFoundCancel), QMessageBox::RejectRole);
  QPushButton* search = box.addButton(qs(run_text::kNotFoundSearch), QMessageBox::ActionRole);
  box.exec();
  const NotFoundChoice choice = box.clickedButton() == repeat   ? NotFoundChoice::Repeat
                                : box.clickedButton() == search ? NotFoundChoice::Search
                                                                : NotFoundChoice::Cancel;
  (void)cancel;
  // The answer code of the three-button box: 0 repeat, 1 cancel, 2 search.
  log_->logMessage(run_text::kNotFoundDialog, int(choice));
  return choice;
}

}  // namespace kadex
