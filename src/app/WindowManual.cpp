// The window's side of manual operations: one ManualOperations for the
// current machine with the panel controls tied to it, the port it drives
// (the live link's when one is connected, otherwise a port that refuses
// everything as a machine that is not ready does), the keys of the machine
// table that belong to manual operations, the workpiece search dialog and the
// status display on each timer tick. The rules are in machine/ManualOperations.h
// and machine/StatusDisplay.h, the widgets in ui/ManualControls.h.
#include <QApplication>
#include <QKeyEvent>

#include "app/CDozED2Dlg.h"
#include "data/ToolState.h"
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

void CDozED2Dlg::rebindManual() {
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
  return controls_->runCommand(c);
}

void CDozED2Dlg::changeToolCommand(int position) {
  if (manual_) manual_->changeTool(position);
}

void CDozED2Dlg::openGaugeDialog() {
  CFindWPDlg dlg(*manual_, *messages_, env_.profile, [] { return false; }, this);
  gaugeDialog_ = &dlg;
  dlg.exec();
  gaugeDialog_ = nullptr;
}

void CDozED2Dlg::manualTick() {
  if (!controls_) return;
  controls_->tick();
  showManualStatus();
}

void CDozED2Dlg::showManualStatus() {
  if (!controls_ || !manualPort_ || !current_) return;
  PanelStatus s;
  s.flags = manualPort_->statusFlags();
  s.magazinePosition = manualPort_->magazinePosition();
  s.cutting.kind = current_->kind();
  s.cutting.tool = toolAtPosition(current_->toolSet, s.magazinePosition, library());
  s.cutting.axis2Position = manual_->workpiecePosition(1);
  s.cutting.ready = s.flags & 0x80000;
  s.cutting.fault = s.flags & 0x10;
  controls_->showStatus(s);
  UpdatePanelState();
}

}  // namespace kadex
