// The window's side of manual operations: one ManualOperations for the
// current machine with the panel controls tied to it, the port it drives
// (the live link's when one is connected, otherwise a port that refuses
// everything as a machine that is not ready does), the keys of the machine
// table that belong to manual operations (Escape and Space among them), the
// workpiece search dialog, and on each timer tick the pendant's requests and
// the status display. The rules are in machine/ManualOperations.h
// and machine/StatusDisplay.h, the widgets in ui/ManualControls.h.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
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
  ownManual_.reset();
  if (connection_ && manualPort_ == &connection_->session().manualPort()) {
    manual_ = &connection_->session().manual();
  } else {
    MachineRecord& machine = current_ ? *current_ : noMachine_;
    ManualPort& port = manualPort_ ? *manualPort_ : offlinePort;
    ownManual_ = std::make_unique<ManualOperations>(machine, library(), port, *messages_, *clock_);
    manual_ = ownManual_.get();
  }
  manual_->setMachineMode(mode_ == WindowMode::Machine);
  manual_->setMachineSelected(current_.has_value());
  manual_->insertDirective = [this](const std::u16string& line) { editor_->insertDirectiveLine(line); };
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
// ask is carried out and the value popup follows them. The reader's next
// reports see the window as it is now.
void CDozED2Dlg::pendantTick() {
  pendant_->publish(pendantView());
  const PendantRequests requests = pendant_->takeRequests();
  for (const PendantRequests::Notice& n : requests.notices) pendantNotice(n);
  const PendantPopup popup =
      manual_->carryOutPendant(requests, editorDisplayState == 2 ? &referenceDisplayOffsets : nullptr);
  if (popup.action == PendantPopup::Show)
    showValuePopup(popup.text);
  else if (popup.action == PendantPopup::Hide)
    hideValuePopup();
}

PendantView CDozED2Dlg::pendantView() const {
  PendantView v;
  v.displayState = editorDisplayState;
  v.pendingQuestion = pendingQuestion;
  v.messageBoxOpen = pendingQuestion != 0 || qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
  if (!current_ || !manualPort_ || !manual_) return v;
  const MachineRecord& m = *current_;
  v.machine = true;
  v.axisCount = std::min(m.axisCount(), 8);
  v.rotaryCount = v.axisCount - std::min(m.linearAxisCount(), v.axisCount);
  for (int i = 0; i < v.axisCount; ++i) {
    v.position[size_t(i)] = manual_->workpiecePosition(i);
    const auto [low, high] = manual_->axisRange(i);
    v.rangeLow[size_t(i)] = low;
    v.rangeHigh[size_t(i)] = high;
    v.maxSpeed_per_s[size_t(i)] = double(m.params.maxVelocity(i)) * double(m.params.stepSize(i));
  }
  v.statusFlags = manualPort_->statusFlags();
  v.statusFlags2 = connection_ ? connection_->link().statusFlags2() : 0;
  v.programRunning = running_ || manualPort_->programRunning();
  v.magazinePosition = manualPort_->magazinePosition();
  v.spindleMinRpm = int(std::min<uint32_t>(m.params.spindleMinRpm(), 1000000));
  v.spindleMaxRpm = int(std::min<uint32_t>(m.params.spindleMaxRpm(), 1000000));
  return v;
}

// What the pendant asks besides the requests. While a question is open only
// its answer is taken: the rest was asked before the question appeared and
// the operator has not seen it.
void CDozED2Dlg::pendantNotice(const PendantRequests::Notice& n) {
  using Notice = PendantRequests::Notice;
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (n.kind == Notice::Answer) {
    if (!box) return;
    QAbstractButton* b = box->button(n.answer == MessageAnswer::Retry ? QMessageBox::Retry : QMessageBox::Yes);
    if (b) b->click();
    return;
  }
  if (box || pendingQuestion != 0 || !manual_) return;
  const int axes = current_ ? current_->axisCount() : 0;
  switch (n.kind) {
    case Notice::Start: startCommand(false, false); break;
    case Notice::Suspend: suspendOrResume(); break;
    case Notice::MachineZero:
      if (n.axis >= axes) break;
      if (mode_ != WindowMode::Machine && !switchMode()) break;
      manual_->searchEndSwitch(n.axis);
      break;
    case Notice::WorkZero:
      if (n.axis < 0)
        manual_->takeWorkpieceZero();
      else if (n.axis < axes)
        manual_->takeAxisZero(current_->params.axisLetter(n.axis));
      break;
    case Notice::CalibrationSearch:
      // For the editor in front; without one the request has no target.
      if (n.axis < 0 || n.axis >= axes) break;
      if (toolEditor_)
        toolEditor_->pendantSearchRequest(n.axis);
      else if (machineEditor_)
        machineEditor_->pendantSearchRequest(n.axis);
      break;
    case Notice::ToolChange:
      if (n.axis >= 0 && n.axis < 8) changeToolCommand(n.axis + 1);
      break;
    case Notice::Answer: break;
  }
}

void CDozED2Dlg::openPendant() {
  if (pendantReader_)
    pendantReader_->open(settings_.pendantProduct, settings_.pendantManufacturer, settings_.pendants);
}

void CDozED2Dlg::stopPendant() {
  if (pendantReader_) pendantReader_->stop();
}

namespace {
// Lists nothing: the settings dialog of a window without HID devices.
class NoHidDevices final : public HidBackend {
 public:
  std::vector<HidDeviceInfo> enumerate() override { return {}; }
  std::unique_ptr<HidDevice> open(const std::string&) override { return nullptr; }
};
NoHidDevices noHidDevices;
}  // namespace

// The pendant is closed while its settings are open (the dialog reads the
// device itself) and opened again when the dialog closes, with the new
// settings after OK.
void CDozED2Dlg::showPendantSettings() {
  if (pendantDialog_) return;
  stopPendant();
  auto* dlg = new CJoystickSettingsDlg(env_.hid ? *env_.hid : noHidDevices, settings_.pendantProduct,
                                       settings_.pendantManufacturer, settings_.pendants, this);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  pendantDialog_ = dlg;
  connect(dlg, &QDialog::finished, this, [this, dlg](int result) {
    if (result == QDialog::Accepted) {
      settings_.pendantProduct = dlg->chosen().first;
      settings_.pendantManufacturer = dlg->chosen().second;
      if (const auto& entry = dlg->chosenEntry()) settings_.pendants[dlg->chosen()] = *entry;
    }
    openPendant();
  });
  dlg->open();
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
  updatePanelState();
}

}  // namespace kadex
