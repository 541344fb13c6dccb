// kadex-cli run: connects a machine, runs a program file on it through the
// same run control as the window, and waits for the run to end. A simulated
// machine runs on the model in this process: --fast runs it on simulated
// time in lock step with the link, so a long program ends in moments with the
// same results; without it the model runs in real time. A USB or Ethernet
// machine is reached through its controller transport, in real time;
// --adapter NAME (repeatable, else KADEX_ADAPTERS) limits the adapters the
// Ethernet link may choose, --controller-port P (else KADEX_CONTROLLER_PORT,
// else 22) is the controller's UDP port. Questions are answered Yes with
// --yes, else No; timed operator actions (--at) act on the machine's time
// since the start message, wait for a pause that is on its way, and are said
// when they cannot be carried out; a run that nothing left can move on ends
// (with a break), and a program kadex-cli gives up on is broken, never left
// running unobserved. Every event is printed as it happens (JSON Lines with
// --json); the last one is the summary. Exit 0 complete, 1
// error/refused/break, 2 usage.
#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>

#include "Cli.h"
#include "MachineSelect.h"
#include "ProgramInput.h"
#include "StartOptions.h"
#include "data/AxisPosition.h"
#include "machine/EventLog.h"
#include "machine/LinkDevices.h"
#include "machine/MachineSession.h"
#include "platform/Sha1.h"
#include "platform/Text.h"
#include "translate/RptGrid.h"
#include "translate/Translator.h"

#if KADEX_HAVE_MODEL
namespace kadex::cli {
namespace {

using json = nlohmann::ordered_json;

// How long kadex-cli follows a program it broke on giving up, until the
// machine reports it stopped (machine time).
constexpr uint32_t kBreakFollow_ms = 5000;
// How long a program must stay at its pause, after the last timed action or
// the end of the return, before kadex-cli takes it as left there (machine time).
constexpr uint64_t kSettle_ms = 2000;

// A timed operator action. It waits for its time, may then be held while
// the machine finishes its block on the way to a pause it was asked for, and
// ends carried out or dropped with the reason said as a `message` event; it
// is never waited for once it can no longer happen.
struct TimedAction {
  enum class State { Waiting, Held, Done, Dropped };
  double t_s = 0;
  std::string action;
  std::string text;  // as given: "T:ACTION"
  State state = State::Waiting;
  bool open() const { return state == State::Waiting || state == State::Held; }
};

bool parseAction(const std::string& arg, TimedAction& out) {
  const size_t colon = arg.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  char* end = nullptr;
  const std::string t = arg.substr(0, colon);
  out.t_s = std::strtod(t.c_str(), &end);
  if (*end != 0 || !std::isfinite(out.t_s) || out.t_s < 0) return false;
  out.action = arg.substr(colon + 1);
  out.text = arg;
  const std::string& a = out.action;
  if (a == "suspend" || a == "resume" || a == "break" || a == "button:1" || a == "button:2" || a == "alarm")
    return true;
  if (a.rfind("cmd:", 0) == 0) return a.size() > 4;
  if (a.rfind("input:", 0) == 0) {
    const std::string n = a.substr(6);
    return n.size() == 1 && n[0] >= '1' && n[0] <= '5';
  }
  return false;
}

// Prints the events, answers the questions and queues the posted
// notifications for the loop below (the "interface thread").
class CliRun final : public SessionListener, public OperatorMessage {
 public:
  CliRun(CliContext& ctx, bool yes) : ctx_(ctx), yes_(yes) {}

  // --- output
  void emit(const char* event, json fields, const std::string& human) {
    std::lock_guard lock(outMutex_);
    const double t = double(clock->nowMs() - t0_ms) / 1000.0;
    if (ctx_.json) {
      json j;
      j["event"] = event;
      j["t"] = t;
      for (auto& [k, v] : fields.items()) j[k] = v;
      ctx_.out << j.dump() << "\n";
    } else {
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "[%9.3f] ", t);
      ctx_.out << stamp << event << (human.empty() ? "" : ": ") << human << "\n";
    }
    ctx_.out.flush();
  }

  // --- questions (any thread)
  MessageAnswer ask(const std::u16string& text, MessageButtons buttons, MessageIcon icon) override {
    MessageAnswer a;
    if (buttons == MessageButtons::Ok) {
      a = MessageAnswer::Ok;
      const std::string t = toUtf8(text);
      if (icon == MessageIcon::Error) {
        int line;
        {
          std::lock_guard lock(stateMutex_);
          line = errorLine_;
          errorLine_ = 0;
          errors_++;
        }
        emit("error", {{"text", t}, {"line", line > 0 ? json(line) : json(nullptr)}}, t);
      } else {
        emit("message", {{"text", t}}, t);
      }
    } else {
      a = yes_ ? MessageAnswer::Yes : MessageAnswer::No;
      const std::string t = toUtf8(text);
      emit("question", {{"text", t}, {"answer", yes_ ? "Yes" : "No"}}, t + " -> " + (yes_ ? "Yes" : "No"));
    }
    if (logSink) logSink(text, a);  // the event log's line comes back through logLine
    return a;
  }

  // Every line of the event log, whoever wrote it (run control, the
  // connection, the answers to questions).
  void logLine(const std::u16string& text) {
    const std::string t = toUtf8(text);
    emit("log", {{"text", t}}, t);
  }
  void uploadStart(uint32_t blocks) override { emit("upload", {{"blocks", blocks}}, std::to_string(blocks) + " blocks"); }
  void uploadProgress(int percent) override {
    emit("progress", {{"percent", percent}}, std::to_string(percent) + " %");
  }
  void startConfirmation() override { post([this] { run->onStartConfirmation(); }); }
  void started(int32_t address) override {
    {
      std::lock_guard lock(stateMutex_);
      if (startMs_ < 0) startMs_ = int64_t(clock->nowMs());
      startedRuns_++;
    }
    emit("start", {{"address", address}}, "address " + std::to_string(address));
  }
  void runError(uint32_t flags, uint32_t line) override {
    post([this, flags, line] {
      const std::u16string text = runErrorText(flags);
      if (text.empty()) return;
      {
        std::lock_guard lock(stateMutex_);
        errorLine_ = int(line);
      }
      ask(text, MessageButtons::Ok, MessageIcon::Error);
    });
  }
  void endSwitchNotFound(int axis) override {
    post([this, axis] { run->onEndSwitchNotFound(axis, [] { return NotFoundChoice::Cancel; }); });
  }
  void notice(const std::u16string& text) override {
    const std::string t = toUtf8(text);
    emit("message", {{"text", t}}, t);
  }
  // What became of a timed action: a `message` event that also names it.
  void actionNote(const TimedAction& a, const std::string& text) {
    const std::string t = "--at " + a.text + " " + text;
    emit("message", {{"text", t}, {"action", a.text}}, t);
  }
  // Why run control did not take a start or a resume.
  void refusal(const std::u16string& why, const TimedAction* action = nullptr) {
    const std::string w = toUtf8(why.empty() ? std::u16string(u"?") : why);
    if (action) {
      actionNote(*action, "not carried out: " + w);
    } else {
      emit("message", {{"text", w}}, w);
    }
  }
  void runAborted(const std::u16string&) override {
    std::lock_guard lock(stateMutex_);
    aborted_ = true;
  }
  void completedCounterChanged() override { post([this] { run->onProgramComplete(); }); }
  void buttonCommand(int button) override {
    post([this, button] {
      if (button == 1) {
        const StartOutcome o = run->startProgram(StartRequest{});
        if (o == StartOutcome::Refused) refusal(run->refusalText());
        if (o == StartOutcome::Resumed) suspendAsked = false;
      } else if (link->statusFlags() & StatusFlag::ProgramExecuting) {
        run->suspendProgram();
        suspendAsked = true;
      } else {
        const std::string t = "button 2 (pause): no program executes";
        emit("message", {{"text", t}}, t);
      }
    });
  }
  void editorLine(int line) override {
    std::lock_guard lock(stateMutex_);
    errorLine_ = line;
  }
  void startStopped() override {
    std::lock_guard lock(stateMutex_);
    stopped_ = true;
  }
  void completed() override {
    {
      std::lock_guard lock(stateMutex_);
      completed_++;
    }
    emit("complete", json::object(), "");
  }

  // --- LinkEvents passed on by run control
  void parametersReceived(const ControllerParams& params, bool simulated) override {
    post([this, params, simulated] {
      applyParameterReply(*machine, params, simulated);
      paramsReceived = true;
    });
  }
  void operatorNotice(const std::u16string& text) override { notice(text); }

  void post(std::function<void()> f) {
    std::lock_guard lock(postMutex_);
    posted_.push_back(std::move(f));
  }
  void drain() {
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard lock(postMutex_);
        if (posted_.empty()) return;
        f = std::move(posted_.front());
        posted_.pop_front();
      }
      f();
    }
  }

  int64_t startMs() {
    std::lock_guard lock(stateMutex_);
    return startMs_;
  }
  int completedCount() {
    std::lock_guard lock(stateMutex_);
    return completed_;
  }
  bool aborted() {
    std::lock_guard lock(stateMutex_);
    return aborted_ || errors_ > errorsAtStart_;
  }
  bool stopped() {
    std::lock_guard lock(stateMutex_);
    return stopped_;
  }
  int startedRuns() {
    std::lock_guard lock(stateMutex_);
    return startedRuns_;
  }
  void markRunPhase() {
    std::lock_guard lock(stateMutex_);
    errorsAtStart_ = errors_;
  }

  RunControl* run = nullptr;
  MachineLink* link = nullptr;
  MachineRecord* machine = nullptr;
  bool paramsReceived = false;
  // A suspend was sent and the program has not been resumed or ended since:
  // while the machine still executes, it finishes its block on the way to
  // the pause (loop thread only).
  bool suspendAsked = false;
  uint64_t t0_ms = 0;
  Clock* clock = nullptr;  // the link's time

 private:
  CliContext& ctx_;
  bool yes_;
  std::mutex outMutex_;
  // Guards the posted notifications.
  std::mutex postMutex_;
  std::deque<std::function<void()>> posted_;
  // Guards the run's progress as the notifications report it.
  std::mutex stateMutex_;
  int errorLine_ = 0;
  int errors_ = 0;
  int errorsAtStart_ = 0;
  int completed_ = 0;
  int startedRuns_ = 0;
  int64_t startMs_ = -1;
  bool aborted_ = false;
  bool stopped_ = false;
};

// The options of kadex-cli run.
struct RunOptions {
  bool fast = false;
  bool noToolAccounting = false;
  bool yes = false;
  int fromLine = 0, copy = 0, repeat = 0;
  std::vector<TimedAction> actions;  // in time order
  std::vector<std::string> adapters;
  uint16_t controllerPort = 0;
};

// Takes the options out of the arguments; the usage text when one is wrong.
std::optional<std::string> takeRunOptions(CliContext& ctx, RunOptions& o) {
  o.fast = takeFlag(ctx.args, "--fast");
  o.noToolAccounting = takeFlag(ctx.args, "--no-tool-accounting");
  o.yes = takeFlag(ctx.args, "--yes");
  bool missing = false;
  // A number option: absent leaves `value`; otherwise the usage text when
  // it is missing or out of its range.
  auto intOption = [&](const char* name, const char* what, int& value) -> std::optional<std::string> {
    auto v = takeOption(ctx.args, name, &missing);
    if (missing) return numberOptionText(name, what, 1, "");
    if (!v) return std::nullopt;
    int64_t n = 0;
    if (!readNumberOption(*v, 1, n)) return numberOptionText(name, what, 1, *v);
    value = int(n);
    return std::nullopt;
  };
  if (auto bad = intOption("--from-line", "a line number", o.fromLine)) return bad;
  if (auto bad = intOption("--copy", "a copy number", o.copy)) return bad;
  if (auto bad = intOption("--repeat", "a count", o.repeat)) return bad;
  if (o.copy > 1 && o.fromLine == 0) return "--copy needs --from-line: a run from the beginning starts in copy 1";
  for (;;) {
    auto a = takeOption(ctx.args, "--at", &missing);
    if (missing) return "--at needs T:ACTION";
    if (!a) break;
    TimedAction action;
    if (!parseAction(*a, action))
      return "bad --at '" + *a +
             "' (T:ACTION, ACTION one of suspend, resume, break, cmd:LINE, button:1, button:2, input:N, alarm)";
    o.actions.push_back(action);
  }
  std::stable_sort(o.actions.begin(), o.actions.end(), [](auto& x, auto& y) { return x.t_s < y.t_s; });
  for (;;) {
    auto name = takeOption(ctx.args, "--adapter", &missing);
    if (missing) return "--adapter needs an adapter name";
    if (!name) break;
    o.adapters.push_back(*name);
  }
  if (o.adapters.empty()) o.adapters = adapterNamesFromEnvironment();
  o.controllerPort = controllerPortFromEnvironment();
  if (auto p = takeOption(ctx.args, "--controller-port", &missing)) {
    char* end = nullptr;
    const long v = std::strtol(p->c_str(), &end, 10);
    if (p->empty() || *end || v < 1 || v > 65535) return "--controller-port needs a port number 1..65535";
    o.controllerPort = uint16_t(v);
  }
  if (missing) return "--controller-port needs a port number 1..65535";
  return std::nullopt;
}

// The copy a run from a line starts in, as prepare finds the copies of the
// program's repeat grid: the refusal text when the program has no such copy.
// A program that does not translate is refused later by the run's own
// translation, with its message and line.
std::string copyRefusal(const ControlProgram& text, const MachineRecord& machine, const ToolLibrary& library,
                        int copy) {
  MachineRecord probe = machine;
  DirectiveState directives;
  LowLevelProgram program;
  TranslationOutput translation;
  TranslationRequest request;
  request.translateOnly = true;
  if (translateProgram(text.lines, probe, directives, library, program, request, translation) != 0) return {};
  return copyRefusalText(rptGridOf(probe).copies(), copy);
}

// Follows a run on its machine: the first status, the start, the timed
// actions, the executing line and the end; then the summary.
class RunFollower {
 public:
  RunFollower(CliRun& cli, MachineSession& session, std::vector<TimedAction>& actions, bool fast)
      : cli_(cli), session_(session), run_(session.run()), link_(session.link()), actions_(actions),
        stepMs_(fast ? 1 : 10) {}

  // Connected: waits for the first status and the parameter block, then
  // starts the program (a run that cannot start has its result then).
  void start(const ControlProgram& text, const std::string& programPath, const RunOptions& o) {
    for (uint64_t waited = 0; !(cli_.paramsReceived && link_.statusCounter() > 0); waited += stepMs_) {
      if (waited > 10000) {
        cli_.ask(run_text::kNoAnswer, MessageButtons::Ok, MessageIcon::Error);
        result_ = "error";
        break;
      }
      session_.waits().sleepMs(stepMs_);
      cli_.drain();
    }
    if (result_.empty()) {
      run_.setProgram(text.lines, fromUtf8(std::filesystem::path(programPath).filename().string()));
      StartRequest request;
      request.variant = o.noToolAccounting ? 1 : 0;
      request.fromCursor = o.fromLine > 0;
      request.cursorLine = o.fromLine > 0 ? o.fromLine : 1;
      cli_.markRunPhase();
      StartOutcome started = run_.startProgram(request);
      if (started == StartOutcome::Refused) cli_.ask(run_.refusalText(), MessageButtons::Ok, MessageIcon::Error);
      if (started == StartOutcome::Refused || started == StartOutcome::Stopped) result_ = "refused";
    }
    stored_ = run_.programWasStored();
    counterAtAction_ = link_.statusCounter();
    actionAt_ms_ = session_.linkClock().nowMs();
  }

  // Follows the run to its end; kadex-cli never leaves a program it started
  // running with nobody following it: when it gives up before the end, it
  // breaks the program and follows the machine until it stops (as long as
  // it answers).
  void follow() {
    while (result_.empty()) step();
    if (!broke_ && result_ != "complete" && result_ != "break" &&
        (run_.runInProgress() || run_.pendingStart() || !run_.queueIdle() ||
         (link_.statusFlags() & StatusFlag::ProgramExecuting))) {
      breakRun("the run ends with " + result_ + " while its program may still run");
      for (uint32_t waited = 0; waited < kBreakFollow_ms && (link_.statusFlags() & StatusFlag::ProgramExecuting);
           waited += stepMs_) {
        session_.waits().sleepMs(stepMs_);
        cli_.drain();
      }
    }
    for (TimedAction& a : actions_)
      if (a.open()) drop(a, "the run ended before it");
  }

  // The last event; the exit code of the run.
  int summary(const MachineRecord& machine) {
    json positions = json::array(), programPositions = json::array();
    for (int a = 0; a < 8; ++a) positions.push_back(link_.axisSteps(a));
    for (int a = 0; a < machine.axisCount(); ++a) programPositions.push_back(link_.axisPosition(machine, a));
    const uint32_t blocks = run_.blocksSent();
    const int completedCount = cli_.completedCount();
    // The translated program as it was announced: what the controller's
    // card must hold after an upload.
    const std::span<const uint8_t> bytes = run_.program().bytes();
    std::string digest;
    for (uint8_t b : sha1(bytes)) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", b);
      digest += hex;
    }
    const json program = {{"length", bytes.size()}, {"sum", programWordSum(bytes)}, {"sha1", digest}};
    cli_.emit("summary",
              {{"result", result_},
               {"positions", positions},
               {"programPositions", programPositions},
               {"expectedTotal_s", expected_s_},
               {"elapsed_s", elapsed_s_},
               {"blocksSent", blocks},
               {"completedCount", completedCount},
               {"stored", stored_},
               {"announces", run_.announcesSent()},
               {"program", program}},
              result_ + ", positions " + positions.dump() + ", program positions " + programPositions.dump() +
                  ", expected " + std::to_string(expected_s_) + " s, elapsed " + std::to_string(elapsed_s_) +
                  " s, blocks sent " + std::to_string(blocks) + ", completed " + std::to_string(completedCount) +
                  (stored_ ? ", already stored" : ""));
    return result_ == "complete" ? kExitOk : kExitRefused;
  }

 private:
  void drop(TimedAction& a, const std::string& why) {
    a.state = TimedAction::State::Dropped;
    cli_.actionNote(a, "not carried out: " + why);
  }
  void hold(TimedAction& a, const std::string& why) {
    if (a.state != TimedAction::State::Held) cli_.actionNote(a, "waits: " + why);
    a.state = TimedAction::State::Held;
  }
  void breakRun(const std::string& why) {
    const std::string t = why + ": kadex-cli breaks the program";
    cli_.emit("message", {{"text", t}}, t);
    run_.breakProgram();
    broke_ = true;
  }

  // The timed actions whose time has come.
  void carryOutActions(uint64_t now) {
    const int64_t startMs = cli_.startMs();
    for (TimedAction& a : actions_) {
      if (!a.open() || startMs < 0 || double(int64_t(now) - startMs) < a.t_s * 1000.0) continue;
      const std::string& act = a.action;
      // What the previous action set going shows in the statuses after it;
      // a resume or a manual command decides only on those.
      const bool settled = uint16_t(link_.statusCounter() - counterAtAction_) >= 2;
      const bool movesMachine = act == "resume" || act == "button:1" || act.rfind("cmd:", 0) == 0;
      if (movesMachine && !settled) continue;
      const auto before = a.state;
      const uint32_t f = link_.statusFlags();
      const bool executing = f & StatusFlag::ProgramExecuting;
      if (!executing && !(f & StatusFlag::ManualOrPause)) cli_.suspendAsked = false;
      // Asked to pause, the machine first finishes the block it runs: a
      // resume or a manual command then waits for the pause, which comes.
      const bool reachingPause = executing && cli_.suspendAsked;
      const bool atPause =
          !executing && (f & StatusFlag::ManualOrPause) && (f & StatusFlag::Ready) && !run_.returning();
      // A manual command at the pause: the machine reports it busy (not ready).
      const bool manualRunning = !executing && (f & StatusFlag::ManualOrPause) && !(f & StatusFlag::Ready);
      if (act == "suspend" || act == "button:2") {
        if (reachingPause || atPause) {
          drop(a, "the program is suspended already");
        } else if (executing) {
          if (act == "suspend") {
            run_.suspendProgram();
            cli_.suspendAsked = true;
          } else {
            run_.pushButton(2);
          }
          a.state = TimedAction::State::Done;
        } else if (run_.runInProgress() || run_.pendingStart() || !run_.queueIdle()) {
          hold(a, "the program has not begun executing yet");
        } else {
          drop(a, "no program executes");
        }
      } else if (movesMachine) {
        if (reachingPause) {
          hold(a, toUtf8(run_text::kRefusedReachingPause));
          continue;
        }
        if (manualRunning && cli_.suspendAsked) {
          hold(a, "a manual command runs at the pause");
          continue;
        }
        if (act.rfind("cmd:", 0) == 0) {
          std::u16string error;
          if (run_.sendSingleCommand(fromUtf8(act.substr(4)), &error)) {
            a.state = TimedAction::State::Done;
          } else if (error == run_text::kSingleWhileRunning) {
            drop(a, toUtf8(error));
          } else {
            a.state = TimedAction::State::Dropped;
            cli_.ask(error, MessageButtons::Ok, MessageIcon::Error);
          }
        } else if (act == "button:1") {
          run_.pushButton(1);  // the Start button: starts or resumes; a refusal is said
          a.state = TimedAction::State::Done;
        } else if (!atPause) {
          drop(a, "no program is suspended");
        } else if (run_.startProgram(StartRequest{}) == StartOutcome::Resumed) {
          cli_.suspendAsked = false;
          a.state = TimedAction::State::Done;
        } else {
          drop(a, toUtf8(run_.refusalText()));
        }
      } else if (act == "break") {
        run_.breakProgram();
        broke_ = true;
        a.state = TimedAction::State::Done;
      } else if (act == "alarm") {
        session_.toggleModelSwitch(0);
        alarmOn_ = !alarmOn_;
        a.state = TimedAction::State::Done;
      } else if (act.rfind("input:", 0) == 0) {
        session_.toggleModelSwitch(act[6] - '0');
        a.state = TimedAction::State::Done;
      }
      if (a.state == TimedAction::State::Done && before != TimedAction::State::Done) {
        counterAtAction_ = link_.statusCounter();
        actionAt_ms_ = now;
      }
    }
  }

  // One pass of the loop: the actions, the executing line, the supervision
  // and whether the run has ended.
  void step() {
    session_.waits().sleepMs(stepMs_);
    cli_.drain();
    const uint64_t now = session_.linkClock().nowMs();
    carryOutActions(now);
    cli_.drain();
    run_.updateHardwareError();  // logged when it changes, as the window's error line
    const uint32_t flags = link_.statusFlags();
    const bool executing = flags & StatusFlag::ProgramExecuting;
    if (executing) {
      run_.captureRunTimes(expected_s_, elapsed_s_);
      const int32_t address = link_.programAddress();
      if (address >= 0) {
        const int line = lineOfAddress(run_.translation().lineTable, address);
        if (line != lastLine_) {
          lastLine_ = line;
          cli_.emit("line", {{"line", line}}, std::to_string(line));
        }
      }
    }
    if (!run_.superviseRun(now)) {
      result_ = "error";
      return;
    }
    const bool quiet = !executing && run_.queueIdle() && !run_.pendingStart() && !run_.returning() &&
                       !(flags & StatusFlag::ManualOrPause) && (flags & StatusFlag::Ready);
    // Nothing that is still to come can change the run: a program left at
    // its pause with no action after it, or a machine held by the model's
    // emergency switch that no later action releases. Waiting would never
    // end (and under --fast burn a processor on simulated idle time).
    const bool actionsLeft =
        std::any_of(actions_.begin(), actions_.end(), [](const TimedAction& a) { return a.open(); });
    const bool alarmReleaseLeft = std::any_of(actions_.begin(), actions_.end(), [](const TimedAction& a) {
      return a.open() && a.action == "alarm";
    });
    // The return to the pause point ends with the resume record; the
    // statuses after it show the program executing again.
    if (run_.returning()) {
      counterAtAction_ = link_.statusCounter();
      actionAt_ms_ = now;
    }
    // A program left at its pause is taken as left there only when it stays
    // so for a while after the last action or return: a controller may take
    // some statuses to show the program executing again.
    const bool settled =
        uint16_t(link_.statusCounter() - counterAtAction_) >= 2 && now - actionAt_ms_ >= kSettle_ms;
    const bool atPause = !executing && (flags & StatusFlag::ManualOrPause) && (flags & StatusFlag::Ready) &&
                         !run_.returning() && run_.queueIdle() && run_.runInProgress() && settled;
    if (!broke_ && atPause && !actionsLeft) {
      breakRun("the program stays suspended and no timed action is left to resume it");
    } else if (alarmOn_ && !alarmReleaseLeft && (run_.runInProgress() || executing)) {
      breakRun("the model's emergency switch stays on and no later --at T:alarm releases it");
      result_ = "error";
    }
    if (!result_.empty()) return;
    if (cli_.stopped() && !run_.pendingStart() && run_.queueIdle())
      result_ = "refused";
    else if (cli_.aborted() && !executing)
      result_ = "error";
    else if (broke_ && quiet)
      result_ = "break";
    else if (cli_.completedCount() > 0 && quiet && cli_.startedRuns() <= cli_.completedCount())
      result_ = "complete";
    if (now - cli_.t0_ms > kLimit_ms) {
      cli_.ask(run_text::kNoAnswer, MessageButtons::Ok, MessageIcon::Error);
      result_ = "error";
    }
  }

  static constexpr uint64_t kLimit_ms = 48ull * 3600 * 1000;
  CliRun& cli_;
  MachineSession& session_;
  RunControl& run_;
  MachineLink& link_;
  std::vector<TimedAction>& actions_;
  const uint32_t stepMs_;
  std::string result_;
  bool stored_ = false;
  double expected_s_ = 0, elapsed_s_ = 0;
  int lastLine_ = -1;
  bool broke_ = false;
  // The model's emergency switch as the timed actions left it.
  bool alarmOn_ = false;
  // The status counter when the last action was carried out: what it set
  // going (a manual move) shows in the statuses after it.
  uint16_t counterAtAction_ = 0;
  uint64_t actionAt_ms_ = 0;
};

int cmdRun(CliContext& ctx) {
  auto usage = [&](const std::string& text) {
    ctx.err << "kadex-cli run: " << text << "\n";
    return kExitUsage;
  };
  RunOptions o;
  if (auto bad = takeRunOptions(ctx, o)) return usage(*bad);
  MachineRecord machine;
  if (int rc = selectMachine(ctx, machine); rc != kExitOk) return rc;
  ControlProgram text;
  const std::string programPath = ctx.args.empty() ? std::string() : ctx.args.back();
  if (int rc = loadProgramArgument(ctx, "run", text); rc != kExitOk) return rc;
  if (o.fromLine > 0 && size_t(o.fromLine) > text.lines.size())
    return usage(lineBeyondProgramText(text.lines.size(), o.fromLine));
  const bool real = !machine.simulated;
  if (real && o.fast) return usage("--fast needs a simulated machine; a real one runs in real time");
  for (const TimedAction& a : o.actions)
    if (real && (a.action == "alarm" || a.action.rfind("input:", 0) == 0))
      return usage("--at " + a.action + " toggles the model's inputs and needs a simulated machine");
  const Settings settings = operatorSettings(ctx);
  // The run's own copy of the library: the cutting time counted during the
  // run becomes tool usage there, which the tool-life check of a repeated
  // run sees; the settings file is not rewritten by kadex-cli.
  ToolLibrary library = settings.tools.of(machine.kind());
  auto refused = [&](const std::string& text) {
    if (!text.empty()) ctx.err << "kadex-cli run: " << text << "\n";
    if (ctx.json) ctx.out << json{{"event", "summary"}, {"t", 0.0}, {"result", "refused"}}.dump() << "\n";
    return kExitRefused;
  };
  if (o.copy > 1)
    if (const std::string refusal = copyRefusal(text, machine, library, o.copy); !refusal.empty())
      return refused(refusal);

  SystemLogCalendar calendar;
  EventLog log(calendar);
  CliRun cli(ctx, o.yes);
  // The controller transports of real machines: the FTDI bridge and the
  // Ethernet link on the allowed adapters.
  SteadyClock steady;
  LinkDevices devices(steady, makeLibFtdiDriver());
  devices.allowedAdapters = o.adapters;
  devices.controllerPort = o.controllerPort;
  devices.notice = [&cli](const std::u16string& text) { cli.notice(text); };
  devices.log = [&log](const std::u16string& text) { log.logLine(kLogText, text); };
  SessionSetup setup;
  setup.dataDir = ctx.dataDir;
  setup.clock = o.fast ? SessionClock::LockStep : SessionClock::RealTime;
  setup.devices = &devices;
  setup.log = &log;
  MachineSession session(machine, library, cli, cli, setup);
  cli.clock = &session.linkClock();
  log.setLineObserver([&cli](const std::u16string& text) { cli.logLine(text); });
  log.openLog(ctx.dataDir, nullptr);
  log.attach(cli);
  RunControl& run = session.run();
  run.askText = [copy = o.copy](const std::u16string&) -> std::optional<std::u16string> {
    return fromUtf8(std::to_string(copy > 0 ? copy : 1));
  };
  if (o.repeat > 0) run.setRepeat(true, fromUtf8(std::to_string(o.repeat)));
  cli.run = &run;
  cli.link = &session.link();
  cli.machine = &machine;

  cli.t0_ms = session.linkClock().nowMs();
  if (!session.open()) {
    if (real)
      ctx.err << "kadex-cli run: the controller of '" << toUtf8(machine.name) << "' (" << toUtf8(linkText(machine))
              << ") could not be reached\n";
    else
      ctx.err << "kadex-cli run: the simulated machine could not be started\n";
    return refused("");
  }
  RunFollower follower(cli, session, o.actions, o.fast);
  follower.start(text, programPath, o);
  follower.follow();
  const int rc = follower.summary(machine);
  session.close();
  return rc;
}

}  // namespace

KADEX_CLI_COMMAND("run",
                  "run (--model NAME | --machine NAME) [--fast] [--from-line N] [--copy C] [--no-tool-accounting]\n"
                  "      [--repeat K] [--yes] [--at T:ACTION]... [--adapter NAME]... [--controller-port P] [--json] FILE\n"
                  "      run a program on a machine (simulated, USB or Ethernet; --fast: simulated time);\n"
                  "      ACTION: suspend, resume, break, cmd:LINE, button:1, button:2, input:N, alarm (the last two\n"
                  "      simulated only; T: seconds of the machine's time since the start message);\n"
                  "      exit 0 complete, 1 error/refused/break, 2 usage",
                  cmdRun);

}  // namespace kadex::cli
#endif
