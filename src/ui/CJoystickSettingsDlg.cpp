// The pendant settings dialog; see CJoystickSettingsDlg.h.
#include "ui/CJoystickSettingsDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/Format.h"
#include "ui/MachinePanel.h"
#include "ui/QtText.h"

namespace kadex {
namespace {
// Interval for draining the reports reader_ has collected.
constexpr int kPoll_ms = 50;
constexpr char kTopic[] = "edit_console";
}  // namespace

CJoystickSettingsDlg::CJoystickSettingsDlg(HidBackend& backend, std::u16string product, std::u16string manufacturer,
                                           PendantTable table, QWidget* parent)
    : QDialog(parent), backend_(backend), table_(std::move(table)) {
  setWindowTitle(qs(pendant_text::kSettingsTitle));
  // Refusals from accept are shown through tell; by default a warning box with the dialog's title.
  tell = [this](const std::u16string& text) { QMessageBox::warning(this, windowTitle(), qs(text)); };
  auto* col = new QVBoxLayout(this);
  devices_ = new QComboBox(this);
  devices_->setProperty(kHelpTopicProperty, QString::fromLatin1(kTopic));
  col->addWidget(devices_);
  auto* form = new QFormLayout;
  for (int a = 0; a < pendant_action::kCount; ++a) {
    auto* f = new QLineEdit(this);
    f->setReadOnly(true);
    f->setProperty(kHelpTopicProperty, QString::fromLatin1(kTopic));
    // The fields are read-only; the event filter turns a left click on one into teaching that
    // action.
    f->installEventFilter(this);
    fields_[size_t(a)] = f;
    form->addRow(qs(pendant_text::kActionLabels[size_t(a)]), f);
  }
  step_ = new QLineEdit(this);
  step_->setProperty(kHelpTopicProperty, QString::fromLatin1(kTopic));
  form->addRow(qs(pendant_text::kDefaultStep), step_);
  col->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &CJoystickSettingsDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CJoystickSettingsDlg::reject);
  col->addWidget(buttons);

  // Combo index 0 is "none"; index i from 1 up is choices_[i - 1], which selectDevice relies on.
  devices_->addItem(qs(pendant_text::kNone));
  present_ = listPendants(backend_);
  int selected = 0;
  const PendantKey stored{product, manufacturer};
  // The stored key only counts when product or manufacturer is non-empty.
  const bool haveStored = !product.empty() || !manufacturer.empty();
  for (size_t i = 0; i < present_.size(); ++i) {
    choices_.push_back(Choice{present_[i].key(), int(i)});
    devices_->addItem(qs(present_[i].manufacturer + u", " + present_[i].product));
    // Only the first plugged-in device matching the stored key is selected.
    if (haveStored && selected == 0 && present_[i].key() == stored) selected = devices_->count() - 1;
  }
  // A stored device that is not plugged in is still offered, and chosen.
  if (haveStored && selected == 0) {
    // present -1 marks a device that is not plugged in: it can still be taught by clicks, but no
    // reader starts.
    choices_.push_back(Choice{stored, -1});
    devices_->addItem(qs(manufacturer + u", " + product));
    selected = devices_->count() - 1;
  }
  devices_->setCurrentIndex(selected);
  // Connected after setCurrentIndex so the initial choice does not fire selectDevice; the explicit
  // call below does it once the timer exists.
  connect(devices_, &QComboBox::currentIndexChanged, this, [this](int i) { selectDevice(i); });

  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &CJoystickSettingsDlg::pollDevice);
  timer_->start(kPoll_ms);
  selectDevice(selected);
}

CJoystickSettingsDlg::~CJoystickSettingsDlg() { reader_.stop(); }

void CJoystickSettingsDlg::selectDevice(int comboIndex) {
  // The old reader stops and the old teaching is dropped first, so reports from the previous
  // device never feed the new one.
  reader_.stop();
  teaching_.reset();
  if (comboIndex >= 1 && size_t(comboIndex - 1) < choices_.size()) {
    const Choice& c = choices_[size_t(comboIndex - 1)];
    PendantEntry entry;
    // The entry starts from the table's saved entry for the key, or a default entry, and gets the
    // key's product and manufacturer either way.
    if (auto it = table_.find(c.key); it != table_.end()) entry = it->second;
    entry.product = c.key.first;
    entry.manufacturer = c.key.second;
    const PendantDevice* device = c.present >= 0 ? &present_[size_t(c.present)] : nullptr;
    teaching_ = std::make_unique<PendantTeaching>(entry, device);
    if (device) reader_.start(backend_, *device);
    // "%.5lg" shows the default step with up to five significant digits.
    step_->setText(qs(formatText(u"%.5lg", {entry.defaultStep_mm})));
  } else {
    step_->clear();
  }
  showFields();
}

void CJoystickSettingsDlg::showFields() {
  for (int a = 0; a < pendant_action::kCount; ++a)
    fields_[size_t(a)]->setText(teaching_ ? qs(teaching_->fieldText(a)) : QString());
}

void CJoystickSettingsDlg::clickField(int action) {
  if (!teaching_) return;  // teaching needs a device
  teaching_->click(action);
  showFields();
}

void CJoystickSettingsDlg::pollDevice() {
  // Reports are taken even without teaching so they do not pile up in the reader.
  const auto reports = reader_.take();
  if (!teaching_ || reports.empty()) return;
  for (const auto& items : reports) teaching_->feed(items);
  showFields();
}

bool CJoystickSettingsDlg::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    for (int a = 0; a < pendant_action::kCount; ++a)
      if (watched == fields_[size_t(a)]) {
        clickField(a);
        // The click is consumed so the read-only field never handles it.
        return true;
      }
  }
  return QDialog::eventFilter(watched, e);
}

void CJoystickSettingsDlg::accept() {
  // With "none" chosen the dialog accepts with an empty key and no entry.
  if (!teaching_) {
    chosen_ = {};
    chosenEntry_.reset();
    reader_.stop();
    QDialog::accept();
    return;
  }
  // A refusal from teaching keeps the dialog open with the reader still running.
  if (auto refusal = teaching_->accept(ws(step_->text()))) {
    tell(*refusal);
    return;
  }
  chosenEntry_ = teaching_->entry();
  chosen_ = PendantKey{chosenEntry_->product, chosenEntry_->manufacturer};
  reader_.stop();
  QDialog::accept();
}

void CJoystickSettingsDlg::reject() {
  reader_.stop();
  QDialog::reject();
}

}  // namespace kadex
