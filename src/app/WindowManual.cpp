// The window's side of manual operations: one ManualOperations for the
// current machine with the panel controls tied to it, the port it drives
// (the live link's when one is connected, otherwise a port that refuses
// everything as a machine that is not ready does), the keys of the machine
// table that belong to manual operations (Escape and Space among them), the
// workpiece search dialog, and on each timer tick the pendant's requests and
// the status display. The rules are in machine/ManualOperations.h
// and machine/StatusDisplay.h, the widgets in ui/ManualControls.h.
#include <QApplication>
#include <QKeyEvent>
#include <utility>

#include "app/CDozED2Dlg.h"
#include "data/ToolState.h"
#include "link/IncomingMessages.h"
#include "ui/CFindWPDlg.h"
#include "ui/JogPad.h"
#include "ui/MachinePanel.h"

namespace kadex {

namespace {

// Without a connection nothing is ready and nothing is sent.
class OfflinePort final : public ManualPort {
 public:
  uint32_t statusFlags() const override { return 0; }
  uint32_t axisSteps(int) const override { return 0; }
  int magazinePosition() const override { return 0; }
  bool programRunning() const override { return false; }
  bool sendLine(const std::u16string&) override { return false; }
  void stopMotion() override {}
  bool sendLowLevel(std::span<const uint8_t>) override { return false; }
  bool zeroRotaryAxis(int) override { return false; }
};

OfflinePort offlinePort;

}  // namespace

// Machine-mode keys of manual operations, caught before the focused control
// sees them (the jog pads take their arrows themselves).
class ManualKeyFilter final : public QObject {
 public:
  explicit ManualKeyFilter(CDozED2Dlg& window) : QObject(&window), window_(window) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || (w != &window_ && !window_.isAncestorOf(w))) return false;
    return window_.manualKey(*static_cast<QKeyEvent*>(e));
  }

 private:
  CDozED2Dlg& window_;
};

void CDozED2Dlg::setManualPort(ManualPort* port) {
  manualPort_ = port;
  rebindManual();
}

ManualPort& CDozED2Dlg::activeManualPort() { return manualPort_ ? *manualPort_ : offlinePort; }

void CDozED2Dlg::rebindManual() {
  // The search dialog works on the manual operations that end here.
  delete gaugeDialog_.data();
  controls_.reset();
  MachineRecord& machine = current_ ? *current_ : noMachine_;
  ManualPort& port = manualPort_ ? *manualPort_ : offlinePort;
  manual_ = std::make_unique<ManualOperations>(machine, library(), port, *messages_, *clock_);
  manual_->setMachineMode(mode_ == WindowMode::Machine);
  manual_->setMachineSelected(current_.has_value());
  manual_->insertDirective = [this](const std::u16string& line) { editor_->InsertDirectiveLine(line); };
  manual_->setPendingQuestion = [this](int kind) { pendingQuestion = kind; };
  manual_->checkProgramHeader = [this] { return readHeader(false) == 0; };

  PanelWidgets w;
  w.window = this;
  for (int i = 0; i < MachinePanel::kAxes; ++i) {
    w.axisButtons[size_t(i)] = machinePanel_->axisButton(i);
    w.axisFields[size_t(i)] = machinePanel_->axisField(i);
    w.axisLive[size_t(i)] = machinePanel_->axisLiveField(i);
    w.mz[size_t(i)] = machinePanel_->zeroButton(i);
  }
  w.mzp = machinePanel_->machineZeroButton();
  w.wzp = machinePanel_->workZeroButton();
  w.tcp = machinePanel_->toolChangeButton();
  w.wcp = machinePanel_->workChangeButton();
  for (int p = 0; p < 8; ++p) {
    w.magazineButtons[size_t(p)] = magazineButtons_[size_t(p)];
    w.workTimes[size_t(p)] = workTimes_[size_t(p)];
  }
  w.pads = {machinePanel_->jogPad(0), machinePanel_->jogPad(1)};
  for (int i = 0; i < MachinePanel::kCuttingValues; ++i) w.cutting[size_t(i)] = machinePanel_->cuttingField(i);
  w.speedLabel = machinePanel_->cuttingLabel(0);
  w.feedLabel = machinePanel_->cuttingLabel(3);
  w.icons = machinePanel_->stateIcons();
  w.hardwareErrors = machinePanel_->hardwareErrors();
  controls_ = std::make_unique<ManualControls>(*manual_, w);
  controls_->openGaugeDialog = [this] { openGaugeDialog(); };
  if (!keyFilter_) {
    keyFilter_ = new ManualKeyFilter(*this);
    qApp->installEventFilter(keyFilter_);
  }
}

bool CDozED2Dlg::manualKey(const QKeyEvent& e) {
  if (mode_ != WindowMode::Machine || !controls_) return false;
  const auto key = ManualControls::keyOf(e);
  if (!key) return false;
  const KeyCommand c = windowKeyCommand(true, key->first, key->second);
  if (c.command == WindowCommand::Ignored) return true;
  // Stop and pause come first, wherever the focus is (a pad, a position
  // field): the machine must obey them at once. A held key acts once.
  if (c.command == WindowCommand::Stop || c.command == WindowCommand::PauseResume) {
    if (e.isAutoRepeat()) return true;
    if (c.command == WindowCommand::Stop)
      breakCommand();
    else
      suspendOrResume();
    return true;
  }
  return controls_->runCommand(c);
}

void CDozED2Dlg::changeToolCommand(int position) {
  if (manual_) manual_->changeTool(position);
}

// The dialog is window-modal and does not block: the link's sensor events
// reach it through the connection's queued signals while it is open, and its
// "Тест" reads the sensor input that run control reported.
void CDozED2Dlg::openGaugeDialog() {
  if (gaugeDialog_) return;
  sensorInputSeen_ = false;
  auto* dlg = new CFindWPDlg(*manual_, *messages_, env_.profile, [this] { return std::exchange(sensorInputSeen_, false); },
                             this);
  gaugeDialog_ = dlg;
  connect(dlg, &QDialog::finished, dlg, &QObject::deleteLater);
  dlg->open();
}

void CDozED2Dlg::manualTick() {
  if (!controls_) return;
  controls_->tick();
  pendantTick();
  showManualStatus();
}

// The pendant's requests are taken (and so cleared) on every tick; what they
// ask is carried out and the value popup follows them.
void CDozED2Dlg::pendantTick() {
  const PendantRequests requests = pendant_->takeRequests();
  const PendantPopup popup =
      manual_->carryOutPendant(requests, editorDisplayState == 2 ? &referenceDisplayOffsets : nullptr);
  if (popup.action == PendantPopup::Show)
    showValuePopup(popup.text);
  else if (popup.action == PendantPopup::Hide)
    hideValuePopup();
}

void CDozED2Dlg::showManualStatus() {
  if (!controls_ || !manualPort_ || !current_) return;
  PanelStatus s;
  s.axisCount = current_->axisCount();
  s.flags = manualPort_->statusFlags();
  s.magazinePosition = manualPort_->magazinePosition();
  s.cutting.kind = current_->kind();
  s.cutting.tool = toolAtPosition(current_->toolSet, s.magazinePosition, library());
  s.cutting.axis2Position = manual_->workpiecePosition(1);
  s.cutting.ready = s.flags & StatusFlag::Ready;
  s.cutting.fault = s.flags & StatusFlag::ManualOrPause;
  s.cutting.spindlePositionable = spindlePositionable(current_->params);
  if (connection_) {
    // The rest of the live picture comes from the link's last status.
    const MachineLink& link = connection_->link();
    s.flags2 = link.statusFlags2();
    s.cutting.spindle_rpm = link.spindleSpeed_rpm();
    s.cutting.secondSpindle_rpm = link.shownSpindleSpeed_rpm();
    s.cutting.spindleAngle_deg = link.spindleAngle_deg();
    s.cutting.feed_mm_s = link.feed();
    s.hardwareText = hardwareErrorText(current_->params, s.flags2, link.hardwareErrorCode());
  }
  controls_->showStatus(s);
  UpdatePanelState();
}

}  // namespace kadex
