// "Настройки пульта": choosing the pendant device and teaching its controls
// by pressing them. The dialog reads the chosen device on its own reader
// (pendant/PendantItemReader.h) and feeds the reports to the teaching logic
// (pendant/PendantTeaching.h) on its timer; it shows the texts and hands the
// result back to the window, which stores it and reopens the pendant.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/PendantEntry.h"
#include "pendant/PendantDevices.h"
#include "pendant/PendantItemReader.h"
#include "pendant/PendantTeaching.h"

class QComboBox;
class QLineEdit;
class QTimer;

namespace kadex {

class CJoystickSettingsDlg final : public QDialog {
  Q_OBJECT

 public:
  // `product`/`manufacturer`: the stored device (empty: none); `table` the
  // stored pendant settings.
  CJoystickSettingsDlg(HidBackend& backend, std::u16string product, std::u16string manufacturer,
                       PendantTable table, QWidget* parent = nullptr);
  ~CJoystickSettingsDlg() override;

  // After OK: the chosen device (empty strings: none) and its settings
  // (nullopt with "нет").
  const PendantKey& chosen() const { return chosen_; }
  const std::optional<PendantEntry>& chosenEntry() const { return chosenEntry_; }

  QComboBox* deviceBox() const { return devices_; }
  QLineEdit* field(int action) const { return fields_[size_t(action)]; }
  QLineEdit* stepField() const { return step_; }
  // Clicks an assignment field (as the mouse does).
  void clickField(int action);
  // Takes the reports read since the last call (the timer calls it).
  void pollDevice();
  // Shows a refusal of OK; tests replace it. Default: a message box.
  std::function<void(const std::u16string&)> tell;

  void accept() override;
  void reject() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void selectDevice(int comboIndex);
  void showFields();

  HidBackend& backend_;
  PendantTable table_;
  std::vector<PendantDevice> present_;
  // The combo's entries after "нет": identity strings and the present device, if any.
  struct Choice {
    PendantKey key;
    int present = -1;
  };
  std::vector<Choice> choices_;
  std::unique_ptr<PendantTeaching> teaching_;
  PendantItemReader reader_;
  PendantKey chosen_;
  std::optional<PendantEntry> chosenEntry_;

  QComboBox* devices_ = nullptr;
  std::array<QLineEdit*, 18> fields_{};
  QLineEdit* step_ = nullptr;
  QTimer* timer_ = nullptr;
};

}  // namespace kadex
