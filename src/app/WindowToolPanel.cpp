// The main window's tool magazine: the eight positions with the tools of
// the library in use and their working times, a tool chosen for a position,
// and the position's context menu (edit, copy, create and remove a tool in
// the tool editors, insert its TOOL line into the program). The rules of a
// tool change are data/ToolEditing.h, the editors' logic
// machine/ToolEditorCore.h.
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <algorithm>

#include "app/CDozED2Dlg.h"
#include "data/ToolEditing.h"
#include "data/ToolState.h"
#include "machine/ToolEditorMachine.h"
#include "platform/Format.h"
#include "ui/QtText.h"

namespace kadex {

void CDozED2Dlg::refreshToolPanel() {
  const ToolLibrary& lib = settings_.tools.inUse();
  for (int p = 0; p < 8; ++p) {
    QComboBox* list = magazineLists_[size_t(p)];
    list->blockSignals(true);
    list->clear();
    list->addItem(qs(kEmptyPosition));
    for (const auto& [name, tool] : lib.records()) list->addItem(qs(name));
    const std::u16string named = current_ ? current_->toolSet.positions[size_t(p)] : std::u16string();
    int index = named.empty() ? 0 : list->findText(qs(named), Qt::MatchExactly);
    list->setCurrentIndex(std::max(0, index));
    list->blockSignals(false);
    const ToolRecord* tool = index > 0 ? lib.find(named) : nullptr;
    workTimes_[size_t(p)]->setText(tool ? qs(formatText(kWorkTimeFormat, {tool->usage_ds / 600.0})) : QString());
    bool working = current_ && current_->context.currentToolIndex == p;
    magazineButtons_[size_t(p)]->setIcon(working ? tick_ : QIcon());
  }
  // The link counts usage and reports tool changes by these names.
  publishToolView();
}

void CDozED2Dlg::magazineChanged(int p) {
  if (!current_) return;
  int index = magazineLists_[size_t(p)]->currentIndex();
  std::u16string name = index > 0 ? ws(magazineLists_[size_t(p)]->currentText()) : std::u16string();
  AssignResult r = assignToPosition(*current_, library(), name, p);
  current_->toolSet.name.clear();
  workTimes_[size_t(p)]->setText(index > 0 ? qs(formatText(kWorkTimeFormat, {r.usage_ds / 600.0})) : QString());
  publishToolView();
}

void CDozED2Dlg::insertTool(int p) {
  QComboBox* list = magazineLists_[size_t(p)];
  if (list->currentIndex() <= 0) return;
  editor_->insertDirectiveLine(formatText(kToolDirective, {p + 1, ws(list->currentText())}));
}

std::unique_ptr<QMenu> CDozED2Dlg::toolMenu(int p) {
  auto menu = std::make_unique<QMenu>(this);
  menu->setToolTipsVisible(true);
  const bool hasTool = magazineLists_[size_t(p)]->currentIndex() > 0 && current_;
  // The editors need a selected machine: its kind chooses the editor.
  const struct {
    const char16_t* text;
    ToolEditMode mode;
    bool needsTool;
  } editItems[] = {{kMenuEdit, ToolEditMode::Edit, true},
                   {kMenuCopy, ToolEditMode::Copy, true},
                   {kMenuCreate, ToolEditMode::Create, false}};
  for (const auto& item : editItems) {
    QAction* a = menu->addAction(qs(item.text));
    a->setEnabled(current_ && (!item.needsTool || hasTool));
    connect(a, &QAction::triggered, this, [this, p, mode = item.mode] { editTool(mode, p); });
  }
  QAction* remove = menu->addAction(qs(kMenuDelete));
  remove->setEnabled(hasTool);
  connect(remove, &QAction::triggered, this, [this, p] {
    if (current_ && deleteToolAtPosition(p, library(), *current_, *messages_)) {
      refreshToolPanel();
      writeSettingsFile();
    }
  });
  // The controller takes position p as the one in the working position;
  // it needs a connected machine that stands ready.
  QAction* working = menu->addAction(qs(kMenuWorkingPosition));
  const bool idle = connection_ && manual_ && manual_->machineIdle();
  working->setEnabled(idle);
  if (!idle) working->setToolTip(qs(kWorkingPositionNeeds));
  connect(working, &QAction::triggered, this, [this, p] {
    if (connection_ && manual_ && manual_->machineIdle()) manual_->toolToWorkingPosition(p + 1);
  });
  QAction* insert = menu->addAction(qs(kMenuInsert));
  insert->setEnabled(hasTool);
  connect(insert, &QAction::triggered, this, [this, p] { insertTool(p); });
  connect(menu->addAction(qs(kMenuInsertAll)), &QAction::triggered, this, [this] {
    for (int q = 0; q < 8; ++q) insertTool(q);
  });
  menu->addSeparator();
  connect(menu->addAction(qs(kHelpItemText)), &QAction::triggered, this, [this] { ShowHelp(u"tool_box_button"); });
  return menu;
}

bool CDozED2Dlg::editTool(ToolEditMode mode, int p) {
  if (!current_ || toolEditor_) return false;
  const MachineKind kind = current_->kind();
  ManualToolEditorMachine machine(*current_, activeManualPort(), [this] { return std::exchange(sensorInputSeen_, false); },
                                  [this] { breakCommand(); });
  const ToolEditorRun run = [&](ToolEditStart& session) {
    ToolEditorCore::Services services;
    services.machine = &machine;
    services.machines = &settings_.machines;
    services.profile = env_.profile;
    services.messages = messages_;
    services.display = {&editorDisplayState, &referenceDisplayOffsets};
    services.setPendingQuestion = [this](int k) { pendingQuestion = k; };
    std::unique_ptr<CEditToolDlgTemplate> dlg;
    if (kind == MachineKind::Lathe)
      dlg = std::make_unique<CEditToolDlg>(session, services, manual_, this);
    else
      dlg = std::make_unique<CEditMillToolDlg>(session, services, manual_, this);
    dlg->offerHelp([this](const std::u16string& topic) { ShowHelp(topic); });
    toolEditor_ = dlg.get();
    sensorInputSeen_ = false;
    if (runToolEditor)
      runToolEditor(*dlg);
    else
      dlg->exec();
    toolEditor_ = nullptr;
    if (dlg->result() != QDialog::Accepted) return false;
    session.record = dlg->acceptedRecord();
    return true;
  };
  // A tool changed while a program runs must not change that program's
  // offsets: the library and the file take the change now, the working
  // position's offsets and the link's view of the tools when the run ends.
  const bool running = running_ || suspended_;
  const ProgramContext::AxisValues offsets = current_->context.toolOffset;
  if (!editToolAtPosition(mode, p, library(), *current_, *messages_, run)) return false;
  if (running) {
    current_->context.toolOffset = offsets;
    toolViewDeferred_ = true;
  }
  refreshToolPanel();
  writeSettingsFile();
  return true;
}

}  // namespace kadex
