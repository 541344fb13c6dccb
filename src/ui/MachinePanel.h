// The machine panel of the main window: the status line (mode and link), the
// axis positions with their jog pads, the zero and change points, and the
// cutting values of the current tool. It only builds and shows: the window
// decides what is enabled and what the labels say (its window-free rules),
// and fills the position fields from the machine's status.
#pragma once

#include <QWidget>
#include <array>
#include <string>

#include "ui/ExtControls.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kadex {

class JogPad;
class StateIconStrip;

// The widget property that names a control's help topic; the window offers
// "Помощь" for it in the control's context menu.
inline constexpr char kHelpTopicProperty[] = "helpTopic";

// Operator texts of the panel.
inline constexpr char16_t kNeedsConnection[] = u"Нужна связь со станком: станок не подключен";
inline constexpr char16_t kNotConnectedText[] = u"Станок не подключен";
inline constexpr char16_t kConnectedText[] = u"Станок подключен";
inline constexpr char16_t kNotAnsweringText[] = u"Станок не отвечает";
inline constexpr char16_t kEditorModeText[] = u"Режим редактора (F5: станок)";
inline constexpr char16_t kMachineModeText[] = u"Режим станка (F5: редактор)";

class MachinePanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kAxes = 4;
  static constexpr int kCuttingValues = 6;

  explicit MachinePanel(QWidget* parent = nullptr);

  // Status line.
  void setModeText(const std::u16string& text);
  void setLinkText(const std::u16string& text);
  // Axis i (0..3): the button label and the shown position (program units).
  void setAxisLabel(int i, const std::u16string& label);
  void setZeroLabel(int i, const std::u16string& label, const char* helpTopic);
  // Shows a position unless the operator is typing into the field.
  void showPosition(int i, const std::u16string& text);

  // Enable state of the groups.
  void setAxisEnabled(int i, bool field, bool button);
  void setZeroButtonsEnabled(bool on);
  void setCuttingEnabled(bool on);
  void setJogPadsEnabled(bool first, bool second);
  // The tool tip of the controls that need the machine: what they wait for,
  // or empty when they have it.
  void setNeedsText(const QString& text);

  QLabel* modeLabel() const { return modeLabel_; }
  QLabel* linkLabel() const { return linkLabel_; }
  QPushButton* axisButton(int i) const { return axisButtons_[size_t(i)]; }
  CExtEdit* axisField(int i) const { return axisFields_[size_t(i)]; }
  QPushButton* zeroButton(int i) const { return mzButtons_[size_t(i)]; }
  QPushButton* machineZeroButton() const { return mzpButton_; }
  QPushButton* workZeroButton() const { return wzpButton_; }
  QPushButton* toolChangeButton() const { return tcpButton_; }
  QPushButton* workChangeButton() const { return wcpButton_; }
  QLineEdit* cuttingField(int i) const { return cutting_[size_t(i)]; }
  QLabel* cuttingLabel(int i) const { return cuttingLabels_[size_t(i)]; }
  JogPad* jogPad(int i) const { return jogPads_[size_t(i)]; }
  // The live position of a focused axis field (beside it, small).
  QLineEdit* axisLiveField(int i) const { return axisLive_[size_t(i)]; }
  StateIconStrip* stateIcons() const { return stateIcons_; }
  // The bordered hardware error text over the zero-point buttons.
  QLabel* hardwareErrors() const { return hardwareErrors_; }

 private:
  void buildStatus();
  void buildPositions();
  void buildZeroPoints();
  void buildCutting();

  QLabel* modeLabel_ = nullptr;
  QLabel* linkLabel_ = nullptr;
  std::array<QPushButton*, kAxes> axisButtons_{};
  std::array<CExtEdit*, kAxes> axisFields_{};
  std::array<QLineEdit*, kAxes> axisLive_{};
  std::array<JogPad*, 2> jogPads_{};
  StateIconStrip* stateIcons_ = nullptr;
  QLabel* hardwareErrors_ = nullptr;
  QGroupBox* zeroGroup_ = nullptr;
  QPushButton* mzpButton_ = nullptr;
  std::array<QPushButton*, kAxes> mzButtons_{};
  QPushButton* wzpButton_ = nullptr;
  QPushButton* tcpButton_ = nullptr;
  QPushButton* wcpButton_ = nullptr;
  std::array<QLineEdit*, kCuttingValues> cutting_{};
  std::array<QLabel*, kCuttingValues> cuttingLabels_{};
};

}  // namespace kadex
