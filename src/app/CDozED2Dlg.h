// The main window: the program editor on the left, the machine panel
// (ui/MachinePanel.h), the run row and the tool magazine on the right, the
// file buttons, the machine list and the exit button along the bottom. Owns
// what lives for the whole run (display settings, the operator data of
// "KadEX.cfg", the event log, the machine models, the current machine) and
// carries out start-up, shutdown, the two modes, the title and the panel
// enable rules here; the file commands are in WindowFileCommands.cpp, the
// machine selection in WindowMachineSelection.cpp, the tool magazine in
// WindowToolPanel.cpp, the machine connection and the run commands in
// WindowMachineLink.cpp, the operator texts in WindowTexts.h. The rules that
// need no window are in MainWindowRules.h.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/MainWindowRules.h"
#include "app/WindowTexts.h"
#include "estimate/RunEstimate.h"
#include "data/DisplaySettings.h"
#include "data/ModelCatalog.h"
#include "data/SettingsFile.h"
#include "language/Directives.h"
#include "machine/EventLog.h"
#include "machine/RunControl.h"
#include "platform/Clock.h"
#include "platform/OperatorMessage.h"
#include "platform/Profile.h"
#include "ui/CHelpWindow.h"
#include "ui/CCustomEdit.h"
#include "ui/CEditMachineDlg.h"
#include "ui/CEditToolDlg.h"
#include "ui/CFindWPDlg.h"
#include "ui/CRememDlg.h"
#include "ui/CJoystickSettingsDlg.h"
#include "pendant/PendantReader.h"
#include "machine/ManualOperations.h"
#include "platform/Clock.h"
#include "ui/MachineConnection.h"
#include "ui/MachinePanel.h"
#include "ui/ManualControls.h"
#include "ui/ToolpathPane.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QShortcut;
class QTimer;

class QSplitter;

namespace kadex {

class CCmdInfoDlg;
class CFindWPDlg;

class ManualKeyFilter;
class LinkDevices;
class LockstepModel;
class QtOperatorMessage;

// What start-up hands to the window.
struct WindowEnvironment {
  std::filesystem::path dataDir;
  Profile* profile = nullptr;              // placements ("KadexDlg")
  OperatorMessage* messages = nullptr;     // null: message boxes over the window
  const LogCalendar* calendar = nullptr;   // null: the system's local time
  // Simulated machines run on this driver's simulated time, which the caller
  // moves on (tests); null: each connection runs its model in real time.
  LockstepModel* lockstep = nullptr;
  // The USB and Ethernet devices of real machines; null: a real machine does
  // not connect.
  LinkDevices* devices = nullptr;
  // The HID devices the pendant is read from; null: no pendant is read.
  HidBackend* hid = nullptr;
};

class CDozED2Dlg : public QWidget {
  Q_OBJECT

 public:
  explicit CDozED2Dlg(const WindowEnvironment& env, QWidget* parent = nullptr);
  ~CDozED2Dlg() override;

  // The steps of the window's initialisation after it was constructed:
  // machine list, timer, the program of the command line, the selected
  // machine, the tool panel, the title, the placement.
  void initialise(const std::u16string& commandLine);

  // --- Operations for other parts ---
  MessageAnswer OperatorMessage(const std::u16string& text, MessageButtons buttons,
                                MessageIcon icon = MessageIcon::Info);
  void ShowHelp(const std::u16string& topic);
  void applySelectedMachine(bool quiet);
  void refreshToolPanel();
  void updatePanelState();
  void setTitle(const std::u16string& text);

  // --- Commands ---
  // Switches the mode; false when refused or when the program header fails.
  bool switchMode();
  bool openProgram(const std::u16string& path);  // Open without the dialog
  void openCommand();
  bool saveCommand();
  bool saveAsCommand();
  void updateProgramCommand();
  bool updateProgramFrom(const std::u16string& path);
  void startCommand(bool skipWarnings, bool fromCursor);
  // Ctrl+I in the editor on line `line` (0-based): translation of the
  // program, then the estimate and the dialog "Информация о команде".
  CommandInformation commandInformation(int line);
  void machineForProgram(bool skipDirective);
  // The recent-file menus (right-click on "Открыть" / "Обновить УП").
  std::unique_ptr<QMenu> recentMenu(bool updateSources);
  // The tool menu of magazine position p (0..7) and the machine menu.
  std::unique_ptr<QMenu> toolMenu(int position);
  std::unique_ptr<QMenu> machineMenu();

  // --- State for the status display and the tests ---
  WindowMode mode() const { return mode_; }
  FileKind fileKind() const { return fileKind_; }
  const std::u16string& programPath() const { return path_; }
  const MachineRecord* currentMachine() const { return current_ ? &*current_ : nullptr; }
  const Settings& settings() const { return settings_; }
  Settings& settings() { return settings_; }
  const DisplaySettings& displaySettings() const { return display_; }
  CCustomEdit* editor() const { return editor_; }
  QComboBox* machineBox() const { return machineBox_; }
  QComboBox* magazineList(int p) const { return magazineLists_[size_t(p)]; }
  QLineEdit* workTimeField(int p) const { return workTimes_[size_t(p)]; }
  MachinePanel* machinePanel() const { return machinePanel_; }
  QPushButton* axisButton(int i) const { return machinePanel_->axisButton(i); }
  QPushButton* zeroButton(int i) const { return machinePanel_->zeroButton(i); }
  QLineEdit* axisField(int i) const { return machinePanel_->axisField(i); }
  QPushButton* fileButton(int i) const;  // 0 Open, 1 Save, 2 Save as, 3 Update
  QPushButton* startButton() const { return startButton_; }
  QCheckBox* countRunsBox() const { return countRuns_; }
  QLineEdit* runCountField() const { return runCount_; }
  EventLog& eventLog() { return *log_; }
  std::u16string titleCache() const { return titleCache_; }
  // Runs the periodic duties once (the 100 ms timer calls it).
  void onTimer();

  // --- Manual operations (WindowManual.cpp) ---
  // The port of the live link; null: no connection (nothing is ready).
  void setManualPort(ManualPort* port);
  ManualOperations* manualOperations() const { return manual_; }
  ManualControls* manualControls() const { return controls_.get(); }
  // A machine-mode key of manual operations; true when it was used.
  bool manualKey(const QKeyEvent& e);
  void changeToolCommand(int position);
  // The clock of the jog watchdog and the long presses; tests give their own.
  void setManualClock(Clock& clock) {
    clock_ = &clock;
    rebindManual();
  }
  // The open tool editor (null when none is open).
  CEditToolDlgTemplate* toolEditor() const { return toolEditor_.data(); }
  // Opens the lathe or mill tool editor on position p (0..7) as the tool
  // menu's "Редактировать", "Копировать" and "Создать" do; true when the
  // library changed.
  bool editTool(ToolEditMode mode, int position);
  // The machine menu's "Редактировать", "Копировать" and "Создать": opens
  // the machine editor on a copy of the selected machine, on a copy named
  // "Копия <name>" or on a new record; stores the accepted record under a
  // unique name (the editor opens again with the entered values when the
  // name is taken or empty), writes "KadEX.cfg" and applies the machine.
  // True when the list changed.
  enum class MachineEditMode { Edit, Copy, Create };
  bool editMachine(MachineEditMode mode);
  // The open machine editor (null when none is open).
  CEditMachineDlg* machineEditor() const { return machineEditor_.data(); }
  // The open workpiece search dialog (null when none is open).
  CFindWPDlg* gaugeDialog() const { return gaugeDialog_.data(); }
  CRememDlg* serviceDialog() const { return serviceDialog_.data(); }
  CHelpWindow* helpWindow() const { return helpWindow_.data(); }
  QPushButton* serviceButton() const { return serviceButton_; }
  // Where the timer takes the pendant's requests from; null: no pendant.
  void setPendant(PendantSource* source) { pendant_ = source ? source : &noPendant_; }
  // OpenPendant: the stored pendant device is read when it is present
  // (only with a HID backend in the environment); StopPendant closes it.
  void openPendant();
  void stopPendant();
  PendantReader* pendantReader() const { return pendantReader_.get(); }
  // "Пульт" in the service dialog: the pendant settings, window-modal.
  void showPendantSettings();
  CJoystickSettingsDlg* pendantSettingsDialog() const { return pendantDialog_.data(); }
  // What the pendant asks besides the requests (start, zeros, the editor's
  // automatic search, tool change, answers), as the 100 ms tick hands it on.
  void pendantNotice(const PendantRequests::Notice& notice);

  // --- For run control, the pendant and the editors ---
  // Text after the file name in the title; the next timer tick shows it.
  void setTitleSuffix(const std::u16string& suffix);
  // The value popup, centred over the window.
  void showValuePopup(const std::u16string& text);
  void hideValuePopup();
  bool valuePopupShown() const;
  QString valuePopupText() const;
  QDialog* progressDialog() const { return progress_; }
  // The connection of the current machine; null while it has none.
  MachineConnection* connection() const { return connection_.get(); }
  // The program line the machine executes, as last shown (1-based; -1 none).
  int executingLine() const { return lastExecutingLine_; }
  // Every percentage the progress dialog showed, in order.
  const std::vector<int>& uploadPercents() const { return uploadPercents_; }
  bool running() const { return running_; }
  // The ten values of the diagnostics window (when it exists).
  void setDiagnostics(const std::array<std::u16string, 10>& values);

  // The open question the pendant may answer (0: none, 1 run, 2 end-switch
  // search, 3 workpiece zero, 4 sensor search, 5 sensor retry, 6 tool change).
  int pendingQuestion = 0;
  // 0 no editor open, 1 a tool or machine editor is open, 2 it shows
  // positions relative to its reference.
  int editorDisplayState = 0;
  std::array<double, 8> referenceDisplayOffsets{};

  // The file dialog; tests replace it. Returns the chosen path or nullopt.
  std::function<std::optional<std::u16string>(bool save, const QString& filter, const QString& start)> chooseFile;
  // Shows the command information dialog; tests replace it. Default: modal.
  std::function<void(CCmdInfoDlg&)> showCommandInfo;
  // Replaces the connection of a machine that becomes current (tests of the
  // machine choice): answers whether its link is up, and no link is made.
  std::function<bool(const MachineRecord&)> connectMachine;
  // Runs an open tool editor; tests replace it. Default: modal.
  std::function<void(CEditToolDlgTemplate&)> runToolEditor;
  // Runs an open machine editor; tests replace it. Default: modal.
  std::function<void(CEditMachineDlg&)> runMachineEditor;
  // The machine editor's device search (on a worker thread); tests replace
  // it. Default: USB, then the allowed adapters of `devices`.
  std::function<DiscoveryList()> searchDevices;
  // The one-line text prompt (run control's choice of a copy); tests
  // replace it. Default: CEditTextDlg.
  std::function<std::optional<std::u16string>(const std::u16string& title)> askText;
  // The "Повтор / Отмена / Поиск" choice after an end switch was not found;
  // tests replace it. Default: the three-button box.
  std::function<NotFoundChoice()> chooseNotFound;
  // The operator toggles of a simulated machine: bit 0 from Alt+A (the
  // alarm), bits 1 to 5 from Alt+1 … Alt+5 (the inputs). The connection of a
  // simulated machine sets it; without one the keys do nothing.
  std::function<void(int bit)> modelToggle;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void rebindManual();
  // The manual operations' port: the live link's, or one that refuses all.
  ManualPort& activeManualPort();
  void openGaugeDialog();
  void manualTick();
  void pendantTick();
  PendantView pendantView() const;
  void showManualStatus();

  static constexpr uint32_t kReadyFlag = 0x80000;  // the controller's ready state
  // Manual operations of the current machine (rebuilt when it changes).
  SteadyClock steadyClock_;
  Clock* clock_ = &steadyClock_;
  MachineRecord noMachine_;
  ManualPort* manualPort_ = nullptr;
  // The manual operations in use: the connected session's while its port is
  // the one in use, else ownManual_ on the port in use.
  ManualOperations* manual_ = nullptr;
  std::unique_ptr<ManualOperations> ownManual_;
  std::unique_ptr<ManualControls> controls_;
  ManualKeyFilter* keyFilter_ = nullptr;
  QPointer<CFindWPDlg> gaugeDialog_;
  QPointer<CEditToolDlgTemplate> toolEditor_;
  QPointer<CEditMachineDlg> machineEditor_;
  // A tool was changed in an editor while a program ran: the running program
  // keeps the offsets and the link's tool view it started with; both are
  // taken anew when the run ends.
  bool toolViewDeferred_ = false;
  QPointer<CRememDlg> serviceDialog_;
  QPointer<CHelpWindow> helpWindow_;
  NoPendant noPendant_;
  PendantSource* pendant_ = &noPendant_;
  std::unique_ptr<PendantReader> pendantReader_;
  QPointer<CJoystickSettingsDlg> pendantDialog_;
  // The calibration sensor switched on since the gauge dialog last looked.
  bool sensorInputSeen_ = false;

  void buildWidgets();
  QWidget* buildPanel();
  void connectSignals();
  void fillMachineList();
  void selectMachineInBox(std::u16string_view name);
  std::u16string selectedMachineName() const;
  bool applyMachineNamed(std::u16string_view name);
  bool linkUp() const { return linkUp_; }
  // Asks to save a modified program; false when the operator cancels.
  bool askSaveModified();
  bool writeProgram(const std::u16string& path);
  void tryMachinesOfKind(MachineKind kind, const std::u16string& lastUsed);
  int readHeader(bool quiet);
  CommandInformation estimateLine(int line, std::optional<CommandInfo>& info);
  // In editor mode the editor takes the keyboard again (after a message box,
  // a dialog or a click on a file button).
  void focusEditor();
  // The kind a saved program takes: its own extension, else the current
  // machine's kind, else `chosenFilter` (the filter picked in the dialog).
  FileKind kindForSave(const QString& chosenFilter = {}) const;
  // Asks for the file to save to (a program file without an extension gets
  // the kind's extension; an existing file needs message 196). nullopt when
  // the operator cancels.
  std::optional<std::u16string> askSaveTarget(const std::u16string& start);
  bool confirmOverwrite(const std::u16string& path);
  void setCountRuns(bool on);
  int readRunCount() const;
  void magazineChanged(int position);
  void showContextHelp(QWidget* w, const QPoint& globalPos);
  void insertTool(int position);
  void writeSettingsFile();
  void restorePlacement();
  void savePlacement();
  // Moves the window back when its title bar cannot be reached on any screen.
  void keepTitleBarOnScreen();
  bool placedNormally() const;  // shown, not maximised or minimised
  void rememberNormalPlacement();
  void commonShutdown();
  // The machine connection (WindowMachineLink.cpp).
  bool connectCurrentMachine();
  void disconnectMachine();
  void wireConnection();
  void publishToolView();
  void onLinkStatus();
  // The position fields from the link's steps and the machine's zero points.
  void showPositions();
  void refreshRunState();
  void showLinkState();
  static bool pauseReaching(uint32_t flags);
  void superviseLink();
  void saveToolUsage();
  void runStart(bool skipWarnings, bool fromCursor);
  void suspendOrResume();
  void breakCommand();
  void hideProgress();
  void onPushButton(int button);
  NotFoundChoice chooseEndSwitchAction();
  void showAbout();
  // "Сервис": the machine's run time from the link.
  void showServiceDialog();
  QString dialogFilter(bool save) const;
  ToolLibrary& library() { return settings_.tools.inUse(); }

  WindowEnvironment env_;
  std::unique_ptr<QtOperatorMessage> boxes_;
  kadex::OperatorMessage* messages_ = nullptr;
  std::unique_ptr<SystemLogCalendar> systemCalendar_;
  std::unique_ptr<EventLog> log_;

  DisplaySettings display_;
  Settings settings_;
  // The settings file could not be read whole and no copy of it could be
  // kept: it is never written over in this session.
  bool settingsWriteBlocked_ = false;
  ModelCatalog catalog_;
  DirectiveState directives_;
  // The current machine as its link holds it (magazine, program context).
  std::optional<MachineRecord> current_;
  bool linkUp_ = false;
  bool running_ = false;  // a program runs on the machine (never without a link)
  bool ready_ = false;    // the controller reports its ready state

  std::u16string path_;
  std::u16string lastDir_;
  WindowMode mode_ = WindowMode::Editor;
  FileKind fileKind_ = FileKind::None;
  bool countRunsOn_ = false;
  int requestedRuns_ = 0;
  std::u16string titleCache_;
  std::u16string titleSuffix_;
  bool lastModifiedSeen_ = false;
  bool panelStateValid_ = false;
  int lastSelection_ = -2;
  WindowMode lastMode_ = WindowMode::Editor;
  bool lastLocked_ = false;
  bool shutDown_ = false;
  // The placement in the normal (not maximised) state: the frame's corner,
  // which every window manager puts where it is asked to, and the client
  // size. Kept while the window is maximised, for the profile.
  std::optional<QRect> normalPlacement_;
  int shownToolPosition_ = -1;
  QIcon tick_;

  // Widgets
  CCustomEdit* editor_ = nullptr;
  MachinePanel* machinePanel_ = nullptr;
  QCheckBox* countRuns_ = nullptr;
  QLineEdit* runCount_ = nullptr;
  QPushButton* startButton_ = nullptr;
  std::array<QPushButton*, 8> magazineButtons_{};
  std::array<QComboBox*, 8> magazineLists_{};
  std::array<QLineEdit*, 8> workTimes_{};
  QPushButton* openButton_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QPushButton* saveAsButton_ = nullptr;
  QPushButton* updateButton_ = nullptr;
  QPushButton* serviceButton_ = nullptr;
  QComboBox* machineBox_ = nullptr;
  QPushButton* exitButton_ = nullptr;
  QTimer* timer_ = nullptr;
  QDialog* valuePopup_ = nullptr;
  QLabel* valueText_ = nullptr;
  QDialog* progress_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QWidget* infoWindow_ = nullptr;
  std::array<QLineEdit*, 10> infoValues_{};
  bool titleRefresh_ = false;

  // The connection of the current machine. Declared after current_, which it
  // refers to, so it ends first.
  std::unique_ptr<MachineConnection> connection_;
  int lastExecutingLine_ = -1;
  ExecutingLine executingLine_;
  bool suspended_ = false;  // Space or the Pause button suspended the program
  bool toolUsageChanged_ = false;
  std::vector<int> uploadPercents_;

  // The toolpath pane beside the editor (WindowToolpath.cpp).
 public:
  ToolpathPane* toolpathPane() const { return toolpath_; }
  bool toolpathShown() const;
  void setToolpathShown(bool shown);

 private:
  QWidget* wrapEditorWithToolpath();
  void followToolpath();
  void refreshToolpath();
  void updateToolpathRun();
  QSplitter* editorSplit_ = nullptr;
  ToolpathPane* toolpath_ = nullptr;
  QTimer* toolpathTimer_ = nullptr;
  bool toolpathStale_ = true;
};

}  // namespace kadex
