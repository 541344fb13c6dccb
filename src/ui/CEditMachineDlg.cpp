// The machine editor dialog; see CEditMachineDlg.h.
#include "ui/CEditMachineDlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "machine/ManualOperations.h"
#include "ui/CCustomEdit.h"
#include "ui/CEditToolDlg.h"
#include "ui/EditorDialogParts.h"
#include "ui/ExtControls.h"
#include "ui/HelpMenu.h"
#include "ui/JogPad.h"
#include "ui/MachinePanel.h"
#include "ui/QtText.h"

namespace kadex {

namespace {

// The find button switches between these two texts while a search is idle or running.
inline constexpr char16_t kSearchButtonText[] = u"Найти устройство";
inline constexpr char16_t kSearchCancelText[] = u"Отменить поиск";

// Control ids of the template, per axis row.
enum Id {
  kIdExit = 2,
  kIdFirmware = 6,
  kIdFind = 1001,
  kIdModel = 1005,
  kIdPad1 = 1007,
  kIdPad2 = 1008,
  kIdName = 1011,
  kIdVin = 1013,
  kIdType = 1017,
  kIdAddress = 1019,
  kIdEnable = 1020,
  kIdPageHint = 1090,
};
constexpr int kIdSize[3] = {1014, 1015, 1016};
constexpr int kIdFromPosition[3] = {5, 3, 4};
constexpr int kIdSizeLabel[3] = {1091, 1092, 1093};
constexpr int kIdEndLabel[3] = {1094, 1095, 1096};
constexpr int kIdTouch[3] = {1047, 1056, 1059};
constexpr int kIdCorrect[3] = {1076, 1078, 1080};
constexpr int kIdAsk[3] = {1077, 1079, 1081};
constexpr int kIdGap[3] = {1054, 1057, 1060};
constexpr int kIdDeviation[3] = {1055, 1058, 1061};
constexpr int kIdAxisButton[3] = {1035, 1040, 1034};
constexpr int kIdLive[3] = {1033, 1048, 1032};
constexpr int kIdTwin[3] = {1037, 1049, 1036};
constexpr int kIdGauge[3] = {1043, 1050, 1041};
constexpr int kIdAuto[3] = {1044, 1051, 1042};
constexpr int kIdTest[3] = {1046, 1052, 1045};
constexpr int kIdAccept[3] = {1039, 1053, 1038};
// Row 2 asks for a gauge length, while rows 0 and 1 ask for a radius.
const char16_t* const kGaugeLabel[3] = {u"Радиус калибра, мм:", u"Радиус калибра, мм:", u"Длина калибра, мм:"};

// Sets the id property and, when a topic is given, the help topic property that the help menus
// read. A null topic sets no topic.
void tag(QWidget* w, int id, const char* topic) {
  w->setProperty(kControlIdProperty, id);
  if (topic) w->setProperty(kHelpTopicProperty, QString::fromLatin1(topic));
}

}  // namespace

// Order matters here. The model chooser is installed before the services move into the core. Then
// the widgets are built, the core opens, the fields are pushed to the widgets, one tick and the
// live values run, and finally the periodic timer starts.
CEditMachineDlg::CEditMachineDlg(const MachineRecord& record, bool isNew, MachineEditorCore::Services services,
                                 ManualOperations* manual, Search search,
                                 std::function<void(const std::u16string&)> showHelp, QWidget* parent)
    : QDialog(parent),
      manual_(manual),
      search_(std::move(search)),
      showHelp_(std::move(showHelp)),
      result_(record) {
  setWindowTitle(qs(kMachineEditorTitle));
  // The model catalogue's pop-up goes through the same chooser as the
  // found controllers' one.
  services.chooseModel = [this](const std::vector<std::u16string>& names) -> std::optional<std::u16string> {
    const int i = popup(names);
    if (i < 0 || i >= int(names.size())) return std::nullopt;
    return names[size_t(i)];
  };
  core_ = std::make_unique<MachineEditorCore>(record, isNew, std::move(services));
  build();
  core_->open();
  push();
  core_->tick();
  pushLive();
  timer_ = startEditorTimer(this, &CEditMachineDlg::tick);
}

// Bumping generation_ makes any queued searchDone discard its result. The join waits for a worker
// thread that still captures this. The core is finished last.
CEditMachineDlg::~CEditMachineDlg() {
  // A search still running ends by its own wait; its result is dropped.
  ++generation_;
  if (worker_.joinable()) worker_.join();
  detachEditorChildren(this, live_);
  core_->finish();
}

// nextTyped moves the focus to the next control. The connection is queued so the focus moves after
// the edit's own key handling has returned.
CExtEdit* CEditMachineDlg::edit(int id, const char* topic) {
  auto* e = new CExtEdit(id, this);
  tag(e, id, topic);
  connect(e, &CExtEdit::nextTyped, this, [this] { focusNextChild(); }, Qt::QueuedConnection);
  return e;
}

// Builds the header, the axis-size and end-switch groups, the reference-surface group and the
// bottom buttons, then the connections and help menus. Most handlers follow one pattern: pull()
// copies the widgets into core_->fields, the core acts, and push() copies the fields back.
void CEditMachineDlg::build() {
  // Reference-surface controls get a help topic that depends on whether the core reports a mill.
  const char* planeTopic = core_->isMill() ? "mill_edit_machine_plane" : "lathe_edit_machine_plane";
  const char* sizeTopic = "edit_machine_axis_size";

  auto* top = new QVBoxLayout(this);
  auto* head = new QGridLayout;
  head->addWidget(new QLabel(qs(u"Имя:"), this), 0, 0);
  name_ = edit(kIdName, "edit_machine_name");
  head->addWidget(name_, 0, 1, 1, 3);
  head->addWidget(new QLabel(qs(u"Тип:"), this), 1, 0);
  type_ = new QLineEdit(this);
  tag(type_, kIdType, nullptr);
  type_->setReadOnly(true);
  head->addWidget(type_, 1, 1);
  model_ = new QCheckBox(qs(u"модель"), this);
  tag(model_, kIdModel, nullptr);
  head->addWidget(model_, 1, 2);
  head->addWidget(new QLabel(qs(u"VIN:"), this), 2, 0);
  vin_ = new QLineEdit(this);
  tag(vin_, kIdVin, "edit_machine_vin");
  vin_->setReadOnly(true);
  head->addWidget(vin_, 2, 1);
  head->addWidget(new QLabel(qs(u"Адрес устройства"), this), 3, 0);
  address_ = new QLineEdit(this);
  tag(address_, kIdAddress, nullptr);
  address_->setReadOnly(true);
  head->addWidget(address_, 3, 1);
  find_ = new QPushButton(qs(kSearchButtonText), this);
  tag(find_, kIdFind, nullptr);
  // With auto-default off, Enter does not press the button. keyPressEvent also swallows Enter.
  find_->setAutoDefault(false);
  // Without a search (no devices, or a program holds the link) the button
  // cannot work.
  find_->setEnabled(bool(search_.run));
  if (!search_.run)
    find_->setToolTip(qs(u"Поиск устройств сейчас недоступен: станок выполняет программу или программе не даны USB и сеть"));
  head->addWidget(find_, 2, 2, 2, 2);
  top->addLayout(head);

  auto* middle = new QHBoxLayout;
  auto* sizes = new QGroupBox(qs(u"Размеры осей"), this);
  auto* sg = new QGridLayout(sizes);
  auto* ends = new QGroupBox(qs(u"Концевые выключатели"), this);
  auto* eg = new QGridLayout(ends);
  eg->addWidget(new QLabel(qs(u"Максимальная\nошибка касания, мм"), ends), 0, 1);
  eg->addWidget(new QLabel(qs(u"Номинал. зазор\nсрабатывание-\nотпускание, мм"), ends), 0, 4);
  eg->addWidget(new QLabel(qs(u"Допустимое\nотклонение\nзазора, мм"), ends), 0, 5);
  // Each axis row r gets a size line and an end-switch line. The size button reads the size from
  // the current position through the core.
  for (int r = 0; r < 3; ++r) {
    const size_t i = size_t(r);
    sizeLabel_[i] = new QLabel(sizes);
    tag(sizeLabel_[i], kIdSizeLabel[r], nullptr);
    size_[i] = edit(kIdSize[r], sizeTopic);
    fromPosition_[i] = new QPushButton(qs(u"По положению магазина/стола"), sizes);
    tag(fromPosition_[i], kIdFromPosition[r], sizeTopic);
    fromPosition_[i]->setAutoDefault(false);
    sg->addWidget(sizeLabel_[i], r, 0);
    sg->addWidget(size_[i], r, 1);
    sg->addWidget(fromPosition_[i], r, 2);
    connect(fromPosition_[i], &QPushButton::clicked, this, [this, r] {
      pull();
      core_->sizeFromPosition(r);
      push();
    });

    endLabel_[i] = new QLabel(ends);
    tag(endLabel_[i], kIdEndLabel[r], nullptr);
    touch_[i] = edit(kIdTouch[r], nullptr);
    correct_[i] = new QRadioButton(qs(u"исправлять"), ends);
    askRadio_[i] = new QRadioButton(qs(u"запрашивать"), ends);
    tag(correct_[i], kIdCorrect[r], nullptr);
    tag(askRadio_[i], kIdAsk[r], nullptr);
    // Button ids 0 and 1 match the endSwitchMode values that pull() writes and push() reads.
    modeGroup_[i] = new QButtonGroup(this);
    modeGroup_[i]->addButton(correct_[i], 0);
    modeGroup_[i]->addButton(askRadio_[i], 1);
    gap_[i] = edit(kIdGap[r], nullptr);
    deviation_[i] = edit(kIdDeviation[r], nullptr);
    eg->addWidget(endLabel_[i], r + 1, 0);
    eg->addWidget(touch_[i], r + 1, 1);
    eg->addWidget(correct_[i], r + 1, 2);
    eg->addWidget(askRadio_[i], r + 1, 3);
    eg->addWidget(gap_[i], r + 1, 4);
    eg->addWidget(deviation_[i], r + 1, 5);
  }
  middle->addWidget(sizes);
  middle->addWidget(ends);
  top->addLayout(middle);

  auto* refs = new QGroupBox(qs(u"Опорные поверхности"), this);
  auto* rg = new QGridLayout(refs);
  enable_ = new QCheckBox(qs(u"разрешить"), refs);
  tag(enable_, kIdEnable, planeTopic);
  rg->addWidget(enable_, 0, 0, 1, 2);
  pads_[0] = new JogPad(QString(), 0, refs);
  pads_[1] = new JogPad(QString(), 1, refs);
  tag(pads_[0], kIdPad1, planeTopic);
  tag(pads_[1], kIdPad2, planeTopic);
  pageHint_ = new QLabel(QStringLiteral("PgUp/PgDn"), refs);
  tag(pageHint_, kIdPageHint, nullptr);
  // The hint keeps its space when hidden, so the layout does not shift when push() toggles it.
  QSizePolicy keepHint = pageHint_->sizePolicy();
  keepHint.setRetainSizeWhenHidden(true);
  pageHint_->setSizePolicy(keepHint);
  rg->addWidget(pads_[0], 0, 2, 1, 2);
  rg->addWidget(pads_[1], 0, 4, 1, 1);
  rg->addWidget(pageHint_, 0, 5);
  for (int r = 0; r < 3; ++r) {
    const size_t i = size_t(r);
    // Each axis takes two grid rows: the read-only twin above, the live field and its controls
    // below.
    const int row = 1 + r * 2;
    axisButton_[i] = new QPushButton(refs);
    tag(axisButton_[i], kIdAxisButton[r], planeTopic);
    axisButton_[i]->setAutoDefault(false);
    // The twin shows the live value while the live field has focus (see pushLive). It is never
    // focused itself.
    twins_[i] = new QLineEdit(refs);
    tag(twins_[i], kIdTwin[r], planeTopic);
    twins_[i]->setReadOnly(true);
    twins_[i]->setFocusPolicy(Qt::NoFocus);
    QSizePolicy keep = twins_[i]->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    twins_[i]->setSizePolicy(keep);
    twins_[i]->hide();
    live_[i] = edit(kIdLive[r], planeTopic);
    // The dialog's event filter watches the live fields for focus changes.
    live_[i]->installEventFilter(this);
    gauge_[i] = edit(kIdGauge[r], planeTopic);
    auto_[i] = new QCheckBox(qs(u"автопоиск"), refs);
    test_[i] = new QCheckBox(qs(u"тест"), refs);
    accept_[i] = new QPushButton(qs(u"Принять"), refs);
    tag(auto_[i], kIdAuto[r], planeTopic);
    tag(test_[i], kIdTest[r], planeTopic);
    tag(accept_[i], kIdAccept[r], planeTopic);
    accept_[i]->setAutoDefault(false);
    rg->addWidget(twins_[i], row, 1);
    rg->addWidget(axisButton_[i], row + 1, 0);
    rg->addWidget(live_[i], row + 1, 1);
    rg->addWidget(new QLabel(qs(kGaugeLabel[r]), refs), row + 1, 2);
    rg->addWidget(gauge_[i], row + 1, 3);
    rg->addWidget(auto_[i], row + 1, 4);
    rg->addWidget(test_[i], row + 1, 5);
    rg->addWidget(accept_[i], row + 1, 6);
    connect(axisButton_[i], &QPushButton::clicked, this, [this, i] { live_[i]->setFocus(); });
    // Enter in a live field hands its text to the core as a target value. The connection is queued
    // like nextTyped.
    connect(live_[i], &CExtEdit::enterTyped, this, [this, r, i] {
      pull();
      core_->enterLiveValue(r, ws(live_[i]->text()));
      push();
    }, Qt::QueuedConnection);
    connect(accept_[i], &QPushButton::clicked, this, [this, r] {
      pull();
      core_->acceptRow(r);
      push();
    });
  }
  top->addWidget(refs);

  auto* bottom = new QHBoxLayout;
  firmware_ = new QPushButton(qs(u"Обновить ПО"), this);
  tag(firmware_, kIdFirmware, "edit_machine_firmware");
  firmware_->setAutoDefault(false);
  // Firmware programming is not part of this program yet: a button that
  // cannot work is not offered.
  firmware_->hide();
  bottom->addWidget(firmware_);
  bottom->addStretch(1);
  exit_ = new QPushButton(qs(u"Выход"), this);
  tag(exit_, kIdExit, nullptr);
  exit_->setAutoDefault(false);
  bottom->addWidget(exit_);
  top->addLayout(bottom);

  // The exit button takes the same path as closing the window.
  connect(exit_, &QPushButton::clicked, this, &CEditMachineDlg::tryClose);
  connect(find_, &QPushButton::clicked, this, &CEditMachineDlg::findDevices);
  connect(model_, &QCheckBox::clicked, this, [this] {
    pull();
    core_->simulatedChanged();
    push();
  });
  connect(enable_, &QCheckBox::clicked, this, [this] {
    pull();
    core_->referenceEnableChanged();
    push();
  });
  for (JogPad* p : pads_) {
    // A jog press is forwarded only when manual operations exist and reference surfaces are
    // enabled. Releases are forwarded whenever manual operations exist.
    connect(p, &JogPad::jogPressed, this, [this](int pad, JogKey key, bool shift, bool ctrl) {
      if (manual_ && core_->fields.referenceEnabled) manual_->jogKeyDown(pad, key, shift, ctrl);
    });
    connect(p, &JogPad::jogReleased, this, [this](int pad, JogKey key) {
      if (manual_) manual_->jogKeyUp(pad, key);
    });
    // The core learns which pad has focus. Losing focus also tells manual operations through
    // jogFocusLost.
    connect(p, &JogPad::focusChanged, this, [this](int pad, bool in) {
      core_->padFocusChanged(pad, in);
      if (!in && manual_) manual_->jogFocusLost();
      push();
    });
  }

  // The one-item help menu on every control that names a topic; the
  // end-switch controls get their own menu below (help and the two
  // position items), so their topic is set after the help menus went in.
  offerHelpMenus(this, showHelp_);
  // The end-switch controls replace the generic help menu with endSwitchMenu, both through Qt's
  // custom menu request and through CExtEdit's own contextMenuAsked signal.
  for (int r = 0; r < 3; ++r) {
    const size_t i = size_t(r);
    for (QWidget* w : std::initializer_list<QWidget*>{touch_[i], correct_[i], askRadio_[i], gap_[i], deviation_[i]}) {
      w->setProperty(kHelpTopicProperty, QStringLiteral("edit_machine_end_switch"));
      w->setContextMenuPolicy(Qt::CustomContextMenu);
      connect(w, &QWidget::customContextMenuRequested, this,
              [this, r, w](const QPoint& p) { endSwitchMenu(r, w, w->mapToGlobal(p)); });
    }
    for (CExtEdit* e : {touch_[i], gap_[i], deviation_[i]})
      connect(e, &CExtEdit::contextMenuAsked, this, [this, r, e](int, QPoint global) { endSwitchMenu(r, e, global); });
  }
}

// Help is always offered. The middle and maximum position items appear only for rows the core
// reports as linear.
void CEditMachineDlg::endSwitchMenu(int row, QWidget* w, QPoint global) {
  QMenu menu(w);
  connect(menu.addAction(qs(kHelpItemText)), &QAction::triggered, this, [this] {
    if (showHelp_) showHelp_(u"edit_machine_end_switch");
  });
  if (core_->rowIsLinear(row)) {
    menu.addSeparator();
    connect(menu.addAction(qs(kEndSwitchMiddleItem)), &QAction::triggered, this,
            [this, row] { endSwitchItem(row, false); });
    connect(menu.addAction(qs(kEndSwitchMaximumItem)), &QAction::triggered, this,
            [this, row] { endSwitchItem(row, true); });
  }
  menu.exec(global);
}

void CEditMachineDlg::endSwitchItem(int row, bool maximum) {
  // Copies the widgets into the fields before the core sets the end-switch position.
  pull();
  core_->endSwitchPosition(row, maximum);
}

// Searches every descendant and returns the first widget whose id property equals id, or nullptr.
QWidget* CEditMachineDlg::control(int id) const {
  for (QWidget* w : findChildren<QWidget*>())
    if (w->property(kControlIdProperty).toInt() == id) return w;
  return nullptr;
}

// Axis texts and the end-switch mode are read only for linear rows, so other rows keep the core's
// values. Gauge, auto-search and test are read for every row.
void CEditMachineDlg::pull() {
  MachineEditorView& v = core_->fields;
  v.name = ws(name_->text());
  v.simulated = model_->isChecked();
  for (int r = 0; r < 3; ++r) {
    const size_t i = size_t(r);
    if (core_->rowIsLinear(r)) {
      v.texts.axisTravel[i] = ws(size_[i]->text());
      v.texts.maxTouchError[i] = ws(touch_[i]->text());
      v.texts.nominalGap[i] = ws(gap_[i]->text());
      v.texts.gapDeviation[i] = ws(deviation_[i]->text());
      v.endSwitchMode[i] = askRadio_[i]->isChecked() ? 1 : 0;
    }
    v.gauge[i] = ws(gauge_[i]->text());
    v.autoSearch[i] = auto_[i]->isChecked();
    v.test[i] = test_[i]->isChecked();
  }
  v.referenceEnabled = enable_->isChecked();
}

void CEditMachineDlg::push() {
  const MachineEditorView& v = core_->fields;
  // Sets text only when it differs, so an unchanged field keeps its cursor and does not emit a
  // change signal.
  auto setText = [](QLineEdit* e, const std::u16string& t) {
    if (e->text() != qs(t)) e->setText(qs(t));
  };
  setText(name_, v.name);
  setText(type_, v.type);
  setText(vin_, v.vin);
  setText(address_, v.address);
  model_->setChecked(v.simulated);
  const bool on = v.referenceEnabled;
  enable_->setChecked(on);
  for (int r = 0; r < 3; ++r) {
    const size_t i = size_t(r);
    const bool linear = v.rowEnabled[i];
    sizeLabel_[i]->setText(qs(v.rowLabel[i]));
    endLabel_[i]->setText(qs(v.rowLabel[i]));
    axisButton_[i]->setText(qs(v.referenceButton[i]));
    setText(size_[i], v.texts.axisTravel[i]);
    setText(touch_[i], v.texts.maxTouchError[i]);
    setText(gap_[i], v.texts.nominalGap[i]);
    setText(deviation_[i], v.texts.gapDeviation[i]);
    (v.endSwitchMode[i] ? askRadio_[i] : correct_[i])->setChecked(true);
    for (QWidget* w : std::initializer_list<QWidget*>{size_[i], fromPosition_[i], touch_[i], correct_[i], askRadio_[i],
                                                      gap_[i], deviation_[i]})
      w->setEnabled(linear);
    setText(gauge_[i], v.gauge[i]);
    auto_[i]->setChecked(v.autoSearch[i]);
    test_[i]->setChecked(v.test[i]);
    // Reference controls need both the enable flag and a linear row, while the size and end-switch
    // controls need only the row.
    for (QWidget* w : std::initializer_list<QWidget*>{live_[i], axisButton_[i], gauge_[i], accept_[i], auto_[i],
                                                      test_[i]})
      w->setEnabled(on && linear);
  }
  // Two-axis machines jog from the first pad only.
  pads_[1]->setVisible(core_->working().axisCount() > 2);
  for (size_t p = 0; p < 2; ++p) {
    const bool arrows = v.padArrows[p];
    // The F12 label takes precedence. Otherwise a pad with arrows shows arrow hints on pad 0 and
    // page hints on pad 1, and a pad without arrows shows nothing.
    pads_[p]->setHints(v.padLabelF12[p] ? QStringLiteral("F12")
                       : arrows ? (p == 0 ? QStringLiteral("← → ↑ ↓") : QStringLiteral("PgUp PgDn"))
                                : QString());
  }
  pageHint_->setVisible(v.pageHint);
  pushLive();
}

// The live values: in the field, or in its twin while the field has the
// focus (the operator may be typing a target there).
void CEditMachineDlg::pushLive() {
  for (size_t i = 0; i < 3; ++i) {
    const QString t = qs(core_->fields.live[i]);
    QLineEdit* target = live_[i]->hasFocus() ? twins_[i] : live_[i];
    // Comparing first leaves an unchanged field untouched.
    if (target->text() != t) target->setText(t);
  }
}

// Stops once end() has run. Widgets are pulled first so the core sees current input. A full push
// happens only when the tick changed the test flags; otherwise only the live values are refreshed.
void CEditMachineDlg::tick() {
  if (ended_) return;
  pull();
  const auto testBefore = core_->fields.test;
  core_->tick();
  if (core_->fields.test != testBefore)
    push();
  else
    pushLive();
}

void CEditMachineDlg::sensorTriggered(int axis, uint32_t steps) {
  // Each device event reaches the core through editorCoreEvents, which is given pull and push so
  // the fields stay in step around it.
  editorCoreEvents(*core_, [this] { pull(); }, [this] { push(); }).sensorTriggered(axis, steps);
}

void CEditMachineDlg::searchEndedWithoutTrigger(int axis) {
  editorCoreEvents(*core_, [this] { pull(); }, [this] { push(); }).searchEndedWithoutTrigger(axis);
}

void CEditMachineDlg::pendantSearchRequest(int axis) {
  editorCoreEvents(*core_, [this] { pull(); }, [this] { push(); }).pendantSearchRequest(axis);
}

// A set choose hook replaces the menu. The menu opens at the mouse, stores each item's index in
// its action data, and yields -1 when dismissed.
int CEditMachineDlg::popup(const std::vector<std::u16string>& items) {
  if (choose) return choose(items);
  QMenu menu(this);
  for (size_t i = 0; i < items.size(); ++i) menu.addAction(qs(items[i]))->setData(int(i));
  QAction* a = menu.exec(QCursor::pos());
  return a ? a->data().toInt() : -1;
}

// The same button starts and cancels a search. Each search takes a new generation number, and
// searchDone drops any result whose number is stale. For example, a search started as 4 and then
// cancelled (making 5) has its late result ignored.
void CEditMachineDlg::findDevices() {
  if (searching_) {
    // Cancel: the search ends by its own wait, its result is dropped.
    ++generation_;
    searching_ = false;
    find_->setText(qs(kSearchButtonText));
    QApplication::restoreOverrideCursor();
    return;
  }
  if (!search_.run) return;
  // A std::thread that is still joinable must not be assigned over, so a cancelled worker is
  // joined first.
  if (worker_.joinable()) worker_.join();  // a cancelled search that is still ending
  if (search_.prepare) search_.prepare();
  searching_ = true;
  const unsigned generation = ++generation_;
  find_->setText(qs(kSearchCancelText));
  // The busy cursor is restored on every way out: cancel, searchDone and end().
  QApplication::setOverrideCursor(Qt::BusyCursor);
  // The search runs off the GUI thread with its own copy of run. The result is posted back as a
  // queued call, so searchDone runs on the dialog's thread.
  worker_ = std::thread([this, generation, run = search_.run] {
    DiscoveryList list = run();
    QMetaObject::invokeMethod(
        this, [this, list = std::move(list), generation]() mutable { searchDone(std::move(list), generation); },
        Qt::QueuedConnection);
  });
}

void CEditMachineDlg::searchDone(DiscoveryList list, unsigned generation) {
  // Results from a cancelled or older search are ignored here.
  if (generation != generation_ || !searching_) return;
  searching_ = false;
  find_->setText(qs(kSearchButtonText));
  QApplication::restoreOverrideCursor();
  // The worker has already posted this call, so the join waits only for its thread to return.
  if (worker_.joinable()) worker_.join();
  emit searchFinished();
  if (list.empty()) {
    core_->noDeviceFound();
    return;
  }
  std::vector<std::u16string> items;
  std::vector<const DiscoveredController*> entries;
  // entries points into list, which lives until this function returns.
  for (const auto& [key, e] : list) {
    items.push_back(discoveryEntryText(e));
    entries.push_back(&e);
  }
  const int chosen = popup(items);
  if (chosen < 0 || chosen >= int(entries.size())) return;
  pull();
  core_->takeController(*entries[size_t(chosen)]);
  push();
}

// The core decides the outcome. Save copies the working record into result_ before the dialog
// ends.
void CEditMachineDlg::tryClose() {
  if (ended_) return;
  pull();
  switch (core_->close()) {
    case MachineEditOutcome::StayOpen: push(); return;
    case MachineEditOutcome::Save:
      result_ = core_->working();
      end(QDialog::Accepted);
      return;
    case MachineEditOutcome::Discard: end(QDialog::Rejected); return;
  }
}

// ended_ stops later ticks and close attempts. A running search is cancelled the same way as in
// findDevices, and the pads' jogging is released before the core finishes.
void CEditMachineDlg::end(int result) {
  ended_ = true;
  timer_->stop();
  if (searching_) {
    ++generation_;
    searching_ = false;
    QApplication::restoreOverrideCursor();
  }
  if (manual_) manual_->jogFocusLost();
  core_->finish();
  done(result);
}

void CEditMachineDlg::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    // Escape goes to the core instead of closing the dialog.
    case Qt::Key_Escape: core_->escape(); break;  // the stop command; the editor stays
    case Qt::Key_F11:
    case Qt::Key_F12: {
      // The core names the pad to focus, and a negative value means none.
      const int p = core_->padKey();
      if (p >= 0) pads_[size_t(p)]->setFocus(Qt::ShortcutFocusReason);
      break;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter: break;  // never closes
    default: QDialog::keyPressEvent(e); return;
  }
  e->accept();
}

void CEditMachineDlg::closeEvent(QCloseEvent* e) {
  // A window close is ignored by default. It goes through tryClose, which ends the dialog itself
  // when the core allows.
  e->ignore();
  tryClose();
}

bool CEditMachineDlg::eventFilter(QObject* watched, QEvent* e) {
  // Every event is offered to all three live/twin pairs. The base result is always returned, so
  // the event is not consumed here.
  for (size_t i = 0; i < 3; ++i) followLiveFocus(watched, e, live_[i], twins_[i], core_->fields.live[i]);
  return QDialog::eventFilter(watched, e);
}

}  // namespace kadex
