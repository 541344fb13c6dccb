/*
 * Cuts a closing editor dialog off from its children, and switches a live readout field and its
 * twin as the focus enters and leaves.
 */
#include "ui/EditorDialogParts.h"

#include <QEvent>
#include <QLineEdit>
#include <QWidget>

#include "ui/ExtControls.h"
#include "ui/QtText.h"

namespace kadex {

void detachEditorChildren(QWidget* dialog, std::span<CExtEdit* const> live) {
  for (CExtEdit* f : live)
    if (f) f->removeEventFilter(dialog);
  // Drops every connection from any descendant to the dialog, not just those of the fields in
  // `live`.
  for (QObject* child : dialog->findChildren<QObject*>()) child->disconnect(dialog);
}

void followLiveFocus(const QObject* watched, const QEvent* e, QLineEdit* live, QLineEdit* twin,
                     const std::u16string& coreText) {
  if (watched != live) return;
  if (e->type() == QEvent::FocusIn) {
    twin->setText(live->text());
    twin->show();
  } else if (e->type() == QEvent::FocusOut) {
    twin->hide();
    live->setText(qs(coreText));
  }
}

}  // namespace kadex
