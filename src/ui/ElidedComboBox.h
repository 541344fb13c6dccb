// A drop-down list whose closed box shows a text that does not fit cut with
// "…" instead of clipped, tells the whole text as its tooltip, and opens a
// list wide enough for its longest entry. The magazine positions use it: a
// tool name such as "Фреза сферическая 4" is longer than the box at the
// window's minimum size.
#pragma once

#include <QComboBox>

namespace kadex {

class ElidedComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit ElidedComboBox(QWidget* parent = nullptr);

  // The text the closed box shows: the current text, elided to the text area.
  QString shownText() const;
  // Opens the list as wide as its longest entry.
  void showPopup() override;

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  int textWidth() const;
};

}  // namespace kadex
