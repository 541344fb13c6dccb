// The machine panel; see MachinePanel.h. The widgets carry their help topics
// as a property, so the window's context menus find them without a table.
#include "ui/MachinePanel.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "machine/StatusDisplay.h"
#include "ui/JogPad.h"
#include "ui/PanelIcons.h"
#include "ui/QtText.h"

namespace kadex {

namespace {

constexpr char16_t kPositionsTitle[] = u"Положение";
constexpr const char16_t* kJogPadTitles[2] = {u"Перемещение 1", u"Перемещение 2"};
constexpr char16_t kZeroPointsTitle[] = u"Нулевые точки";
constexpr char16_t kCuttingTitle[] = u"Режим резания";
// The cutting group lays these labels out three to a row, in the order given.
constexpr const char16_t* kCuttingLabels[MachinePanel::kCuttingValues] = {
    status_text::kSpeedLabel, u"Vc, м/мин", u"np", status_text::kPerRevLabel, u"Vf, мм/мин", u"Vf, мм/с"};

// Sets the help topic property that the help menu filter reads, and returns the same widget, so a
// widget can be created and tagged in one expression.
template <class W>
W* tagged(W* w, const char* topic) {
  w->setProperty(kHelpTopicProperty, QString::fromLatin1(topic));
  return w;
}

QGridLayout* groupGrid(QGroupBox* group) {
  auto* g = new QGridLayout(group);
  g->setContentsMargins(6, 2, 6, 4);
  g->setVerticalSpacing(3);
  return g;
}

}  // namespace

// Each build step appends to this column layout through layout(), so the order of the calls is the
// top-to-bottom order, and the layout must exist before the first step.
MachinePanel::MachinePanel(QWidget* parent) : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  buildStatus();
  buildPositions();
  buildZeroPoints();
  buildCutting();
}

void MachinePanel::buildStatus() {
  auto* status = new QHBoxLayout;
  modeLabel_ = new QLabel(this);
  QFont bold = modeLabel_->font();
  bold.setBold(true);
  modeLabel_->setFont(bold);
  linkLabel_ = new QLabel(qs(kNotConnectedText), this);
  stateIcons_ = new StateIconStrip(this);
  status->addWidget(modeLabel_);
  status->addStretch(1);
  status->addWidget(stateIcons_);
  status->addWidget(linkLabel_);
  // The cast holds only because the constructor installed a QVBoxLayout on this widget.
  static_cast<QVBoxLayout*>(layout())->addLayout(status);
}

void MachinePanel::buildPositions() {
  auto* posRow = new QHBoxLayout;
  auto* positions = new QGroupBox(qs(kPositionsTitle), this);
  QGridLayout* pg = groupGrid(positions);
  for (int i = 0; i < kAxes; ++i) {
    QPushButton* b = tagged(new QPushButton(this), "axis_button");
    b->setFixedWidth(44);
    QLineEdit* f = tagged(new QLineEdit(this), "axis_edit");
    f->setAlignment(Qt::AlignRight);
    // While the operator types into the field, the live value shows here.
    QLineEdit* live = new QLineEdit(this);
    // The live field is read-only and never takes the focus, so clicks and Tab skip it and only
    // the position field takes typing.
    live->setReadOnly(true);
    live->setFocusPolicy(Qt::NoFocus);
    live->setFixedWidth(64);
    live->setAlignment(Qt::AlignRight);
    axisButtons_[size_t(i)] = b;
    axisFields_[size_t(i)] = f;
    axisLive_[size_t(i)] = live;
    pg->addWidget(b, i, 0);
    pg->addWidget(f, i, 1);
    pg->addWidget(live, i, 2);
  }
  // Stretch 1 gives the positions group the spare width, while the pads keep the minimum width
  // that their titles set.
  posRow->addWidget(positions, 1);
  auto* pads = new QVBoxLayout;
  for (int i = 0; i < 2; ++i) {
    // The index passed here is the pad number its signals carry: 0 for the first pad, 1 for the
    // second.
    JogPad* pad = new JogPad(qs(kJogPadTitles[i]), i, this);
    pads->addWidget(pad);
    jogPads_[size_t(i)] = pad;
  }
  posRow->addLayout(pads);
  static_cast<QVBoxLayout*>(layout())->addLayout(posRow);
}

void MachinePanel::buildZeroPoints() {
  zeroGroup_ = new QGroupBox(qs(kZeroPointsTitle), this);
  QGridLayout* zg = groupGrid(zeroGroup_);
  mzpButton_ = tagged(new QPushButton(QStringLiteral("MZP Shift+P"), zeroGroup_), "MZP_button");
  zg->addWidget(mzpButton_, 0, 0);
  for (int i = 0; i < kAxes; ++i) {
    // Tagged now so the window's help menu watches them; the machine's axis
    // letters give each its own topic later (setZeroLabel).
    mzButtons_[size_t(i)] = tagged(new QPushButton(zeroGroup_), "MZA_button");
    // Cell (0,0) holds MZP, so the i+1 shift fills the remaining cells row by row: axis 0 goes to
    // (0,1), axis 1 to (0,2) and axis 2 to (1,0).
    zg->addWidget(mzButtons_[size_t(i)], (i + 1) / 3, (i + 1) % 3);
  }
  wzpButton_ = tagged(new QPushButton(QStringLiteral("WZP Alt+Z"), zeroGroup_), "WZP_button");
  tcpButton_ = tagged(new QPushButton(QStringLiteral("TCP Alt+T"), zeroGroup_), "TCP_button");
  wcpButton_ = tagged(new QPushButton(QStringLiteral("WCP Alt+W"), zeroGroup_), "WCP_button");
  // Row 2 holds WZP, TCP and WCP.
  zg->addWidget(wzpButton_, 2, 0);
  zg->addWidget(tcpButton_, 2, 1);
  zg->addWidget(wcpButton_, 2, 2);
  // Laid over the buttons (same cells) and raised while it has text.
  hardwareErrors_ = new QLabel(zeroGroup_);
  hardwareErrors_->setFrameStyle(QFrame::Box | QFrame::Plain);
  hardwareErrors_->setStyleSheet(QStringLiteral("background: #fff3f0; color: #a00000; font-weight: bold;"));
  hardwareErrors_->setAlignment(Qt::AlignCenter);
  hardwareErrors_->setWordWrap(true);
  hardwareErrors_->hide();
  // The label spans rows 0 to 2 and columns 0 to 2, the whole grid the buttons use; while it is
  // hidden it takes no clicks from them.
  zg->addWidget(hardwareErrors_, 0, 0, 3, 3);
  layout()->addWidget(zeroGroup_);
}

void MachinePanel::buildCutting() {
  auto* cutting = new QGroupBox(qs(kCuttingTitle), this);
  QGridLayout* cg = groupGrid(cutting);
  for (int i = 0; i < kCuttingValues; ++i) {
    cuttingLabels_[size_t(i)] = new QLabel(qs(kCuttingLabels[i]), cutting);
    QLineEdit* f = tagged(new QLineEdit(cutting), "mode_group");
    f->setReadOnly(true);
    cutting_[size_t(i)] = f;
    // Each value takes two columns, one for the label and one for the field: value 4 goes to row
    // 1, with its label in column 2 and its field in column 3.
    cg->addWidget(cuttingLabels_[size_t(i)], i / 3, (i % 3) * 2);
    cg->addWidget(f, i / 3, (i % 3) * 2 + 1);
  }
  layout()->addWidget(cutting);
}

void MachinePanel::setModeText(const std::u16string& text) { modeLabel_->setText(qs(text)); }

void MachinePanel::setLinkText(const std::u16string& text) {
  // Set on every timer tick: only a change reaches the label.
  const QString t = qs(text);
  if (linkLabel_->text() != t) linkLabel_->setText(t);
}

void MachinePanel::setAxisLabel(int i, const std::u16string& label) { axisButtons_[size_t(i)]->setText(qs(label)); }

void MachinePanel::setZeroLabel(int i, const std::u16string& label, const char* helpTopic) {
  QPushButton* b = mzButtons_[size_t(i)];
  b->setText(qs(label));
  // An empty label hides the button, so an axis without a letter shows nothing; the topic is set
  // even then.
  b->setVisible(!label.empty());
  // The help filter reads this property on each right click, so the new topic works without
  // installing the filter again.
  b->setProperty(kHelpTopicProperty, QString::fromLatin1(helpTopic));
}

void MachinePanel::showPosition(int i, const std::u16string& text) {
  QLineEdit* f = axisFields_[size_t(i)];
  // A field that has the focus holds the operator's entry, so updates skip it and typing is not
  // overwritten.
  if (f->hasFocus()) return;
  const QString t = qs(text);
  // Only a changed text is written, so an unchanged value leaves the field's cursor and selection
  // alone.
  if (f->text() != t) f->setText(t);
}

// The field and the button are switched separately, so a field can be off while its button is on.
void MachinePanel::setAxisEnabled(int i, bool field, bool button) {
  axisFields_[size_t(i)]->setEnabled(field);
  axisButtons_[size_t(i)]->setEnabled(button);
}

void MachinePanel::setZeroButtonsEnabled(bool on) {
  for (QPushButton* b : {mzpButton_, wzpButton_, tcpButton_, wcpButton_}) b->setEnabled(on);
  // The axis zero buttons follow as well, hidden ones included.
  for (QPushButton* b : mzButtons_) b->setEnabled(on);
}

void MachinePanel::setCuttingEnabled(bool on) {
  for (QLineEdit* f : cutting_) f->setEnabled(on);
}

// The same text becomes the tooltip of every axis, jog and zero point control; the live readouts
// and the cutting fields keep their own.
void MachinePanel::setNeedsText(const QString& text) {
  for (QPushButton* b : axisButtons_) b->setToolTip(text);
  for (QLineEdit* f : axisFields_) f->setToolTip(text);
  for (JogPad* p : jogPads_) p->setToolTip(text);
  for (QPushButton* b : {mzpButton_, wzpButton_, tcpButton_, wcpButton_}) b->setToolTip(text);
  for (QPushButton* b : mzButtons_) b->setToolTip(text);
}

void MachinePanel::setJogPadsEnabled(bool first, bool second) {
  // Index 0 is the pad titled "Перемещение 1".
  jogPads_[0]->setEnabled(first);
  jogPads_[1]->setEnabled(second);
}

}  // namespace kadex
