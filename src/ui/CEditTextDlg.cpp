// The text prompt; see CEditTextDlg.h.
#include "ui/CEditTextDlg.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/ExtControls.h"
#include "ui/QtText.h"

namespace kadex {

// Builds a column with the edit box above a right-aligned row of "Да" and "Отмена". "Да" is the
// default button, so Enter on a button also accepts.
CEditTextDlg::CEditTextDlg(const std::u16string& title, QWidget* parent) : QDialog(parent) {
  setWindowTitle(qs(title));
  auto* col = new QVBoxLayout(this);
  edit_ = new CExtEdit(kEditId, this);
  edit_->setMinimumWidth(240);
  col->addWidget(edit_);
  auto* row = new QHBoxLayout;
  yes_ = new QPushButton(qs(kTextPromptYes), this);
  cancel_ = new QPushButton(qs(kTextPromptCancel), this);
  yes_->setDefault(true);
  row->addStretch(1);
  row->addWidget(yes_);
  row->addWidget(cancel_);
  col->addLayout(row);
  connect(yes_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // Enter in the box accepts through a queued connection, so the dialog ends after the edit's own
  // key handling has returned rather than inside it.
  connect(edit_, &CExtEdit::enterTyped, this, &QDialog::accept, Qt::QueuedConnection);
  connect(edit_, &CExtEdit::nextTyped, this, [this] { focusNextChild(); }, Qt::QueuedConnection);
}

// Any end other than Accepted gives nullopt, and that includes the close box. Otherwise the text
// comes back as typed, and it may be empty.
std::optional<std::u16string> CEditTextDlg::answer() const {
  if (result() != QDialog::Accepted) return std::nullopt;
  return edit_->text().toStdU16String();
}

// The dialog lives on the stack, so the answer is read after exec returns and before the dialog is
// destroyed.
std::optional<std::u16string> CEditTextDlg::ask(const std::u16string& title, QWidget* parent) {
  CEditTextDlg dlg(title, parent);
  dlg.exec();
  return dlg.answer();
}

}  // namespace kadex
