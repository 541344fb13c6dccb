// One connected machine: builds and owns everything a connection needs — the
// clocks it runs on, the transport (through the transport factory), the
// machine link, run control, the manual operations and, for a simulated
// machine, the model — installs run control as the link's status hook, owns
// the policy for the tool usage the link counts, and tears it all down in one
// place in the right order. The window (through ui/MachineConnection),
// kadex-cli run and the tests connect a machine only through it; firmware
// programming and the tool editors' calibration searches use its entry
// points. Interface thread only, except where a member says otherwise.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "data/MachineRecord.h"
#include "data/ToolLibrary.h"
#include "machine/LinkEvents.h"
#include "machine/MachineLink.h"
#include "machine/ManualOperations.h"
#include "machine/RunControl.h"
#include "platform/Clock.h"
#include "platform/OperatorMessage.h"

namespace kadex {

class EventLog;
class LinkDevices;
class LockstepModel;
class ModelMachine;

// How time passes for a simulated machine: in real time, or on simulated time
// in lock step with the link (LockstepModel). A real machine always runs in
// real time.
enum class SessionClock { RealTime, LockStep };

// Where a session's notifications go: run control's events and the link
// events run control passes on arrive on the link's threads (post them; see
// LinkEvents.h), toolUsageChanged on the interface thread.
class SessionListener : public RunListener, public LinkEvents {
 public:
  // Tool usage counted by the link went into the library and changed a
  // record: the owner of the library saves it.
  virtual void toolUsageChanged() {}
};

struct SessionSetup {
  std::filesystem::path dataDir;  // the model's files
  SessionClock clock = SessionClock::RealTime;
  // With LockStep: the driver the caller keeps and steps (it outlives the
  // session); null: the session makes its own (lockstep()).
  LockstepModel* lockstep = nullptr;
  // The USB and Ethernet devices of real machines; null: a real machine
  // does not connect.
  LinkDevices* devices = nullptr;
  // Replaces the transports above (tests drive the link with scripted ones).
  TransportFactory transports;
  // Replace the session's clocks: the link's time, the clock run control
  // waits on (default: the link's), the clock of the manual operations' jog
  // watchdog and long presses (default: the link's).
  Clock* linkClock = nullptr;
  Clock* waits = nullptr;
  Clock* manualClock = nullptr;
  EventLog* log = nullptr;
  int feedAverage = 5;  // the "feed_average" setting
};

class MachineSession {
 public:
  // `machine` and `library` belong to the interface thread and outlive the
  // session; `questions` answers run control's and the manual operations'
  // questions (from any thread for run control).
  MachineSession(MachineRecord& machine, ToolLibrary& library, OperatorMessage& questions, SessionListener& listener,
                 const SessionSetup& setup);
  // Closes the link, then ends the manual operations, the link, run control
  // and the model, in that order.
  ~MachineSession();
  MachineSession(const MachineSession&) = delete;
  MachineSession& operator=(const MachineSession&) = delete;

  // Starts the link; false when the machine cannot be reached (no thread runs).
  bool open(bool anyDevice = false);
  // Moves the counted tool usage into the library, then stops the link and
  // joins its threads.
  void close();
  bool isOpen() const { return link_->isConnected(); }

  MachineLink& link() { return *link_; }
  const MachineLink& link() const { return *link_; }
  RunControl& run() { return *run_; }
  const RunControl& run() const { return *run_; }
  ManualPort& manualPort() { return *manualPort_; }
  ManualOperations& manual() { return *manual_; }

  // The link's time and the clock to sleep on while waiting for the machine
  // (on lock step, sleeping runs the model).
  Clock& linkClock() { return *linkClock_; }
  Clock& waits() { return *waits_; }
  // The lock-step driver of a simulated machine on simulated time; null otherwise.
  LockstepModel* lockstep() { return lockstep_; }
  // The model of a simulated machine; null for a real machine and, in real
  // time, while the link has not been opened.
  ModelMachine* model();
  // The model's operator switches: bit 0 the emergency switch, bits 1 to 5
  // the inputs. false without a model.
  bool toggleModelSwitch(int bit);

  // Tells the link the tools as the machine and the library name them now.
  void publishToolView();
  // The one tool-usage policy: run control moves the usage the link counted
  // into the library before each start's checks and at each completion;
  // this moves it now (the window's timer, the end of the session). The
  // listener hears of every change. true when a record changed.
  bool collectToolUsage();

  // Stops the link (transport closed), runs `work` and starts the link
  // again: firmware programming. false when the link does not come back;
  // a link that was not running stays stopped.
  bool withLinkStopped(const std::function<void()>& work);

 private:
  MachineRecord& machine_;
  ToolLibrary& library_;
  SessionListener& listener_;
  SteadyClock steady_;
  std::unique_ptr<LockstepModel> ownLockstep_;
  LockstepModel* lockstep_ = nullptr;
  Clock* linkClock_ = nullptr;
  Clock* waits_ = nullptr;
  ModelMachine* realTimeModel_ = nullptr;  // set when the link opens the model's port
  std::unique_ptr<RunControl> run_;
  std::unique_ptr<MachineLink> link_;
  std::unique_ptr<LinkManualPort> manualPort_;
  std::unique_ptr<ManualOperations> manual_;
};

}  // namespace kadex
