// The main window's tool magazine: the eight positions with the tools of
// the library in use and their working times, a tool chosen for a position,
// and the position's context menu (remove the tool, insert its TOOL line into
// the program). The rules of a tool change are data/ToolEditing.h.
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <algorithm>

#include "app/CDozED2Dlg.h"
#include "data/ToolEditing.h"
#include "platform/Format.h"
#include "ui/QtText.h"

namespace kadex {

void CDozED2Dlg::RefreshToolPanel() {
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
  editor_->InsertDirectiveLine(formatText(kToolDirective, {p + 1, ws(list->currentText())}));
}

std::unique_ptr<QMenu> CDozED2Dlg::toolMenu(int p) {
  auto menu = std::make_unique<QMenu>(this);
  menu->setToolTipsVisible(true);
  const bool hasTool = magazineLists_[size_t(p)]->currentIndex() > 0 && current_;
  // Editing, copying and creating tools belong to the tool editor, which
  // this menu does not offer while there is none.
  QAction* remove = menu->addAction(qs(kMenuDelete));
  remove->setEnabled(hasTool);
  connect(remove, &QAction::triggered, this, [this, p] {
    if (current_ && deleteToolAtPosition(p, library(), *current_, *messages_)) {
      RefreshToolPanel();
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

}  // namespace kadex
