// The main window's machine selection: the machine list under the editor,
// the machine that becomes the current one (its labels, its magazine, its
// connection), the machine a program names or its kind asks for, the program
// header read against the machine, and the machine list's context menu.
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <algorithm>

#include "app/CDozED2Dlg.h"
#include "language/ProgramHeader.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "ui/QtText.h"

namespace kadex {

namespace {

inline constexpr char16_t kRunningMachineDeleteRefused[] =
    u"Станок '%s' выполняет программу: удалить его сейчас нельзя";

}  // namespace

std::u16string CDozED2Dlg::selectedMachineName() const {
  int i = machineBox_->currentIndex();
  return i < 0 ? std::u16string() : ws(machineBox_->itemText(i));
}

void CDozED2Dlg::fillMachineList() {
  // Before any machine was applied the chosen (not yet applied) one stays selected.
  const QString chosen = current_ ? qs(current_->name) : machineBox_->currentText();
  machineBox_->blockSignals(true);
  machineBox_->clear();
  for (const auto& name : filteredMachineNames(settings_.machines, fileKind_)) machineBox_->addItem(qs(name));
  machineBox_->setCurrentIndex(chosen.isEmpty() ? -1 : machineBox_->findText(chosen, Qt::MatchExactly));
  machineBox_->blockSignals(false);
  panelStateValid_ = false;
}

void CDozED2Dlg::selectMachineInBox(std::u16string_view name) {
  machineBox_->blockSignals(true);
  machineBox_->setCurrentIndex(machineBox_->findText(qs(name), Qt::MatchExactly));
  machineBox_->blockSignals(false);
}

void CDozED2Dlg::applySelectedMachine(bool quiet) {
  std::u16string name = selectedMachineName();
  const MachineRecord* chosen = name.empty() ? nullptr : settings_.machines.find(name);
  if (!chosen) {
    serviceButton_->setEnabled(false);
  } else {
    const bool first = !current_;
    ToolSet keptSet = current_ ? current_->toolSet : settings_.currentToolSet;
    int keptPosition = current_ ? current_->context.currentToolIndex : 0;
    std::u16string keptType = current_ ? current_->params.modelName().substr(0, 16) : std::u16string();
    // The link of the previous machine ends (threads joined) before its
    // record is replaced: the link and run control refer to it.
    disconnectMachine();
    current_ = *chosen;
    linkUp_ = connectMachine ? connectMachine(*current_) : connectCurrentMachine();
    current_->context.currentToolIndex = keptPosition;
    bool sameType = current_->params.modelName().substr(0, 16) == keptType;
    // The magazine of the last session belongs to the machine of its kind.
    if (first) sameType = (settings_.currentToolSetKind == 1) == (current_->kind() == MachineKind::Mill);
    if (keptSet.hasAnyTool() && sameType) current_->toolSet.positions = keptSet.positions;
    publishToolView();
    for (int i = 0; i < 4; ++i) {
      std::u16string label = zeroButtonLabel(&*current_, i);
      char16_t letter = label.empty() ? u'a' : toLowerChar(label[2]);
      machinePanel_->setZeroLabel(i, label,
                                  letter == u'x'   ? "MZX_button"
                                  : letter == u'y' ? "MZY_button"
                                  : letter == u'z' ? "MZZ_button"
                                                   : "MZA_button");
    }
    serviceButton_->setEnabled(linkUp_);
    settings_.tools.selectKind(current_->kind());
    if (linkUp_) (current_->kind() == MachineKind::Mill ? settings_.lastMillMachine : settings_.lastLatheMachine) = current_->name;
  }
  refreshToolPanel();
  rebindManual();
  // The positions are shown in the program's work zero in both modes, so the
  // header is read for every machine; only machine mode reports its errors.
  readHeader(quiet || mode_ != WindowMode::Machine);
  panelStateValid_ = false;
  updatePanelState();
}

int CDozED2Dlg::readHeader(bool quiet) {
  if (!current_) return 0;
  int line = readProgramHeader(*current_, directives_, library(), editor_->model().lines(), false);
  refreshToolPanel();
  // The header's work zero moves what the position fields show.
  showPositions();
  if (line != 0 && !quiet) {
    editor_->goToLine(line - 1);
    std::u16string text = current_->context.errorText;
    OperatorMessage(text.empty() ? std::u16string(kWrongDirectiveForMachine) : text, MessageButtons::Ok,
                    MessageIcon::Error);
  }
  return line;
}

bool CDozED2Dlg::applyMachineNamed(std::u16string_view name) {
  selectMachineInBox(name);
  applySelectedMachine(true);
  return linkUp_;
}

void CDozED2Dlg::tryMachinesOfKind(MachineKind kind, const std::u16string& lastUsed) {
  std::vector<std::u16string> names = filteredMachineNames(settings_.machines, kind == MachineKind::Mill ? FileKind::Mill : FileKind::Lathe);
  const bool lastInList = std::find(names.begin(), names.end(), lastUsed) != names.end();
  if (current_ && current_->name == lastUsed) return;
  if (lastInList && applyMachineNamed(lastUsed)) return;
  const std::u16string keptMill = settings_.lastMillMachine, keptLathe = settings_.lastLatheMachine;
  for (const auto& n : names)
    if (applyMachineNamed(n)) return;
  if (lastInList) {
    applyMachineNamed(lastUsed);
    settings_.lastMillMachine = keptMill;
    settings_.lastLatheMachine = keptLathe;
  }
}

void CDozED2Dlg::machineForProgram(bool skipDirective) {
  if (!skipDirective) {
    std::u16string named = readProgramMachine(directives_, editor_->model().lines());
    if (!named.empty()) {
      fileKind_ = fileKindOf(path_);
      const MachineRecord* m = findMachineIgnoringCase(settings_.machines, named);
      if (!m) {
        // The operator reads the name as the program writes it.
        std::u16string shown = programMachineAsWritten(editor_->model().lines());
        OperatorMessage(MachineList::notFoundText(shown.empty() ? named : shown), MessageButtons::Ok,
                        MessageIcon::Error);
        return;
      }
      std::u16string name = m->name;
      if ((fileKind_ == FileKind::Mill) != (m->kind() == MachineKind::Mill) && fileKind_ != FileKind::None)
        fileKind_ = FileKind::None;
      fillMachineList();
      if (!current_ || toLower(current_->name) != toLower(name)) applyMachineNamed(name);
      return;
    }
  }
  fileKind_ = fileKindOf(path_);
  fillMachineList();
  // A machine the program names is never replaced by the last used one: the
  // header check has already accepted the program for it.
  if (skipDirective && current_) {
    std::u16string named = readProgramMachine(directives_, editor_->model().lines());
    if (!named.empty() && toLower(current_->name) == named) return;
  }
  if (fileKind_ == FileKind::Mill) tryMachinesOfKind(MachineKind::Mill, settings_.lastMillMachine);
  if (fileKind_ == FileKind::Lathe) tryMachinesOfKind(MachineKind::Lathe, settings_.lastLatheMachine);
  panelStateValid_ = false;
  updatePanelState();
}

std::unique_ptr<QMenu> CDozED2Dlg::machineMenu() {
  auto menu = std::make_unique<QMenu>(this);
  menu->setToolTipsVisible(true);
  const std::u16string name = selectedMachineName();
  QAction* edit = menu->addAction(qs(kMenuEdit));
  edit->setEnabled(!name.empty());
  connect(edit, &QAction::triggered, this, [this] { editMachine(MachineEditMode::Edit); });
  QAction* copy = menu->addAction(qs(kMenuCopy));
  copy->setEnabled(!name.empty());
  connect(copy, &QAction::triggered, this, [this] { editMachine(MachineEditMode::Copy); });
  connect(menu->addAction(qs(kMenuCreate)), &QAction::triggered, this, [this] { editMachine(MachineEditMode::Create); });
  QAction* remove = menu->addAction(qs(kMenuDelete));
  remove->setEnabled(!name.empty());
  connect(remove, &QAction::triggered, this, [this, name] {
    if (current_ && current_->name == name && (running_ || suspended_)) {
      OperatorMessage(formatText(kRunningMachineDeleteRefused, {name}), MessageButtons::Ok, MessageIcon::Error);
      return;
    }
    if (!settings_.machines.removeAsked(name, *messages_)) return;
    if (current_ && current_->name == name) {
      disconnectMachine();
      current_.reset();
      linkUp_ = false;
    }
    fillMachineList();
    applySelectedMachine(true);
    writeSettingsFile();
  });
  QAction* insert = menu->addAction(qs(kMenuInsert));
  insert->setEnabled(!name.empty());
  connect(insert, &QAction::triggered, this,
          [this, name] { editor_->insertDirectiveLine(MachineList::machineDirectiveText(name)); });
  menu->addSeparator();
  connect(menu->addAction(qs(kHelpItemText)), &QAction::triggered, this, [this] { ShowHelp(u"machine_box"); });
  return menu;
}

}  // namespace kadex
