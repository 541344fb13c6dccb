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

#include "data/HelpFile.h"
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
#include "ui/CHelpWindow.h"
#include "ui/CCustomEdit.h"
#include "ui/ElidedComboBox.h"
#include "ui/QtOperatorMessage.h"
#include "ui/QtText.h"

namespace kadex {

namespace {

// Property name that carries the help topic of a control; a control with a non-empty topic gets a
// help item in its context menu.
constexpr const char* kHelpTopic = kHelpTopicProperty;  // shorter at the many uses here
// The smallest client size, and also the placement used when the profile has no values.
constexpr int kMinWidth = 1011;
constexpr int kMinHeight = 596;

// A grey check mark on a transparent 16 × 16 pixmap, built once in the constructor and kept in
// tick_.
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

// Each service comes from env_ when given; otherwise the window makes its own and owns it through
// a unique_ptr (message boxes, system calendar). The pendant reader exists only when env_ has a
// HID source. The log is built on whichever calendar was chosen.
CDozED2Dlg::CDozED2Dlg(const WindowEnvironment& env, QWidget* parent) : QWidget(parent), env_(env) {
  if (env_.hid) {
    pendantReader_ = std::make_unique<PendantReader>(*env_.hid);
    pendant_ = pendantReader_.get();
  }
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

  // Display settings must be known before buildWidgets, since the editor and the help window are
  // built from display_.
  display_ = readDisplaySettings(env_.dataDir / "KadEX.ini");
  const std::filesystem::path settingsFile = env_.dataDir / kSettingsFileName;
  const SettingsReadReport settingsRead = readSettings(settingsFile, settings_);
  // A file that was not read whole is copied aside before anything can be
  // written over it (editors and shutdown write the whole file).
  std::optional<std::filesystem::path> settingsCopy;
  // The status is tested here and again below: the copy must be made before anything can write the
  // file, while the report needs the log, which opens only afterwards. If the copy fails,
  // settingsWriteBlocked_ stops every later write, so the unread file is never overwritten.
  if (settingsNeedKeeping(settingsRead.status)) {
    settingsCopy = keepUnreadableSettings(settingsFile, fileNameStamp(calendar->now()));
    settingsWriteBlocked_ = !settingsCopy;
  }
  tick_ = tickIcon();
  // The log opens before the settings report below, so that report is its first entry after
  // opening.
  log_->openLog(env_.dataDir, messages_);
  log_->attach(*messages_);
  if (settingsNeedKeeping(settingsRead.status)) {
    const std::u16string problem = settingsProblemText(settingsRead);
    if (settingsCopy) {
      log_->logLine(kLogSettingsKept, settingsFile.u16string(), problem, settingsCopy->u16string());
      OperatorMessage(formatText(kSettingsKeptText, {settingsFile.u16string(), problem, settingsCopy->u16string()}) +
                          kSettingsDefaultsText,
                      MessageButtons::Ok, MessageIcon::Warning);
    } else {
      log_->logLine(kLogSettingsNotKept, settingsFile.u16string(), problem);
      OperatorMessage(formatText(kSettingsNotKeptText, {settingsFile.u16string(), problem}), MessageButtons::Ok,
                      MessageIcon::Error);
    }
  }
  catalog_.load(env_.dataDir, messages_);
  lastDir_ = env_.dataDir.u16string();

  // Widgets come after every file is read; connectSignals needs the widgets, and rebindManual runs
  // once both exist.
  buildWidgets();
  connectSignals();
  rebindManual();
  setWindowIcon(appIcon());
  // The session ends (log-off, system shutdown): the same common shutdown.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this] {
    if (shutDown_) return;
    timer_->stop();
    commonShutdown();
    shutDown_ = true;
  });
}

// The pendant stops and the connection closes before members are destroyed. logSink is cleared
// because messages_ may be env_'s object, which can outlive this window.
CDozED2Dlg::~CDozED2Dlg() {
  stopPendant();
  // The link's threads end before anything they report to.
  if (connection_) connection_->close();
  connection_.reset();
  if (messages_) messages_->logSink = nullptr;
}

// Indices 0 to 2 give open, save and save-as; any other index gives the update button.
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
  // Strip visibility starts from the settings, and each change the operator makes is written to
  // the settings file at once.
  editor_->setStrips(settings_.editorModeStrip != 0, settings_.editorPauseStrip != 0);
  editor_->setOperatorMessage(messages_);
  editor_->onHelp = [this](const std::u16string& topic) { ShowHelp(topic); };
  editor_->commandInformation = [this](int line) { return commandInformation(line); };
  editor_->onStripsChanged = [this] {
    settings_.editorModeStrip = editor_->modeStrip();
    settings_.editorPauseStrip = editor_->pauseStrip();
    writeSettingsFile();
  };
  top->addWidget(wrapEditorWithToolpath(), 1);
  top->addWidget(buildPanel(), 0);
  root->addLayout(top, 1);

  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(6);
  // Every button gets a topic property; the service button's topic is empty, so right-clicking it
  // is consumed by the event filter and shows no menu.
  auto button = [this](const char16_t* text, const char* topic) {
    auto* b = new QPushButton(qs(text), this);
    b->setProperty(kHelpTopic, QString::fromLatin1(topic));
    return b;
  };
  openButton_ = button(kOpenLabel, "open_button");
  saveButton_ = button(kSaveLabel, "save_button");
  saveAsButton_ = button(kSaveAsLabel, "save_as_button");
  updateButton_ = button(kUpdateLabel, "update_content_button");
  serviceButton_ = button(kServiceLabel, "");
  exitButton_ = button(kExitLabel, "exit_button");
  for (QPushButton* b : {openButton_, saveButton_, saveAsButton_, updateButton_}) bottom->addWidget(b);
  bottom->addStretch(1);
  bottom->addWidget(serviceButton_);
  auto* machineGroup = new QGroupBox(qs(kMachineGroupTitle), this);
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
  progress_->setWindowTitle(qs(kUploadTitle));
  auto* pl = new QVBoxLayout(progress_);
  progressBar_ = new QProgressBar(progress_);
  pl->addWidget(progressBar_);
  progress_->resize(360, 60);

  // The diagnostics window exists only when the display settings ask for it, and infoValues_ is
  // filled only then, which is why setDiagnostics first checks infoWindow_. Row i sits at y = 5 +
  // 25·i, so the tenth row starts at 230 and fits the fixed height of 280.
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

// The panel has a fixed width of 490 px; the editor on its left takes the rest of the width.
QWidget* CDozED2Dlg::buildPanel() {
  auto* panel = new QWidget(this);
  panel->setFixedWidth(490);
  auto* col = new QVBoxLayout(panel);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  auto tagged = [](QWidget* w, const char* topic) {
    w->setProperty(kHelpTopic, QString::fromLatin1(topic));
    return w;
  };

  machinePanel_ = new MachinePanel(panel);
  col->addWidget(machinePanel_);

  // Runs.
  auto* runRow = new QHBoxLayout;
  // The check box and the count field share the run-counter help topic.
  countRuns_ = new QCheckBox(qs(kCountRunsLabel), panel);
  tagged(countRuns_, "start_counter_button");
  runCount_ = new QLineEdit(panel);
  runCount_->setFixedWidth(60);
  tagged(runCount_, "start_counter_button");
  startButton_ = new QPushButton(qs(kStartLabel), panel);
  tagged(startButton_, "start_button");
  runRow->addWidget(countRuns_);
  runRow->addWidget(runCount_);
  runRow->addStretch(1);
  runRow->addWidget(startButton_);
  col->addLayout(runRow);

  // Tool magazine.
  auto* magazine = new QGroupBox(qs(kMagazineTitle), panel);
  auto* tg = new QGridLayout(magazine);
  tg->setContentsMargins(6, 2, 6, 4);
  tg->setVerticalSpacing(3);
  tg->setHorizontalSpacing(4);
  // The eight positions form two columns of four: position p goes to row p % 4 and to columns (p /
  // 4) × 3 to (p / 4) × 3 + 2, so p = 5 lands on row 1, columns 3 to 5. Columns 1 and 4, the tool
  // lists, take the spare width.
  for (int p = 0; p < 8; ++p) {
    auto* b = new QPushButton(QString::number(p + 1), magazine);
    b->setFixedWidth(36);
    tagged(b, "tool_box_button");
    auto* list = new ElidedComboBox(magazine);
    // The list is at least wide enough for the empty-position text plus 40 px for the arrow and
    // margins.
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
  connect(serviceButton_, &QPushButton::clicked, this, [this] { showServiceDialog(); });
  connect(startButton_, &QPushButton::clicked, this, [this] { startCommand(false, false); });
  // activated fires only on the operator's choice, so selecting a machine from code
  // (selectMachineInBox) does not apply it.
  connect(machineBox_, &QComboBox::activated, this, [this](int) { applySelectedMachine(false); });
  connect(countRuns_, &QCheckBox::toggled, this, [this](bool on) {
    // setCountRuns sets the box itself with signals blocked; the comparison skips a toggle that
    // already matches the state.
    if (on != countRunsOn_) setCountRuns(on);
  });
  for (int p = 0; p < 8; ++p)
    connect(magazineLists_[size_t(p)], &QComboBox::activated, this, [this, p](int) { magazineChanged(p); });

  // Context menus with "Помощь" on every panel control that has a topic.
  for (QWidget* w : findChildren<QWidget*>())
    if (w->property(kHelpTopic).isValid() || w == openButton_ || w == updateButton_) w->installEventFilter(this);

  // Window-wide shortcuts fire while focus is anywhere in this window, the editor included.
  auto shortcut = [this](QKeySequence keys, std::function<void()> f) {
    auto* s = new QShortcut(keys, this);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, f);
  };
  shortcut(QKeySequence(Qt::Key_F5), [this] { switchMode(); });
  shortcut(QKeySequence(Qt::Key_F9), [this] { startCommand(false, false); });
  // Alt+F9 starts without warnings; Ctrl+Alt+F9 starts from the caret line.
  shortcut(QKeySequence(Qt::ALT | Qt::Key_F9), [this] { startCommand(true, false); });
  shortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F9), [this] { startCommand(false, true); });
  // Ctrl+O and Ctrl+S act only in editor mode, whereas the file buttons are governed by their
  // enabled state.
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_O), [this] {
    if (mode_ == WindowMode::Editor) openCommand();
  });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_S), [this] {
    if (mode_ == WindowMode::Editor) saveCommand();
  });
  shortcut(QKeySequence(Qt::Key_F1), [this] {
    if (!running_) ShowHelp(u"help_f1");
  });
  // Escape (stop) and Space (pause or resume) belong to the machine table:
  // manualKey runs them before the focused control sees the key.
  shortcut(QKeySequence(Qt::ALT | Qt::Key_A), [this] {
    // Alt+A passes 0 and Alt+1 to Alt+5 pass 1 to 5; nothing happens while modelToggle is unset.
    if (modelToggle) modelToggle(0);
  });
  for (int k = 1; k <= 5; ++k)
    shortcut(QKeySequence(Qt::ALT | Qt::Key(Qt::Key_0 + k)), [this, k] {
      if (modelToggle) modelToggle(k);
    });
  // Ctrl+1 to Ctrl+8 pass the 1-based magazine position.
  for (int p = 0; p < 8; ++p)
    shortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + p)), [this, p] { changeToolCommand(p + 1); });

  // Every 100 ms the timer drives manual keys, link supervision and the title; initialise starts
  // it.
  timer_ = new QTimer(this);
  timer_->setInterval(100);
  connect(timer_, &QTimer::timeout, this, [this] { onTimer(); });
}

// --- Start-up --------------------------------------------------------------

void CDozED2Dlg::initialise(const std::u16string& commandLine) {
  // The machine of the last session: the kind of the stored magazine tells
  // which of the two last used machines was current.
  std::u16string first = settings_.currentToolSetKind == 1 ? settings_.lastMillMachine : settings_.lastLatheMachine;
  // If the remembered machine no longer exists, the first entry of the machine list is used; with
  // no machines at all, the stored name is kept.
  if (!settings_.machines.find(first) && !settings_.machines.empty())
    first = settings_.machines.machines().begin()->first;
  // The list must be filled before a name can be selected in it.
  fillMachineList();
  selectMachineInBox(first);
  timer_->start();
  std::u16string program = commandLineProgram(commandLine);
  if (!program.empty()) openProgram(program);
  // The stored count is shown, but never less than 1.
  runCount_->setText(QString::number(std::max(1, settings_.runCount)));
  // The program on the command line may have chosen and connected its
  // machine already; a second connection would only restart the link.
  if (!(current_ && linkUp_ && connection_ && current_->name == selectedMachineName())) applySelectedMachine(true);
  openPendant();
  refreshToolPanel();
  setTitle(path_.empty() ? u"" : fileNameOf(path_));
  // Placement is restored after the content is set and before the window is shown.
  restorePlacement();
  if (valuePopup_) valuePopup_->move(geometry().center() - valuePopup_->rect().center());
  if (infoWindow_ && env_.profile) {
    // The stored corner of the diagnostics window is kept only when it lies on the available
    // desktop; otherwise the window goes to the desktop's top-left. A 1024 × 768 area is assumed
    // when there is no screen.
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
  // Example: Left 100 and Right 900 give 800, which is below 1011, so the width becomes 1011.
  const QSize size(std::max(kMinWidth, right - left), std::max(kMinHeight, bottom - top));
  resize(size);
  move(left, top);
  normalPlacement_ = QRect(QPoint(left, top), size);
  // ShowCmd 3 means maximised and any other value a normal window; savePlacement writes only 3 or
  // 1.
  if (show == 3) setWindowState(windowState() | Qt::WindowMaximized);
}

bool CDozED2Dlg::placedNormally() const {
  return isVisible() && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
}

// Runs on every move and resize, so normalPlacement_ keeps the last normal geometry even after the
// window is maximised.
void CDozED2Dlg::rememberNormalPlacement() {
  if (placedNormally()) normalPlacement_ = QRect(pos(), size());
}

void CDozED2Dlg::savePlacement() {
  if (!env_.profile) return;
  rememberNormalPlacement();
  // If the window was never placed normally, its current position and size are saved instead.
  const QRect normal = normalPlacement_.value_or(QRect(pos(), size()));
  env_.profile->setInt("KadexDlg", "Left", normal.left());
  env_.profile->setInt("KadexDlg", "Top", normal.top());
  // Right and Bottom are the corner plus the size, so restorePlacement's Right − Left gives the
  // same width back.
  env_.profile->setInt("KadexDlg", "Right", normal.left() + normal.width());
  env_.profile->setInt("KadexDlg", "Bottom", normal.top() + normal.height());
  env_.profile->setInt("KadexDlg", "ShowCmd", isMaximized() ? 3 : 1);
  if (infoWindow_) {
    env_.profile->setInt("KadEX", "InfoX", infoWindow_->x());
    env_.profile->setInt("KadEX", "InfoY", infoWindow_->y());
  }
}

// titleBarCorrection decides whether the title bar is reachable on some screen; the window moves
// only when it returns a new corner.
void CDozED2Dlg::keepTitleBarOnScreen() {
  if (!placedNormally()) return;
  QList<QRect> screens;
  for (const QScreen* s : QGuiApplication::screens()) screens << s->availableGeometry();
  const QRect frame = frameGeometry();
  // Before the window manager reports the frame, a usual title bar height.
  const int titleHeight = std::max(geometry().top() - frame.top(), 24);
  if (std::optional<QPoint> corner = titleBarCorrection(frame, titleHeight, screens)) move(*corner);
}

// Checked at once and again after the event loop runs, when the window manager may have placed the
// frame.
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
  // Every message box hands the focus back to the editor once it closes.
  MessageAnswer answer = messages_->ask(text, buttons, icon);
  focusEditor();
  return answer;
}

void CDozED2Dlg::focusEditor() {
  // Only in editor mode; in machine mode the focus stays where the panel left it.
  if (mode_ != WindowMode::Editor || !editor_) return;
  // A closed box may leave no window active (the editor would stay grey).
  if (isVisible() && !isActiveWindow()) activateWindow();
  editor_->setFocus(Qt::OtherFocusReason);
  editor_->viewport()->update();
}

// A missing help file or topic shows nothing and says nothing: the operator
// simply gets no window. A topic that is found replaces the open help window
// (which keeps its placement as it goes), so every topic opens at the
// remembered place, scrolled to the top.
void CDozED2Dlg::ShowHelp(const std::u16string& topic) {
  const std::filesystem::path file = findDataFile(env_.dataDir, kHelpFileName);
  const auto lines = readHelpSection(file, topic);
  if (!lines) return;
  // The previous help window is removed only once a new topic is found, so a failed lookup leaves
  // it open.
  delete helpWindow_.data();
  helpWindow_ = new CHelpWindow(*lines, file.parent_path(), display_, env_.profile, env_.messages, this);
  helpWindow_->show();
  helpWindow_->activateWindow();
}

void CDozED2Dlg::setTitle(const std::u16string& text) {
  // The cache avoids setting an unchanged title on every timer tick.
  std::u16string t = titleText(text);
  if (t == titleCache_) return;
  titleCache_ = t;
  setWindowTitle(qs(t));
}

void CDozED2Dlg::onTimer() {
  manualTick();
  // The link's duties first: they may change the title's suffix.
  superviseLink();
  bool modified = editor_->isModified();
  // The title is rebuilt only when the modified flag changes or a new suffix is waiting.
  if (modified != lastModifiedSeen_ || titleRefresh_) {
    lastModifiedSeen_ = modified;
    titleRefresh_ = false;
    setTitle(periodicTitleText(path_, modified, titleSuffix_));
  }
}

void CDozED2Dlg::setTitleSuffix(const std::u16string& suffix) {
  // The suffix takes effect on the next timer tick, not at once.
  titleSuffix_ = suffix;
  titleRefresh_ = true;
}

void CDozED2Dlg::showValuePopup(const std::u16string& text) {
  valueText_->setText(qs(text));
  // Centred on the main window at each show, so it follows the window after moves.
  valuePopup_->move(geometry().center() - valuePopup_->rect().center());
  valuePopup_->show();
}

void CDozED2Dlg::hideValuePopup() { valuePopup_->hide(); }

bool CDozED2Dlg::valuePopupShown() const { return valuePopup_->isVisible(); }

QString CDozED2Dlg::valuePopupText() const { return valueText_->text(); }

void CDozED2Dlg::setDiagnostics(const std::array<std::u16string, 10>& values) {
  if (!infoWindow_) return;
  // The values follow the order of the labels in the diagnostics window.
  for (size_t i = 0; i < values.size(); ++i) infoValues_[i]->setText(qs(values[i]));
}

// The panel is refreshed only when the selection index, the mode or the lock result differs from
// the last refresh; panelStateValid_ forces the first refresh. Any other change, such as the link
// alone, takes effect only when it alters one of these three.
void CDozED2Dlg::updatePanelState() {
  if (manual_) {
    manual_->setMachineMode(mode_ == WindowMode::Machine);
    manual_->setMachineSelected(current_.has_value());
  }
  PanelInputs in;
  in.mode = mode_;
  in.machineSelected = machineBox_->currentIndex() >= 0 && current_.has_value();
  in.busy = running_;
  in.linkUp = linkUp_ || manualPort_;
  // With a manual port open, readiness comes from the port's own status flag.
  in.ready = ready_ || (manualPort_ && (manualPort_->statusFlags() & kReadyFlag));
  in.axisCount = current_ ? current_->axisCount() : 0;
  in.countRunsOn = countRunsOn_;
  for (int i = 0; i < MachinePanel::kAxes; ++i)
    if (machinePanel_->axisField(i)->hasFocus()) in.focusedAxisField = i;
  const bool locked = panelLocked(in);
  if (panelStateValid_ && lastSelection_ == machineBox_->currentIndex() && lastMode_ == mode_ && lastLocked_ == locked)
    return;
  panelStateValid_ = true;
  lastSelection_ = machineBox_->currentIndex();
  lastMode_ = mode_;
  lastLocked_ = locked;

  // computePanelEnable applies the mode and lock rules; the link requirement is added on top of
  // them below.
  const PanelEnable e = computePanelEnable(in);
  // Manual operations and runs need the machine connection on top of the rules.
  const bool link = linkUp_ || manualPort_;
  for (int i = 0; i < MachinePanel::kAxes; ++i) {
    machinePanel_->setAxisEnabled(i, e.axisField[size_t(i)] && link, e.axisButton[size_t(i)] && link);
    machinePanel_->setAxisLabel(i, axisButtonLabel(currentMachine(), i));
  }
  machinePanel_->setZeroButtonsEnabled(e.zeroButtons && link);
  countRuns_->setEnabled(e.countRuns);
  runCount_->setEnabled(e.runCount);
  startButton_->setEnabled(e.start && link);
  // A control that waits for the machine says so.
  const QString needs = link ? QString() : qs(kNeedsConnection);
  startButton_->setToolTip(needs);
  machinePanel_->setNeedsText(needs);
  for (int p = 0; p < 8; ++p) {
    magazineLists_[size_t(p)]->setEnabled(e.magazine);
    magazineButtons_[size_t(p)]->setEnabled(e.magazine && link);
    workTimes_[size_t(p)]->setEnabled(e.magazine);
  }
  machinePanel_->setCuttingEnabled(e.cutting);
  machineBox_->setEnabled(e.machineList);
  for (QPushButton* b : {openButton_, saveButton_, saveAsButton_, updateButton_}) b->setEnabled(e.fileButtons);
  editor_->setEnabled(e.editor);
  // The first jog pad needs machine mode, a selected machine and the link; the second also needs
  // the rules to allow it.
  machinePanel_->setJogPadsEnabled(mode_ == WindowMode::Machine && in.machineSelected && link, e.secondJogPad && link);
  machinePanel_->setModeText(mode_ == WindowMode::Editor ? kEditorModeText : kMachineModeText);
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
  // Without a machine, nothing is translated and only the error text is returned.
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
  // translateOnly translates without producing a run.
  request.translateOnly = true;
  request.modeStripShown = editor_->modeStrip();
  request.pauseStripShown = editor_->pauseStrip();
  TranslationOutput out;
  const auto& lines = editor_->model().lines();
  int result = translateProgram(lines, *current_, directives_, library(), program, request, out);
  std::vector<EditorLineEntry> table;
  table.reserve(out.lineTable.size());
  // The line marks reach the editor even when translation fails, so the colour strips always match
  // the last attempt.
  for (const LineEntry& e : out.lineTable) table.push_back({e.offset, e.flags});
  editor_->model().setLineTable(std::move(table));
  refreshToolPanel();
  editor_->viewport()->update();
  if (result != 0) {
    // A result of 1 leaves the caret where it is; a larger result r moves it to editor line r − 1.
    if (result > 1) editor_->goToLine(result - 1);
    return {false, {}, out.errorText.empty() ? std::u16string(kWrongDirectiveForMachine) : out.errorText};
  }

  const ProgramEstimate e = estimateProgram(lines, *current_, library(), {.selectedLine = line + 1});
  if (e.failure != ProgramEstimate::Failure::None) {
    std::u16string text;
    // All error texts are shown, one per line.
    for (const auto& t : e.result.errorTexts) {
      if (!text.empty()) text += u'\n';
      text += t;
    }
    if (text.empty())
      text = e.failure == ProgramEstimate::Failure::Translation ? kWrongDirectiveForMachine
                                                                 : estimate_text::kInternalError;
    // errorLine counts from 1 and is converted to the editor's 0-based line.
    if (e.result.errorLine >= 1) editor_->goToLine(e.result.errorLine - 1);
    editor_->setFocus();
    return {false, {}, text};
  }
  info = e.result.info;
  return {true, {}, {}};
}

// --- Modes -------------------------------------------------------------------

bool CDozED2Dlg::switchMode() {
  // Leaving machine mode is refused while a run is active. Entering it sets the mode before
  // reading the header, so after a header failure the window stays in machine mode while returning
  // false.
  if (mode_ == WindowMode::Machine) {
    if (running_) return false;
    mode_ = WindowMode::Editor;
    updatePanelState();
    return true;
  }
  mode_ = WindowMode::Machine;
  updatePanelState();
  BusyCursor busy;
  if (readHeader(false) != 0) return false;
  machineForProgram(true);
  return true;
}

void CDozED2Dlg::mouseDoubleClickEvent(QMouseEvent* e) {
  const int x = int(e->position().x());
  const int editorRight = editor_->geometry().right();
  // A double click right of the editor's right edge enters machine mode, and one left of it
  // returns to the editor; a click exactly on the edge does nothing.
  if (x > editorRight && mode_ == WindowMode::Editor)
    switchMode();
  else if (x < editorRight && mode_ == WindowMode::Machine)
    switchMode();
}

void CDozED2Dlg::startCommand(bool skipWarnings, bool fromCursor) {
  if (mode_ == WindowMode::Editor) {
    // When the header cannot be read, the machine is still matched to the program and the window
    // goes back to editor mode, so no run starts.
    if (!switchMode()) {
      machineForProgram(false);
      if (mode_ == WindowMode::Machine) switchMode();
      return;
    }
  }
  runStart(skipWarnings, fromCursor);
}

bool CDozED2Dlg::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::ContextMenu) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (w) {
      // Every context menu event of a filtered widget is consumed, even when showContextHelp shows
      // nothing.
      showContextHelp(w, static_cast<QContextMenuEvent*>(e)->globalPos());
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

void CDozED2Dlg::showContextHelp(QWidget* w, const QPoint& globalPos) {
  std::unique_ptr<QMenu> menu;
  // Special menus come first: the open and update buttons list recent files, the machine box has
  // its own menu, and each magazine list has a tool menu. Any other control gets a single help
  // item for its topic.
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
  connect(menu.addAction(qs(kMenuAbout)), &QAction::triggered, this, [this] { showAbout(); });
  menu.exec(e->globalPos());
}

void CDozED2Dlg::showServiceDialog() {
  // Only one service dialog at a time, and only with a connection; the dialog deletes itself when
  // closed.
  if (!connection_ || serviceDialog_) return;
  auto* dlg = new CRememDlg(connection_->link().runningTime_ds(), this);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->showHelp = [this] { ShowHelp(u"edit_console"); };
  serviceDialog_ = dlg;
  connect(dlg, &CRememDlg::pendantSettingsRequested, this, [this] { showPendantSettings(); });
  dlg->open();
}

void CDozED2Dlg::showAbout() { OperatorMessage(productVersionText(), MessageButtons::Ok, MessageIcon::Info); }

// --- Runs and shutdown ---------------------------------------------------------

int CDozED2Dlg::readRunCount() const {
  bool ok = false;
  int n = runCount_->text().trimmed().toInt(&ok);
  // A field that is not a number counts as 1; zero and negative numbers are returned as they are.
  return ok ? n : 1;
}

void CDozED2Dlg::setCountRuns(bool on) {
  if (on) {
    requestedRuns_ = std::max(1, readRunCount());
  } else {
    // Example: with 5 runs requested and the field showing 2, the message reports 3.
    int count = readRunCount();
    if (requestedRuns_ > 0 && count < requestedRuns_)
      OperatorMessage(formatText(kRepeatDoneText, {requestedRuns_ - count}), MessageButtons::Ok, MessageIcon::Info);
    requestedRuns_ = 0;
  }
  countRunsOn_ = on;
  // Signals are blocked so that setting the box does not call back into this method through its
  // toggled handler.
  countRuns_->blockSignals(true);
  countRuns_->setChecked(on);
  countRuns_->blockSignals(false);
  // The count can be edited only while counting is off and the check box itself is enabled.
  runCount_->setEnabled(!on && countRuns_->isEnabled());
}

void CDozED2Dlg::writeSettingsFile() {
  if (settingsWriteBlocked_) return;  // the operator was told at start-up
  std::filesystem::path file = env_.dataDir / kSettingsFileName;
  if (!writeSettings(file, settings_, currentMachine()))
    OperatorMessage(formatText(kCannotWriteFile, {file.u16string()}), MessageButtons::Ok, MessageIcon::Error);
}

void CDozED2Dlg::commonShutdown() {
  // Counting stops first, so its message appears before the link closes; the log closes last,
  // after the settings are written.
  setCountRuns(false);
  log_->logLine(kLogQuit);
  // Threads joined; the tool usage the link counted is in the library now.
  disconnectMachine();
  linkUp_ = false;
  delete helpWindow_.data();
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
  // Closing is refused during a run or when the operator cancels saving the program. Placement is
  // saved only on this path, not when the session ends.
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
