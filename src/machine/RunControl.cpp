// Run control: start, upload, start queue, suspend and return, break,
// completion and repeats, push-buttons.
#include "machine/RunControl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "data/AxisPosition.h"
#include "data/ToolState.h"
#include "language/CommandParser.h"
#include "language/ToolLookup.h"
#include "link/OutgoingMessages.h"
#include "machine/EventLog.h"
#include "platform/ByteIO.h"
#include "platform/Text.h"
#include "translate/LibraryToolLookup.h"
#include "translate/SingleCommand.h"

namespace kadex {

using namespace run_text;

namespace {

std::u16string joinLines(const std::u16string& a, const std::u16string& b) { return a.empty() ? b : a + u"\n" + b; }

std::optional<CommandRecord> parseSingle(const std::u16string& line, MachineRecord& machine, const ToolLookup& tools,
                                         std::u16string* error) {
  ProgramCommand cmd;
  ParseResult r = parseCommand(line, machine, tools, cmd);
  if (!r.ok) {
    if (error) *error = r.errorText.empty() ? formatText(translator_text::kSyntaxError, {1}) : r.errorText;
    return std::nullopt;
  }
  return cmd.record;
}

// The link's output ring as the sink of the single commands.
class LinkSink final : public CommandSink {
 public:
  explicit LinkSink(MachineLink* link) : link_(link) {}
  void send(std::span<const uint8_t> message) override {
    if (link_) link_->send(message);
  }

 private:
  MachineLink* link_;
};

bool isRotary(const ControllerParams& p, int axis) { return axis >= int(p.linearAxisCount()); }

// The tool in the working position as the machine reports it now, with the
// corrections the position display applies to it: a single command must land
// where the operator reads the position. The record's own tool (the one the
// last translation put back, or a tool change the parser has just read) may
// be another one.
void takeReportedTool(MachineRecord& m, const MachineLink& link) {
  m.context.currentToolIndex = link.toolPosition();
  for (int a = 0; a < int(m.context.toolOffset.size()); ++a) m.context.toolOffset[size_t(a)] = link.toolCorrection(a);
}

// The flags of the run-time error report.
constexpr uint32_t kErrorBits =
    StatusFlag::ParamError | StatusFlag::SpindleNotTurning | StatusFlag::FeedError | StatusFlag::MathError;

}  // namespace

// --- rules

std::u16string runErrorText(uint32_t flags) {
  std::u16string text;
  for (const std::u16string& line : errorClassTexts(flags)) text = joinLines(text, line);
  return text;
}

std::u16string axisName(const ControllerParams& params, int axis) {
  std::u16string name = toUpper(params.axisName(axis));
  return name.empty() ? formatText(u"N%d", {axis + 1}) : name;
}

std::u16string hardwareErrorText(const ControllerParams& params, uint32_t flags2, uint16_t code) {
  const uint32_t axes = (flags2 >> 8) & 0xFF;
  std::u16string text;
  int marked = 0, single = -1;
  for (int a = 0; a < 8; ++a) {
    if (!(axes & (1u << a))) continue;
    ++marked;
    single = a;
    text += formatText(kHardwareError, {axisName(params, a)}) + u"\n";
  }
  if (marked == 1 && params.axisKindCode(single) == 4)
    text += (code & 0x1000) ? std::u16string(kFanStop) : formatText(kHardwareCode, {int64_t(code)});
  return text;
}

// The line table's offsets never decrease, so the first entry at or past the
// address is found by bisection: the run's status feed asks this for every
// status message, and a walk over the table made long runs quadratic.
int lineOfAddress(std::span<const LineEntry> lineTable, int32_t address) {
  const auto first = std::lower_bound(lineTable.begin(), lineTable.end(), address,
                                      [](const LineEntry& e, int32_t a) { return int64_t(e.offset) < int64_t(a); });
  return int(first - lineTable.begin()) + 1;
}

int errorLineOf(std::span<const LineEntry> lineTable, uint32_t statusOffset) {
  if (lineTable.empty() || int32_t(statusOffset) < 0) return 0;
  return int(lineIndexOfOffset(lineTable, statusOffset)) + 1;
}

bool awayFromStart(const MachineRecord& machine, const std::array<int32_t, 8>& expected,
                   const std::array<uint32_t, 8>& current) {
  for (int a = 0; a < machine.axisCount(); ++a) {
    const double step = machine.params.stepSize(a);
    double delta;
    if (isRotary(machine.params, a))
      delta = (double(int32_t(current[size_t(a)])) - double(expected[size_t(a)])) * machine.axisSign[size_t(a)] * step;
    else
      delta = (double(current[size_t(a)]) - double(uint32_t(expected[size_t(a)]))) * step;
    if (std::fabs(delta) > 0.005 + 1e-9) return true;
  }
  return false;
}

// --- construction

RunControl::RunControl(MachineRecord& machine, const ToolLibrary& library, OperatorMessage& messages, Clock& waits,
                       RunListener& listener, LinkEvents* downstream, EventLog* log)
    : machine_(machine),
      library_(library),
      messages_(messages),
      waits_(waits),
      listener_(listener),
      downstream_(downstream),
      log_(log),
      programPrep_(library) {
  auto v = std::make_shared<ReaderView>();
  v->machine = machine;
  v->params = machine.params;
  view_ = v;
}

void RunControl::attach(MachineLink* link) { link_ = link; }

void RunControl::setProgram(std::vector<std::u16string> lines, std::u16string fileName) {
  lines_ = std::move(lines);
  fileName_ = std::move(fileName);
  translatedValid_ = false;
}

void RunControl::setRepeat(bool on, std::u16string counterField) {
  repeatOn_ = on;
  repeatField_ = std::move(counterField);
  int n = 0;
  std::string s = toUtf8(repeatField_);
  if (std::sscanf(s.c_str(), "%d", &n) != 1 || n < 1) n = 1;
  repeatInitial_ = n;
}

template <class... A>
void RunControl::log(std::u16string_view format, const A&... args) {
  if (log_) log_->logLine(format, args...);
  std::u16string_view rest = format;
  if (rest.starts_with(u"%s: ")) rest.remove_prefix(4);
  std::u16string text = formatText(rest, {Arg(args)...});
  while (!text.empty() && (text.back() == u'\n')) text.pop_back();
  listener_.logged(oneLogLine(text));
}

void RunControl::send(std::span<const uint8_t> message) {
  if (link_) link_->send(message);
}

MessageAnswer RunControl::question(const std::u16string& text) {
  return messages_.ask(text, MessageButtons::YesNo, MessageIcon::Question);
}

void RunControl::tell(const std::u16string& text, MessageIcon icon) { messages_.ask(text, MessageButtons::Ok, icon); }

bool RunControl::applyToolUsage() {
  if (!link_ || !usageTarget_ || !link_->applyToolUsage(*usageTarget_)) return false;
  if (usageChanged_) usageChanged_();
  return true;
}

std::shared_ptr<const RunControl::ReaderView> RunControl::readerView() const {
  std::lock_guard lock(viewMutex_);
  return view_;
}

bool RunControl::queueIdle() const {
  std::lock_guard lock(queueMutex_);
  return queueIdle_;
}

size_t RunControl::startQueueSize() const {
  std::lock_guard lock(queueMutex_);
  return startQueue_.size();
}

size_t RunControl::manualMoves() const {
  std::lock_guard lock(manualMutex_);
  return single_.manualMoves.size();
}

// --- start

StartOutcome RunControl::startProgram(const StartRequest& request) {
  refusal_.clear();
  auto refused = [&](const char16_t* why) {
    refusal_ = why;
    return StartOutcome::Refused;
  };
  if (firmwareBusy_.load()) return refused(kRefusedFirmware);
  if (!link_ || !link_->isConnected()) return refused(kNoAnswer);
  const uint32_t flags = link_->statusFlags();
  if (!machineMode_) return refused(kRefusedEditorMode);
  if (flags & StatusFlag::ProgramExecuting)
    return refused((flags & StatusFlag::ManualOrPause) ? kRefusedReachingPause : kRefusedExecuting);
  if (!(flags & StatusFlag::Ready)) return refused(kRefusedNotReady);
  if (flags & StatusFlag::ManualOrPause) {
    if (request.variant == 1 || request.fromCursor) return refused(kRefusedSuspendedVariant);
    if (link_->statusFlags2() & StatusFlag2::ResumeBlocked) return refused(kRefusedResumeBlocked);
    resumeProgram();
    return StartOutcome::Resumed;
  }
  machineMode_ = true;
  // Error flags still set from an earlier command are not this run's: they
  // are cleared on the controller before the announce and kept out of the
  // run's error report.
  if (const uint32_t stale = flags & kErrorBits) {
    staleErrorBits_.store(stale);
    send(*encodeSimple(MessageCode::ClearErrors));
    log(kLogText, formatText(u"error flags %08X of an earlier command cleared before the start", {int64_t(stale)}));
  }
  pendingStart_.exchange(false);
  applyToolUsage();
  auto stopped = [&] {
    listener_.startStopped();
    return StartOutcome::Stopped;
  };

  // Always a fresh translation for running: a program edited since the last
  // one is never started from stale records.
  machine_.live = link_->snapshot();
  // The tool the machine reports in the working position, with its offsets:
  // the translation starts from them (and puts them back afterwards), so a
  // stale offset would put different positions into the records.
  machine_.context.currentToolIndex = link_->toolPosition();
  refreshToolOffset(machine_, library_);
  TranslationRequest tr;
  tr.translateOnly = false;
  tr.upload = [this](const LowLevelProgram& p, const ProgramAnnounce& a) { return uploadProgram(p, a); };
  program_.clear();
  directives_ = DirectiveState{};
  translation_ = TranslationOutput{};
  link_->setTranslationRunning(true);
  const int result = translateProgram(lines_, machine_, directives_, library_, program_, tr, translation_);
  link_->setTranslationRunning(false);
  if (result != 0) {
    translatedValid_ = false;
    if (result > 1) listener_.editorLine(result);
    if (result == -1) log(kLogText, std::u16string(kNoAnswer));
    tell(translation_.errorText);
    return stopped();
  }
  translatedValid_ = true;
  {
    auto v = std::make_shared<ReaderView>();
    v->machine = machine_;
    v->params = machine_.params;
    v->lineTable = translation_.lineTable;
    std::lock_guard lock(viewMutex_);
    view_ = v;
  }

  // The order of the start preparation: the cursor line's address, its
  // adjustment, the check at the adjusted address, then the copy shift.
  StartPreparation& prep = prep_ ? *prep_ : programPrep_;
  int32_t address = 0;
  bool toolCheck = true;
  std::vector<uint8_t> prepared;
  if (request.fromCursor) {
    const int index = request.cursorLine - 1;
    if (index < 0 || size_t(index) >= translation_.lineTable.size()) return stopped();
    address = int32_t(translation_.lineTable[size_t(index)].offset);
    if (address < 0) return stopped();
    if (address != 0) {
      const StartAdjust adjust = prep.adjustStartAddress(program_, address, prepared);
      if (adjust == StartAdjust::Impossible) return stopped();
      if (adjust == StartAdjust::StartWithToolChange) toolCheck = false;
    }
  }

  const int32_t toolNow = link_->toolPosition();
  StartCheck check = prep.checkBeforeRun(machine_, program_, translation_, address, toolNow);
  if (request.variant == 0 && !check.ok) {
    if (check.errorOffset != -1) {
      listener_.editorLine(int(lineIndexOfOffset(translation_.lineTable, uint32_t(check.errorOffset))) + 1);
      tell(check.errorText);
      return stopped();
    }
    if (question(joinLines(check.errorText, kContinue)) != MessageAnswer::Yes) return stopped();
  }
  if (!translation_.spindleStarted && question(joinLines(kNoSpindle, kContinue)) != MessageAnswer::Yes)
    return stopped();
  if (machine_.params.rotaryAxisCount() > 0 && address >= 1 && check.rotaryAngle_deg != 0.0 &&
      question(formatText(kRotaryAngle, {check.rotaryAngle_deg})) != MessageAnswer::Yes)
    return stopped();
  if (toolCheck && check.requiredTool != toolNow) {
    tell(formatText(kWrongTool, {check.requiredTool + 1}));
    return stopped();
  }
  const int64_t copies = prep.copies(machine_);
  if (address >= 1 && copies > 1) {
    std::optional<std::u16string> answer = askText ? askText(formatText(kChooseCopy, {copies})) : std::nullopt;
    if (!answer) return stopped();
    unsigned c = 0;
    std::string s = toUtf8(*answer);
    if (std::sscanf(s.c_str(), "%u", &c) != 1 || c < 1 || int64_t(c) > copies) {
      tell(formatText(kBadCopy, {copies}));
      return stopped();
    }
    if (c > 1) {
      // The stored program is one copy; the controller repeats it.
      address += int32_t((c - 1) * program_.size());
      prep.shiftStartToCopy(machine_, check.startPositions, int64_t(c));
    }
  }

  startAddress_ = address;
  startVariant_ = request.variant;
  startPositions_ = check.startPositions;
  preparedRecords_ = std::move(prepared);
  pendingStart_.exchange(true);
  bool postNow;
  {
    std::lock_guard lock(queueMutex_);
    postNow = (announceArrived_.load() && announceValue_.load() >= 0) || queueIdle_;
  }
  if (postNow) listener_.startConfirmation();
  return StartOutcome::Pending;
}

UploadOutcome RunControl::uploadProgram(const LowLevelProgram& program, const ProgramAnnounce& announce) {
  // Whether a reply arrived is kept apart from its value: a program stored
  // in directory entry 0 answers 0, which is "stored", not "no reply".
  announceArrived_.store(false);
  announceValue_.store(0);
  stored_.store(false);
  // The announce goes out again every kAnnounceRepeat_ms until a reply
  // comes: on a link that loses datagrams, one lost announce or reply costs
  // a repeat instead of the start.
  const Message message = encodeProgramAnnounce(announce);
  uint32_t announces = 0;
  for (uint32_t waited = 0; !announceArrived_.load() && waited < kAnnounceWait_ms; waited += kAnnouncePoll_ms) {
    if (waited % kAnnounceRepeat_ms == 0) {
      send(message);
      ++announces;
    }
    waits_.sleepMs(kAnnouncePoll_ms);
  }
  announcesSent_.store(announces);
  if (!announceArrived_.load()) return UploadOutcome::NoAnswer;
  {
    std::lock_guard lock(queueMutex_);
    inFlight_ = false;
    firstBlockAcked_ = false;
    acksCarryEnds_ = false;
    ackedEnds_.clear();
    blocksIfSumRefused_.clear();
  }
  // The controller makes the program's directory entry at the first
  // announce it sees. Once the announce was repeated, a reply may answer a
  // later one and call stored a program whose blocks never arrived: the
  // blocks go all the same (writing them again is harmless).
  if (announceValue_.load() < 0 || announces > 1) {
    std::vector<Message> blocks = encodeProgramBlocks(program.bytes());
    listener_.uploadStart(uint32_t(blocks.size()));
    {
      std::lock_guard lock(queueMutex_);
      blocksQueued_ = 0;
      lastProgress_ = -1;
      for (Message& b : blocks) {
        startQueue_.push_back(std::move(b));
        ++blocksQueued_;
      }
    }
    sendNextQueued();
  } else {
    stored_.store(true);
    std::lock_guard lock(queueMutex_);
    queueIdle_ = true;
    // Kept for a card that lists the program although its blocks on the
    // card are not the program's (an upload cut short by an older model).
    blocksIfSumRefused_ = encodeProgramBlocks(program.bytes());
  }
  return UploadOutcome::Done;
}

size_t RunControl::sendNextQueued() {
  // Program blocks and start messages are acknowledged (kind 2), which
  // releases the next message. A command record (code 0x01: the address
  // start's prepare and positioning records) gets no answer from the
  // controller, so the message after it goes at once; waiting for its
  // acknowledgement would hold the start forever.
  for (;;) {
    std::vector<uint8_t> message;
    size_t left;
    uint8_t code = 0;
    {
      std::lock_guard lock(queueMutex_);
      if (startQueue_.empty()) {
        queueIdle_ = true;
        inFlight_ = false;
        return 0;
      }
      queueIdle_ = false;
      message = std::move(startQueue_.front());
      startQueue_.pop_front();
      left = startQueue_.size();
      code = message.empty() ? 0 : message[0];
      const bool block = code == uint8_t(MessageCode::ProgramBlock) && message.size() >= 12;
      const bool start = (code == uint8_t(MessageCode::Start) || code == uint8_t(MessageCode::StartWithoutToolUsage)) &&
                         message.size() >= 8;
      inFlight_ = block || start;
      inFlightCode_ = code;
      inFlightAck_ = block ? loadU32(&message[4]) + loadU32(&message[8]) : start ? loadU32(&message[4]) : 0;
      if (start && link_) {
        // Watched before it goes: its acknowledgement may come at once.
        completedAtStart_.store(link_->completedCounter());
        sumErrorBeforeStart_.store((link_->statusFlags() & StatusFlag::ProgramSumError) != 0);
        startAcked_.store(false);
        runSeenExecuting_.store(false);
        runActive_.store(true);
        startWatch_.store(true);
      }
      send(message);
    }
    lastQueueSend_ms_.store(waits_.nowMs());
    if (code == uint8_t(MessageCode::ProgramBlock)) {
      blocksSent_.fetch_add(1);
      if (link_) link_->addPendingRequest(uint16_t(ReplyType::BlockAck), message);
    }
    if (code == uint8_t(MessageCode::ProgramBlock) || code == uint8_t(MessageCode::Start) ||
        code == uint8_t(MessageCode::StartWithoutToolUsage))
      return left;
  }
}

void RunControl::blockAcknowledged(uint32_t value) {
  bool stale = false, startAck = false;
  {
    std::lock_guard lock(queueMutex_);
    const bool block = inFlight_ && inFlightCode_ == uint8_t(MessageCode::ProgramBlock);
    if (block && !firstBlockAcked_) {
      // Whether this controller acknowledges a block with its end decides
      // whether late duplicates can be told apart at all.
      firstBlockAcked_ = true;
      acksCarryEnds_ = value == inFlightAck_;
    }
    // A repeated block may be acknowledged twice; the second one arrives
    // while the next message is in flight and must not release the one
    // after it, or that message would lose its repetition.
    stale = acksCarryEnds_ && (!inFlight_ || value != inFlightAck_) &&
            std::find(ackedEnds_.begin(), ackedEnds_.end(), value) != ackedEnds_.end();
    if (!stale) {
      if (block) ackedEnds_.push_back(inFlightAck_);
      startAck = inFlight_ && inFlightCode_ != uint8_t(MessageCode::ProgramBlock);
      inFlight_ = false;
    }
  }
  if (stale) {
    staleAcks_.fetch_add(1);
    if (downstream_) downstream_->blockAcknowledged(value);
    return;
  }
  if (startAck) startAcked_.store(true);
  if (link_) link_->removePendingRequest(uint16_t(ReplyType::BlockAck));
  const size_t left = sendNextQueued();
  int progress = -1;
  bool idle, uploadEnded = false;
  {
    std::lock_guard lock(queueMutex_);
    if (blocksQueued_ != 0 && left < blocksQueued_) {
      const int p = int(std::lround(100.0 * double(blocksQueued_ - left) / double(blocksQueued_)));
      if (p != lastProgress_) progress = lastProgress_ = p;
    }
    idle = queueIdle_;
    if (idle && blocksQueued_ != 0) {
      uploadEnded = true;
      blocksQueued_ = 0;
    }
  }
  if (progress >= 0) listener_.uploadProgress(progress);
  if (idle) {
    if (uploadEnded) listener_.uploadDone();
    listener_.startConfirmation();
  }
  if (downstream_) downstream_->blockAcknowledged(value);
}

// The start message is never sent twice: a controller that ran a short
// program already would run it again. Its outcome is read from the statuses
// instead, which keep coming when an acknowledgement is lost.
void RunControl::watchStart(const ControllerStatus& st) {
  if (!startWatch_.load()) return;
  if ((st.flags & StatusFlag::ProgramExecuting) || int(st.completedProgramCounter) != completedAtStart_.load()) {
    endStartWatch(true);
    return;
  }
  // The sum error counts once the start was acknowledged (this status came
  // after it), or when it was not there before the start went out.
  if ((st.flags & StatusFlag::ProgramSumError) && (startAcked_.load() || !sumErrorBeforeStart_.load())) {
    refuseForSum();
    return;
  }
  if (startAcked_.load()) endStartWatch(false);
}

void RunControl::endStartWatch(bool treatAsAcknowledged) {
  if (!startWatch_.exchange(false) || !treatAsAcknowledged) return;
  bool startInFlight;
  uint32_t ack;
  {
    std::lock_guard lock(queueMutex_);
    startInFlight = inFlight_ && inFlightCode_ != uint8_t(MessageCode::ProgramBlock);
    ack = inFlightAck_;
  }
  // The program runs although its acknowledgement was lost: it counts as
  // acknowledged, so the queue does not wait for it.
  if (startInFlight) blockAcknowledged(ack);
}

void RunControl::refuseForSum() {
  if (!startWatch_.exchange(false)) return;
  // Once per upload, a program the controller claimed to hold is sent again
  // and started anew (the start clears the sum error) instead of refused.
  bool resend = false;
  size_t blocks = 0;
  {
    std::lock_guard lock(queueMutex_);
    if (!blocksIfSumRefused_.empty() && !lastStartMessages_.empty()) {
      resend = true;
      startQueue_.clear();
      blocksQueued_ = 0;
      lastProgress_ = -1;
      for (auto& b : blocksIfSumRefused_) {
        startQueue_.push_back(std::move(b));
        ++blocksQueued_;
      }
      blocksIfSumRefused_.clear();
      blocks = blocksQueued_;
      for (const auto& m : lastStartMessages_) startQueue_.push_back(m);
      inFlight_ = false;
      firstBlockAcked_ = false;
      acksCarryEnds_ = false;
      ackedEnds_.clear();
    }
  }
  if (resend) {
    stored_.store(false);
    log(kLogText, std::u16string(u"program on the machine fails its sum check, sending it again"));
    listener_.uploadStart(uint32_t(blocks));
    sendNextQueued();
    return;
  }
  {
    std::lock_guard lock(queueMutex_);
    startQueue_.clear();
    queueIdle_ = true;
    inFlight_ = false;
    blocksQueued_ = 0;
  }
  pendingStart_.exchange(false);
  runActive_.store(false);
  log(kLogText, std::u16string(kProgramSumMismatch));
  tell(kProgramSumMismatch);
  listener_.runAborted(kProgramSumMismatch);
}

void RunControl::announceReply(int16_t reply) {
  announceValue_.store(reply);
  announceArrived_.store(true);
  if (downstream_) downstream_->announceReply(reply);
}

void RunControl::onStartConfirmation() {
  if (!pendingStart_.exchange(false)) return;
  if (!link_) return;
  std::array<uint32_t, 8> current{};
  for (int a = 0; a < 8; ++a) current[size_t(a)] = link_->axisSteps(a);
  const bool ask = startAddress_ == 0 && awayFromStart(machine_, startPositions_, current);
  if (ask && question(kStartHere) != MessageAnswer::Yes) {
    listener_.startStopped();
    return;
  }
  queueStart(startVariant_, startAddress_, startPositions_);
}

void RunControl::queueStart(int variant, int32_t address, const std::array<int32_t, 8>& positions) {
  bool idle;
  {
    std::lock_guard lock(queueMutex_);
    const size_t first = startQueue_.size();
    if (address > 0) {
      startQueue_.push_back(encodeExecuteRecord(prepareAddressStartRecord()));
      if (preparedRecords_.empty()) {
        std::vector<int32_t> linear(positions.begin(), positions.begin() + machine_.linearAxisCount());
        if (auto r = rapidMoveRecord(linear)) startQueue_.push_back(encodeExecuteRecord(*r));
      } else {
        startQueue_.push_back(preparedRecords_);
      }
    }
    startQueue_.push_back(encodeStart(uint32_t(address), variant != 1));
    lastStartMessages_.clear();
    for (size_t i = first; i < startQueue_.size(); ++i) lastStartMessages_.push_back(startQueue_[i]);
    idle = queueIdle_;
  }
  if (idle) sendNextQueued();
  if (address < 1)
    log(kLogStartProgram, fileName_);
  else
    log(kLogStartProgramFrom, int(address), fileName_);
  listener_.started(address);
}

// --- suspend, return, break

void RunControl::suspendProgram() {
  {
    std::lock_guard lock(manualMutex_);
    single_.manualMoves.clear();
  }
  send(*encodeSimple(MessageCode::Suspend));
  log(kLogSuspend);
}

void RunControl::resumeProgram() {
  returning_.store(true);
  log(kLogResume);
}

std::array<double, 8> RunControl::currentCoordinates() const {
  std::array<double, 8> out{};
  if (!link_) return out;
  for (int a = 0; a < machine_.axisCount(); ++a)
    out[size_t(a)] = axisPositionOf(machine_, a, link_->axisSteps(a), link_->toolCorrection(a));
  return out;
}

bool RunControl::sendSingleCommand(const std::u16string& line, std::u16string* error) {
  // The controller keeps a command that comes while its program runs and
  // carries it out after the program: a move meant for now would come at a
  // moment nobody chose. Only a program stopped at its pause takes one.
  if (firmwareBusy_.load()) {
    if (error) *error = kRefusedFirmware;
    return false;
  }
  if (link_ && ((link_->statusFlags() & StatusFlag::ProgramExecuting) || !queueIdle() || pendingStart_.load() ||
                returning_.load())) {
    if (error) *error = kSingleWhileRunning;
    return false;
  }
  LibraryToolLookup tools(library_);
  lastSingleCommand_ = line;
  // The positions, the status flags and the tool as the machine reports
  // them: while the program is suspended (flag 0x10) the single command
  // records the manual path that the return retraces.
  if (link_) {
    machine_.live = link_->snapshot();
    takeReportedTool(machine_, *link_);
    takePendingTool();
  }
  // The parser's verdict for the caller's message; the single command itself
  // drops a refused line without a word.
  const std::optional<CommandRecord> record = parseSingle(line, machine_, tools, error);
  if (!record) return false;
  const int32_t changedTo = machine_.context.currentToolIndex;
  // Manual motions, tool changes and searches are part of the day's record.
  log(kLogText, u"single command: " + line);
  if (link_) {
    takeReportedTool(machine_, *link_);  // the check above may have read a tool change
    takePendingTool();
    if (record->kind() == CommandKind::ToolChange) {
      pendingTool_ = changedTo;
      pendingToolStatus_ = link_->statusCounter();
    }
  }
  LinkSink sink(link_);
  std::lock_guard lock(manualMutex_);
  kadex::sendSingleCommand(machine_, tools, single_, line, sink);
  return true;
}

void RunControl::takePendingTool() {
  if (!pendingTool_ || !link_) return;
  const bool reported = link_->toolPosition() == *pendingTool_;
  // The first status after the change may have left before the controller
  // had it; a ready machine in a later one has finished with it.
  const bool over = uint16_t(link_->statusCounter() - pendingToolStatus_) >= 2 &&
                    (link_->statusFlags() & StatusFlag::Ready);
  if (reported || over) {
    pendingTool_.reset();
    return;
  }
  machine_.context.currentToolIndex = *pendingTool_;
  machine_.context.toolOffset = toolOffsetOf(toolAtPosition(machine_.toolSet, *pendingTool_, library_));
}

void RunControl::stopManualMove() {
  send(*encodeSimple(MessageCode::StopManualMove));
  const std::array<double, 8> now = currentCoordinates();
  std::lock_guard lock(manualMutex_);
  if (!single_.manualMoves.empty()) single_.manualMoves.back().position = now;
}

void RunControl::returnStep() {
  ManualMove entry;
  {
    std::lock_guard lock(manualMutex_);
    if (single_.manualMoves.empty()) {
      returning_.store(false);
      returnFeed_.store(0);
    } else {
      entry = single_.manualMoves.back();
      single_.manualMoves.pop_back();
    }
  }
  if (!returning_.load()) {
    send(encodeExecuteRecord(manualQueueEmptyRecord()));
    return;
  }
  auto view = readerView();
  MachineRecord m = view->machine;
  // The path was recorded with the tool that stood in the working position
  // then; the program may have changed tools since the view was made.
  takeReportedTool(m, *link_);
  const double feed = returnFeed_.load();
  std::u16string line = feed != 0 ? u"G1" : u"G0";
  for (int a = 0; a < m.axisCount(); ++a) {
    double target = entry.position[size_t(a)];
    if (isRotary(view->params, a)) target -= axisPositionOf(m, a, link_->axisSteps(a), link_->toolCorrection(a));
    line += formatText(u" %s%.5lf", {axisName(view->params, a), target});
  }
  if (feed != 0) line += formatText(u" FA%.5lf", {feed});
  NoToolLookup tools;
  if (auto record = parseSingle(line, m, tools, nullptr)) send(encodeExecuteRecord(*record));
  returnFeed_.store(entry.feed_mm_min);
}

void RunControl::breakProgram() {
  if (!link_) return;
  const uint32_t flags = link_->statusFlags();
  bool queued;
  {
    std::lock_guard lock(queueMutex_);
    queued = !startQueue_.empty();
  }
  const bool programBreak = (flags & StatusFlag::ProgramExecuting) || returning_.load() || queued;
  const bool commandBreak = !programBreak && !(flags & StatusFlag::Ready);
  send(*encodeSimple(MessageCode::Stop));
  returning_.store(false);
  returnFeed_.store(0);
  pendingStart_.exchange(false);
  pendingTool_.reset();
  {
    std::lock_guard lock(manualMutex_);
    single_.manualMoves.clear();
  }
  {
    // Nothing stays half-queued: the queue, its upload count and the
    // repeated block all go.
    std::lock_guard lock(queueMutex_);
    startQueue_.clear();
    queueIdle_ = true;
    inFlight_ = false;
    blocksQueued_ = 0;
  }
  startWatch_.store(false);
  runActive_.store(false);
  link_->removePendingRequest(uint16_t(ReplyType::BlockAck));
  if (link_->isConnected()) {
    if (programBreak)
      log(kLogUserBreakProgram);
    else if (commandBreak)
      log(kLogUserBreakCommand);
  }
}

bool RunControl::superviseRun(uint64_t now_ms) {
  if (!link_ || !link_->isConnected()) return true;
  // The run counts as busy from its start message to its seen end: the
  // silence of a dead controller clears "executing" in the link after a
  // second or two, which must not make the run look ended.
  const bool busy = !queueIdle() || (link_->statusFlags() & StatusFlag::ProgramExecuting) || returning_.load() ||
                    runActive_.load();
  const uint64_t last = link_->lastMessage_ms();
  const uint64_t queued = lastQueueSend_ms_.load();
  // Silence of the machine, or a queued message that nobody acknowledges
  // although its block is repeated every fourth status.
  const bool silent = now_ms > last && now_ms - last > kRunSilence_ms;
  const bool stuck = !queueIdle() && now_ms > queued && now_ms - queued > kRunSilence_ms;
  if (!busy || (!silent && !stuck)) return true;
  // A start that neither ran nor was acknowledged while the stored program
  // fails its sum check was refused for that; anything else is silence.
  const bool sumRefused = startWatch_.exchange(false) && (link_->statusFlags() & StatusFlag::ProgramSumError);
  const char16_t* text = sumRefused ? kProgramSumMismatch : kNoAnswer;
  {
    std::lock_guard lock(queueMutex_);
    startQueue_.clear();
    queueIdle_ = true;
    inFlight_ = false;
    blocksQueued_ = 0;
  }
  link_->removePendingRequest(uint16_t(ReplyType::BlockAck));
  returning_.store(false);
  pendingStart_.exchange(false);
  runActive_.store(false);
  // Given up: a controller that still runs (only its answers are lost) is
  // stopped rather than left running with nobody following it.
  send(*encodeSimple(MessageCode::Stop));
  log(kLogText, std::u16string(text));
  tell(text);
  listener_.runAborted(text);
  return false;
}

// --- completion, buttons

void RunControl::onProgramComplete() {
  if (!link_) return;
  const int counter = link_->completedCounter();
  if (counter == lastCompleted_) return;
  const bool first = lastCompleted_ == -1;
  // A counter that moves while a program still executes is taken once the
  // program has ended, so a completion is never acted on mid-run.
  if (!first && (link_->statusFlags() & StatusFlag::ProgramExecuting)) return;
  lastCompleted_ = counter;
  completedHandled_.store(counter);
  if (first) return;
  applyToolUsage();
  log(kLogProgramComplete);
  listener_.completed();
  if (!repeatOn_) return;
  int n = 0;
  std::string s = toUtf8(repeatField_);
  if (std::sscanf(s.c_str(), "%d", &n) != 1 || n < 1) n = 1;
  --n;
  repeatField_ = formatText(u"%d", {n});
  if (n < 1) {
    repeatOn_ = false;
    tell(formatText(kRepeatDone, {repeatInitial_ - n}), MessageIcon::Info);
    return;
  }
  // A repeat the machine does not take is said, not dropped in silence.
  if (question(kRepeat) == MessageAnswer::Yes && startProgram(StartRequest{}) == StartOutcome::Refused)
    tell(refusal_, MessageIcon::Warning);
}

void RunControl::pushButton(uint16_t button) {
  if (answerOpenQuestion && answerOpenQuestion()) return;
  if (button == 1 || button == 2) listener_.buttonCommand(button);
  if (downstream_) downstream_->pushButton(button);
}

std::u16string RunControl::updateHardwareError() {
  if (!link_) return {};
  const std::u16string text = hardwareErrorText(machine_.params, link_->statusFlags2(), link_->hardwareErrorCode());
  const uint32_t axes = (link_->statusFlags2() >> 8) & 0xFF;
  if (text != lastHardwareText_) {
    lastHardwareText_ = text;
    if (!text.empty() && axes != 0x80) log(kLogText, text);
  }
  return text;
}

// --- run-time events (reader thread)

void RunControl::onStatus(const ControllerStatus& st) {
  watchStart(st);
  if (st.flags & StatusFlag::ProgramExecuting) {
    lastExpected_s_.store(st.expectedRunTime_s);
    lastElapsed_s_.store(st.elapsedRunTime_s);
    runTimesSeen_.store(true);
  }
  if (returning_.load() && (st.flags & StatusFlag::Ready)) returnStep();
  followRun(st);

  // A stale bit stays stale only while the statuses keep showing it.
  const uint32_t stale = staleErrorBits_.fetch_and(st.flags) & st.flags;
  const uint32_t reported = st.flags & ~stale;
  if (!firstStatus_ && st.errorEventCounter != lastErrorCounter_ && (reported & kErrorBits) && st.programAddress < 0) {
    send(*encodeSimple(MessageCode::ClearErrors));
    listener_.runError(reported, uint32_t(errorLineOf(readerView()->lineTable, st.errorLine)));
  }
  lastErrorCounter_ = st.errorEventCounter;
  if (int(st.completedProgramCounter) != completedHandled_.load()) listener_.completedCounterChanged();

  statusLogLines(st);
  prevFlags_ = st.flags;
  firstStatus_ = false;
}

void RunControl::followRun(const ControllerStatus& st) {
  if (!runActive_.load()) return;
  const bool executing = st.flags & StatusFlag::ProgramExecuting;
  if (executing) runSeenExecuting_.store(true);
  // Ended: the completed counter moved, or the program was seen executing
  // and now neither executes nor waits suspended (broken, stopped by an
  // error) while no return to the pause point runs.
  const bool completed = int(st.completedProgramCounter) != completedAtStart_.load() && !executing;
  const bool stopped = runSeenExecuting_.load() && !executing && !(st.flags & StatusFlag::ManualOrPause) &&
                       !returning_.load() && !startWatch_.load();
  if (completed || stopped) runActive_.store(false);
}

void RunControl::statusLogLines(const ControllerStatus& st) {
  auto view = readerView();
  const int32_t addr = st.programAddress;
  const int line = lineOfAddress(view->lineTable, addr);
  const double feed = link_ ? link_->feed() : 0.0;
  const double rpm = link_ ? link_->spindleSpeed_rpm() : 0.0;
  auto rising = [&](uint32_t bit) { return (st.flags & bit) && !(prevFlags_ & bit); };
  if ((st.flags & StatusFlag::AxisSkipMask) && st.curCntr != lastCurCntr_) {
    lastCurCntr_ = st.curCntr;
    log(kLogAxeSkipError, int(addr), line, unsigned((st.flags / 8192) & 0xF), feed, rpm, int(st.commandType));
    log(kLogAxeSkipErrorDetail, int64_t(st.curCntr), int64_t(st.moveMode), double(st.taskT), double(st.curT));
  }
  if (rising(StatusFlag::SpindleOverrun))
    log(kLogSpindleOverrun, int(addr), line, feed, rpm, int(st.commandType));
  if (rising(StatusFlag::UnexpectedSpindleStop)) log(kLogSpindleStop, int(addr), line);
  if (rising(StatusFlag::BufferUnderrun)) log(kLogUnderrun, int(addr), line);
  if (rising(StatusFlag::MathError)) log(kLogMathMove, int(addr), line);
}

void RunControl::controllerEvent(const ControllerEvent& e) {
  if (downstream_) downstream_->controllerEvent(e);
  auto view = readerView();
  const ControllerParams& p = view->params;
  if (e.axis >= p.axisCount() && e.kind != event_kind::kUnexpectedTrip) return;
  const double scaled = double(int32_t(e.value)) * double(p.stepSize(e.axis < 8 ? e.axis : 0));
  switch (e.kind) {
    case event_kind::kEndSwitchNotFound:
      listener_.endSwitchNotFound(e.axis);
      break;
    case event_kind::kEndSwitchMeasured:
      log(kLogEndSwitchDelta, axisName(p, e.axis), scaled);
      listener_.endSwitchMeasured(e.axis, e.value);
      break;
    case event_kind::kEndSwitchCorrected:
      log(kLogEndSwitchCorrection, axisName(p, e.axis), scaled);
      break;
    case event_kind::kEndSwitchCorrectionAsked: {
      log(kLogEndSwitchCorrection, axisName(p, e.axis), scaled);
      const bool go = question(formatText(kCorrection, {axisName(p, e.axis), scaled})) == MessageAnswer::Yes;
      send(*encodeSimple(go ? MessageCode::ContinueAfterEndSwitch : MessageCode::Stop));
      break;
    }
    case event_kind::kUnexpectedTrip:
      unexpectedTrips(e, (prevFlags_ & StatusFlag::Ready) != 0);
      break;
    case event_kind::kSensorNotFound:
    case event_kind::kSensorFound:
      listener_.sensorEvent(e.kind, e.axis, e.value);
      break;
    default:
      break;
  }
}

void RunControl::unexpectedTrips(const ControllerEvent& e, bool ready) {
  auto view = readerView();
  const ControllerParams& p = view->params;
  auto trip = [&](const std::u16string& text) {
    tell(text);
    listener_.runAborted(text);
  };
  for (int a = 0; a < int(p.axisCount()) && a < 8; ++a) {
    if (e.value & (1u << a)) trip(formatText(kEndSwitchTrip, {axisName(p, a)}));
    if (e.value & (1u << (8 + a))) trip(formatText(kErrorIndicatorTrip, {axisName(p, a)}));
  }
  auto sensorLike = [&](uint32_t bit, const char16_t* notice, const char16_t* tripText) {
    if (!(e.value & bit)) return;
    if (ready) {
      log(kLogText, std::u16string(notice));
      listener_.notice(notice);
    } else {
      trip(tripText);
    }
  };
  sensorLike(1u << 7, kSensorNotice, kSensorTrip);
  // The sensor switched on at a standing machine: the gauge dialog's test
  // watches for exactly this.
  if ((e.value & (1u << 7)) && ready) listener_.sensorEvent(event_kind::kUnexpectedTrip, -1, e.value);
  sensorLike(1u << 15, kEmergencyNotice, kEmergencyTrip);
}

void RunControl::onEndSwitchNotFound(int axis, const std::function<NotFoundChoice()>& choose) {
  if (axis < 0 || axis >= machine_.axisCount()) return;
  const std::u16string word = lastSingleCommand_.substr(0, lastSingleCommand_.find_first_of(u" \t"));
  if (word != u"M60" && word != u"M61" && word != u"M62" && word != u"M63") {
    tell(kNotFoundPlain);
    return;
  }
  const NotFoundChoice choice = choose ? choose() : NotFoundChoice::Cancel;
  if (log_) log_->logMessage(kNotFoundDialog, choice == NotFoundChoice::Cancel ? MessageAnswer::Cancel : MessageAnswer::Ok);
  if (choice == NotFoundChoice::Cancel) return;
  std::u16string line = lastSingleCommand_;
  if (choice == NotFoundChoice::Search) line += u" F";
  LibraryToolLookup tools(library_);
  std::optional<CommandRecord> record = parseSingle(line, machine_, tools, nullptr);
  if (!record) return;
  if (CommandKind(record->kind()) == CommandKind::EndSwitchSearch && record->valueI(0) == -1) {
    std::array<uint32_t, CommandRecord::kSlots> slots{};
    for (int f = 0; f < int(CommandRecord::kMaskBits); ++f)
      if (record->has(f)) slots[size_t(f)] = record->value(f);
    slots[0] = ((2u << axis) - 1u) | 0x80000000u;
    if (auto rebuilt = CommandRecord::build(record->kind(), slots, record->mask())) record = rebuilt;
  }
  lastSingleCommand_ = line;
  send(encodeExecuteRecord(*record));
}

// --- link notifications passed on

void RunControl::statusUpdate(uint32_t flags) {
  if (downstream_) downstream_->statusUpdate(flags);
}
void RunControl::diagnosticsUpdate() {
  if (downstream_) downstream_->diagnosticsUpdate();
}
void RunControl::toolChange(const std::u16string& name) {
  if (downstream_) downstream_->toolChange(name);
}
void RunControl::parametersReceived(const ControllerParams& params, bool simulated) {
  if (downstream_) downstream_->parametersReceived(params, simulated);
}
void RunControl::operatorNotice(const std::u16string& text) {
  if (downstream_) downstream_->operatorNotice(text);
}
void RunControl::slaveText(const std::string& text) {
  if (downstream_) downstream_->slaveText(text);
}

}  // namespace kadex
