// Machine link: the message handler and the processing of status messages.
// Runs on the reader thread. The status is decoded into a scratch value and
// checked (length, configuration signature, VIN) before any live field
// changes, so a status meant for another machine leaves everything as it was.
#include <cmath>

#include "data/AxisPosition.h"
#include "machine/MachineLink.h"
#include "platform/Format.h"
#include "record/CommandRecord.h"

namespace kadex {

namespace {

// The single %d takes the start-up error code from the status.
constexpr char16_t kStartupMemoryError[] =
    u"Ошибка: при старте станка не удалось считать координаты из внутренней памяти (код ошибки: %d)";

// Command types during which the tool in the working position cuts.
bool isCuttingCommand(uint8_t type) {
  // Any type value not among these seven kinds counts as not cutting, so it never adds tool usage.
  switch (CommandKind(type)) {
    case CommandKind::FeedMove:
    case CommandKind::ArcCw:
    case CommandKind::ArcCcw:
    case CommandKind::Thread:
    case CommandKind::ShuttleMove:
    case CommandKind::ShuttleArcCw:
    case CommandKind::ShuttleArcCcw:
      return true;
    default:
      return false;
  }
}

// The factor is 100 * 200 / 400000 = 0.05; for example a raw 2000 becomes 100, which the
// diagnostics show with no decimals.
double diagScaled(uint16_t v) { return double(v) * 100.0 * 200.0 / 400000.0; }

}  // namespace

// Messages with an unreadable type are dropped; every known type except Status is decoded only
// when its size is exactly, or at least, what the case checks, and other sizes are ignored without
// a count.
void MachineLink::handleMessage(std::span<const uint8_t> message) {
  auto type = replyType(message);
  if (!type) return;
  const size_t n = message.size();
  switch (*type) {
    case uint16_t(ReplyType::Status):
      processStatus(message);
      // This runs after every Status message, also after one that processStatus ignored.
      runPendingCountdowns();
      break;
    case uint16_t(ReplyType::BlockAck):
      if (n == kBlockAckSize) {
        uint32_t v = *decodeBlockAck(message);
        // The atomic is stored before the sink is told, so a listener reading it back sees this
        // value.
        lastBlockAck_.store(v);
        events_.blockAcknowledged(v);
      }
      break;
    case uint16_t(ReplyType::AnnounceReply):
      if (n == kAnnounceReplySize) {
        int16_t v = *decodeAnnounceReply(message);
        announceReply_.store(v);
        events_.announceReply(v);
      }
      break;
    case uint16_t(ReplyType::Params):
      if (n == kParamsReplySize) {
        {
          std::lock_guard lock(pendingMutex_);
          // The Params entry leaves pending_ under its own lock, marking the parameter request as
          // answered.
          pending_.erase(uint16_t(ReplyType::Params));
        }
        // A real machine takes the reply whole; a simulated one keeps its own block except six
        // per-axis fields of the first two axes. Later statuses are checked against the signature
        // of these merged parameters.
        ControllerParams merged = mergeParameterReply(setup_.params, *decodeParams(message), setup_.simulated);
        setup_.params = merged;
        events_.parametersReceived(merged, setup_.simulated);
      }
      break;
    case uint16_t(ReplyType::Event):
      if (n > 9)
        if (auto e = decodeEvent(message)) events_.controllerEvent(*e);
      break;
    case uint16_t(ReplyType::SlaveText):
      if (n > 4)
        if (auto t = decodeSlaveText(message)) events_.slaveText(*t);
      break;
    case uint16_t(ReplyType::ButtonOrSpindleTable): {
      if (n < 4) break;
      // The sub-type is little-endian from bytes 2 and 3; for example bytes 01 00 give 1, the
      // spindle table. Any other sub-type is ignored.
      uint16_t sub = uint16_t(message[2] | (message[3] << 8));
      if (sub == 0 && n == kPushButtonSize) {
        if (auto b = decodePushButton(message)) events_.pushButton(*b);
      } else if (sub == 1 && n == kSpindleTableSize) {
        if (auto t = decodeSpindleCalibration(message)) events_.operatorNotice(spindleCalibrationText(*t));
      }
      break;
    }
    default:
      break;
  }
}

void MachineLink::processStatus(std::span<const uint8_t> message) {
  // 1-2. Only a whole status of this machine counts.
  auto decoded = decodeStatus(message);
  // A status that fails to decode or carries another configuration signature only counts as
  // ignored; no live field changes.
  if (!decoded || decoded->configSignature != configSignature(setup_.params)) {
    statusIgnored_.fetch_add(1);
    return;
  }
  const ControllerStatus& st = *decoded;
  // VIN is checked only for real machines; a foreign VIN also sets the flags to Ready alone, so no
  // flags of the other machine stay shown.
  if (!setup_.simulated && st.vin != setup_.vin) {
    statusIgnored_.fetch_add(1);
    statusFlags_.store(StatusFlag::Ready);
    return;
  }

  // 3-4.
  statusCounter_.store(st.statusCounter);
  expectedSequence_.store(st.nextSequence);
  for (size_t i = 0; i < axisSteps_.size(); ++i) axisSteps_[i].store(st.axisPositions_steps[i]);
  statusFlags_.store(st.flags);
  statusFlags2_.store(st.flags2);
  runningTime_.store(st.machineRunTime_ds);
  spindleSpeed_.store(st.spindleSpeed_rpm());
  shownSpindleSpeed_.store(double(st.shownSpindleSpeed_rpm));
  errorCounter_.store(st.errorEventCounter);
  completedCounter_.store(st.completedProgramCounter);

  // 5.
  {
    std::lock_guard lock(diagMutex_);
    diagnostics_[0] = formatText(u"%.3lf", {double(st.diagSixteenths) / 16.0});
  }

  // 6-7.
  hardwareError_.store(st.hardwareErrorCode);
  ready2_.store(st.flags2 & 0x80000u);
  // While a translation runs, the magazine position and the whole tool-change tracking below are
  // left as they were.
  const bool translating = translationRunning_.load() != 0;
  const int indicator = st.toolChangeIndicator();
  if (!translating) toolPosition_.store(st.magazinePosition());
  toolByte_.store(st.toolByte);

  // 8.
  uint32_t counts = setup_.params.spindleCountsPerRev();
  // A zero counts-per-revolution gives 0 rather than a division by zero; with 4000 counts, 1000
  // counts give 90 degrees.
  spindleAngle_.store(counts == 0 ? 0.0 : double(st.spindleAngle_counts) * 360.0 / double(counts));

  // 9.
  memoryState_.store(st.memoryState);
  uint32_t startup = st.startupErrorCode();
  // The operator is told only when the code changes to a non-zero value; a repeated code tells
  // once, and a return to 0 lets the next error tell again.
  if (startup != startupError_.load()) {
    startupError_.store(startup);
    if (startup != 0) events_.operatorNotice(formatText(kStartupMemoryError, {int64_t(startup)}));
  }

  // 10.
  programAddress_.store(st.programAddress);

  // 11. The mean of the last n readings, n = "feed_average" (at most 10).
  int n = setup_.feedAverage;
  // n is clamped to 1..kMaxFeedReadings, and the index restarts when n shrank below it. A raw feed
  // of 98304 stores 1.5.
  if (n > kMaxFeedReadings) n = kMaxFeedReadings;
  if (n < 1) n = 1;
  if (feedIndex_ >= n) feedIndex_ = 0;
  feedRing_[size_t(feedIndex_)] = double(st.feed_65536) / 65536.0;
  feedIndex_ = (feedIndex_ + 1) % n;
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += feedRing_[size_t(i)];
  feed_.store(sum / n);

  // 12-13. Tool usage and tool change, against the published tool view.
  std::u16string changedTo;
  {
    std::lock_guard lock(toolMutex_);
    const int position = toolPosition_.load();
    // A position outside the magazine gives an empty name, which counts no usage.
    const std::u16string& magazineName =
        position >= 0 && position < ToolSet::kPositions ? toolView_.magazine[size_t(position)] : std::u16string();
    // Each accepted status while a cutting command runs with a library tool in the working
    // position adds one to that tool's count.
    if (!st.has(StatusFlag::NoToolUsage) && isCuttingCommand(st.commandType) && !magazineName.empty() &&
        toolView_.knownTools.count(magazineName))
      ++usage_ds_[magazineName];

    if (!translating) {
      // For example position 3 with indicator 2 gives key 19; directives are looked up only when
      // the indicator is non-zero.
      const int32_t key = int32_t(st.magazinePosition()) + 8 * indicator;
      const std::u16string* directiveName = nullptr;
      if (indicator != 0) {
        auto d = toolView_.toolDirectives.find(key);
        if (d != toolView_.toolDirectives.end()) directiveName = &d->second;
      }
      // The name changes only when the key changes and a directive names the tool; a new key
      // without a directive is remembered but keeps the old name.
      if (key != lastToolKey_) {
        lastToolKey_ = key;
        if (directiveName) {
          currentToolName_ = *directiveName;
          changedTo = *directiveName;
        }
      }
      // The corrections follow the tool in the working position; they are
      // refreshed with every status so that a calibration published with a
      // new tool view shows at once.
      const std::u16string& working = directiveName ? *directiveName : magazineName;
      auto known = toolView_.knownTools.find(working);
      for (size_t i = 0; i < toolCorrections_.size(); ++i)
        toolCorrections_[i].store(known == toolView_.knownTools.end() ? 0.0 : known->second[i]);
    }
  }
  // The event is raised after toolMutex_ is released, so a listener may call currentToolName.
  if (!changedTo.empty()) events_.toolChange(changedTo);

  // 14.
  {
    std::lock_guard lock(diagMutex_);
    diagnostics_[1] = formatText(u"%.0lf", {diagScaled(st.diagPercentA)});
    diagnostics_[2] = formatText(u"%.0lf", {diagScaled(st.diagPercentB)});
    diagnostics_[3] = formatText(u"%08X", {int64_t(st.flags)});
    diagnostics_[4] = formatText(u"%04X", {int64_t(st.diagBits)});
    for (size_t i = 0; i < 4; ++i) diagnostics_[5 + i] = formatText(u"%d", {int64_t(st.diagCounts[i])});
    diagnostics_[9] = formatText(u"%d", {int64_t(st.diagCount)});
  }
  events_.diagnosticsUpdate();

  // 15. Run state, run-time events and their log lines.
  if (statusHook_) statusHook_->onStatus(st);

  // 16.
  events_.statusUpdate(st.flags);
}

uint32_t MachineLink::axisSteps(int axis) const {
  // An axis out of range gives 0 rather than failing.
  if (axis < 0 || axis >= int(axisSteps_.size())) return 0;
  return axisSteps_[size_t(axis)].load();
}

double MachineLink::toolCorrection(int axis) const {
  if (axis < 0 || axis >= int(toolCorrections_.size())) return 0.0;
  return toolCorrections_[size_t(axis)].load();
}

std::u16string MachineLink::currentToolName() const {
  std::lock_guard lock(toolMutex_);
  return currentToolName_;
}

std::array<std::u16string, MachineLink::kDiagnostics> MachineLink::diagnostics() const {
  std::lock_guard lock(diagMutex_);
  return diagnostics_;
}

// Each field is loaded on its own without a lock, so one snapshot may mix values of two
// consecutive statuses.
MachineLiveState MachineLink::snapshot() const {
  MachineLiveState s;
  for (size_t i = 0; i < s.axisSteps.size(); ++i) s.axisSteps[i] = axisSteps_[i].load();
  s.statusFlags = statusFlags_.load();
  s.statusFlags2 = statusFlags2_.load();
  s.spindleSpeed_rpm = spindleSpeed_.load();
  s.feed = feed_.load();
  s.programAddress = programAddress_.load();
  return s;
}

double MachineLink::axisPosition(const MachineRecord& machine, int axis) const {
  if (axis < 0 || axis >= int(axisSteps_.size())) return 0.0;
  return axisPositionOf(machine, axis, axisSteps_[size_t(axis)].load(), toolCorrections_[size_t(axis)].load());
}

void MachineLink::setToolView(LinkToolView view) {
  std::lock_guard lock(toolMutex_);
  // The next status uses the new view for usage, tool names and corrections.
  toolView_ = std::move(view);
}

bool MachineLink::applyToolUsage(ToolLibrary& library) {
  std::map<std::u16string, uint32_t, std::less<>> counted;
  {
    std::lock_guard lock(toolMutex_);
    // The counts are swapped out under the lock, so the reader thread keeps counting into an empty
    // map while the library is updated.
    counted.swap(usage_ds_);
  }
  bool changed = false;
  for (const auto& [name, ds] : counted) {
    // Counts for names the library no longer holds are dropped; the result is true only when at
    // least one tool was updated.
    if (ToolRecord* tool = library.find(name)) {
      tool->usage_ds += ds;
      changed = true;
    }
  }
  return changed;
}

}  // namespace kadex
