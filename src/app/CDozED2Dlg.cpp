// The main window; see CDozED2Dlg.h. Start-up reads the files in a fixed
// order (display settings, operator data, event log, machine models) before
// any widget exists, so the editor and the panel are built from final values.
#include "app/CDozED2Dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMoveEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "data/ToolEditing.h"
#include "data/ToolState.h"
#include "controller/LowLevelProgram.h"
#include "language/ControlProgram.h"
#include "editor/ProgramUpdate.h"
#include "estimate/EstimateProgram.h"
#include "translate/Translator.h"
#include "language/ProgramHeader.h"
#include "platform/DataDir.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "app/WindowPlacement.h"
#include "platform/ProductVersion.h"
#include "ui/BusyCursor.h"
#include "ui/CCmdInfoDlg.h"
#include "ui/CCustomEdit.h"
#include "ui/ElidedComboBox.h"
#include "ui/QtOperatorMessage.h"
#include "ui/QtText.h"

namespace kadex {

namespace {

std::u16string ws(const QString& s) { return s.toStdU16String(); }

constexpr char kHelpTopic[] = "helpTopic";
constexpr char16_t kRepeatDoneText[] = u"Повторение программы завершено.\nУспешных запусков %d.";
constexpr char16_t kToolDirective[] = u"#TOOL%d \"%s\"";
constexpr char16_t kEmptyPosition[] = u" ОТСУТСТВУЕТ";
constexpr int kMinWidth = 1011;
constexpr int kMinHeight = 596;

QIcon tickIcon() {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(110, 110, 110), 2.5));
  p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(7, 12), QPointF(13, 3)}));
  return QIcon(pm);
}

// The window icon: a white "K" on the editor's green.
QIcon appIcon() {
  QPixmap pm(32, 32);
  pm.fill(QColor(0, 100, 0));
  QPainter p(&pm);
  QFont f = p.font();
  f.setBold(true);
  f.setPixelSize(26);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("K"));
  return QIcon(pm);
}

}  // namespace

CDozED2Dlg::CDozED2Dlg(const WindowEnvironment& env, QWidget* parent) : QWidget(parent), env_(env) {
  if (env_.messages) {
    messages_ = env_.messages;
  } else {
    boxes_ = std::make_unique<QtOperatorMessage>(this);
    messages_ = boxes_.get();
  }
  const LogCalendar* calendar = env_.calendar;
  if (!calendar) {
    systemCalendar_ = std::make_unique<SystemLogCalendar>();
    calendar = systemCalendar_.get();
  }
  log_ = std::make_unique<EventLog>(*calendar);

  display_ = readDisplaySettings(env_.dataDir / "KadEX.ini");
  ReadSettings(env_.dataDir / kSettingsFileName, settings_);
  tick_ = tickIcon();
  log_->openLog(env_.dataDir, messages_);
  log_->attach(*messages_);
  catalog_.load(env_.dataDir, messages_);
  lastDir_ = env_.dataDir.u16string();

  buildWidgets();
  connectSignals();
  setWindowIcon(appIcon());
  // The session ends (log-off, system shutdown): the same common shutdown.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this] {
    if (shutDown_) return;
    timer_->stop();
    commonShutdown();
    shutDown_ = true;
  });
}

CDozED2Dlg::~CDozED2Dlg() {
  if (messages_) messages_->logSink = nullptr;
}

QPushButton* CDozED2Dlg::fileButton(int i) const {
  switch (i) {
    case 0: return openButton_;
    case 1: return saveButton_;
    case 2: return saveAsButton_;
    default: return updateButton_;
  }
}

// --- Widgets -------------------------------------------------------------

void CDozED2Dlg::buildWidgets() {
  setMinimumSize(kMinWidth, kMinHeight);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(6, 4, 6, 6);
  root->setSpacing(6);

  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  editor_ = new CCustomEdit(display_, this);
  editor_->setStrips(settings_.editorModeStrip != 0, settings_.editorPauseStrip != 0);
  editor_->setOperatorMessage(messages_);
  editor_->onHelp = [this](const std::u16string& topic) { ShowHelp(topic); };
  editor_->commandInformation = [this](int line) { return commandInformation(line); };
  editor_->onStripsChanged = [this] {
    settings_.editorModeStrip = editor_->modeStrip();
    settings_.editorPauseStrip = editor_->pauseStrip();
    writeSettingsFile();
  };
  top->addWidget(editor_, 1);
  top->addWidget(buildPanel(), 0);
  root->addLayout(top, 1);

  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(6);
  auto button = [this](const char16_t* text, const char* topic) {
    auto* b = new QPushButton(qs(text), this);
    b->setProperty(kHelpTopic, QString::fromLatin1(topic));
    return b;
  };
  openButton_ = button(u"Открыть", "open_button");
  saveButton_ = button(u"Сохранить", "save_button");
  saveAsButton_ = button(u"Сохранить как", "save_as_button");
  updateButton_ = button(u"Обновить УП", "update_content_button");
  serviceButton_ = button(u"Сервис", "");
  serviceButton_->setToolTip(qs(kNeedsConnection));
  exitButton_ = button(u"Выход Alt+F4", "exit_button");
  for (QPushButton* b : {openButton_, saveButton_, saveAsButton_, updateButton_}) bottom->addWidget(b);
  bottom->addStretch(1);
  bottom->addWidget(serviceButton_);
  auto* machineGroup = new QGroupBox(qs(u"Станок"), this);
  auto* mg = new QHBoxLayout(machineGroup);
  mg->setContentsMargins(6, 2, 6, 4);
  machineBox_ = new QComboBox(machineGroup);
  machineBox_->setMinimumWidth(220);
  machineBox_->setProperty(kHelpTopic, QStringLiteral("machine_box"));
  mg->addWidget(machineBox_);
  bottom->addWidget(machineGroup);
  bottom->addWidget(exitButton_);
  root->addLayout(bottom);

  // Auxiliary windows, created hidden.
  valuePopup_ = new QDialog(this, Qt::FramelessWindowHint | Qt::Tool);
  auto* vl = new QVBoxLayout(valuePopup_);
  valueText_ = new QLabel(valuePopup_);
  QFont big = valueText_->font();
  big.setPointSize(36);
  big.setBold(true);
  valueText_->setFont(big);
  valueText_->setAlignment(Qt::AlignCenter);
  vl->addWidget(valueText_);
  valuePopup_->resize(360, 120);

  progress_ = new QDialog(this);
  progress_->setWindowTitle(qs(u"Процесс загрузки"));
  auto* pl = new QVBoxLayout(progress_);
  progressBar_ = new QProgressBar(progress_);
  pl->addWidget(progressBar_);
  progress_->resize(360, 60);

  if (display_.infoWindow) {
    infoWindow_ = new QWidget(this, Qt::Tool | Qt::WindowStaysOnTopHint);
    infoWindow_->setWindowTitle(QStringLiteral("Info"));
    infoWindow_->setFixedSize(195, 280);
    const char* labels[] = {"AvRes,%",   "MaxRes,%",  "PhaseDif",  "ErrorReg",  "S8Flags",
                            "UnknownCmd1", "UnknownCmd2", "NTasksMin", "NTasksMax", "S8SpindleTask"};
    for (int i = 0; i < 10; ++i) {
      auto* l = new QLabel(QString::fromLatin1(labels[i]), infoWindow_);
      l->setGeometry(5, 5 + 25 * i, 80, 22);
      auto* v = new QLineEdit(infoWindow_);
      infoValues_[size_t(i)] = v;
      v->setReadOnly(true);
      v->setGeometry(90, 5 + 25 * i, 100, 22);
    }
  }
}

QWidget* CDozED2Dlg::buildPanel() {
  auto* panel = new QWidget(this);
  panel->setFixedWidth(490);
  auto* col = new QVBoxLayout(panel);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  const QString noLink = qs(kNeedsConnection);
  auto tagged = [](QWidget* w, const char* topic) {
    w->setProperty(kHelpTopic, QString::fromLatin1(topic));
    return w;
  };

  auto* status = new QHBoxLayout;
  modeLabel_ = new QLabel(panel);
  QFont bold = modeLabel_->font();
  bold.setBold(true);
  modeLabel_->setFont(bold);
  linkLabel_ = new QLabel(qs(u"Станок не подключен"), panel);
  linkLabel_->setToolTip(noLink);
  status->addWidget(modeLabel_);
  status->addStretch(1);
  status->addWidget(linkLabel_);
  col->addLayout(status);

  // Positions and the two jog pads.
  auto* posRow = new QHBoxLayout;
  auto* positions = new QGroupBox(qs(u"Положение"), panel);
  auto* pg = new QGridLayout(positions);
  pg->setContentsMargins(6, 2, 6, 4);
  pg->setVerticalSpacing(3);
  for (int i = 0; i < 4; ++i) {
    axisButtons_[size_t(i)] = new QPushButton(panel);
    axisButtons_[size_t(i)]->setFixedWidth(44);
    axisButtons_[size_t(i)]->setToolTip(noLink);
    tagged(axisButtons_[size_t(i)], "axis_button");
    axisFields_[size_t(i)] = new QLineEdit(panel);
    axisFields_[size_t(i)]->setToolTip(noLink);
    axisFields_[size_t(i)]->setAlignment(Qt::AlignRight);
    tagged(axisFields_[size_t(i)], "axis_edit");
    pg->addWidget(axisButtons_[size_t(i)], i, 0);
    pg->addWidget(axisFields_[size_t(i)], i, 1);
  }
  posRow->addWidget(positions, 1);
  auto* pads = new QVBoxLayout;
  const char16_t* padHints[2] = {u"F12  ← → ↑ ↓", u"PgUp/PgDn Home/End"};
  for (int i = 0; i < 2; ++i) {
    jogPads_[i] = new QGroupBox(qs(i == 0 ? u"Перемещение 1" : u"Перемещение 2"), panel);
    auto* jl = new QVBoxLayout(jogPads_[i]);
    jl->setContentsMargins(6, 2, 6, 4);
    jl->addWidget(new QLabel(qs(padHints[i]), jogPads_[i]));
    jogPads_[i]->setToolTip(noLink);
    pads->addWidget(jogPads_[i]);
  }
  posRow->addLayout(pads);
  col->addLayout(posRow);

  // Zero and change points.
  zeroGroup_ = new QGroupBox(qs(u"Нулевые точки"), panel);
  auto* zg = new QGridLayout(zeroGroup_);
  zg->setContentsMargins(6, 2, 6, 4);
  zg->setVerticalSpacing(3);
  mzpButton_ = new QPushButton(QStringLiteral("MZP Shift+P"), zeroGroup_);
  tagged(mzpButton_, "MZP_button");
  zg->addWidget(mzpButton_, 0, 0);
  for (int i = 0; i < 4; ++i) {
    mzButtons_[size_t(i)] = new QPushButton(zeroGroup_);
    zg->addWidget(mzButtons_[size_t(i)], (i + 1) / 3, (i + 1) % 3);
  }
  wzpButton_ = new QPushButton(QStringLiteral("WZP Alt+Z"), zeroGroup_);
  tcpButton_ = new QPushButton(QStringLiteral("TCP Alt+T"), zeroGroup_);
  wcpButton_ = new QPushButton(QStringLiteral("WCP Alt+W"), zeroGroup_);
  tagged(wzpButton_, "WZP_button");
  tagged(tcpButton_, "TCP_button");
  tagged(wcpButton_, "WCP_button");
  zg->addWidget(wzpButton_, 2, 0);
  zg->addWidget(tcpButton_, 2, 1);
  zg->addWidget(wcpButton_, 2, 2);
  for (QPushButton* b : {mzpButton_, wzpButton_, tcpButton_, wcpButton_}) b->setToolTip(noLink);
  for (QPushButton* b : mzButtons_) b->setToolTip(noLink);
  col->addWidget(zeroGroup_);

  // Cutting values of the current tool.
  auto* cutting = new QGroupBox(qs(u"Режим резания"), panel);
  auto* cg = new QGridLayout(cutting);
  cg->setContentsMargins(6, 2, 6, 4);
  cg->setVerticalSpacing(3);
  const char16_t* cutLabels[6] = {u"n, об/мин", u"Vc, м/мин", u"np", u"fn, мм/об", u"Vf, мм/мин", u"Vf, мм/с"};
  for (int i = 0; i < 6; ++i) {
    cuttingLabels_[size_t(i)] = new QLabel(qs(cutLabels[i]), cutting);
    cutting_[size_t(i)] = new QLineEdit(cutting);
    cutting_[size_t(i)]->setReadOnly(true);
    cutting_[size_t(i)]->setToolTip(noLink);
    tagged(cutting_[size_t(i)], "mode_group");
    cg->addWidget(cuttingLabels_[size_t(i)], i / 3, (i % 3) * 2);
    cg->addWidget(cutting_[size_t(i)], i / 3, (i % 3) * 2 + 1);
  }
  col->addWidget(cutting);

  // Runs.
  auto* runRow = new QHBoxLayout;
  countRuns_ = new QCheckBox(qs(u"Считать количество запусков"), panel);
  tagged(countRuns_, "start_counter_button");
  runCount_ = new QLineEdit(panel);
  runCount_->setFixedWidth(60);
  tagged(runCount_, "start_counter_button");
  startButton_ = new QPushButton(qs(u"Старт F9"), panel);
  startButton_->setToolTip(noLink);
  tagged(startButton_, "start_button");
  runRow->addWidget(countRuns_);
  runRow->addWidget(runCount_);
  runRow->addStretch(1);
  runRow->addWidget(startButton_);
  col->addLayout(runRow);

  // Tool magazine.
  auto* magazine = new QGroupBox(qs(u"Магазин инструментов"), panel);
  auto* tg = new QGridLayout(magazine);
  tg->setContentsMargins(6, 2, 6, 4);
  tg->setVerticalSpacing(3);
  tg->setHorizontalSpacing(4);
  for (int p = 0; p < 8; ++p) {
    auto* b = new QPushButton(QString::number(p + 1), magazine);
    b->setFixedWidth(36);
    b->setToolTip(noLink);
    tagged(b, "tool_box_button");
    auto* list = new ElidedComboBox(magazine);
    list->setMinimumWidth(list->fontMetrics().horizontalAdvance(qs(kEmptyPosition)) + 40);
    tagged(list, "tool_box_button");
    auto* time = new QLineEdit(magazine);
    time->setReadOnly(true);
    time->setFixedWidth(46);
    time->setAlignment(Qt::AlignRight);
    tagged(time, "tw_edit");
    magazineButtons_[size_t(p)] = b;
    magazineLists_[size_t(p)] = list;
    workTimes_[size_t(p)] = time;
    int row = p % 4, c = (p / 4) * 3;
    tg->addWidget(b, row, c);
    tg->addWidget(list, row, c + 1);
    tg->addWidget(time, row, c + 2);
  }
  tg->setColumnStretch(1, 1);
  tg->setColumnStretch(4, 1);
  col->addWidget(magazine);
  col->addStretch(1);
  return panel;
}

void CDozED2Dlg::connectSignals() {
  // A click gives the button the focus; the editor takes it back.
  connect(openButton_, &QPushButton::clicked, this, [this] {
    openCommand();
    focusEditor();
  });
  connect(saveButton_, &QPushButton::clicked, this, [this] {
    saveCommand();
    focusEditor();
  });
  connect(saveAsButton_, &QPushButton::clicked, this, [this] {
    saveAsCommand();
    focusEditor();
  });
  connect(updateButton_, &QPushButton::clicked, this, [this] {
    updateProgramCommand();
    focusEditor();
  });
  connect(exitButton_, &QPushButton::clicked, this, [this] { close(); });
  connect(machineBox_, &QComboBox::activated, this, [this](int) { ApplySelectedMachine(false); });
  connect(countRuns_, &QCheckBox::toggled, this, [this](bool on) {
    if (on != countRunsOn_) setCountRuns(on);
  });
  for (int p = 0; p < 8; ++p)
    connect(magazineLists_[size_t(p)], &QComboBox::activated, this, [this, p](int) { magazineChanged(p); });

  // Context menus with "Помощь" on every panel control that has a topic.
  for (QWidget* w : findChildren<QWidget*>())
    if (w->property(kHelpTopic).isValid() || w == openButton_ || w == updateButton_) w->installEventFilter(this);

  auto shortcut = [this](QKeySequence keys, std::function<void()> f) {
    auto* s = new QShortcut(keys, this);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, f);
  };
  shortcut(QKeySequence(Qt::Key_F5), [this] { switchMode(); });
  shortcut(QKeySequence(Qt::Key_F9), [this] { startCommand(false, false); });
  shortcut(QKeySequence(Qt::ALT | Qt::Key_F9), [this] { startCommand(true, false); });
  shortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F9), [this] { startCommand(false, true); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_O), [this] {
    if (mode_ == WindowMode::Editor) openCommand();
  });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_S), [this] {
    if (mode_ == WindowMode::Editor) saveCommand();
  });
  shortcut(QKeySequence(Qt::Key_F1), [this] {
    if (!running_) ShowHelp(u"help_f1");
  });
  // Escape is the stop command of machine mode and never closes the window;
  // nothing runs without a machine connection, so there is nothing to stop.
  shortcut(QKeySequence(Qt::Key_Escape), [] {});
  shortcut(QKeySequence(Qt::ALT | Qt::Key_A), [this] {
    if (modelToggle) modelToggle(0);
  });
  for (int k = 1; k <= 5; ++k)
    shortcut(QKeySequence(Qt::ALT | Qt::Key(Qt::Key_0 + k)), [this, k] {
      if (modelToggle) modelToggle(k);
    });
  for (int p = 0; p < 8; ++p)
    shortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + p)), [this] {
      if (current_ && readHeader(false) != 0) return;
      OperatorMessage(kNeedsConnection, MessageButtons::Ok, MessageIcon::Warning);
    });

  timer_ = new QTimer(this);
  timer_->setInterval(100);
  connect(timer_, &QTimer::timeout, this, [this] { onTimer(); });
}

// --- Start-up --------------------------------------------------------------

void CDozED2Dlg::initialise(const std::u16string& commandLine) {
  // The machine of the last session: the kind of the stored magazine tells
  // which of the two last used machines was current.
  std::u16string first = settings_.currentToolSetKind == 1 ? settings_.lastMillMachine : settings_.lastLatheMachine;
  if (!settings_.machines.find(first) && !settings_.machines.empty())
    first = settings_.machines.machines().begin()->first;
  fillMachineList();
  selectMachineInBox(first);
  timer_->start();
  std::u16string program = commandLineProgram(commandLine);
  if (!program.empty()) openProgram(program);
  runCount_->setText(QString::number(std::max(1, settings_.runCount)));
  ApplySelectedMachine(true);
  RefreshToolPanel();
  SetTitle(path_.empty() ? u"" : fileNameOf(path_));
  restorePlacement();
  if (valuePopup_) valuePopup_->move(geometry().center() - valuePopup_->rect().center());
  if (infoWindow_ && env_.profile) {
    int x = env_.profile->intOr("KadEX", "InfoX", 0), y = env_.profile->intOr("KadEX", "InfoY", 0);
    QRect desk = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    if (!desk.contains(QPoint(x, y))) x = desk.left(), y = desk.top();
    infoWindow_->move(x, y);
    infoWindow_->show();
  }
}

// The profile's "KadexDlg" values: Left and Top are the frame's corner in the
// normal state (what the window manager positions), Right and Bottom add the
// client size. Saving and restoring thus give the same values on every start,
// whatever the frame; a negative Left or Top becomes 0.
void CDozED2Dlg::restorePlacement() {
  int left = 0, top = 0, right = kMinWidth, bottom = kMinHeight, show = 1;
  if (env_.profile) {
    left = env_.profile->intOr("KadexDlg", "Left", 0);
    top = env_.profile->intOr("KadexDlg", "Top", 0);
    right = env_.profile->intOr("KadexDlg", "Right", kMinWidth);
    bottom = env_.profile->intOr("KadexDlg", "Bottom", kMinHeight);
    show = env_.profile->intOr("KadexDlg", "ShowCmd", 1);
  }
  left = std::max(0, left);
  top = std::max(0, top);
  const QSize size(std::max(kMinWidth, right - left), std::max(kMinHeight, bottom - top));
  resize(size);
  move(left, top);
  normalPlacement_ = QRect(QPoint(left, top), size);
  if (show == 3) setWindowState(windowState() | Qt::WindowMaximized);
}

bool CDozED2Dlg::placedNormally() const {
  return isVisible() && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
}

void CDozED2Dlg::rememberNormalPlacement() {
  if (placedNormally()) normalPlacement_ = QRect(pos(), size());
}

void CDozED2Dlg::savePlacement() {
  if (!env_.profile) return;
  rememberNormalPlacement();
  const QRect normal = normalPlacement_.value_or(QRect(pos(), size()));
  env_.profile->setInt("KadexDlg", "Left", normal.left());
  env_.profile->setInt("KadexDlg", "Top", normal.top());
  env_.profile->setInt("KadexDlg", "Right", normal.left() + normal.width());
  env_.profile->setInt("KadexDlg", "Bottom", normal.top() + normal.height());
  env_.profile->setInt("KadexDlg", "ShowCmd", isMaximized() ? 3 : 1);
  if (infoWindow_) {
    env_.profile->setInt("KadEX", "InfoX", infoWindow_->x());
    env_.profile->setInt("KadEX", "InfoY", infoWindow_->y());
  }
}

void CDozED2Dlg::keepTitleBarOnScreen() {
  if (!placedNormally()) return;
  QList<QRect> screens;
  for (const QScreen* s : QGuiApplication::screens()) screens << s->availableGeometry();
  const QRect frame = frameGeometry();
  // Before the window manager reports the frame, a usual title bar height.
  const int titleHeight = std::max(geometry().top() - frame.top(), 24);
  if (std::optional<QPoint> corner = titleBarCorrection(frame, titleHeight, screens)) move(*corner);
}

void CDozED2Dlg::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  keepTitleBarOnScreen();
  // The window manager may place the frame only after the window is shown.
  QTimer::singleShot(0, this, [this] { keepTitleBarOnScreen(); });
}

void CDozED2Dlg::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  rememberNormalPlacement();
}

void CDozED2Dlg::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  rememberNormalPlacement();
}

// --- Operations --------------------------------------------------------------

MessageAnswer CDozED2Dlg::OperatorMessage(const std::u16string& text, MessageButtons buttons, MessageIcon icon) {
  MessageAnswer answer = messages_->ask(text, buttons, icon);
  focusEditor();
  return answer;
}

void CDozED2Dlg::focusEditor() {
  if (mode_ != WindowMode::Editor || !editor_) return;
  // A closed box may leave no window active (the editor would stay grey).
  if (isVisible() && !isActiveWindow()) activateWindow();
  editor_->setFocus(Qt::OtherFocusReason);
  editor_->viewport()->update();
}

void CDozED2Dlg::ShowHelp(const std::u16string& topic) {
  OperatorMessage(formatText(kHelpNotInstalled, {topic}), MessageButtons::Ok, MessageIcon::Info);
}

void CDozED2Dlg::SetTitle(const std::u16string& text) {
  std::u16string t = titleText(text);
  if (t == titleCache_) return;
  titleCache_ = t;
  setWindowTitle(qs(t));
}

void CDozED2Dlg::onTimer() {
  bool modified = editor_->IsModified();
  if (modified != lastModifiedSeen_ || titleRefresh_) {
    lastModifiedSeen_ = modified;
    titleRefresh_ = false;
    SetTitle(periodicTitleText(path_, modified, titleSuffix_));
  }
}

void CDozED2Dlg::setTitleSuffix(const std::u16string& suffix) {
  titleSuffix_ = suffix;
  titleRefresh_ = true;
}

void CDozED2Dlg::showValuePopup(const std::u16string& text) {
  valueText_->setText(qs(text));
  valuePopup_->move(geometry().center() - valuePopup_->rect().center());
  valuePopup_->show();
}

void CDozED2Dlg::hideValuePopup() { valuePopup_->hide(); }

bool CDozED2Dlg::valuePopupShown() const { return valuePopup_->isVisible(); }

void CDozED2Dlg::setDiagnostics(const std::array<std::u16string, 10>& values) {
  if (!infoWindow_) return;
  for (size_t i = 0; i < values.size(); ++i) infoValues_[i]->setText(qs(values[i]));
}

std::u16string CDozED2Dlg::selectedMachineName() const {
  int i = machineBox_->currentIndex();
  return i < 0 ? std::u16string() : ws(machineBox_->itemText(i));
}

void CDozED2Dlg::fillMachineList() {
  // Before any machine was applied the chosen (not yet applied) one stays selected.
  const QString chosen = current_ ? qs(current_->name) : machineBox_->currentText();
  machineBox_->blockSignals(true);
  machineBox_->clear();
  for (const auto& name : filteredMachineNames(settings_.machines, fileKind_)) machineBox_->addItem(qs(name));
  machineBox_->setCurrentIndex(chosen.isEmpty() ? -1 : machineBox_->findText(chosen, Qt::MatchExactly));
  machineBox_->blockSignals(false);
  panelStateValid_ = false;
}

void CDozED2Dlg::selectMachineInBox(std::u16string_view name) {
  machineBox_->blockSignals(true);
  machineBox_->setCurrentIndex(machineBox_->findText(qs(name), Qt::MatchExactly));
  machineBox_->blockSignals(false);
}

void CDozED2Dlg::ApplySelectedMachine(bool quiet) {
  std::u16string name = selectedMachineName();
  const MachineRecord* chosen = name.empty() ? nullptr : settings_.machines.find(name);
  if (!chosen) {
    serviceButton_->setEnabled(false);
  } else {
    const bool first = !current_;
    ToolSet keptSet = current_ ? current_->toolSet : settings_.currentToolSet;
    int keptPosition = current_ ? current_->context.currentToolIndex : 0;
    std::u16string keptType = current_ ? current_->params.modelName().substr(0, 16) : std::u16string();
    current_ = *chosen;
    linkUp_ = connectMachine ? connectMachine(*current_) : false;
    current_->context.currentToolIndex = keptPosition;
    bool sameType = current_->params.modelName().substr(0, 16) == keptType;
    // The magazine of the last session belongs to the machine of its kind.
    if (first) sameType = (settings_.currentToolSetKind == 1) == (current_->kind() == MachineKind::Mill);
    if (keptSet.hasAnyTool() && sameType) current_->toolSet.positions = keptSet.positions;
    // A simulated machine runs on the model machine, which takes the model's
    // parameter block from the catalogue once the connection exists.
    for (int i = 0; i < 4; ++i) {
      std::u16string label = zeroButtonLabel(&*current_, i);
      mzButtons_[size_t(i)]->setText(qs(label));
      mzButtons_[size_t(i)]->setVisible(!label.empty());
      char16_t letter = label.empty() ? u'a' : toLowerChar(label[2]);
      mzButtons_[size_t(i)]->setProperty(
          kHelpTopic, QString::fromLatin1(letter == u'x'   ? "MZX_button"
                                          : letter == u'y' ? "MZY_button"
                                          : letter == u'z' ? "MZZ_button"
                                                           : "MZA_button"));
    }
    serviceButton_->setEnabled(linkUp_);
    settings_.tools.selectKind(current_->kind());
    if (linkUp_) (current_->kind() == MachineKind::Mill ? settings_.lastMillMachine : settings_.lastLatheMachine) = current_->name;
  }
  RefreshToolPanel();
  if (mode_ == WindowMode::Machine) readHeader(quiet);
  panelStateValid_ = false;
  UpdatePanelState();
}

int CDozED2Dlg::readHeader(bool quiet) {
  if (!current_) return 0;
  int line = readProgramHeader(*current_, directives_, library(), editor_->model().lines(), false);
  RefreshToolPanel();
  if (line != 0 && !quiet) {
    editor_->GoToLine(line - 1);
    std::u16string text = current_->context.errorText;
    OperatorMessage(text.empty() ? std::u16string(kWrongDirectiveForMachine) : text, MessageButtons::Ok,
                    MessageIcon::Error);
  }
  return line;
}

void CDozED2Dlg::RefreshToolPanel() {
  const ToolLibrary& lib = settings_.tools.inUse();
  for (int p = 0; p < 8; ++p) {
    QComboBox* list = magazineLists_[size_t(p)];
    list->blockSignals(true);
    list->clear();
    list->addItem(qs(kEmptyPosition));
    for (const auto& [name, tool] : lib.records()) list->addItem(qs(name));
    const std::u16string named = current_ ? current_->toolSet.positions[size_t(p)] : std::u16string();
    int index = named.empty() ? 0 : list->findText(qs(named), Qt::MatchExactly);
    list->setCurrentIndex(std::max(0, index));
    list->blockSignals(false);
    const ToolRecord* tool = index > 0 ? lib.find(named) : nullptr;
    workTimes_[size_t(p)]->setText(tool ? qs(formatText(u"%.1lf", {tool->usage_ds / 600.0})) : QString());
    bool working = current_ && current_->context.currentToolIndex == p;
    magazineButtons_[size_t(p)]->setIcon(working ? tick_ : QIcon());
  }
}

void CDozED2Dlg::magazineChanged(int p) {
  if (!current_) return;
  int index = magazineLists_[size_t(p)]->currentIndex();
  std::u16string name = index > 0 ? ws(magazineLists_[size_t(p)]->currentText()) : std::u16string();
  AssignResult r = assignToPosition(*current_, library(), name, p);
  current_->toolSet.name.clear();
  workTimes_[size_t(p)]->setText(index > 0 ? qs(formatText(u"%.1lf", {r.usage_ds / 600.0})) : QString());
}

void CDozED2Dlg::UpdatePanelState() {
  PanelInputs in;
  in.mode = mode_;
  in.machineSelected = machineBox_->currentIndex() >= 0 && current_.has_value();
  in.busy = running_;
  in.linkUp = linkUp_;
  in.ready = false;
  in.axisCount = current_ ? current_->axisCount() : 0;
  in.countRunsOn = countRunsOn_;
  for (int i = 0; i < 4; ++i)
    if (axisFields_[size_t(i)]->hasFocus()) in.focusedAxisField = i;
  const bool locked = panelLocked(in);
  if (panelStateValid_ && lastSelection_ == machineBox_->currentIndex() && lastMode_ == mode_ && lastLocked_ == locked)
    return;
  panelStateValid_ = true;
  lastSelection_ = machineBox_->currentIndex();
  lastMode_ = mode_;
  lastLocked_ = locked;

  const PanelEnable e = computePanelEnable(in);
  // Manual operations and runs need the machine connection on top of the rules.
  const bool link = linkUp_;
  for (int i = 0; i < 4; ++i) {
    axisFields_[size_t(i)]->setEnabled(e.axisField[size_t(i)] && link);
    axisButtons_[size_t(i)]->setEnabled(e.axisButton[size_t(i)] && link);
    axisButtons_[size_t(i)]->setText(qs(axisButtonLabel(currentMachine(), i)));
  }
  for (QPushButton* b : {mzpButton_, wzpButton_, tcpButton_, wcpButton_}) b->setEnabled(e.zeroButtons && link);
  for (QPushButton* b : mzButtons_) b->setEnabled(e.zeroButtons && link);
  countRuns_->setEnabled(e.countRuns);
  runCount_->setEnabled(e.runCount);
  startButton_->setEnabled(e.start && link);
  for (int p = 0; p < 8; ++p) {
    magazineLists_[size_t(p)]->setEnabled(e.magazine);
    magazineButtons_[size_t(p)]->setEnabled(e.magazine && link);
    workTimes_[size_t(p)]->setEnabled(e.magazine);
  }
  for (QLineEdit* f : cutting_) f->setEnabled(e.cutting);
  machineBox_->setEnabled(e.machineList);
  for (QPushButton* b : {openButton_, saveButton_, saveAsButton_, updateButton_}) b->setEnabled(e.fileButtons);
  editor_->setEnabled(e.editor);
  jogPads_[0]->setEnabled(mode_ == WindowMode::Machine && in.machineSelected && link);
  jogPads_[1]->setEnabled(e.secondJogPad && link);
  modeLabel_->setText(qs(mode_ == WindowMode::Editor ? u"Режим редактора (F5: станок)" : u"Режим станка (F5: редактор)"));
  if (mode_ == WindowMode::Editor) {
    editor_->setFocus();
    editor_->viewport()->update();
  }
}

// Ctrl+I: the run-time estimate of the caret line. The window's own
// translation runs first: its line marks feed the colour strips and its error
// is the one the operator sees. A program that translates is then timed
// (estimateProgram translates it once more for its private run); a run that
// stops with an error moves the caret to the failing line and tells its
// texts; otherwise the dialog shows the line, or nothing when the line has no
// commands. The dialog is shown here, so the editor is given nothing to show.
CommandInformation CDozED2Dlg::commandInformation(int line) {
  if (!current_) return {false, {}, kNoMachineSelected};
  std::optional<CommandInfo> info;
  CommandInformation result = estimateLine(line, info);
  if (result.ok && info) {
    CCmdInfoDlg dialog(*info, this);
    if (showCommandInfo)
      showCommandInfo(dialog);
    else
      dialog.exec();
  }
  return result;
}

// The long part of Ctrl+I (seconds on a program of a million lines), under
// the busy cursor: translation, then the estimate of the whole program.
CommandInformation CDozED2Dlg::estimateLine(int line, std::optional<CommandInfo>& info) {
  BusyCursor busy;
  LowLevelProgram program;
  TranslationRequest request;
  request.translateOnly = true;
  request.modeStripShown = editor_->modeStrip();
  request.pauseStripShown = editor_->pauseStrip();
  TranslationOutput out;
  const auto& lines = editor_->model().lines();
  int result = translateProgram(lines, *current_, directives_, library(), program, request, out);
  std::vector<EditorLineEntry> table;
  table.reserve(out.lineTable.size());
  for (const LineEntry& e : out.lineTable) table.push_back({e.offset, e.flags});
  editor_->model().setLineTable(std::move(table));
  RefreshToolPanel();
  editor_->viewport()->update();
  if (result != 0) {
    if (result > 1) editor_->GoToLine(result - 1);
    return {false, {}, out.errorText.empty() ? std::u16string(kWrongDirectiveForMachine) : out.errorText};
  }

  const ProgramEstimate e = estimateProgram(lines, *current_, library(), {.selectedLine = line + 1});
  if (e.failure != ProgramEstimate::Failure::None) {
    std::u16string text;
    for (const auto& t : e.result.errorTexts) {
      if (!text.empty()) text += u'\n';
      text += t;
    }
    if (text.empty())
      text = e.failure == ProgramEstimate::Failure::Translation ? kWrongDirectiveForMachine
                                                                 : estimate_text::kInternalError;
    if (e.result.errorLine >= 1) editor_->GoToLine(e.result.errorLine - 1);
    editor_->setFocus();
    return {false, {}, text};
  }
  info = e.result.info;
  return {true, {}, {}};
}

// --- Modes -------------------------------------------------------------------

bool CDozED2Dlg::switchMode() {
  if (mode_ == WindowMode::Machine) {
    if (running_) return false;
    mode_ = WindowMode::Editor;
    UpdatePanelState();
    return true;
  }
  mode_ = WindowMode::Machine;
  UpdatePanelState();
  BusyCursor busy;
  if (readHeader(false) != 0) return false;
  machineForProgram(true);
  return true;
}

void CDozED2Dlg::mouseDoubleClickEvent(QMouseEvent* e) {
  const int x = int(e->position().x());
  const int editorRight = editor_->geometry().right();
  if (x > editorRight && mode_ == WindowMode::Editor)
    switchMode();
  else if (x < editorRight && mode_ == WindowMode::Machine)
    switchMode();
}

void CDozED2Dlg::startCommand(bool, bool) {
  if (mode_ == WindowMode::Editor) {
    if (!switchMode()) {
      machineForProgram(false);
      if (mode_ == WindowMode::Machine) switchMode();
      return;
    }
  }
  // Running a program needs the machine connection, which is not there yet.
  OperatorMessage(kNeedsConnection, MessageButtons::Ok, MessageIcon::Warning);
}

// --- Machine for the program ---------------------------------------------------

bool CDozED2Dlg::applyMachineNamed(std::u16string_view name) {
  selectMachineInBox(name);
  ApplySelectedMachine(true);
  return linkUp_;
}

void CDozED2Dlg::tryMachinesOfKind(MachineKind kind, const std::u16string& lastUsed) {
  std::vector<std::u16string> names = filteredMachineNames(settings_.machines, kind == MachineKind::Mill ? FileKind::Mill : FileKind::Lathe);
  const bool lastInList = std::find(names.begin(), names.end(), lastUsed) != names.end();
  if (current_ && current_->name == lastUsed) return;
  if (lastInList && applyMachineNamed(lastUsed)) return;
  const std::u16string keptMill = settings_.lastMillMachine, keptLathe = settings_.lastLatheMachine;
  for (const auto& n : names)
    if (applyMachineNamed(n)) return;
  if (lastInList) {
    applyMachineNamed(lastUsed);
    settings_.lastMillMachine = keptMill;
    settings_.lastLatheMachine = keptLathe;
  }
}

void CDozED2Dlg::machineForProgram(bool skipDirective) {
  if (!skipDirective) {
    std::u16string named = readProgramMachine(directives_, editor_->model().lines());
    if (!named.empty()) {
      fileKind_ = fileKindOf(path_);
      const MachineRecord* m = findMachineIgnoringCase(settings_.machines, named);
      if (!m) {
        // The operator reads the name as the program writes it.
        std::u16string shown = programMachineAsWritten(editor_->model().lines());
        OperatorMessage(MachineList::notFoundText(shown.empty() ? named : shown), MessageButtons::Ok,
                        MessageIcon::Error);
        return;
      }
      std::u16string name = m->name;
      if ((fileKind_ == FileKind::Mill) != (m->kind() == MachineKind::Mill) && fileKind_ != FileKind::None)
        fileKind_ = FileKind::None;
      fillMachineList();
      if (!current_ || toLower(current_->name) != toLower(name)) applyMachineNamed(name);
      return;
    }
  }
  fileKind_ = fileKindOf(path_);
  fillMachineList();
  // A machine the program names is never replaced by the last used one: the
  // header check has already accepted the program for it.
  if (skipDirective && current_) {
    std::u16string named = readProgramMachine(directives_, editor_->model().lines());
    if (!named.empty() && toLower(current_->name) == named) return;
  }
  if (fileKind_ == FileKind::Mill) tryMachinesOfKind(MachineKind::Mill, settings_.lastMillMachine);
  if (fileKind_ == FileKind::Lathe) tryMachinesOfKind(MachineKind::Lathe, settings_.lastLatheMachine);
  panelStateValid_ = false;
  UpdatePanelState();
}

// --- File commands -------------------------------------------------------------

// The filters name the program kind: the save dialog the kind the program
// will be saved as, the open dialog the current machine's kind.
QString CDozED2Dlg::dialogFilter(bool save) const {
  FileKind kind = FileKind::None;
  if (save)
    kind = kindForSave(QStringLiteral("*"));
  else if (current_)
    kind = current_->kind() == MachineKind::Mill ? FileKind::Mill : FileKind::Lathe;
  if (kind == FileKind::Lathe) return QStringLiteral("Lathe files (*.lth);;All Files (*)");
  if (kind == FileKind::Mill) return QStringLiteral("Mill files (*.mll);;All Files (*)");
  if (save) return QStringLiteral("Mill files (*.mll);;Lathe files (*.lth);;All Files (*)");
  return QStringLiteral("Program files (*.lth *.mll);;Text files (*.txt);;All Files (*)");
}

FileKind CDozED2Dlg::kindForSave(const QString& chosenFilter) const {
  if (FileKind own = fileKindOf(path_); own != FileKind::None) return own;
  if (current_) return current_->kind() == MachineKind::Mill ? FileKind::Mill : FileKind::Lathe;
  if (chosenFilter.contains(QStringLiteral("*.lth"))) return FileKind::Lathe;
  if (chosenFilter.contains(QStringLiteral("*.mll")) || chosenFilter.isEmpty()) return FileKind::Mill;
  return FileKind::None;  // "All Files": the name stays as typed
}

bool CDozED2Dlg::askSaveModified() {
  if (!editor_->IsModified()) return true;
  switch (OperatorMessage(kFileChangedQuestion, MessageButtons::YesNoCancel, MessageIcon::Question)) {
    case MessageAnswer::Yes: return saveCommand();
    case MessageAnswer::No: return true;
    default: return false;
  }
}

bool CDozED2Dlg::openProgram(const std::u16string& path) {
  if (!askSaveModified()) return false;
  setCountRuns(false);
  BusyCursor busy;
  path_ = path;
  editor_->setProgramPath(path);
  EditorModel::FileResult r = editor_->LoadFromFile(path);
  if (!r.ok) {
    // Nothing was opened: the title and a later Save must not name the file.
    path_.clear();
    editor_->setProgramPath(path_);
    lastModifiedSeen_ = false;
    SetTitle(u"");
    // The loader's own text when it has one (a NUL byte, not a file, too large).
    OperatorMessage(r.errorText.empty() ? formatText(kCannotOpenFile, {path}) : r.errorText, MessageButtons::Ok,
                    MessageIcon::Error);
    return false;
  }
  if (!r.warningText.empty()) OperatorMessage(r.warningText, MessageButtons::Ok, MessageIcon::Warning);
  lastModifiedSeen_ = false;
  SetTitle(fileNameOf(path));
  machineForProgram(false);
  // The magazine panel shows the program's TOOL lines at once.
  readHeader(true);
  pushRecent(settings_.recentPrograms, path, display_.recentListLength);
  focusEditor();
  return true;
}

// The program file to open: from the test hook when one is set, else from
// the file dialog, starting in `start`; nullopt when the operator cancels.
static std::optional<std::u16string> askOpenPath(CDozED2Dlg* w, const QString& filter, const std::u16string& start) {
  if (w->chooseFile) return w->chooseFile(false, filter, qs(start));
  QString f = QFileDialog::getOpenFileName(w, QString(), qs(start), filter);
  if (f.isEmpty()) return std::nullopt;
  return ws(f);
}

void CDozED2Dlg::openCommand() {
  if (mode_ != WindowMode::Editor) return;
  const std::optional<std::u16string> chosen = askOpenPath(this, dialogFilter(false), lastDir_);
  if (!chosen) return;
  lastDir_ = std::filesystem::path(*chosen).parent_path().u16string();
  openProgram(*chosen);
}

bool CDozED2Dlg::writeProgram(const std::u16string& path) {
  {
    BusyCursor busy;
    if (editor_->SaveToFile(path)) return true;
  }
  OperatorMessage(formatText(kCannotWriteFile, {path}), MessageButtons::Ok, MessageIcon::Error);
  return false;
}

bool CDozED2Dlg::confirmOverwrite(const std::u16string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::path(path), ec)) return true;
  return OperatorMessage(formatText(kFileExistsQuestion, {path}), MessageButtons::YesNo, MessageIcon::Question) ==
         MessageAnswer::Yes;
}

// The dialog's own overwrite question is off: the extension is added after
// the dialog, so only then is the real name known, and the question is the
// window's own Russian one (logged like every other).
std::optional<std::u16string> CDozED2Dlg::askSaveTarget(const std::u16string& start) {
  const QString filter = dialogFilter(true);
  QString chosenFilter;
  std::optional<std::u16string> chosen;
  if (chooseFile) {
    chosen = chooseFile(true, filter, qs(start));
  } else {
    QString f = QFileDialog::getSaveFileName(this, QString(), qs(start), filter, &chosenFilter,
                                             QFileDialog::DontConfirmOverwrite);
    if (!f.isEmpty()) chosen = ws(f);
  }
  if (!chosen || chosen->empty()) return std::nullopt;
  std::u16string path = withProgramExtension(*chosen, kindForSave(chosenFilter));
  if (!confirmOverwrite(path)) return std::nullopt;
  return path;
}

bool CDozED2Dlg::saveCommand() {
  std::u16string target = path_;
  bool asked = false;
  if (target.empty() || fileKindOf(target) == FileKind::None) {
    auto chosen = askSaveTarget(target.empty() ? lastDir_ : target);
    if (!chosen) return false;
    target = *chosen;
    asked = true;
  }
  path_ = target;
  editor_->setProgramPath(path_);
  SetTitle(fileNameOf(path_));
  if (!writeProgram(path_)) return false;
  if (asked) pushRecent(settings_.recentPrograms, path_, display_.recentListLength);
  return true;
}

bool CDozED2Dlg::saveAsCommand() {
  std::u16string start = path_;
  size_t dot = start.rfind(u'.');
  size_t sep = start.find_last_of(u"/\\");
  if (dot != std::u16string::npos && (sep == std::u16string::npos || dot > sep + 1)) start.erase(dot);
  if (start.empty()) start = lastDir_;
  auto chosen = askSaveTarget(start);
  if (!chosen) return false;
  if (!writeProgram(*chosen)) return false;
  path_ = *chosen;
  editor_->setProgramPath(path_);
  lastDir_ = std::filesystem::path(path_).parent_path().u16string();
  SetTitle(fileNameOf(path_));
  pushRecent(settings_.recentPrograms, path_, display_.recentListLength);
  return true;
}

void CDozED2Dlg::updateProgramCommand() {
  if (mode_ != WindowMode::Editor) return;
  setCountRuns(false);
  const std::optional<std::u16string> chosen = askOpenPath(this, dialogFilter(false), lastDir_);
  if (chosen) updateProgramFrom(*chosen);
}

bool CDozED2Dlg::updateProgramFrom(const std::u16string& path) {
  setCountRuns(false);
  ControlProgram incoming;
  bool loaded = false;
  std::u16string loadError;
  {
    BusyCursor busy;
    const ProgramLoadResult load = incoming.load(std::filesystem::path(path));
    loaded = load.ok;
    loadError = load.errorText;
    if (loaded) editor_->SetLines(mergeUpdatedProgram(editor_->model().lines(), incoming.lines));
  }
  if (!loaded) {
    OperatorMessage(loadError.empty() ? formatText(kCannotOpenFile, {path}) : loadError, MessageButtons::Ok,
                    MessageIcon::Error);
    return false;
  }
  pushRecent(settings_.recentUpdateSources, path, display_.recentListLength);
  focusEditor();
  return true;
}

// --- Menus -------------------------------------------------------------------

std::unique_ptr<QMenu> CDozED2Dlg::recentMenu(bool updateSources) {
  auto menu = std::make_unique<QMenu>(this);
  std::optional<MachineKind> kind;
  if (current_ && machineBox_->currentIndex() >= 0) kind = current_->kind();
  for (const auto& path : recentEntriesFor(updateSources ? settings_.recentUpdateSources : settings_.recentPrograms, kind)) {
    QAction* a = menu->addAction(qs(path));
    connect(a, &QAction::triggered, this, [this, path, updateSources] {
      if (updateSources)
        updateProgramFrom(path);
      else
        openProgram(path);
    });
  }
  menu->addSeparator();
  const char16_t* topic = updateSources ? u"update_content_button" : u"open_button";
  connect(menu->addAction(qs(kHelpItemText)), &QAction::triggered, this, [this, topic] { ShowHelp(topic); });
  return menu;
}

void CDozED2Dlg::insertTool(int p) {
  QComboBox* list = magazineLists_[size_t(p)];
  if (list->currentIndex() <= 0) return;
  editor_->InsertDirectiveLine(formatText(kToolDirective, {p + 1, ws(list->currentText())}));
}

std::unique_ptr<QMenu> CDozED2Dlg::toolMenu(int p) {
  auto menu = std::make_unique<QMenu>(this);
  menu->setToolTipsVisible(true);
  const bool hasTool = magazineLists_[size_t(p)]->currentIndex() > 0 && current_;
  for (const char16_t* text : {u"Редактировать", u"Копировать", u"Создать"}) {
    QAction* a = menu->addAction(qs(text));
    a->setEnabled(false);
    a->setToolTip(qs(kEditorNotYet));
  }
  QAction* remove = menu->addAction(qs(u"Удалить"));
  remove->setEnabled(hasTool);
  connect(remove, &QAction::triggered, this, [this, p] {
    if (current_ && deleteToolAtPosition(p, library(), *current_, *messages_)) {
      RefreshToolPanel();
      writeSettingsFile();
    }
  });
  QAction* working = menu->addAction(qs(u"В рабочем положении"));
  working->setEnabled(false);
  working->setToolTip(qs(kNeedsConnection));
  QAction* insert = menu->addAction(qs(u"Вставить в УП"));
  insert->setEnabled(hasTool);
  connect(insert, &QAction::triggered, this, [this, p] { insertTool(p); });
  connect(menu->addAction(qs(u"Вставить все в УП")), &QAction::triggered, this, [this] {
    for (int q = 0; q < 8; ++q) insertTool(q);
  });
  menu->addSeparator();
  connect(menu->addAction(qs(kHelpItemText)), &QAction::triggered, this, [this] { ShowHelp(u"tool_box_button"); });
  return menu;
}

std::unique_ptr<QMenu> CDozED2Dlg::machineMenu() {
  auto menu = std::make_unique<QMenu>(this);
  menu->setToolTipsVisible(true);
  const std::u16string name = selectedMachineName();
  for (const char16_t* text : {u"Редактировать", u"Копировать", u"Создать"}) {
    QAction* a = menu->addAction(qs(text));
    a->setEnabled(false);
    a->setToolTip(qs(kEditorNotYet));
  }
  QAction* remove = menu->addAction(qs(u"Удалить"));
  remove->setEnabled(!name.empty());
  connect(remove, &QAction::triggered, this, [this, name] {
    if (!settings_.machines.removeAsked(name, *messages_)) return;
    if (current_ && current_->name == name) {
      current_.reset();
      linkUp_ = false;
    }
    fillMachineList();
    ApplySelectedMachine(true);
    writeSettingsFile();
  });
  QAction* insert = menu->addAction(qs(u"Вставить в УП"));
  insert->setEnabled(!name.empty());
  connect(insert, &QAction::triggered, this,
          [this, name] { editor_->InsertDirectiveLine(MachineList::machineDirectiveText(name)); });
  menu->addSeparator();
  connect(menu->addAction(qs(kHelpItemText)), &QAction::triggered, this, [this] { ShowHelp(u"machine_box"); });
  return menu;
}

bool CDozED2Dlg::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::ContextMenu) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (w) {
      showContextHelp(w, static_cast<QContextMenuEvent*>(e)->globalPos());
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

void CDozED2Dlg::showContextHelp(QWidget* w, const QPoint& globalPos) {
  std::unique_ptr<QMenu> menu;
  if (w == openButton_) menu = recentMenu(false);
  else if (w == updateButton_) menu = recentMenu(true);
  else if (w == machineBox_) menu = machineMenu();
  for (int p = 0; p < 8 && !menu; ++p)
    if (w == magazineLists_[size_t(p)]) menu = toolMenu(p);
  if (!menu) {
    QString topic = w->property(kHelpTopic).toString();
    if (topic.isEmpty()) return;
    menu = std::make_unique<QMenu>(this);
    connect(menu->addAction(qs(kHelpItemText)), &QAction::triggered, this, [this, topic] { ShowHelp(ws(topic)); });
  }
  menu->exec(globalPos);
}

void CDozED2Dlg::contextMenuEvent(QContextMenuEvent* e) {
  QMenu menu(this);
  connect(menu.addAction(qs(u"О программе...")), &QAction::triggered, this, [this] { showAbout(); });
  menu.exec(e->globalPos());
}

void CDozED2Dlg::showAbout() { OperatorMessage(productVersionText(), MessageButtons::Ok, MessageIcon::Info); }

// --- Runs and shutdown ---------------------------------------------------------

int CDozED2Dlg::readRunCount() const {
  bool ok = false;
  int n = runCount_->text().trimmed().toInt(&ok);
  return ok ? n : 1;
}

void CDozED2Dlg::setCountRuns(bool on) {
  if (on) {
    requestedRuns_ = std::max(1, readRunCount());
  } else {
    int count = readRunCount();
    if (requestedRuns_ > 0 && count < requestedRuns_)
      OperatorMessage(formatText(kRepeatDoneText, {requestedRuns_ - count}), MessageButtons::Ok, MessageIcon::Info);
    requestedRuns_ = 0;
  }
  countRunsOn_ = on;
  countRuns_->blockSignals(true);
  countRuns_->setChecked(on);
  countRuns_->blockSignals(false);
  runCount_->setEnabled(!on && countRuns_->isEnabled());
}

void CDozED2Dlg::writeSettingsFile() {
  std::filesystem::path file = env_.dataDir / kSettingsFileName;
  if (!WriteSettings(file, settings_, currentMachine()))
    OperatorMessage(formatText(kCannotWriteFile, {file.u16string()}), MessageButtons::Ok, MessageIcon::Error);
}

void CDozED2Dlg::commonShutdown() {
  setCountRuns(false);
  log_->logLine(kLogQuit);
  linkUp_ = false;
  if (valuePopup_) valuePopup_->hide();
  settings_.runCount = readRunCount();
  settings_.editorModeStrip = editor_->modeStrip();
  settings_.editorPauseStrip = editor_->pauseStrip();
  writeSettingsFile();
  log_->close();
}

void CDozED2Dlg::closeEvent(QCloseEvent* e) {
  if (shutDown_) {
    e->accept();
    return;
  }
  if (running_ || !askSaveModified()) {
    e->ignore();
    return;
  }
  savePlacement();
  timer_->stop();
  commonShutdown();
  shutDown_ = true;
  e->accept();
}

}  // namespace kadex
