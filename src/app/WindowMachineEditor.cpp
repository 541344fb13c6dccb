// The main window's machine editor: the machine menu's "Редактировать",
// "Копировать" and "Создать", the editor's view of the current machine and
// its device search, storing the accepted record and writing "KadEX.cfg".
#include "app/CDozED2Dlg.h"
#include "machine/ControllerSearch.h"
#include "machine/ManualOperations.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace kadex {

namespace {

inline constexpr char16_t kRunningMachineRenameRefused[] =
    u"Станок '%s' выполняет программу: переименовать его сейчас нельзя";

}  // namespace

bool CDozED2Dlg::editMachine(MachineEditMode mode) {
  if (machineEditor_ || toolEditor_) return false;
  const std::u16string selected = selectedMachineName();
  std::optional<MachineRecord> start;
  switch (mode) {
    case MachineEditMode::Edit: start = settings_.machines.copyForEdit(selected); break;
    case MachineEditMode::Copy: start = settings_.machines.copyForCopy(selected); break;
    case MachineEditMode::Create: start = MachineList::newRecord(); break;
  }
  if (!start) return false;
  const std::u16string editedName = mode == MachineEditMode::Edit ? selected : std::u16string();
  const bool editsCurrent = !editedName.empty() && current_ && current_->name == editedName;

  // The editor sees the current machine as it stands at each call: the
  // link and its port may go (a device search lets go of the link) while
  // the editor is open.
  struct CurrentMachine final : ToolEditorMachine {
    CDozED2Dlg& w;
    explicit CurrentMachine(CDozED2Dlg& window) : w(window) {}
    ManualToolEditorMachine now() const {
      return ManualToolEditorMachine(w.current_ ? *w.current_ : w.noMachine_, w.activeManualPort(),
                                     [this] { return std::exchange(w.sensorInputSeen_, false); },
                                     [this] { w.breakCommand(); });
    }
    const MachineRecord& machine() const override { return w.current_ ? *w.current_ : w.noMachine_; }
    uint32_t axisSteps(int axis) const override { return now().axisSteps(axis); }
    double toolOffset(int axis) const override { return now().toolOffset(axis); }
    double workpiecePosition(int axis) const override { return now().workpiecePosition(axis); }
    int workingPosition() const override { return now().workingPosition(); }
    bool sensorOn() override { return now().sensorOn(); }
    bool sendSingleCommand(const std::u16string& line, std::u16string& error) override {
      return now().sendSingleCommand(line, error);
    }
    bool startSensorSearch(int axis, bool reversed) override { return now().startSensorSearch(axis, reversed); }
    void stop() override { now().stop(); }
    bool setAxisPosition(int axis, int32_t steps) override { return now().setAxisPosition(axis, steps); }
  } machine(*this);

  bool linkLetGo = false;
  CEditMachineDlg::Search search;
  std::function<DiscoveryList()> run = searchDevices;
  if (!run && env_.devices) {
    LinkDevices* devices = env_.devices;
    run = [devices] { return searchControllers(*devices); };
  }
  // While a program runs its link stays: no search then.
  if (run && !running_ && !suspended_) {
    search.run = run;
    search.prepare = [this, &linkLetGo] {
      // The search talks to every controller: the current link ends first.
      disconnectMachine();
      linkUp_ = false;
      linkLetGo = true;
    };
  }

  MachineRecord record = *start;
  bool isNew = mode != MachineEditMode::Edit;
  for (;;) {
    sensorInputSeen_ = false;
    MachineEditorCore::Services services;
    services.machine = current_ ? &machine : nullptr;
    services.models = &catalog_;
    services.profile = env_.profile;
    services.messages = messages_;
    services.display = {&editorDisplayState, &referenceDisplayOffsets};
    services.setPendingQuestion = [this](int k) { pendingQuestion = k; };
    auto dlg = std::make_unique<CEditMachineDlg>(record, isNew, services, manual_, search,
                                                 [this](const std::u16string& topic) { ShowHelp(topic); }, this);
    machineEditor_ = dlg.get();
    if (runMachineEditor)
      runMachineEditor(*dlg);
    else
      dlg->exec();
    machineEditor_ = nullptr;
    if (dlg->result() != QDialog::Accepted) {
      if (linkLetGo) applySelectedMachine(true);
      return false;
    }
    MachineRecord accepted = dlg->acceptedRecord();
    dlg.reset();
    // The next round, if any, opens on what was entered and asks again.
    record = accepted;
    isNew = true;
    if (editsCurrent && (running_ || suspended_) && trim(accepted.name) != editedName) {
      OperatorMessage(formatText(kRunningMachineRenameRefused, {editedName}), MessageButtons::Ok, MessageIcon::Error);
      continue;
    }
    const std::optional<std::u16string> stored = settings_.machines.store(accepted, editedName, messages_);
    if (!stored) continue;
    const bool running = running_ || suspended_;
    fillMachineList();
    if (!running) {
      selectMachineInBox(*stored);
      applySelectedMachine(false);
    } else if (linkLetGo) {
      applySelectedMachine(true);
    }
    writeSettingsFile();
    return true;
  }
}

}  // namespace kadex
