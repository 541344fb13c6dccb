// The drop-down list with elided text; see ElidedComboBox.h.
#include "ui/ElidedComboBox.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <algorithm>

namespace kadex {

ElidedComboBox::ElidedComboBox(QWidget* parent) : QComboBox(parent) {}

// The tooltip is taken when it is asked for: the list may be refilled with
// its signals blocked, so no change of the current text is ever announced.
bool ElidedComboBox::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) setToolTip(currentText().trimmed());
  return QComboBox::event(e);
}

int ElidedComboBox::textWidth() const {
  QStyleOptionComboBox opt;
  initStyleOption(&opt);
  // The label is drawn one pixel inside the edit field on each side.
  return style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this).width() - 2;
}

QString ElidedComboBox::shownText() const {
  return fontMetrics().elidedText(currentText(), Qt::ElideRight, std::max(0, textWidth()));
}

void ElidedComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox opt;
  initStyleOption(&opt);
  painter.drawComplexControl(QStyle::CC_ComboBox, opt);
  opt.currentText = shownText();
  painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
}

void ElidedComboBox::showPopup() {
  int widest = 0;
  for (int i = 0; i < count(); ++i) widest = std::max(widest, fontMetrics().horizontalAdvance(itemText(i)));
  view()->setMinimumWidth(widest + 2 * view()->frameWidth() + 30);
  QComboBox::showPopup();
}

}  // namespace kadex
