// The toolpath pane's bar and its worker thread.
#include "ui/ToolpathPane.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/Format.h"
#include "ui/QtText.h"

namespace kadex {

namespace {
// Index i of the view box selects kViews[i], so this order must match kToolpathViewNames entry by
// entry.
constexpr PathView kViews[] = {PathView::ZX, PathView::XY, PathView::XZ, PathView::YZ, PathView::Iso};
}

ToolpathPane::ToolpathPane(QWidget* parent) : QWidget(parent) {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(2);
  auto* bar = new QHBoxLayout;
  viewBox_ = new QComboBox(this);
  for (const auto& name : kToolpathViewNames) viewBox_->addItem(qs(name));
  auto* fit = new QToolButton(this);
  fit->setText(qs(kToolpathFitText));
  auto* close = new QToolButton(this);
  close->setText(qs(kToolpathCloseText));
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 100);
  progress_->setMaximumHeight(14);
  progress_->hide();
  state_ = new QLabel(this);
  bar->addWidget(viewBox_);
  bar->addWidget(fit);
  bar->addWidget(progress_, 1);
  bar->addWidget(state_, 1);
  bar->addWidget(close);
  root->addLayout(bar);
  view_ = new ToolpathView(this);
  root->addWidget(view_, 1);
  // An index outside the table, such as -1 when the box has no current item, leaves the view as it
  // is.
  connect(viewBox_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (i >= 0 && i < int(std::size(kViews))) view_->setView(kViews[i]);
  });
  connect(fit, &QToolButton::clicked, view_, &ToolpathView::fit);
  connect(close, &QToolButton::clicked, this, &ToolpathPane::closeRequested);
}

// The worker captures this, so it is stopped and joined before the pane's widgets go.
ToolpathPane::~ToolpathPane() { stopWorker(); }

void ToolpathPane::stopWorker() {
  if (cancel_) cancel_->store(true);
  if (worker_.joinable()) worker_.join();
}

void ToolpathPane::build(std::vector<std::u16string> lines, const MachineRecord& machine,
                         const ToolLibrary& library) {
  // A running build is cancelled and joined first, so at most one worker exists and worker_ is
  // never assigned while joinable, which would terminate the program.
  stopWorker();
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  // Each build gets a new number; progress and results still queued from an earlier build carry
  // the old number and are dropped when they arrive.
  const uint64_t generation = ++generation_;
  delivered_ = false;
  progress_->setValue(0);
  progress_->show();
  state_->setText(qs(kToolpathBuildingText));
  worker_ = std::thread([this, generation, cancel = cancel_, lines = std::move(lines), m = MachineRecord(machine),
                        tools = ToolLibrary(library)]() mutable {
    ToolpathProgress progress;
    progress.cancel = cancel.get();
    // Widgets are touched only on the pane's thread, so progress is posted there as a queued call;
    // after cancellation nothing more is posted.
    progress.progress = [this, generation, cancel](double share) {
      if (cancel->load()) return;
      QMetaObject::invokeMethod(
          this, [this, generation, share] {
            if (generation == generation_) progress_->setValue(int(share * 100));
          },
          Qt::QueuedConnection);
    };
    auto path = std::make_shared<const Toolpath>(buildToolpath(lines, m, tools, progress));
    // A cancelled build delivers nothing; otherwise the result goes by a queued call, so deliver
    // runs on the pane's thread.
    if (cancel->load()) return;
    QMetaObject::invokeMethod(
        this, [this, generation, path] { deliver(generation, path); }, Qt::QueuedConnection);
  });
}

// After the join, the worker's queued calls are already posted; sending them now runs deliver
// before this returns.
void ToolpathPane::waitForBuild() {
  if (worker_.joinable()) worker_.join();
  QCoreApplication::sendPostedEvents(this);
}

void ToolpathPane::deliver(uint64_t generation, std::shared_ptr<const Toolpath> path) {
  // A result from a build that a newer one replaced is dropped here.
  if (generation != generation_) return;
  delivered_ = true;
  progress_->hide();
  state_->setText(path->ok() ? QString() : qs(formatText(kToolpathErrorText, {path->errorLine})));
  state_->setToolTip(qs(path->errorText));
  const bool firstPath = view_->path() == nullptr;
  view_->setPath(path);
  // setPath may pick a new plane, on the first path or on a change of machine kind; the box is
  // moved to match it. Setting the index runs setView through the connection in the constructor,
  // which fits again.
  if (firstPath || view_->view() != kViews[std::max(viewBox_->currentIndex(), 0)]) {
    for (int i = 0; i < int(std::size(kViews)); ++i)
      if (kViews[i] == view_->view()) viewBox_->setCurrentIndex(i);
  }
  emit pathBuilt();
}

}  // namespace kadex
