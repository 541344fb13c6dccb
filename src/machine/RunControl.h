// Run control: a translated program goes onto the machine and runs there.
// Owns the start queue (program blocks, then the start messages, sent one at
// a time as the controller acknowledges each; a lost message costs a repeat
// or ends the run with a message, never a hang or a wrong program), the
// program upload with its announce, the start questions, suspend with the
// recorded manual path and the return along it, break, completion with
// repeats, the controller's push-buttons, and the run-time events: the run error report, the log lines
// taken from the status, hardware error texts, controller events and the
// end-switch handling. The window and kadex-cli drive the same object; what
// they show arrives through RunListener.
//
// Threads: startProgram, suspend/resume/break, onStartConfirmation,
// onProgramComplete, onEndSwitchNotFound and recordManual* run on the
// interface thread. The link's reader thread calls onStatus (StatusHook) and
// the LinkEvents functions; from there RunControl only sends, logs, asks
// through OperatorMessage (as the message boxes of the run-time events do)
// and posts through RunListener, whose implementation must queue the call
// for the interface thread. Lock order: the start-queue lock and the manual
// path lock are never held together; Send (the link's ring lock) is taken
// inside either.
// Units: positions in steps, times in ms of the waiting Clock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "controller/CoreErrorText.h"
#include "data/MachineRecord.h"
#include "data/ToolLibrary.h"
#include "language/Directives.h"
#include "machine/LinkEvents.h"
#include "machine/MachineLink.h"
#include "machine/StartPreparation.h"
#include "platform/Clock.h"
#include "platform/OperatorMessage.h"
#include "translate/SingleCommand.h"
#include "translate/StartPreparation.h"
#include "translate/Translator.h"

namespace kadex {

class EventLog;

namespace run_text {
inline constexpr const auto& kNoAnswer = translator_text::kNoAnswer;
inline constexpr char16_t kProgramSumMismatch[] =
    u"Ошибка: программа на станке не совпадает с оттранслированной (не сходится контрольная сумма).\n"
    u"Программа не запущена.";
inline constexpr char16_t kContinue[] = u"Продолжить выполнение программы?";
inline constexpr char16_t kNoSpindle[] = u"Предупреждение: отсутствует команда включения шпинделя";
inline constexpr char16_t kRotaryAngle[] =
    u"К указанному месту ось вращения должна быть повернута на %.3lf градусов относительно начального "
    u"положения.\nПодтвердите, что ось вращения находится в указанном положении";
inline constexpr char16_t kWrongTool[] = u"Ошибка: переведите инструмент %d в рабочее положение";
inline constexpr const auto& kChooseCopy = start_text::kChooseCopy;
inline constexpr const auto& kBadCopy = start_text::kBadCopy;
inline constexpr char16_t kStartHere[] = u"Запустить программу на выполнение\nс текущего положения?";
inline constexpr char16_t kRepeat[] = u"Повторить программу?";
inline constexpr char16_t kRepeatDone[] = u"Повторение программы завершено.\nУспешных запусков %d.";
inline constexpr char16_t kReturning[] = u"(возврат в исходную точку)";
inline constexpr char16_t kHardwareError[] = u"Аппаратная ошибка на оси %s";
inline constexpr char16_t kFanStop[] = u"остановка вентилятора на одной из осей";
inline constexpr char16_t kHardwareCode[] = u"Код ошибки: %04X";
inline constexpr char16_t kEndSwitchTrip[] = u"Неожиданное срабатывание концевого выключателя по оси %s,\nпрограмма прервана.";
inline constexpr char16_t kErrorIndicatorTrip[] =
    u"Неожиданное срабатывание индикатора ошибки по оси %s,\nпрограмма прервана.";
inline constexpr char16_t kSensorNotice[] = u"Срабатывание датчика калибровки";
inline constexpr char16_t kSensorTrip[] = u"Неожиданное срабатывание датчика калибровки,\nпрограмма прервана.";
inline constexpr char16_t kEmergencyNotice[] = u"Срабатывание аварийного выключателя";
inline constexpr char16_t kEmergencyTrip[] = u"Неожиданное срабатывание аварийного выключателя,\nпрограмма прервана.";
inline constexpr char16_t kCorrection[] =
    u"Ошибка положения концевого выключателя по оси %s %.3lf скорректирована.\nПродолжить исполнение?";
inline constexpr char16_t kNotFoundPlain[] =
    u"Ошибка: концевой выключатель не найден в пределах допустимого отклонения";
inline constexpr char16_t kNotFoundDialog[] = u"Концевой выключатель не найден в пределах допустимого отклонения";
// Its buttons.
inline constexpr char16_t kNotFoundRepeat[] = u"Повтор";
inline constexpr char16_t kNotFoundCancel[] = u"Отмена";
inline constexpr char16_t kNotFoundSearch[] = u"Поиск";
// Why a start, a resume or a single command was not carried out.
inline constexpr char16_t kRefusedEditorMode[] = u"Программа запускается только в режиме станка";
inline constexpr char16_t kRefusedExecuting[] = u"Ошибка: на станке уже выполняется программа";
inline constexpr char16_t kRefusedNotReady[] = u"Ошибка: станок не готов к запуску программы";
inline constexpr char16_t kRefusedReachingPause[] =
    u"Программа ещё не приостановлена: станок завершает текущий кадр";
inline constexpr char16_t kRefusedSuspendedVariant[] =
    u"Программа приостановлена: её можно только продолжить или прервать";
inline constexpr char16_t kRefusedResumeBlocked[] = u"Станок не разрешает продолжить программу";
// While the controller's firmware is being written.
inline constexpr char16_t kRefusedFirmware[] =
    u"Идёт запись ПО контроллера: программы и ручные команды недоступны до её окончания";
inline constexpr char16_t kSingleWhileRunning[] =
    u"Ручная команда не выполнена: выполняется программа. Приостановите её и дождитесь остановки";
}  // namespace run_text

// The "Повтор / Отмена / Поиск" choice after an end switch was not found.
enum class NotFoundChoice { Repeat, Cancel, Search };

// What run control shows. Called from either thread: an implementation
// queues the call for the interface thread (the "posted" notifications)
// and must not block.
class RunListener {
 public:
  virtual ~RunListener() = default;
  // One event-log line, without its time stamp and line feed.
  virtual void logged(const std::u16string& /*text*/) {}
  virtual void uploadStart(uint32_t /*blocks*/) {}
  virtual void uploadProgress(int /*percent*/) {}
  virtual void uploadDone() {}
  // The interface thread must call RunControl::onStartConfirmation.
  virtual void startConfirmation() {}
  virtual void started(int32_t /*address*/) {}
  // The interface thread shows runErrorText(flags) and moves the editor to
  // `line` (1-based; 0: no line).
  virtual void runError(uint32_t /*flags*/, uint32_t /*line*/) {}
  // The interface thread must call RunControl::onEndSwitchNotFound(axis).
  virtual void endSwitchNotFound(int /*axis*/) {}
  virtual void endSwitchMeasured(int /*axis*/, uint32_t /*value*/) {}
  // Calibration sensor events for the open dialog: kinds 6 and 7 of the
  // sensor search, and kind 5 (axis -1, value the input bits) when the sensor
  // input switched on while the machine stands ready.
  virtual void sensorEvent(int /*kind*/, int /*axis*/, uint32_t /*value*/) {}
  // A text for the notice line (sensor, emergency switch while ready).
  virtual void notice(const std::u16string& /*text*/) {}
  // A run ended abnormally; the text was shown to the operator.
  virtual void runAborted(const std::u16string& /*text*/) {}
  // The interface thread must call RunControl::onProgramComplete.
  virtual void completedCounterChanged() {}
  // The controller's button 1 (Start) or 2 (Suspend) as a command.
  virtual void buttonCommand(int /*button*/) {}
  // The editor cursor goes to this line (1-based).
  virtual void editorLine(int /*line*/) {}
  // A start ended before its start message (an error shown or a No).
  virtual void startStopped() {}
  // "program complete" was logged.
  virtual void completed() {}
};

// The operator's start choices.
struct StartRequest {
  int variant = 0;        // 1: without tool-usage accounting
  bool fromCursor = false;
  int cursorLine = 1;     // 1-based editor line, used with fromCursor
};

enum class StartOutcome {
  Refused,   // not ready, or executing
  Resumed,   // the suspended program resumes
  Stopped,   // an error or a No ended the start
  Pending,   // start confirmation posted or coming with the end of the upload
};

// Rules without state, shared with the tests.
// The run error report text: one line per flag, in the operator's order.
std::u16string runErrorText(uint32_t flags);
// Hardware error text from status flags 2 and the hardware error code; empty
// when no axis is marked.
std::u16string hardwareErrorText(const ControllerParams& params, uint32_t flags2, uint16_t code);
// 1-based line of a program address by the line table.
int lineOfAddress(std::span<const LineEntry> lineTable, int32_t address);
// The editor line of the run-time error report: the status field at offset 72
// holds the program offset where the run stopped, and the line is the one
// whose records hold that offset; 0 (no line) without a line table or for an
// offset that is negative as a signed value.
int errorLineOf(std::span<const LineEntry> lineTable, uint32_t statusOffset);
// Whether the machine stands more than 0.005 away from `expected` on any axis.
bool awayFromStart(const MachineRecord& machine, const std::array<int32_t, 8>& expected,
                   const std::array<uint32_t, 8>& current);
// Axis name for texts: the letter upper-cased, or "N%d" with axis + 1.
std::u16string axisName(const ControllerParams& params, int axis);

class RunControl final : public LinkEvents, public StatusHook {
 public:
  static constexpr uint32_t kAnnounceWait_ms = 2000;
  static constexpr uint32_t kAnnouncePoll_ms = 100;
  // The announce is sent again this often while its reply is awaited: a lost
  // announce or reply then costs a repeat, not the run.
  static constexpr uint32_t kAnnounceRepeat_ms = 500;
  static constexpr uint64_t kRunSilence_ms = 5000;

  // `machine` and `library` belong to the interface thread; `waits` is the
  // clock run control sleeps on while it waits for the announce reply;
  // `downstream` receives the link notifications run control does not handle.
  RunControl(MachineRecord& machine, const ToolLibrary& library, OperatorMessage& messages, Clock& waits,
             RunListener& listener, LinkEvents* downstream = nullptr, EventLog* log = nullptr);

  void attach(MachineLink* link);
  // The library whose tool usage grows with the cutting time the connection
  // counts (tenths of a second): run control moves the counted usage into
  // it before each start's checks and at each completion, so the tool-life
  // check of the next start sees it. `changed` runs (interface thread) when
  // a record changed, for the owner to save the settings file. Without a
  // target the usage stays counted in the link.
  void setToolUsageTarget(ToolLibrary* library, std::function<void()> changed = {}) {
    usageTarget_ = library;
    usageChanged_ = std::move(changed);
  }
  // Moves the usage counted so far into the target now; true when a record
  // changed (`changed` has run then).
  bool applyToolUsage();
  // Another start preparation than the translate library's (tests).
  void setStartPreparation(StartPreparation* prep) { prep_ = prep; }
  // The program the start command translates (the editor's lines).
  void setProgram(std::vector<std::u16string> lines, std::u16string fileName);
  // Marks the program as edited since its last translation for running.
  void programChanged() { translatedValid_ = false; }
  void setMachineMode(bool on) { machineMode_ = on; }
  // The copy choice "Выберите повтор (1 - %d)": nullopt = cancelled.
  std::function<std::optional<std::u16string>(const std::u16string& prompt)> askText;
  // The repeat check box and its counter field.
  void setRepeat(bool on, std::u16string counterField);
  bool repeatOn() const { return repeatOn_; }
  const std::u16string& repeatCounterField() const { return repeatField_; }

  // --- interface thread
  // Refused: refusalText() says why.
  StartOutcome startProgram(const StartRequest& request);
  const std::u16string& refusalText() const { return refusal_; }
  void onStartConfirmation();
  void suspendProgram();
  void resumeProgram();
  void breakProgram();
  void onProgramComplete();
  void onEndSwitchNotFound(int axis, const std::function<NotFoundChoice()>& choose);
  // Ends a run whose machine stopped answering (window timer, kadex-cli
  // loop): while something runs, is suspended or uploads and no message came
  // for kRunSilence_ms, the queue is emptied, a stop goes out (a controller
  // that still runs but is not heard must not go on unwatched) and "Ошибка:
  // станок не отвечает" is shown and logged. false when it ended the run.
  bool superviseRun(uint64_t now_ms);
  // The open Yes/No question of the program, answered Yes by a push-button:
  // returns true when there was one (the window's PendingQuestion).
  std::function<bool()> answerOpenQuestion;
  // The single command line last sent (kept for the end-switch handling).
  void setLastSingleCommand(std::u16string line) { lastSingleCommand_ = std::move(line); }
  // Sends one program line as a single command (code 0x01), recording the
  // manual path while the program is suspended. false with `error` set
  // when the line does not translate, or while a program runs, is about to
  // start or returns (the controller would queue the command behind it).
  bool sendSingleCommand(const std::u16string& line, std::u16string* error = nullptr);
  // While firmware is written (core or slave), every start and single
  // command is refused with kRefusedFirmware. Any thread.
  void setFirmwareBusy(bool busy) { firmwareBusy_.store(busy); }
  bool firmwareBusy() const { return firmwareBusy_.load(); }
  void stopManualMove();
  // Hardware error line (main window, each status update): returns the text
  // shown and logs it when it changed.
  std::u16string updateHardwareError();

  // --- any thread
  bool returning() const { return returning_.load(); }
  bool queueIdle() const;
  size_t startQueueSize() const;
  bool pendingStart() const { return pendingStart_.load(); }
  // Program blocks sent (first sends, not repetitions) since construction.
  uint32_t blocksSent() const { return blocksSent_.load(); }
  // Program announces sent by the last upload (1 unless a reply was slow or lost).
  uint32_t announcesSent() const { return announcesSent_.load(); }
  // Block acknowledgements dropped as late duplicates of earlier ones.
  uint32_t staleAcks() const { return staleAcks_.load(); }
  // A start message was sent and neither its acknowledgement, a running
  // program nor a refusal has been seen yet.
  bool startUnconfirmed() const { return startWatch_.load(); }
  bool programWasStored() const { return stored_.load(); }
  // A program this run control started has not ended yet as far as the
  // statuses tell: from its start message until it completed, was broken or
  // was seen stopped (suspended counts as not ended).
  bool runInProgress() const { return runActive_.load(); }
  int32_t startAddress() const { return startAddress_; }
  size_t manualMoves() const;
  const TranslationOutput& translation() const { return translation_; }
  const LowLevelProgram& program() const { return program_; }
  // The status's expected total and elapsed run time as last seen while the
  // program executed (kept through the reset at its end); unchanged when
  // no executing status came yet.
  void captureRunTimes(double& expected_s, double& elapsed_s) const {
    if (!runTimesSeen_.load()) return;
    expected_s = lastExpected_s_.load();
    elapsed_s = lastElapsed_s_.load();
  }

  // --- reader thread (LinkEvents, StatusHook)
  void onStatus(const ControllerStatus& status) override;
  void blockAcknowledged(uint32_t value) override;
  void announceReply(int16_t reply) override;
  void controllerEvent(const ControllerEvent& event) override;
  void pushButton(uint16_t button) override;
  void statusUpdate(uint32_t flags) override;
  void diagnosticsUpdate() override;
  void toolChange(const std::u16string& name) override;
  void parametersReceived(const ControllerParams& params, bool simulated) override;
  void operatorNotice(const std::u16string& text) override;
  void slaveText(const std::string& text) override;

  // The upload step handed to the translator.
  UploadOutcome uploadProgram(const LowLevelProgram& program, const ProgramAnnounce& announce);
  // Sends the next start-queue message; the number left in the queue.
  size_t sendNextQueued();
  void queueStart(int variant, int32_t address, const std::array<int32_t, 8>& positions);

 private:
  struct ReaderView {
    MachineRecord machine;  // copy for the single commands of the return
    ControllerParams params;
    std::vector<LineEntry> lineTable;
  };

  template <class... A>
  void log(std::u16string_view format, const A&... args);
  void send(std::span<const uint8_t> message);
  void returnStep();
  void watchStart(const ControllerStatus& st);
  void followRun(const ControllerStatus& st);
  void endStartWatch(bool treatAsAcknowledged);
  void refuseForSum();
  void statusLogLines(const ControllerStatus& st);
  void unexpectedTrips(const ControllerEvent& e, bool ready);
  std::shared_ptr<const ReaderView> readerView() const;
  std::array<double, 8> currentCoordinates() const;
  MessageAnswer question(const std::u16string& text);
  void tell(const std::u16string& text, MessageIcon icon = MessageIcon::Error);

  MachineRecord& machine_;
  const ToolLibrary& library_;
  OperatorMessage& messages_;
  Clock& waits_;
  RunListener& listener_;
  LinkEvents* downstream_;
  EventLog* log_;
  MachineLink* link_ = nullptr;
  StartPreparation* prep_ = nullptr;
  ProgramStartPreparation programPrep_;

  // Interface thread only.
  std::vector<std::u16string> lines_;
  std::u16string fileName_;
  bool machineMode_ = true;
  bool translatedValid_ = false;
  LowLevelProgram program_;
  TranslationOutput translation_;
  DirectiveState directives_;
  int32_t startAddress_ = 0;
  int startVariant_ = 0;
  std::array<int32_t, 8> startPositions_{};
  std::vector<uint8_t> preparedRecords_;
  bool repeatOn_ = false;
  std::u16string repeatField_;
  int repeatInitial_ = 0;
  int lastCompleted_ = -1;
  std::u16string lastSingleCommand_;
  // A tool change sent as a single command that the machine has not carried
  // out yet: the single commands queued behind it run with that tool, not
  // with the one the machine still reports. Cleared once the machine reports
  // that tool, or stands ready in a status made after it had the change (a
  // refused change), or by a break.
  std::optional<int32_t> pendingTool_;
  uint16_t pendingToolStatus_ = 0;
  void takePendingTool();
  ToolLibrary* usageTarget_ = nullptr;
  std::function<void()> usageChanged_;
  std::u16string lastHardwareText_;
  std::u16string refusal_;
  std::atomic<bool> firmwareBusy_{false};
  std::atomic<bool> translationRunning_{false};

  // Guards the start queue and its upload bookkeeping.
  mutable std::mutex queueMutex_;
  std::deque<std::vector<uint8_t>> startQueue_;
  bool queueIdle_ = true;
  uint32_t blocksQueued_ = 0;
  int lastProgress_ = -1;
  // The message sent last from the queue and not yet acknowledged, with the
  // value its acknowledgement carries when the controller acknowledges a
  // block with its end (offset + length) and a start with its address.
  // Ends of the blocks acknowledged so far: a second acknowledgement of one
  // of them (its block was repeated) must not release the next message.
  bool inFlight_ = false;
  uint8_t inFlightCode_ = 0;
  uint32_t inFlightAck_ = 0;
  bool acksCarryEnds_ = false;
  bool firstBlockAcked_ = false;
  std::vector<uint32_t> ackedEnds_;
  // A program the controller said it holds is sent once more when its sum
  // check refuses the start: its blocks (empty once used or when it was
  // sent anyway) and the start messages queued last.
  std::vector<std::vector<uint8_t>> blocksIfSumRefused_;
  std::vector<std::vector<uint8_t>> lastStartMessages_;

  // Guards the manual path (written by the single commands while the program
  // is suspended, retraced by the return).
  mutable std::mutex manualMutex_;
  SingleCommandState single_;

  // Guards the reader's view of the machine and the program.
  mutable std::mutex viewMutex_;
  std::shared_ptr<const ReaderView> view_;

  std::atomic<bool> pendingStart_{false};
  std::atomic<bool> returning_{false};
  std::atomic<double> returnFeed_{0};
  std::atomic<bool> announceArrived_{false};
  std::atomic<int16_t> announceValue_{0};
  std::atomic<uint32_t> blocksSent_{0};
  std::atomic<uint32_t> announcesSent_{0};
  std::atomic<uint32_t> staleAcks_{0};
  // The start watch: set when the start message goes out, ended by its
  // acknowledgement followed by a status, a running program, a refusal, or
  // superviseRun's bounded wait.
  std::atomic<bool> startWatch_{false};
  std::atomic<bool> startAcked_{false};
  std::atomic<bool> sumErrorBeforeStart_{false};
  std::atomic<int> completedAtStart_{-1};
  std::atomic<bool> stored_{false};
  // The run started by the last start message (runInProgress), and whether
  // the statuses have shown it executing.
  std::atomic<bool> runActive_{false};
  std::atomic<bool> runSeenExecuting_{false};
  // Error flags the controller reported before this start: they belong to an
  // earlier command, are cleared with 0x0A before the start and never reported
  // as this run's error; a bit leaves the set once a status shows it clear.
  std::atomic<uint32_t> staleErrorBits_{0};
  std::atomic<int> completedHandled_{-1};  // written by the interface thread
  std::atomic<uint64_t> lastQueueSend_ms_{0};  // clock of the waits
  std::atomic<bool> runTimesSeen_{false};
  std::atomic<double> lastExpected_s_{0};
  std::atomic<double> lastElapsed_s_{0};

  // Reader thread only.
  bool firstStatus_ = true;
  uint32_t prevFlags_ = 0;
  uint32_t lastCurCntr_ = 0xFFFFFFFFu;
  uint16_t lastErrorCounter_ = 0;
};

}  // namespace kadex
