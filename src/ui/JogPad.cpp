// Jog pad; see JogPad.h.
#include "ui/JogPad.h"

#include <QKeyEvent>

namespace kadex {

JogPad::JogPad(const QString& title, int index, QWidget* parent) : QGroupBox(title, parent), index_(index) {
  setFocusPolicy(Qt::StrongFocus);
}

std::optional<JogKey> JogPad::jogKeyOf(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Left: return JogKey::Left;
    case Qt::Key_Right: return JogKey::Right;
    case Qt::Key_Up: return JogKey::Up;
    case Qt::Key_Down: return JogKey::Down;
    case Qt::Key_PageUp: return JogKey::PageUp;
    case Qt::Key_PageDown: return JogKey::PageDown;
    case Qt::Key_Home: return JogKey::Home;
    case Qt::Key_End: return JogKey::End;
    default: return std::nullopt;
  }
}

void JogPad::keyPressEvent(QKeyEvent* e) {
  const std::optional<JogKey> key = jogKeyOf(e->key());
  if (!key) {
    QGroupBox::keyPressEvent(e);
    return;
  }
  emit jogPressed(index_, *key, e->modifiers() & Qt::ShiftModifier, e->modifiers() & Qt::ControlModifier);
  e->accept();
}

void JogPad::keyReleaseEvent(QKeyEvent* e) {
  const std::optional<JogKey> key = jogKeyOf(e->key());
  if (!key) {
    QGroupBox::keyReleaseEvent(e);
    return;
  }
  if (!e->isAutoRepeat()) emit jogReleased(index_, *key);
  e->accept();
}

void JogPad::focusInEvent(QFocusEvent* e) {
  QGroupBox::focusInEvent(e);
  setStyleSheet(QStringLiteral("QGroupBox { border: 2px solid #2a7ad5; border-radius: 3px; margin-top: 8px; }"
                               "QGroupBox::title { subcontrol-origin: margin; left: 6px; color: #2a7ad5; }"));
  emit focusChanged(index_, true);
}

void JogPad::focusOutEvent(QFocusEvent* e) {
  QGroupBox::focusOutEvent(e);
  setStyleSheet({});
  emit focusChanged(index_, false);
}

void JogPad::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  QGroupBox::mousePressEvent(e);
}

}  // namespace kadex
