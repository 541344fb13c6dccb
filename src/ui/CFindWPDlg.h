// The workpiece search dialog "Поиск детали": takes the Z zero with a
// calibration gauge. "Тест" watches the sensor input for five seconds;
// "Корректировать" (also Ctrl+Z) checks the gauge length, remembers it in
// the per-user settings and sends the probe; the controller's sensor event
// (triggered, or the search ended without it) finishes the dialog or offers
// a retry. The rules live in ManualOperations; this is only the dialog.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>

#include "machine/ManualOperations.h"
#include "platform/Profile.h"

class QLineEdit;
class QPushButton;
class QTimer;

namespace kadex {

inline constexpr char16_t kFindWorkpieceTitle[] = u"Поиск детали";

class CFindWPDlg final : public QDialog {
  Q_OBJECT

 public:
  // `sensorInput` reads the calibration sensor input; `profile` keeps
  // "Init"/"SensorLen" (may be null).
  CFindWPDlg(ManualOperations& ops, OperatorMessage& messages, Profile* profile, std::function<bool()> sensorInput,
             QWidget* parent = nullptr);

  QLineEdit* lengthField() const { return length_; }
  QPushButton* testButton() const { return test_; }
  QPushButton* correctButton() const { return correct_; }
  bool probing() const { return probing_; }

  // Sensor events of the run-time events: kind 7 with the Z step position
  // where the sensor triggered, kind 6 when the search ended without it.
  void sensorEvent(int kind, int axis, uint32_t value);
  // The 100 ms timer (public so tests drive it).
  void tick();

 private:
  void correct();

  ManualOperations& ops_;
  OperatorMessage& messages_;
  Profile* profile_;
  std::function<bool()> sensorInput_;
  SensorTest sensorTest_;
  bool probing_ = false;
  double gauge_mm_ = 0;
  QLineEdit* length_ = nullptr;
  QPushButton* test_ = nullptr;
  QPushButton* correct_ = nullptr;
  QTimer* timer_ = nullptr;
};

// "Концевой выключатель не найден в пределах допустимого отклонения" with
// "Повтор", "Отмена" and "Поиск" (caption "Kadex"); run control asks it
// through its end-switch handling.
class CNoAxeEndFoundDlg final : public QDialog {
  Q_OBJECT

 public:
  enum Choice { Repeat = 1, Cancel = 2, Search = 3 };
  explicit CNoAxeEndFoundDlg(QWidget* parent = nullptr);
  QPushButton* button(Choice c) const;

 private:
  QPushButton* repeat_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* search_ = nullptr;
};

}  // namespace kadex
