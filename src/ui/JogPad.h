// A jog pad of the machine panel: a focusable frame that turns the arrow,
// Page Up/Down and Home/End keys into jog key events for the manual
// operations (press with Shift/Ctrl state, release) and says when it loses
// the focus, so a running jog stops. Keyboard auto-repeat arrives as
// further presses; the releases Qt interleaves with them are dropped, only
// the real release counts. The pad's title stays as it is; the "F12" mark
// and the key hints go to a word-wrapped line inside it, so the focus never
// widens the pad and never takes width from the position fields.
#pragma once

#include <QGroupBox>
#include <optional>

class QLabel;

#include "machine/ManualOperations.h"

namespace kadex {

class JogPad final : public QGroupBox {
  Q_OBJECT

 public:
  JogPad(const QString& title, int index, QWidget* parent = nullptr);
  int index() const { return index_; }
  static std::optional<JogKey> jogKeyOf(int qtKey);
  // The line under the title: the "F12" mark and the key hints of the
  // focused pad, empty on the other one.
  void setHints(const QString& text);
  QLabel* hintLabel() const { return hints_; }

 signals:
  void jogPressed(int pad, kadex::JogKey key, bool shift, bool ctrl);
  void jogReleased(int pad, kadex::JogKey key);
  void focusChanged(int pad, bool in);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  bool focusNextPrevChild(bool) override { return false; }

 private:
  void applyFrame(bool focused);

  int index_;
  QLabel* hints_ = nullptr;
};

}  // namespace kadex

Q_DECLARE_METATYPE(kadex::JogKey)
