// The toolpath pane beside the editor: a splitter holds the editor and the
// pane; Ctrl+Shift+T and the pane's close button show and hide it, and the
// choice stays in the profile ("KadEX", "ToolpathView"). While the pane is
// shown, a changed program is built again on the pane's worker thread, the
// caret's line is highlighted, a click on the path moves the caret to its
// line, and during a run the executing line and the machine's position (from
// the status) are drawn.
#include <QShortcut>
#include <QSplitter>
#include <QTimer>

#include "app/CDozED2Dlg.h"
#include "language/MachineSteps.h"

namespace kadex {

namespace {
// How often the pane looks at the caret and at edits.
constexpr int kToolpathFollowMs = 250;
}  // namespace

QWidget* CDozED2Dlg::wrapEditorWithToolpath() {
  editorSplit_ = new QSplitter(Qt::Horizontal, this);
  editorSplit_->setChildrenCollapsible(false);
  editorSplit_->addWidget(editor_);
  toolpath_ = new ToolpathPane(editorSplit_);
  toolpath_->setMinimumWidth(200);
  editorSplit_->addWidget(toolpath_);
  editorSplit_->setStretchFactor(0, 3);
  editorSplit_->setStretchFactor(1, 2);
  toolpath_->setVisible(env_.profile && env_.profile->intOr("KadEX", "ToolpathView", 0) != 0);
  connect(toolpath_, &ToolpathPane::closeRequested, this, [this] { setToolpathShown(false); });
  connect(toolpath_->view(), &ToolpathView::lineClicked, this, [this](int line) {
    editor_->goToLine(line - 1);
    toolpath_->view()->setCurrentLine(line);
  });
  connect(editor_, &CCustomEdit::textChanged, this, [this] { toolpathStale_ = true; });
  toolpathTimer_ = new QTimer(this);
  toolpathTimer_->setInterval(kToolpathFollowMs);
  connect(toolpathTimer_, &QTimer::timeout, this, [this] { followToolpath(); });
  toolpathTimer_->start();
  auto* toggle = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T), this);
  connect(toggle, &QShortcut::activated, this, [this] { setToolpathShown(!toolpathShown()); });
  return editorSplit_;
}

bool CDozED2Dlg::toolpathShown() const { return toolpath_ && !toolpath_->isHidden(); }

void CDozED2Dlg::setToolpathShown(bool shown) {
  if (!toolpath_) return;
  toolpath_->setVisible(shown);
  if (env_.profile) env_.profile->setInt("KadEX", "ToolpathView", shown ? 1 : 0);
  if (shown) {
    toolpathStale_ = true;
    followToolpath();
  }
}

void CDozED2Dlg::followToolpath() {
  if (!toolpathShown()) return;
  // A build of an older text is cancelled: the pane shows the text in the editor.
  if (toolpathStale_) {
    toolpathStale_ = false;
    refreshToolpath();
  }
  toolpath_->view()->setCurrentLine(editor_->currentLine() + 1);
}

void CDozED2Dlg::refreshToolpath() {
  if (!current_) return;
  const ProgramLines lines = editor_->model().lines();
  std::vector<std::u16string> copy;
  copy.reserve(lines.size());
  std::u16string scratch;
  for (size_t i = 0; i < lines.size(); ++i) copy.emplace_back(lines.line(i, scratch));
  toolpath_->build(std::move(copy), *current_, library());
}

void CDozED2Dlg::updateToolpathRun() {
  if (!toolpathShown() || !connection_ || !current_) return;
  MachineLink& link = connection_->link();
  PathPoint at{};
  for (int j = 0; j < std::min(current_->linearAxisCount(), 3); ++j)
    at[size_t(j)] = float(toProgramCoordinate(*current_, link.axisSteps(j), j, false));
  const bool running = (link.statusFlags() & StatusFlag::ProgramExecuting) != 0;
  toolpath_->view()->setRunState(running ? lastExecutingLine_ : 0, at);
}

}  // namespace kadex
