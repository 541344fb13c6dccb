// Workpiece search and end-switch-not-found dialogs; see CFindWPDlg.h.
#include "ui/CFindWPDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "link/IncomingMessages.h"
#include "machine/RunControl.h"
#include "ui/QtText.h"

namespace kadex {

// A missing sensorInput reads as false, the profile can be null, and the 100 ms timer starts at
// once, so tick runs for the dialog's whole life.
CFindWPDlg::CFindWPDlg(ManualOperations& ops, OperatorMessage& messages, Profile* profile,
                       std::function<bool()> sensorInput, QWidget* parent)
    : QDialog(parent), ops_(ops), messages_(messages), profile_(profile), sensorInput_(std::move(sensorInput)) {
  setWindowTitle(qs(kFindWorkpieceTitle));
  auto* col = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(qs(u"Длина калибра, мм:"), this));
  length_ = new QLineEdit(this);
  // The gauge length starts from the last accepted length stored under "Init"/"SensorLen", or "0"
  // when there is no profile or nothing is stored.
  std::u16string preset = u"0";
  if (profile_)
    if (auto s = profile_->getString("Init", "SensorLen")) preset = *s;
  length_->setText(qs(preset));
  row->addWidget(length_);
  col->addLayout(row);
  auto* buttons = new QHBoxLayout;
  test_ = new QPushButton(qs(u"Тест"), this);
  correct_ = new QPushButton(qs(u"Корректировать"), this);
  correct_->setDefault(true);
  buttons->addWidget(test_);
  buttons->addStretch(1);
  buttons->addWidget(correct_);
  col->addLayout(buttons);
  // "Тест" only starts the sensor test; its verdict arrives later through tick.
  connect(test_, &QPushButton::clicked, this, [this] { sensorTest_.start(); });
  connect(correct_, &QPushButton::clicked, this, [this] { correct(); });
  // The machine table's Ctrl+Z (take the Z zero) means "Корректировать" here.
  auto* ctrlZ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), this);
  connect(ctrlZ, &QShortcut::activated, correct_, &QPushButton::click);
  timer_ = new QTimer(this);
  timer_->setInterval(100);
  connect(timer_, &QTimer::timeout, this, [this] { tick(); });
  timer_->start();
}

void CFindWPDlg::tick() {
  // An empty result means the test has no verdict on this tick, so nothing is shown; only a
  // verdict produces the info or error message.
  const std::optional<bool> r = sensorTest_.tick(sensorInput_ && sensorInput_());
  if (!r) return;
  if (*r)
    messages_.tell(manual_text::kSensorOn, MessageIcon::Info);
  else
    messages_.tell(manual_text::kSensorOff, MessageIcon::Error);
}

void CFindWPDlg::correct() {
  const std::u16string text = length_->text().toStdU16String();
  // gaugeCorrect judges the typed length; when it refuses, the profile, gauge_mm_ and probing_
  // stay as they were, so a bad length is never remembered.
  const std::optional<double> gauge = ops_.gaugeCorrect(text);
  if (!gauge) return;
  if (profile_) profile_->setString("Init", "SensorLen", text);
  gauge_mm_ = *gauge;
  probing_ = true;
}

void CFindWPDlg::sensorEvent(int kind, int axis, uint32_t value) {
  // Sensor events are ignored until a correction has started, and only those for the axis ops_
  // maps to the letter z count.
  if (!probing_ || axis != ops_.axisOfLetter(u'z')) return;
  if (kind == event_kind::kSensorFound) {
    // Clearing probing_ before the report makes any later event for the same probe fall through
    // the first check.
    probing_ = false;
    ops_.gaugeTouched(value, gauge_mm_);
    accept();
  } else if (kind == event_kind::kSensorNotFound) {
    // A miss keeps the dialog waiting only while gaugeMissed returns true; otherwise
    // "Корректировать" must be pressed again.
    probing_ = ops_.gaugeMissed(gauge_mm_);
  }
}

CNoAxeEndFoundDlg::CNoAxeEndFoundDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Kadex"));
  auto* col = new QVBoxLayout(this);
  col->addWidget(new QLabel(qs(run_text::kNotFoundDialog), this));
  auto* row = new QHBoxLayout;
  repeat_ = new QPushButton(qs(run_text::kNotFoundRepeat), this);
  cancel_ = new QPushButton(qs(run_text::kNotFoundCancel), this);
  search_ = new QPushButton(qs(run_text::kNotFoundSearch), this);
  repeat_->setDefault(true);
  for (QPushButton* b : {repeat_, cancel_, search_}) row->addWidget(b);
  col->addLayout(row);
  // exec returns the chosen Choice value (1 to 3); Escape or the close box reject with 0.
  connect(repeat_, &QPushButton::clicked, this, [this] { done(Repeat); });
  connect(cancel_, &QPushButton::clicked, this, [this] { done(Cancel); });
  connect(search_, &QPushButton::clicked, this, [this] { done(Search); });
}

QPushButton* CNoAxeEndFoundDlg::button(Choice c) const {
  // Any value other than Repeat or Cancel yields the search button.
  return c == Repeat ? repeat_ : c == Cancel ? cancel_ : search_;
}

}  // namespace kadex
