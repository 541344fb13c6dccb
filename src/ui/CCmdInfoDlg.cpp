// The dialog "Информация о команде"; see CCmdInfoDlg.h.
#include "ui/CCmdInfoDlg.h"
#include "ui/QtText.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QScreen>
#include <QPushButton>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace kadex {

CCmdInfoDlg::CCmdInfoDlg(const CommandInfo& info, QWidget* parent) : QDialog(parent), info_(info) {
  setObjectName(QStringLiteral("CCmdInfoDlg"));
  setAccessibleName(qs(kCmdInfoDlgName));
  // The title bar carries the times; without them (nothing ran) the name.
  setWindowTitle(qs(info_.title.empty() ? std::u16string_view(kCmdInfoDlgName) : std::u16string_view(info_.title)));

  auto* layout = new QVBoxLayout(this);
  addTimeLine(layout);
  list_ = new QListWidget(this);
  for (const auto& line : info_.description) list_->addItem(qs(line));
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFocusPolicy(Qt::NoFocus);
  // Wide enough for the longest description line (within reason), high
  // enough for a few lines more than a simple command has.
  int widest = 0;
  for (int i = 0; i < list_->count(); ++i)
    widest = std::max(widest, list_->fontMetrics().horizontalAdvance(list_->item(i)->text()));
  const int rows = std::clamp(list_->count(), 4, 12);
  list_->setMinimumSize(std::clamp(widest + 40, 460, 900), rows * list_->fontMetrics().height() + 12);
  layout->addWidget(list_, 1);

  QFont bold = font();
  bold.setBold(true);
  auto* grid = new QGridLayout;
  // Row, first column and column span of every field; the pause text is long.
  struct Place {
    int row, column, span;
  };
  constexpr std::array<Place, CommandInfo::kFieldCount> places = {{
      {0, 1, 1},  // kSpindleRpm
      {0, 2, 1},  // kSpindleSurface
      {1, 1, 1},  // kFeedPerRev
      {1, 2, 1},  // kFeedPerMin
      {1, 3, 1},  // kFeedPerSec
      {2, 1, 3},  // kPause
  }};
  const char16_t* labels[] = {kCmdInfoSpindleLabel, kCmdInfoFeedLabel, kCmdInfoPauseLabel};
  for (int row = 0; row < 3; ++row) grid->addWidget(new QLabel(qs(labels[row]), this), row, 0);
  for (int f = 0; f < CommandInfo::kFieldCount; ++f) {
    auto* edit = new QLineEdit(qs(info_.fields[size_t(f)]), this);
    edit->setReadOnly(true);
    edit->setMinimumWidth(130);
    if (info_.bold[size_t(f)]) edit->setFont(bold);
    edit->setCursorPosition(0);
    fields_[size_t(f)] = edit;
    const Place& p = places[size_t(f)];
    grid->addWidget(edit, p.row, p.column, 1, p.span);
  }
  // The warning icons stand at the end of the spindle row and the feed row.
  const QPixmap warning = style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(20, 20);
  const bool shown[2] = {info_.limitWarning, info_.noUniformWarning};
  for (int i = 0; i < 2; ++i) {
    auto* icon = new QLabel(this);
    icon->setPixmap(warning);
    icon->setToolTip(qs(i == 0 ? std::u16string_view(kCmdInfoLimitTip) : std::u16string_view(kCmdInfoMaximaTip)));
    icon->setVisible(shown[i]);
    icons_[size_t(i)] = icon;
    grid->addWidget(icon, i, 4);
  }
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(2, 1);
  grid->setColumnStretch(3, 1);
  layout->addLayout(grid);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  buttons->button(QDialogButtonBox::Ok)->setFocus();
  fitTitle();
}

// The time line stands in the dialog as well: a window manager may cut a
// long title, and the operator must be able to read the times whole.
void CCmdInfoDlg::addTimeLine(QVBoxLayout* layout) {
  if (info_.title.empty()) return;
  timeLine_ = new QLabel(qs(info_.title), this);
  QFont bold = timeLine_->font();
  bold.setBold(true);
  timeLine_->setFont(bold);
  timeLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(timeLine_);
}

// Wide enough for the title in a bold title-bar font plus the room the frame
// takes for its icon and buttons, within the screen.
void CCmdInfoDlg::fitTitle() {
  QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
  titleFont.setBold(true);
  const int frameRoom = 160;
  int wanted = QFontMetrics(titleFont).horizontalAdvance(windowTitle()) + frameRoom;
  if (timeLine_) wanted = std::max(wanted, timeLine_->sizeHint().width() + 40);
  if (const QScreen* s = screen()) wanted = std::min(wanted, s->availableGeometry().width() - 40);
  setMinimumWidth(std::max(minimumSizeHint().width(), wanted));
}

}  // namespace kadex
