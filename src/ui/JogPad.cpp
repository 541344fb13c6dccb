// Jog pad; see JogPad.h.
#include "ui/JogPad.h"

#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace kadex {

JogPad::JogPad(const QString& title, int index, QWidget* parent) : QGroupBox(title, parent), index_(index) {
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 2, 6, 4);
  hints_ = new QLabel(this);
  hints_->setWordWrap(true);
  // Two lines always: the pad keeps its height whichever pad has the focus.
  hints_->setMinimumHeight(2 * hints_->fontMetrics().lineSpacing());
  hints_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(hints_);
  applyFrame(false);
  // The title is drawn whole: the pad is never narrower than it.
  setMinimumWidth(fontMetrics().horizontalAdvance(title) + 24);
}

void JogPad::setHints(const QString& text) {
  if (hints_->text() != text) hints_->setText(text);
}

// The same frame geometry with and without the focus, only its colour
// changes: the focus moves no control of the panel.
void JogPad::applyFrame(bool focused) {
  const QString colour = focused ? QStringLiteral("#2a7ad5") : QStringLiteral("#b8b8b8");
  // The title stands in the top margin, above the frame line.
  setStyleSheet(QStringLiteral("QGroupBox { border: 2px solid %1; border-radius: 3px; margin-top: 1.2em; }"
                               "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                               " left: 6px; padding: 0 2px; color: %2; }")
                    .arg(colour, focused ? colour : QStringLiteral("palette(text)")));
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
  applyFrame(true);
  emit focusChanged(index_, true);
}

void JogPad::focusOutEvent(QFocusEvent* e) {
  QGroupBox::focusOutEvent(e);
  applyFrame(false);
  emit focusChanged(index_, false);
}

void JogPad::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  QGroupBox::mousePressEvent(e);
}

}  // namespace kadex
