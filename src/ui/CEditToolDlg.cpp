// The tool editor dialogs; see CEditToolDlg.h.
#include "ui/CEditToolDlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

#include "machine/ManualOperations.h"
#include "ui/EditorDialogParts.h"
#include "ui/ExtControls.h"
#include "ui/HelpMenu.h"
#include "ui/JogPad.h"
#include "ui/MachinePanel.h"
#include "ui/QtText.h"

namespace kadex {

namespace {

// Control ids of the editors' templates.
enum Id {
  // tag stores these ids on the widgets as kControlIdProperty, and control() searches by it. Group
  // boxes are tagged with 0 and carry only a help topic.
  kIdExit = 2,
  kIdJogPad = 1007,
  kIdReset = 1010,
  kIdName = 1011,
  kIdTracking = 1013,
  kIdCorrectionZ = 1014,
  kIdEnable = 1015,
  kIdCorrectionX = 1018,
  kIdType = 1021,
  kIdPeriod = 1022,
  kIdUsage = 1024,
  kIdParam1 = 1025,
  kIdLiveZ = 1032,
  kIdLiveX = 1033,
  kIdButtonZ = 1034,
  kIdButtonX = 1035,
  kIdTwinZ = 1036,
  kIdTwinX = 1037,
  kIdCalibrateZ = 1038,
  kIdCalibrateX = 1039,
  kIdReference = 1040,
  kIdGaugeLength = 1041,
  kIdAutoZ = 1042,
  kIdGaugeRadius = 1043,
  kIdAutoX = 1044,
  kIdTestZ = 1045,
  kIdTestX = 1046,
  kIdPicture = 1074,
  kIdOdd = 1076,
  kIdEven = 1077,
};

// Resource path of a type drawing. For example, lathe type 3 gives ":/tools/lathe_3.svg" and mill
// type 3 gives ":/tools/mill_3.svg".
QString drawingPath(MachineKind kind, int32_t type) {
  return QStringLiteral(":/tools/%1_%2.svg").arg(kind == MachineKind::Lathe ? "lathe" : "mill").arg(type);
}

}  // namespace

// Returns a null image when the type's layout has no picture or the SVG does not load. Otherwise
// the SVG is rendered on white at the fixed drawing size and every pixel is passed through
// tintPixel with the face colour.
QImage toolTypeDrawing(MachineKind kind, int32_t type, const QColor& face) {
  if (toolTypeLayout(kind, type).picture == 0) return {};
  QSvgRenderer svg(drawingPath(kind, type));
  if (!svg.isValid()) return {};
  QImage image(kTypeDrawingWidth, kTypeDrawingHeight, QImage::Format_RGB32);
  // A new QImage holds no defined pixels, and the SVG may leave areas uncovered, so white is
  // filled first.
  image.fill(Qt::white);
  {
    // The painter lives in its own block so that it has ended before the pixels are read back and
    // rewritten.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p, QRectF(0, 0, kTypeDrawingWidth, kTypeDrawingHeight));
  }
  const std::array<uint8_t, 3> f{uint8_t(face.red()), uint8_t(face.green()), uint8_t(face.blue())};
  for (int y = 0; y < image.height(); ++y) {
    // Each Format_RGB32 scanline is an array of QRgb words, so the cast reads and rewrites the
    // pixels in place.
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const auto t = tintPixel(uint8_t(qRed(line[x])), uint8_t(qGreen(line[x])), uint8_t(qBlue(line[x])), f);
      line[x] = qRgb(t[0], t[1], t[2]);
    }
  }
  return image;
}

// The steps run in this order: build creates the controls, the core opens, push shows its fields,
// and a first tick fills the live values. Only then does the timer start. result_ holds
// start.record until an Accept from close() replaces it.
CEditToolDlgTemplate::CEditToolDlgTemplate(MachineKind kind, const ToolEditStart& start,
                                           ToolEditorCore::Services services, ManualOperations* manual,
                                           QWidget* parent)
    : QDialog(parent),
      kind_(kind),
      lathe_(kind == MachineKind::Lathe),
      core_(std::make_unique<ToolEditorCore>(kind, start, std::move(services))),
      manual_(manual),
      result_(start.record) {
  setWindowTitle(qs(kToolEditorTitle));
  build();
  core_->open();
  push();
  core_->tick();
  pushLive();
  timer_ = startEditorTimer(this, &CEditToolDlgTemplate::tick);
}

// tag stores the help topics on each widget; offerHelpMenus is handed the callback that shows
// them.
void CEditToolDlgTemplate::offerHelp(std::function<void(const std::u16string& topic)> showHelp) {
  offerHelpMenus(this, std::move(showHelp));
}

CEditToolDlgTemplate::~CEditToolDlgTemplate() {
  // The children outlive this part of the dialog; their focus changes while
  // they go must not reach it.
  detachEditorChildren(this, live_);
  core_->finish();
}

// The id is always stored. The topic is stored only when it is given, so the exit button carries
// none.
void CEditToolDlgTemplate::tag(QWidget* w, int id, const char* topic) {
  w->setProperty(kControlIdProperty, id);
  if (topic) w->setProperty(kHelpTopicProperty, QString::fromLatin1(topic));
}

CExtEdit* CEditToolDlgTemplate::edit(int id, const char* topic) {
  auto* e = new CExtEdit(id, this);
  tag(e, id, topic);
  // "next" moves on in tab order; the context menu waits for the help window.
  connect(e, &CExtEdit::nextTyped, this, [this] { focusNextChild(); }, Qt::QueuedConnection);
  return e;
}

void CEditToolDlgTemplate::build() {
  // The type and calibration topics differ between lathe and mill. The name, correction and life
  // topics are shared.
  const char* typeTopic = lathe_ ? "lathe_tool_type" : "mill_tool_type";
  const char* calTopic = lathe_ ? "lathe_tool_calibration" : "mill_tool_calibration";
  const char* nameTopic = "tool_name";
  const char* corrTopic = "tool_hand_correction";
  const char* lifeTopic = "tool_lifetime";

  auto* top = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  top->addLayout(left);
  top->addLayout(right);

  // Name, type and the drawing with the parameter boxes on it.
  auto* head = new QGridLayout;
  head->addWidget(new QLabel(qs(u"Имя:"), this), 0, 0);
  name_ = edit(kIdName, nameTopic);
  head->addWidget(name_, 0, 1);
  head->addWidget(new QLabel(qs(u"Тип:"), this), 1, 0);
  type_ = new CExtComboBox(kIdType, this);
  tag(type_, kIdType, typeTopic);
  for (const ToolTypeInfo& t : toolTypes(kind_)) type_->addItem(qs(t.name));
  connect(type_, &CExtComboBox::nextTyped, this, [this] { focusNextChild(); }, Qt::QueuedConnection);
  head->addWidget(type_, 1, 1);
  left->addLayout(head);

  picture_ = new QLabel(this);
  tag(picture_, kIdPicture, typeTopic);
  picture_->setFixedSize(kTypeDrawingWidth, kTypeDrawingHeight);
  left->addWidget(picture_);
  // Lathe boxes use Arial and mill boxes use Times New Roman, both at 10 points before the fitting
  // below.
  QFont boxFont(lathe_ ? QStringLiteral("Arial") : QStringLiteral("Times New Roman"));
  boxFont.setPointSize(10);
  // The boxes are 36 x 18 pixels whatever the font. Where the family is
  // missing and its stand-in is wider, the font is condensed (and made
  // smaller if it must) until a value like "88.88" shows whole.
  const int room = kParamBoxWidth - 6;  // frame and the edit's own margins
  const QString widest = QStringLiteral("88.88");
  // Tries stretch 100, then 87, then 75, and keeps the first one at which "88.88" fits. If none
  // fits, the stretch stays at 75.
  for (int stretch : {100, 87, 75}) {
    boxFont.setStretch(stretch);
    if (QFontMetrics(boxFont).horizontalAdvance(widest) <= room) break;
  }
  // Then lowers the pixel size one step at a time, starting from the size the font actually
  // resolves to. It stops at 8 pixels even if the text is still too wide.
  while (QFontMetrics(boxFont).horizontalAdvance(widest) > room && boxFont.pixelSize() != 8)
    boxFont.setPixelSize(QFontInfo(boxFont).pixelSize() - 1);
  // The five parameter boxes are children of the picture, so push can move them to coordinates on
  // the drawing. They stay hidden until push shows the first visibleBoxes of them.
  for (int i = 0; i < 5; ++i) {
    auto* box = new CExtEdit(kIdParam1 + i, picture_);
    tag(box, kIdParam1 + i, typeTopic);
    box->setFont(boxFont);
    box->setFixedSize(kParamBoxWidth, kParamBoxHeight);
    // Margins and padding are zeroed so the whole width inside the frame is room for text.
    box->setTextMargins(0, 0, 0, 0);
    box->setStyleSheet(QStringLiteral("QLineEdit { padding: 0px; }"));
    box->hide();
    params_[size_t(i)] = box;
  }

  // Only a lathe gets the parity group. On a mill parityGroup_, odd_ and even_ stay null, so pull
  // and push check lathe_ before touching them.
  if (lathe_) {
    parityGroup_ = new QGroupBox(qs(u"Позиции в магазине"), this);
    tag(parityGroup_, 0, "lathe_tool_crib_position");
    auto* pl = new QVBoxLayout(parityGroup_);
    odd_ = new QRadioButton(qs(u"только нечетные позиции"), parityGroup_);
    even_ = new QRadioButton(qs(u"только четные позиции"), parityGroup_);
    tag(odd_, kIdOdd, "lathe_tool_crib_position");
    tag(even_, kIdEven, "lathe_tool_crib_position");
    pl->addWidget(odd_);
    pl->addWidget(even_);
    left->addWidget(parityGroup_);
  }
  left->addStretch(1);

  // Hand corrections.
  auto* corr = new QGroupBox(qs(u"Ручные поправки"), this);
  tag(corr, 0, corrTopic);
  auto* cl = new QHBoxLayout(corr);
  // A lathe has two axes (Z, then X) and a mill has only Z. On a mill the second slot of each
  // per-axis array is never filled.
  const int axes = lathe_ ? 2 : 1;
  for (int f = 0; f < axes; ++f) {
    cl->addWidget(new QLabel(f == 0 ? QStringLiteral("dZ:") : QStringLiteral("dX:"), corr));
    corrections_[size_t(f)] = edit(f == 0 ? kIdCorrectionZ : kIdCorrectionX, corrTopic);
    cl->addWidget(corrections_[size_t(f)]);
  }
  right->addWidget(corr);

  // Calibration station.
  auto* cal = new QGroupBox(qs(u"Калибровка"), this);
  tag(cal, 0, calTopic);
  auto* g = new QGridLayout(cal);
  enable_ = new QCheckBox(qs(u"разрешить"), cal);
  tag(enable_, kIdEnable, calTopic);
  g->addWidget(enable_, 0, 0, 1, 2);
  pad_ = new JogPad(QStringLiteral("F12"), 0, cal);
  tag(pad_, kIdJogPad, calTopic);
  g->addWidget(pad_, 0, 2, 2, 2);
  for (int f = 0; f < axes; ++f) {
    // Each axis takes four grid rows: twin, button with live field, gauge, then the checkboxes
    // with the calibrate button. Z starts at row 2 and X at row 6, so the reference row is 10 on a
    // lathe and 6 on a mill.
    const int row = 2 + f * 4;
    axisButtons_[size_t(f)] = new QPushButton(f == 0 ? QStringLiteral("Z=") : QStringLiteral("X="), cal);
    tag(axisButtons_[size_t(f)], f == 0 ? kIdButtonZ : kIdButtonX, calTopic);
    axisButtons_[size_t(f)]->setAutoDefault(false);
    twins_[size_t(f)] = new QLineEdit(cal);
    tag(twins_[size_t(f)], f == 0 ? kIdTwinZ : kIdTwinX, calTopic);
    twins_[size_t(f)]->setReadOnly(true);
    twins_[size_t(f)]->setFocusPolicy(Qt::NoFocus);
    live_[size_t(f)] = edit(f == 0 ? kIdLiveZ : kIdLiveX, calTopic);
    // The filter lets eventFilter see this field's events so that followLiveFocus can track its
    // focus.
    live_[size_t(f)]->installEventFilter(this);
    // The twin keeps its row whether shown or not: the field never moves.
    QSizePolicy keep = twins_[size_t(f)]->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    twins_[size_t(f)]->setSizePolicy(keep);
    twins_[size_t(f)]->hide();
    g->addWidget(twins_[size_t(f)], row, 1);
    g->addWidget(axisButtons_[size_t(f)], row + 1, 0);
    g->addWidget(live_[size_t(f)], row + 1, 1);
    // The axis button only moves the focus into its live field.
    connect(axisButtons_[size_t(f)], &QPushButton::clicked, this, [this, f] { live_[size_t(f)]->setFocus(); });
    // Enter in a live field first pulls, so the core sees every current edit. It then hands the
    // typed text to enterLiveValue and pushes back whatever the core changed.
    connect(live_[size_t(f)], &CExtEdit::enterTyped, this, [this, f] {
      pull();
      core_->enterLiveValue(f, ws(live_[size_t(f)]->text()));
      push();
    }, Qt::QueuedConnection);

    // The second axis (X) edits the gauge radius; the first (Z) edits the gauge length.
    const bool radius = f == 1;
    g->addWidget(new QLabel(qs(radius ? u"Радиус калибра, мм:" : u"Длина калибра, мм:"), cal), row + 2, 0, 1, 2);
    gauge_[size_t(f)] = edit(radius ? kIdGaugeRadius : kIdGaugeLength, calTopic);
    g->addWidget(gauge_[size_t(f)], row + 2, 2, 1, 2);
    auto_[size_t(f)] = new QCheckBox(qs(u"автопоиск"), cal);
    test_[size_t(f)] = new QCheckBox(qs(u"тест"), cal);
    tag(auto_[size_t(f)], radius ? kIdAutoX : kIdAutoZ, calTopic);
    tag(test_[size_t(f)], radius ? kIdTestX : kIdTestZ, calTopic);
    calibrate_[size_t(f)] = new QPushButton(qs(radius ? u"Калибровать X" : u"Калибровать Z"), cal);
    tag(calibrate_[size_t(f)], radius ? kIdCalibrateX : kIdCalibrateZ, calTopic);
    calibrate_[size_t(f)]->setAutoDefault(false);
    g->addWidget(auto_[size_t(f)], row + 3, 0);
    g->addWidget(test_[size_t(f)], row + 3, 1);
    g->addWidget(calibrate_[size_t(f)], row + 3, 2, 1, 2);
    connect(calibrate_[size_t(f)], &QPushButton::clicked, this, [this, f] {
      pull();
      core_->calibrate(f);
      push();
    });
  }
  const int refRow = 2 + axes * 4;
  g->addWidget(new QLabel(qs(u"Опорные поверхности"), cal), refRow, 0, 1, 2);
  reference_ = new CExtComboBox(kIdReference, cal);
  tag(reference_, kIdReference, calTopic);
  g->addWidget(reference_, refRow, 2, 1, 2);
  right->addWidget(cal);

  // Tool life.
  auto* life = new QGroupBox(qs(u"Стойкость"), this);
  tag(life, 0, lifeTopic);
  auto* ll = new QGridLayout(life);
  ll->addWidget(new QLabel(qs(u"Период стойкости, мин:"), life), 0, 0);
  period_ = edit(kIdPeriod, lifeTopic);
  ll->addWidget(period_, 0, 1);
  tracking_ = new QCheckBox(qs(u"учитывать"), life);
  tag(tracking_, kIdTracking, lifeTopic);
  ll->addWidget(tracking_, 0, 2);
  ll->addWidget(new QLabel(qs(u"Текущая наработка, мин:"), life), 1, 0);
  usage_ = new QLineEdit(life);
  tag(usage_, kIdUsage, lifeTopic);
  usage_->setReadOnly(true);
  ll->addWidget(usage_, 1, 1);
  reset_ = new QPushButton(qs(u"Сбросить"), life);
  tag(reset_, kIdReset, lifeTopic);
  reset_->setAutoDefault(false);
  ll->addWidget(reset_, 1, 2);
  right->addWidget(life);
  right->addStretch(1);

  exit_ = new QPushButton(qs(u"Выход"), this);
  tag(exit_, kIdExit, nullptr);
  exit_->setAutoDefault(false);
  auto* exitRow = new QHBoxLayout;
  exitRow->addStretch(1);
  exitRow->addWidget(exit_);
  right->addLayout(exitRow);

  // Reacts only to the user's choice. push sets the index with signals blocked, so showing a value
  // never re-enters selectType.
  connect(type_, &QComboBox::activated, this, [this](int index) {
    pull();
    core_->selectType(index);
    push();
  });
  connect(enable_, &QCheckBox::clicked, this, [this] {
    pull();
    core_->calibrationEnableChanged();
    push();
  });
  connect(reset_, &QPushButton::clicked, this, [this] {
    pull();
    core_->resetUsage();
    push();
  });
  connect(exit_, &QPushButton::clicked, this, &CEditToolDlgTemplate::tryClose);

  // Key presses reach the manual operations only while calibration is enabled in the core's
  // fields. Releases always pass, so a key let go after calibration was switched off still ends
  // its jog.
  connect(pad_, &JogPad::jogPressed, this, [this](int, JogKey key, bool shift, bool ctrl) {
    if (manual_ && core_->fields.calibrationEnabled) manual_->jogKeyDown(0, key, shift, ctrl);
  });
  connect(pad_, &JogPad::jogReleased, this, [this](int, JogKey key) {
    if (manual_) manual_->jogKeyUp(0, key);
  });
  connect(pad_, &JogPad::focusChanged, this, [this](int, bool in) {
    // The arrows show while the pad has the focus.
    pad_->setHints(in ? (lathe_ ? QStringLiteral("← → Z   ↑ ↓ X") : QStringLiteral("PgUp PgDn Z")) : QString());
    // Losing the focus tells the manual operations through jogFocusLost.
    if (!in && manual_) manual_->jogFocusLost();
  });
}

// Searches every child widget and returns the first whose id matches, or nullptr. A widget without
// the property reads as 0, so id 0 can match untagged widgets as well.
QWidget* CEditToolDlgTemplate::control(int id) const {
  for (QWidget* w : findChildren<QWidget*>())
    if (w->property(kControlIdProperty).toInt() == id) return w;
  return nullptr;
}

// Controls -> core fields (the dialog's data exchange).
void CEditToolDlgTemplate::pull() {
  // Copies every control into the core's fields. The parity is stored as 1 for "even" and 0 for
  // "odd".
  ToolEditorView& v = core_->fields;
  v.record.name = ws(name_->text());
  v.record.type = type_->currentIndex();
  if (lathe_) v.record.positionParity = even_->isChecked() ? 1 : 0;
  for (int i = 0; i < 5; ++i) v.record.geometry[size_t(i)] = ws(params_[size_t(i)]->text());
  v.record.correctionZ = ws(corrections_[0]->text());
  if (lathe_) v.record.correctionX = ws(corrections_[1]->text());
  v.record.lifePeriodMinutes = ws(period_->text());
  v.record.lifeTracking = tracking_->isChecked();
  // With nothing selected (index -1), the reference machine is stored as an empty string.
  v.record.referenceMachine = reference_->currentIndex() >= 0 ? ws(reference_->currentText()) : std::u16string();
  v.calibrationEnabled = enable_->isChecked();
  // Only the checkboxes of the axes the core calibrates are read.
  const int axes = core_->calibratedAxes();
  for (int f = 0; f < axes; ++f) {
    v.autoSearch[size_t(f)] = auto_[size_t(f)]->isChecked();
    v.test[size_t(f)] = test_[size_t(f)]->isChecked();
  }
  // The gauge length is always read; the gauge radius only on a lathe.
  v.gaugeLength = ws(gauge_[0]->text());
  if (lathe_) v.gaugeRadius = ws(gauge_[1]->text());
}

// Core fields -> controls.
void CEditToolDlgTemplate::push() {
  const ToolEditorView& v = core_->fields;
  // The text is written only when it differs, so an unchanged field keeps its cursor and selection
  // while the operator works in it.
  auto setText = [](QLineEdit* e, const std::u16string& t) {
    if (e->text() != qs(t)) e->setText(qs(t));
  };
  setText(name_, v.record.name);
  // Blocking signals keeps this programmatic index change from reaching any listener.
  type_->blockSignals(true);
  type_->setCurrentIndex(v.record.type);
  type_->blockSignals(false);
  showPicture();
  // All five boxes get their text. Boxes below visibleBoxes are moved to their boxPlaces (x, y on
  // the picture) and shown, and the rest are hidden. For example, with visibleBoxes 3, boxes 0 to
  // 2 show and boxes 3 and 4 hide.
  for (int i = 0; i < 5; ++i) {
    CExtEdit* box = params_[size_t(i)];
    setText(box, v.record.geometry[size_t(i)]);
    if (i < v.visibleBoxes) {
      box->move(v.boxPlaces[size_t(i)].first, v.boxPlaces[size_t(i)].second);
      box->show();
    } else {
      box->hide();
    }
  }
  if (lathe_) {
    (v.record.positionParity ? even_ : odd_)->setChecked(true);
    parityGroup_->setEnabled(v.parityEnabled);
    odd_->setEnabled(v.parityEnabled);
    even_->setEnabled(v.parityEnabled);
  }
  setText(corrections_[0], v.record.correctionZ);
  if (lathe_) setText(corrections_[1], v.record.correctionX);
  setText(period_, v.record.lifePeriodMinutes);
  tracking_->setChecked(v.record.lifeTracking);
  setText(usage_, v.usageMinutes);

  reference_->blockSignals(true);
  // The items are refilled only when the core's list has a different length from the combo's.
  if (reference_->count() != int(v.referenceMachines.size())) {
    reference_->clear();
    for (const auto& n : v.referenceMachines) reference_->addItem(qs(n));
  }
  // An empty name clears the selection. A name that is not in the list also gives -1 through
  // findText.
  reference_->setCurrentIndex(v.record.referenceMachine.empty() ? -1
                                                                 : reference_->findText(qs(v.record.referenceMachine)));
  reference_->blockSignals(false);

  enable_->setChecked(v.calibrationEnabled);
  // One flag enables or disables each calibrated axis's live field, button, calibrate button,
  // gauge and checkboxes, together with the reference combo.
  const bool on = v.calibrationEnabled;
  const int axes = core_->calibratedAxes();
  for (int f = 0; f < axes; ++f) {
    auto_[size_t(f)]->setChecked(v.autoSearch[size_t(f)]);
    test_[size_t(f)]->setChecked(v.test[size_t(f)]);
    for (QWidget* w : std::initializer_list<QWidget*>{live_[size_t(f)], axisButtons_[size_t(f)],
                                                      calibrate_[size_t(f)], gauge_[size_t(f)], auto_[size_t(f)],
                                                      test_[size_t(f)]})
      w->setEnabled(on);
  }
  reference_->setEnabled(on);
  setText(gauge_[0], v.gaugeLength);
  if (lathe_) setText(gauge_[1], v.gaugeRadius);
  pushLive();
}

// The live values: in the field, or in its twin while the field has the
// focus (the operator may be typing a target there).
void CEditToolDlgTemplate::pushLive() {
  // The target is chosen again on every call, so the value moves back into the field as soon as
  // the field loses the focus.
  for (int f = 0; f < core_->calibratedAxes(); ++f) {
    const QString t = qs(core_->fields.live[size_t(f)]);
    QLineEdit* target = live_[size_t(f)]->hasFocus() ? twins_[size_t(f)] : live_[size_t(f)];
    if (target->text() != t) target->setText(t);
  }
}

void CEditToolDlgTemplate::showPicture() {
  const int32_t type = core_->fields.record.type;
  // The redraw is skipped when this type is already the one shown.
  if (type == shownType_) return;
  shownType_ = type;
  // The palette's button colour becomes the tint, so the drawing follows the window's face colour.
  const QImage image = toolTypeDrawing(kind_, type, palette().color(QPalette::Button));
  picture_->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
}

// Does nothing once the dialog has ended. Otherwise it pulls so the core sees current edits, ticks
// the core, and refreshes only the live values rather than the whole form.
void CEditToolDlgTemplate::tick() {
  if (ended_) return;
  pull();
  core_->tick();
  pushLive();
}

void CEditToolDlgTemplate::sensorTriggered(int axis, uint32_t steps) {
  // Hardware events go through editorCoreEvents with pull and push. This gives them the same pull,
  // call, push bracketing that the buttons use.
  editorCoreEvents(*core_, [this] { pull(); }, [this] { push(); }).sensorTriggered(axis, steps);
}

void CEditToolDlgTemplate::searchEndedWithoutTrigger(int axis) {
  editorCoreEvents(*core_, [this] { pull(); }, [this] { push(); }).searchEndedWithoutTrigger(axis);
}

void CEditToolDlgTemplate::pendantSearchRequest(int axis) {
  editorCoreEvents(*core_, [this] { pull(); }, [this] { push(); }).pendantSearchRequest(axis);
}

// The core decides the outcome. KeepOpen pushes its fields back and the dialog stays. Accept
// stores the record and ends with Accepted. Close ends with Rejected and the record is not stored.
// The ended_ check makes repeated calls do nothing.
void CEditToolDlgTemplate::tryClose() {
  if (ended_) return;
  pull();
  const ToolEditorOutcome out = core_->close();
  switch (out.exit) {
    case ToolEditorExit::KeepOpen: push(); return;
    case ToolEditorExit::Accept:
      result_ = out.record;
      end(QDialog::Accepted);
      return;
    case ToolEditorExit::Close: end(QDialog::Rejected); return;
  }
}

// ended_ is set first so that tick and tryClose stop. Then the timer stops, the jog focus is
// released and the core finishes, before done closes the dialog.
void CEditToolDlgTemplate::end(int result) {
  ended_ = true;
  timer_->stop();
  if (manual_) manual_->jogFocusLost();
  core_->finish();
  done(result);
}

void CEditToolDlgTemplate::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Escape:
      // The stop command: motion ends, the editor stays.
      core_->escape();
      break;
    case Qt::Key_F11:
    case Qt::Key_F12:
      // F11 and F12 move the focus to the pad only when the core allows it.
      if (core_->jogPadKey()) pad_->setFocus(Qt::ShortcutFocusReason);
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter: break;  // never closes
    // Other keys go to QDialog and return before the accept below, so QDialog decides whether the
    // event is consumed.
    default: QDialog::keyPressEvent(e); return;
  }
  e->accept();
}

void CEditToolDlgTemplate::closeEvent(QCloseEvent* e) {
  // The close box itself is ignored, and the dialog ends only if tryClose reaches done.
  e->ignore();
  tryClose();
}

bool CEditToolDlgTemplate::eventFilter(QObject* watched, QEvent* e) {
  // Every calibrated axis's field and twin pair sees each event. The filter's result is QDialog's
  // own.
  for (int f = 0; f < core_->calibratedAxes(); ++f)
    followLiveFocus(watched, e, live_[size_t(f)], twins_[size_t(f)], core_->fields.live[size_t(f)]);
  return QDialog::eventFilter(watched, e);
}

}  // namespace kadex
