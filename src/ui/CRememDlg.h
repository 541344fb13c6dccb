// The service dialog "Сервис": the machine's run time as the controller
// counts it, in hours. The pendant's settings ("Пульт") belong to the
// pendant, which this program does not read yet, so the dialog does not
// offer them. The window hands in the counter; the dialog only shows it.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>

class QLineEdit;

namespace kadex {

inline constexpr char16_t kServiceTitle[] = u"Сервис";
inline constexpr char16_t kRunTimeLabel[] = u"Наработка станка, ч";

class CRememDlg final : public QDialog {
  Q_OBJECT

 public:
  // `runTime_ds`: the controller's run time counter in tenths of a second.
  CRememDlg(uint32_t runTime_ds, QWidget* parent = nullptr);
  QLineEdit* runTimeField() const { return runTime_; }
  // Right-click "Помощь" (topic "edit_console").
  std::function<void()> showHelp;

 private:
  QLineEdit* runTime_ = nullptr;
};

}  // namespace kadex
