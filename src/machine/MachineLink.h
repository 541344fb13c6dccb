// The live link to the current machine: the output ring every outgoing
// message goes through, the writer and reader threads, the requests repeated
// until their reply comes, and the controller state decoded from the status
// messages. Frames, sockets and the model machine stay behind LinkTransport;
// program upload, run state and run-time events (run control) hook in here.
// Units: positions in steps, speeds in rpm, feed in units per second, times in
// ms of the link's Clock; the controller's own fields keep their wire units.
//
// Threads: Connect, Disconnect and the accessors run on the caller's thread
// (the user-interface thread); the writer thread only moves ring bytes to the
// transport; the reader thread runs the whole message handler. Every live
// field the reader writes and others read is an atomic; texts, the tool view
// and the pending table have their own locks. The ring lock is innermost: the
// pending lock may be held while sending, no other two locks are ever held
// together. The reader never calls a window: it posts through LinkEvents.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "data/ControllerParams.h"
#include "data/MachineLiveState.h"
#include "data/MachineRecord.h"
#include "data/ProgramContext.h"
#include "data/ToolLibrary.h"
#include "link/IncomingMessages.h"
#include "machine/LinkEvents.h"
#include "machine/LinkTransport.h"
#include "machine/SimulatedTransport.h"
#include "platform/Clock.h"

namespace kadex {

class EventLog;

// What the link needs to know of its machine, copied when it is made (and
// again with setSetup while it is stopped), so the threads never read the
// machine record that the interface edits.
struct LinkSetup {
  ControllerParams params;
  uint32_t vin = 0;
  bool simulated = false;
  int32_t linkInterface = kLinkUsb;
  uint32_t ipAddress = 0;  // Ethernet machines; network order
  int feedAverage = 5;  // the "feed_average" setting; at most 10 readings are used
};
LinkSetup linkSetupOf(const MachineRecord& machine, int feedAverage);

// The tools as the reader thread sees them: the magazine names, the program's
// tool directives and the corrections of every library tool they name. The
// interface publishes a new view whenever one of them changes.
struct LinkToolView {
  std::array<std::u16string, ToolSet::kPositions> magazine;
  std::map<int32_t, std::u16string> toolDirectives;
  // Library tools named above: name -> corrections (calibration + hand
  // correction on axes 0..3). A name missing here is not in the library.
  std::map<std::u16string, ProgramContext::AxisValues, std::less<>> knownTools;
};
LinkToolView linkToolViewOf(const MachineRecord& machine, const ToolLibrary& library);

// The block a parameter reply leaves in the machine. A real machine takes
// the reply whole. A simulated machine keeps its own block and takes from the
// reply only the step data of axes 0 and 1 (stepSize, travelSteps,
// maxVelocity, acceleration, velocityJump, stepFactor), which the model
// brings to a common resolution.
ControllerParams mergeParameterReply(const ControllerParams& own, const ControllerParams& reply, bool simulated);
// Stores a posted parameter block in the machine (LinkEvents::parametersReceived):
// a real machine through applyParams, which also derives the axis signs; a
// simulated one keeps its signs.
void applyParameterReply(MachineRecord& machine, const ControllerParams& params, bool simulated);

// Makes the transport of a machine at Connect; nullptr when there is none
// for it (the link then fails to connect and starts no thread).
using TransportFactory = std::function<std::shared_ptr<LinkTransport>(const LinkSetup& setup, bool anyDevice)>;
// Simulated machines talk to a model made by `models`; USB and Ethernet
// machines get no transport here, so their Connect fails quietly (the
// program uses controllerTransports of LinkDevices.h, which has them).
TransportFactory standardTransports(ModelPortFactory models);

// Called on the reader thread after the status has been taken over and
// before the status update is posted: run state, run-time events and the
// event log lines of run control hook in here.
class StatusHook {
 public:
  virtual ~StatusHook() = default;
  virtual void onStatus(const ControllerStatus& status) = 0;
};

struct LinkCounters {
  uint64_t bytesQueued = 0;  // accepted by Send
  uint64_t messagesRefused = 0;  // Send found no room for the whole message
  uint64_t bytesRefused = 0;
  uint64_t statusIgnored = 0;  // too short, other signature or other VIN
  uint64_t threadsAbandoned = 0;  // Disconnect gave up waiting for a thread
  TransportCounters transport;
};

class MachineLink {
 public:
  static constexpr size_t kRingBytes = 16384;
  static constexpr uint16_t kPendingCountdown = 4;
  static constexpr int kMaxFeedReadings = 10;
  static constexpr int kDiagnostics = 10;
  static constexpr std::chrono::milliseconds kDefaultStopWait{3000};

  // `hook` hears every status before its update is posted (run control,
  // installed by MachineSession); null: none.
  MachineLink(LinkSetup setup, Clock& clock, LinkEvents& events, TransportFactory transports,
              EventLog* log = nullptr, StatusHook* hook = nullptr);
  ~MachineLink();  // disconnects with close
  MachineLink(const MachineLink&) = delete;
  MachineLink& operator=(const MachineLink&) = delete;

  // Only while the link is stopped.
  void setSetup(const LinkSetup& setup);
  // How long Disconnect waits for the threads before it logs an error and
  // leaves them behind.
  void setStopWait(std::chrono::milliseconds wait) { stopWait_ = wait; }

  // Any thread; taken over by the next status message.
  void setToolView(LinkToolView view);

  // Starts the link: opens the transport, starts the writer and reader
  // threads and the model, and requests the parameter block. false when the
  // transport cannot be opened; no thread runs then.
  bool connect(bool anyDevice = false);
  // Stops the model and both threads; with close also closes the transport.
  // Waits at most the stop wait for each thread, then logs an error.
  void disconnect(bool close = true);
  bool isConnected() const { return running_; }
  // True when the writer thread ended on a failed send while the link runs:
  // nothing reaches the controller until the link is connected again.
  bool writerEnded() const;

  // Queues one whole message for the controller and wakes the writer. A
  // message that does not fit in the ring whole is refused, counted and
  // logged (false). While the link is stopped it does nothing (false).
  bool send(std::span<const uint8_t> message);
  // Repeats `request` until a reply of `replyType` arrives (countdown 4,
  // replacing an entry of that type). The caller sends it once itself.
  void addPendingRequest(uint16_t replyType, std::span<const uint8_t> request);
  size_t pendingRequests() const;
  // Drops the repeated request for `replyType` (its reply came, or the
  // request was withdrawn).
  void removePendingRequest(uint16_t replyType);

  // The message handler: dispatches one received message by its type. The
  // reader thread calls it; tests may call it directly while it is stopped.
  void handleMessage(std::span<const uint8_t> message);

  // Translation flag: while set, the tool fields are not taken from the
  // status. The translator sets it at its start and clears it on every path.
  void setTranslationRunning(bool running) { translationRunning_.exchange(running ? 1 : 0); }

  // Live state, readable from any thread.
  uint32_t axisSteps(int axis) const;
  uint32_t statusFlags() const { return statusFlags_.load(); }
  uint32_t statusFlags2() const { return statusFlags2_.load(); }
  uint32_t ready2() const { return ready2_.load(); }
  uint16_t errorCounter() const { return errorCounter_.load(); }
  uint16_t completedCounter() const { return completedCounter_.load(); }
  double spindleSpeed_rpm() const { return spindleSpeed_.load(); }
  double shownSpindleSpeed_rpm() const { return shownSpindleSpeed_.load(); }
  double feed() const { return feed_.load(); }
  int32_t programAddress() const { return programAddress_.load(); }
  uint16_t hardwareErrorCode() const { return hardwareError_.load(); }
  uint32_t runningTime_ds() const { return runningTime_.load(); }
  double spindleAngle_deg() const { return spindleAngle_.load(); }
  uint32_t memoryState() const { return memoryState_.load(); }
  uint32_t startupErrorCode() const { return startupError_.load(); }
  int32_t toolPosition() const { return toolPosition_.load(); }
  int32_t toolByte() const { return toolByte_.load(); }
  double toolCorrection(int axis) const;
  uint16_t statusCounter() const { return statusCounter_.load(); }
  uint16_t expectedSequence() const { return expectedSequence_.load(); }
  uint64_t lastMessage_ms() const { return lastMessage_.load(); }
  int16_t announceReply() const { return announceReply_.load(); }
  uint32_t lastBlockAck() const { return lastBlockAck_.load(); }
  std::u16string currentToolName() const;
  std::array<std::u16string, kDiagnostics> diagnostics() const;

  // The decoded picture for the machine record's display fields.
  MachineLiveState snapshot() const;
  // Position of `axis` in program coordinates: the machine's signs, step
  // sizes, machine zero and work zero with the link's steps and the
  // corrections of the tool in the working position.
  double axisPosition(const MachineRecord& machine, int axis) const;

  // Adds the tool usage counted since the last call to the library's records
  // (tenths of a second); true when a record changed, so the settings file
  // needs saving. Call on the thread that owns the library.
  bool applyToolUsage(ToolLibrary& library);

  LinkCounters counters() const;

 private:
  struct Shared;

  void processStatus(std::span<const uint8_t> message);
  void runPendingCountdowns();
  void checkSilence(uint64_t limit_ms);
  void handleReceived(std::span<const uint8_t> message);
  void logText(const std::u16string& text);
  static void writerLoop(std::shared_ptr<Shared> s);
  static void readerLoop(std::shared_ptr<Shared> s, MachineLink* self);

  LinkSetup setup_;  // params_ part is written by the reader on a parameter reply
  Clock& clock_;
  LinkEvents& events_;
  TransportFactory transports_;
  EventLog* log_;
  StatusHook* statusHook_;
  std::chrono::milliseconds stopWait_ = kDefaultStopWait;

  // User-interface thread only.
  std::shared_ptr<LinkTransport> transport_;
  std::thread writer_;
  std::thread reader_;
  bool everConnected_ = false;
  bool running_ = false;

  // Guards the pointer to the ring block (its contents have their own lock).
  mutable std::mutex blockMutex_;
  std::shared_ptr<Shared> shared_;

  // Guards the pending table. Send (the ring lock) may be taken inside it.
  mutable std::mutex pendingMutex_;
  std::map<uint16_t, std::pair<uint16_t, std::vector<uint8_t>>> pending_;

  // Guards the diagnostics texts.
  mutable std::mutex diagMutex_;
  std::array<std::u16string, kDiagnostics> diagnostics_;

  // Guards the tool view, the usage counted for the library and the current
  // tool name.
  mutable std::mutex toolMutex_;
  LinkToolView toolView_;
  std::map<std::u16string, uint32_t, std::less<>> usage_ds_;
  std::u16string currentToolName_;

  // Live fields: written by the reader thread, read anywhere.
  std::array<std::atomic<uint32_t>, 8> axisSteps_{};
  std::atomic<uint32_t> statusFlags_{0};
  std::atomic<uint32_t> statusFlags2_{0};
  std::atomic<uint32_t> ready2_{0};
  std::atomic<uint16_t> errorCounter_{0};
  std::atomic<uint16_t> completedCounter_{0};
  std::atomic<double> spindleSpeed_{0};
  std::atomic<double> shownSpindleSpeed_{0};
  std::atomic<double> feed_{0};
  std::atomic<int32_t> programAddress_{0};
  std::atomic<uint16_t> hardwareError_{0};
  std::atomic<uint32_t> runningTime_{0};
  std::atomic<double> spindleAngle_{0};
  std::atomic<uint32_t> memoryState_{0};
  std::atomic<uint32_t> startupError_{0};
  std::atomic<int32_t> toolPosition_{0};
  std::atomic<int32_t> toolByte_{0};
  std::array<std::atomic<double>, 8> toolCorrections_{};
  std::atomic<int32_t> translationRunning_{0};
  std::atomic<uint16_t> statusCounter_{0};
  std::atomic<uint16_t> expectedSequence_{1};
  std::atomic<uint64_t> lastMessage_{0};
  std::atomic<int16_t> announceReply_{0};
  std::atomic<uint32_t> lastBlockAck_{0};

  // Reader thread only (or the caller of handleMessage while stopped).
  std::array<double, kMaxFeedReadings> feedRing_{};
  int feedIndex_ = 0;
  int32_t lastToolKey_ = -1;

  std::atomic<uint64_t> bytesQueued_{0};
  std::atomic<uint64_t> messagesRefused_{0};
  std::atomic<uint64_t> bytesRefused_{0};
  std::atomic<uint64_t> statusIgnored_{0};
  std::atomic<uint64_t> threadsAbandoned_{0};
};

}  // namespace kadex
