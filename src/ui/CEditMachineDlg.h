// The machine editor as a Qt dialog over MachineEditorCore (machine/), which
// has the rules: the dialog copies its controls into the core's fields
// before each call and shows them afterwards. The device search runs on a
// worker thread while the window stays live (busy cursor; the button turns
// into a cancel that drops the result); the found controllers and the model
// catalogue are offered as pop-up menus. Enter never closes the editor,
// Escape stops the machine; "Выход" and the close box run the closing rules.
// The firmware button stays hidden until firmware programming exists.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "machine/MachineEditorCore.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;

namespace kadex {

class CExtEdit;
class JogPad;
class ManualOperations;

class CEditMachineDlg final : public QDialog {
  Q_OBJECT

 public:
  struct Search {
    // Called on the interface thread before the search starts (the window
    // lets go of the link the search needs).
    std::function<void()> prepare;
    // The search itself, on a worker thread.
    std::function<DiscoveryList()> run;
  };

  CEditMachineDlg(const MachineRecord& record, bool isNew, MachineEditorCore::Services services,
                  ManualOperations* manual, Search search, std::function<void(const std::u16string&)> showHelp,
                  QWidget* parent = nullptr);
  ~CEditMachineDlg() override;

  MachineEditorCore& core() { return *core_; }
  // The record to store (valid after the dialog ended with Accepted).
  const MachineRecord& acceptedRecord() const { return result_; }

  // The pop-ups; tests replace them. Each returns the chosen index or -1.
  std::function<int(const std::vector<std::u16string>& items)> choose;

  void sensorTriggered(int axis, uint32_t steps);
  void searchEndedWithoutTrigger(int axis);
  void pendantSearchRequest(int axis);
  void tick();
  void tryClose();
  // "Найти устройство": starts the search, or drops a running one.
  void findDevices();
  bool searching() const { return searching_; }
  // The end-switch menu's position items of row r (true: the maximum).
  void endSwitchItem(int row, bool maximum);

  QWidget* control(int id) const;
  CExtEdit* nameField() const { return name_; }
  QPushButton* findButton() const { return find_; }
  QCheckBox* modelBox() const { return model_; }
  CExtEdit* sizeField(int r) const { return size_[size_t(r)]; }
  QCheckBox* enableBox() const { return enable_; }
  CExtEdit* liveField(int r) const { return live_[size_t(r)]; }
  CExtEdit* gaugeField(int r) const { return gauge_[size_t(r)]; }
  QCheckBox* autoSearchBox(int r) const { return auto_[size_t(r)]; }
  QCheckBox* testBox(int r) const { return test_[size_t(r)]; }
  QPushButton* acceptButton(int r) const { return accept_[size_t(r)]; }
  JogPad* pad(int p) const { return pads_[size_t(p)]; }
  QPushButton* firmwareButton() const { return firmware_; }
  QPushButton* exitButton() const { return exit_; }

 signals:
  void searchFinished();

 public slots:
  void accept() override {}  // Enter and the default button never close the editor
  void reject() override { tryClose(); }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void build();
  void pull();
  void push();
  void pushLive();
  void end(int result);
  void searchDone(DiscoveryList list, unsigned generation);
  int popup(const std::vector<std::u16string>& items);
  CExtEdit* edit(int id, const char* topic);
  void endSwitchMenu(int row, QWidget* w, QPoint global);

  std::unique_ptr<MachineEditorCore> core_;
  ManualOperations* manual_;
  Search search_;
  std::function<void(const std::u16string&)> showHelp_;
  MachineRecord result_;
  bool ended_ = false;
  bool searching_ = false;
  unsigned generation_ = 0;
  std::thread worker_;

  CExtEdit* name_ = nullptr;
  QLineEdit* type_ = nullptr;
  QLineEdit* vin_ = nullptr;
  QLineEdit* address_ = nullptr;
  QPushButton* find_ = nullptr;
  QCheckBox* model_ = nullptr;
  std::array<QLabel*, 3> sizeLabel_{};
  std::array<CExtEdit*, 3> size_{};
  std::array<QPushButton*, 3> fromPosition_{};
  std::array<QLabel*, 3> endLabel_{};
  std::array<CExtEdit*, 3> touch_{};
  std::array<QRadioButton*, 3> correct_{};
  std::array<QRadioButton*, 3> askRadio_{};
  std::array<QButtonGroup*, 3> modeGroup_{};
  std::array<CExtEdit*, 3> gap_{};
  std::array<CExtEdit*, 3> deviation_{};
  QCheckBox* enable_ = nullptr;
  std::array<JogPad*, 2> pads_{};
  QLabel* pageHint_ = nullptr;
  std::array<QPushButton*, 3> axisButton_{};
  std::array<CExtEdit*, 3> live_{};
  std::array<QLineEdit*, 3> twins_{};
  std::array<CExtEdit*, 3> gauge_{};
  std::array<QCheckBox*, 3> auto_{};
  std::array<QCheckBox*, 3> test_{};
  std::array<QPushButton*, 3> accept_{};
  QPushButton* firmware_ = nullptr;
  QPushButton* exit_ = nullptr;
  QTimer* timer_ = nullptr;
};

}  // namespace kadex
