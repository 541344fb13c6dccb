// The service dialog "Сервис": the machine's run time as the controller
// counts it, in hours, and the button "Пульт" that asks the window for the
// pendant settings. The window hands in the counter; the dialog only shows it.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>

class QLineEdit;
class QPushButton;

namespace kadex {

inline constexpr char16_t kServiceTitle[] = u"Сервис";
inline constexpr char16_t kRunTimeLabel[] = u"Наработка станка, ч";
inline constexpr char16_t kPendantButton[] = u"Пульт";

class CRememDlg final : public QDialog {
  Q_OBJECT

 public:
  // `runTime_ds`: the controller's run time counter in tenths of a second.
  CRememDlg(uint32_t runTime_ds, QWidget* parent = nullptr);
  QLineEdit* runTimeField() const { return runTime_; }
  // Right-click "Помощь" (topic "edit_console").
  std::function<void()> showHelp;
  QPushButton* pendantButton() const { return pendant_; }

 signals:
  // "Пульт": the window closes the pendant and opens its settings.
  void pendantSettingsRequested();

 private:
  QLineEdit* runTime_ = nullptr;
  QPushButton* pendant_ = nullptr;
};

}  // namespace kadex
