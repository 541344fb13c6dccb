// The three small controls that dialogs use to hear keys and clicks of their
// controls: CExtEdit (Enter, Tab, Up/Down, right button, double click),
// CExtComboBox (Enter, Tab, right button) and CExtButton (the state of a long
// press, right button up). Each carries its dialog's control id and reports
// through signals that a dialog connects queued, as posted notifications.
// What a dialog does with "Enter", "next" or "context menu" is the dialog's.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPoint>
#include <QPushButton>
#include <cstdint>
#include <functional>
#include <optional>

namespace kadex {

class CExtEdit final : public QLineEdit {
  Q_OBJECT

 public:
  explicit CExtEdit(int id, QWidget* parent = nullptr);
  int id() const { return id_; }

 signals:
  void enterTyped(int id);
  void nextTyped(int id);
  void arrowTyped(int id, bool up);
  void contextMenuAsked(int id, QPoint globalPos);

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  int id_;
};

class CExtComboBox final : public QComboBox {
  Q_OBJECT

 public:
  explicit CExtComboBox(int id, QWidget* parent = nullptr);
  int id() const { return id_; }

 signals:
  void enterTyped(int id);
  void nextTyped(int id);
  void contextMenuAsked(int id, QPoint globalPos);

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  int id_;
};

// A button that records a long press: "pressed" from the left button going
// down until it goes up, with the position and time of the last press or
// move (ms of the clock the window passes in, or the button's own).
class CExtButton final : public QPushButton {
  Q_OBJECT

 public:
  CExtButton(int id, const QString& text, QWidget* parent = nullptr);
  int id() const { return id_; }
  bool pressedDown() const { return pressed_; }
  QPoint lastPosition() const { return position_; }
  // Time of the last press or move with the button down.
  uint64_t lastPress_ms() const { return time_ms_; }
  // The clock of the presses; null: a steady clock of Qt.
  void setClock(std::function<uint64_t()> now_ms) { now_ms_ = std::move(now_ms); }

 signals:
  void contextMenuAsked(int id, QPoint globalPos);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  void record(const QPoint& p);

  int id_;
  bool pressed_ = false;
  QPoint position_;
  uint64_t time_ms_ = 0;
  std::function<uint64_t()> now_ms_;
};

}  // namespace kadex
