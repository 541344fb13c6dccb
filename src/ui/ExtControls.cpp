// The dialogs' small controls; see ExtControls.h.
#include "ui/ExtControls.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>

namespace kadex {

namespace {

// Return is the main keyboard's key and Enter is the keypad's; both count.
bool isEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

// Tab without Shift (Shift+Tab keeps its usual meaning of going back).
bool isTab(const QKeyEvent& k) { return k.key() == Qt::Key_Tab && !(k.modifiers() & Qt::ShiftModifier); }

}  // namespace

CExtEdit::CExtEdit(int id, QWidget* parent) : QLineEdit(parent), id_(id) {}

// The edit asks for every key: Tab reaches it here before the focus chain.
bool CExtEdit::event(QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    // Tab is consumed here, so the focus does not move and the dialog chooses the next control;
    // Shift+Tab goes on to QLineEdit::event and moves back as usual.
    if (isTab(*k)) {
      emit nextTyped(id_);
      return true;
    }
  }
  return QLineEdit::event(e);
}

void CExtEdit::keyPressEvent(QKeyEvent* e) {
  if (isEnter(e->key())) {
    emit enterTyped(id_);
    // Enter is never passed to QLineEdit, so the edit's own Enter handling does not run, and it is
    // accepted, so the key does not go on to the dialog.
    e->accept();
    return;
  }
  // Up and Down are reported and still reach the line edit.
  if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) emit arrowTyped(id_, e->key() == Qt::Key_Up);
  QLineEdit::keyPressEvent(e);
}

void CExtEdit::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    // The press is not passed on, so the caret and the selection stay as they are.
    emit contextMenuAsked(id_, e->globalPosition().toPoint());
    e->accept();
    return;
  }
  QLineEdit::mousePressEvent(e);
}

void CExtEdit::mouseDoubleClickEvent(QMouseEvent* e) {
  // Double clicks with other buttons keep QLineEdit's behaviour.
  if (e->button() != Qt::LeftButton) return QLineEdit::mouseDoubleClickEvent(e);
  selectAll();
  end(true);  // the caret at the end keeps the text's end in view
  e->accept();
}

// The right button is reported on its press; the toolkit's own menu never shows.
void CExtEdit::contextMenuEvent(QContextMenuEvent* e) { e->accept(); }

CExtComboBox::CExtComboBox(int id, QWidget* parent) : QComboBox(parent), id_(id) {}

bool CExtComboBox::event(QEvent* e) {
  // Unlike CExtEdit, the combo reports Tab and still passes it on, so the focus chain moves as
  // well.
  if (e->type() == QEvent::KeyPress && isTab(*static_cast<QKeyEvent*>(e))) emit nextTyped(id_);
  return QComboBox::event(e);
}

void CExtComboBox::keyPressEvent(QKeyEvent* e) {
  // Enter is reported and still passed on to the combo box.
  if (isEnter(e->key())) emit enterTyped(id_);
  QComboBox::keyPressEvent(e);
}

void CExtComboBox::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    emit contextMenuAsked(id_, e->globalPosition().toPoint());
    e->accept();
    return;
  }
  QComboBox::mousePressEvent(e);
}

void CExtComboBox::contextMenuEvent(QContextMenuEvent* e) { e->accept(); }

CExtButton::CExtButton(int id, const QString& text, QWidget* parent) : QPushButton(text, parent), id_(id) {}

void CExtButton::record(const QPoint& p) {
  position_ = p;
  // A clock set with setClock wins; without one, the time is milliseconds since the epoch from
  // QDateTime.
  time_ms_ = now_ms_ ? now_ms_() : uint64_t(QDateTime::currentMSecsSinceEpoch());
}

void CExtButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    pressed_ = true;
    record(e->position().toPoint());
  }
  QPushButton::mousePressEvent(e);
}

void CExtButton::mouseMoveEvent(QMouseEvent* e) {
  // buttons() is the set of buttons held during the move, so only a move with the left button down
  // is recorded.
  if (e->buttons() & Qt::LeftButton) record(e->position().toPoint());
  QPushButton::mouseMoveEvent(e);
}

void CExtButton::mouseReleaseEvent(QMouseEvent* e) {
  // pressed_ is cleared before the base class runs, so a clicked handler already sees
  // pressedDown() as false.
  if (e->button() == Qt::LeftButton) pressed_ = false;
  if (e->button() == Qt::RightButton) {
    emit contextMenuAsked(id_, e->globalPosition().toPoint());
    e->accept();
    return;
  }
  QPushButton::mouseReleaseEvent(e);
}

void CExtButton::contextMenuEvent(QContextMenuEvent* e) { e->accept(); }

}  // namespace kadex
