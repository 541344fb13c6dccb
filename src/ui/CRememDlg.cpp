// The service dialog; see CRememDlg.h.
#include "ui/CRememDlg.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/Format.h"
#include "ui/CCustomEdit.h"
#include "ui/QtText.h"

namespace kadex {

// The text is set once, from the counter passed in; the field is read-only, so the operator cannot
// change it.
CRememDlg::CRememDlg(uint32_t runTime_ds, QWidget* parent) : QDialog(parent) {
  setWindowTitle(qs(kServiceTitle));
  auto* col = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  runTime_ = new QLineEdit(this);
  runTime_->setReadOnly(true);
  // The value shows in hours with three decimals: 54000 tenths of a second divided by 36000 shows
  // as 1.500.
  runTime_->setAlignment(Qt::AlignRight);
  // Hours from tenths of a second.
  runTime_->setText(qs(formatText(u"%.3lf", {double(runTime_ds) / 36000.0})));
  form->addRow(qs(kRunTimeLabel), runTime_);
  col->addLayout(form);
  // Close is the only button, and it emits rejected, so the dialog always ends through reject.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  col->addWidget(buttons);
  // With ActionsContextMenu, a right click on the dialog shows the dialog's actions as its menu,
  // here the single help item.
  setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* help = new QAction(qs(kHelpItemText), this);
  // showHelp is tested when the item is chosen, so it may be set after construction; if it is left
  // empty, the item does nothing.
  connect(help, &QAction::triggered, this, [this] {
    if (showHelp) showHelp();
  });
  addAction(help);
}

}  // namespace kadex
