// The lathe and mill tool editors as Qt dialogs. CEditToolDlgTemplate holds
// the controls both share and drives ToolEditorCore (machine/), which has all
// the rules: the dialog copies its controls into the core's fields before
// each call and shows them afterwards. The lathe editor adds the X column and
// the parity radios. Enter never closes an editor, Escape stops the machine;
// "Выход" and the close box run the closing rules.
#pragma once

#include <QDialog>
#include <QPointer>
#include <array>
#include <memory>
#include <optional>

#include "machine/ToolEditorCore.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;

namespace kadex {

class CExtButton;
class CExtComboBox;
class CExtEdit;
class JogPad;
class ManualOperations;

// The widget property that carries a dialog control's id.
inline constexpr char kControlIdProperty[] = "controlId";

class CEditToolDlgTemplate : public QDialog {
  Q_OBJECT

 public:
  // `manual` jogs the machine from the editor's pad (null: no jogging).
  CEditToolDlgTemplate(MachineKind kind, const ToolEditStart& start, ToolEditorCore::Services services,
                       ManualOperations* manual, QWidget* parent = nullptr);
  ~CEditToolDlgTemplate() override;
  // Right-click "Помощь" on every control that carries a help topic,
  // answered by `showHelp`.
  void offerHelp(std::function<void(const std::u16string& topic)> showHelp);

  ToolEditorCore& core() { return *core_; }
  // The accepted record (valid after the dialog ended with Accepted).
  const ToolRecord& acceptedRecord() const { return result_; }
  // Search results and the pendant's request, from the window.
  void sensorTriggered(int axis, uint32_t steps);
  void searchEndedWithoutTrigger(int axis);
  void pendantSearchRequest(int axis);
  // One timer tick now (tests; the 100 ms timer calls it too).
  void tick();
  // "Выход": the closing rules; the dialog ends unless they keep it open.
  void tryClose();

  // The control with the dialog id, or null.
  QWidget* control(int id) const;
  CExtEdit* nameField() const { return name_; }
  CExtComboBox* typeList() const { return type_; }
  QLabel* picture() const { return picture_; }
  CExtEdit* paramBox(int i) const { return params_[size_t(i)]; }
  QCheckBox* enableBox() const { return enable_; }
  CExtEdit* liveField(int f) const { return live_[size_t(f)]; }
  QLineEdit* liveTwin(int f) const { return twins_[size_t(f)]; }
  QPushButton* calibrateButton(int f) const { return calibrate_[size_t(f)]; }
  QCheckBox* autoSearchBox(int f) const { return auto_[size_t(f)]; }
  QCheckBox* testBox(int f) const { return test_[size_t(f)]; }
  CExtEdit* gaugeField(int f) const { return gauge_[size_t(f)]; }
  CExtComboBox* referenceList() const { return reference_; }
  JogPad* jogPad() const { return pad_; }
  QPushButton* exitButton() const { return exit_; }
  QPushButton* resetButton() const { return reset_; }

 public slots:
  void accept() override {}  // Enter and the default button never close an editor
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
  void showPicture();
  void end(int result);
  CExtEdit* edit(int id, const char* topic);
  void tag(QWidget* w, int id, const char* topic);

  MachineKind kind_;
  bool lathe_;
  std::unique_ptr<ToolEditorCore> core_;
  ManualOperations* manual_;
  ToolRecord result_;
  bool ended_ = false;

  CExtEdit* name_ = nullptr;
  CExtComboBox* type_ = nullptr;
  QLabel* picture_ = nullptr;
  int32_t shownType_ = -2;
  std::array<CExtEdit*, 5> params_{};
  QGroupBox* parityGroup_ = nullptr;
  QRadioButton* odd_ = nullptr;
  QRadioButton* even_ = nullptr;
  std::array<CExtEdit*, 2> corrections_{};
  QCheckBox* enable_ = nullptr;
  JogPad* pad_ = nullptr;
  std::array<QPushButton*, 2> axisButtons_{};
  std::array<CExtEdit*, 2> live_{};
  std::array<QLineEdit*, 2> twins_{};
  std::array<CExtEdit*, 2> gauge_{};
  std::array<QCheckBox*, 2> auto_{};
  std::array<QCheckBox*, 2> test_{};
  std::array<QPushButton*, 2> calibrate_{};
  CExtComboBox* reference_ = nullptr;
  CExtEdit* period_ = nullptr;
  QCheckBox* tracking_ = nullptr;
  QLineEdit* usage_ = nullptr;
  QPushButton* reset_ = nullptr;
  QPushButton* exit_ = nullptr;
  QTimer* timer_ = nullptr;
};

class CEditToolDlg final : public CEditToolDlgTemplate {
  Q_OBJECT

 public:
  CEditToolDlg(const ToolEditStart& start, ToolEditorCore::Services services, ManualOperations* manual,
               QWidget* parent = nullptr)
      : CEditToolDlgTemplate(MachineKind::Lathe, start, std::move(services), manual, parent) {}
};

class CEditMillToolDlg final : public CEditToolDlgTemplate {
  Q_OBJECT

 public:
  CEditMillToolDlg(const ToolEditStart& start, ToolEditorCore::Services services, ManualOperations* manual,
                   QWidget* parent = nullptr)
      : CEditToolDlgTemplate(MachineKind::Mill, start, std::move(services), manual, parent) {}
};

// The 300 x 225 drawing of a tool type, tinted to `face`; a null image for
// a type the kind does not have.
QImage toolTypeDrawing(MachineKind kind, int32_t type, const QColor& face);

}  // namespace kadex
