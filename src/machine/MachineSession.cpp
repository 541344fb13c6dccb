// One connected machine; see MachineSession.h.
#include "machine/MachineSession.h"

#include "machine/LinkDevices.h"
#include "machine/LockstepModel.h"
#include "machine/ModelMachinePort.h"

namespace kadex {

// A simulated machine gets its model through a port factory; a real machine gets no ports here,
// and only a real machine may take the devices' clock below.
MachineSession::MachineSession(MachineRecord& machine, ToolLibrary& library, OperatorMessage& questions,
                               SessionListener& listener, const SessionSetup& setup)
    : machine_(machine), library_(library), listener_(listener) {
  const bool simulated = machine.simulated != 0;
  ModelPortFactory ports;
#if KADEX_HAVE_MODEL
  if (simulated && setup.clock == SessionClock::LockStep) {
    // The caller's lock-step driver takes precedence; without one the session makes and owns its
    // own, which it destroys last.
    if (!setup.lockstep) ownLockstep_ = std::make_unique<LockstepModel>(setup.dataDir);
    lockstep_ = setup.lockstep ? setup.lockstep : ownLockstep_.get();
    ports = lockstep_->ports();
  } else {
    // Each port this factory makes records its model, so model() can reach it while the link runs;
    // close and withLinkStopped clear the pointer, and the next connect sets it again.
    ports = [this, dataDir = setup.dataDir]() -> std::unique_ptr<ModelPort> {
      auto port = std::make_unique<ModelMachinePort>(steady_, dataDir);
      realTimeModel_ = &port->model();
      return port;
    };
  }
#endif
  // The link's time: the model's simulated time in lock step, the devices'
  // clock for a real machine, else real time.
  linkClock_ = &steady_;
  waits_ = &steady_;
#if KADEX_HAVE_MODEL
  if (lockstep_) {
    linkClock_ = &lockstep_->simulatedClock();
    waits_ = lockstep_;
  }
#endif
  // Later assignments override earlier ones: an explicit linkClock replaces both clocks, then an
  // explicit waits replaces only the waiting clock, so a linkClock with no waits sets both to the
  // same clock.
  if (setup.devices && !simulated) linkClock_ = waits_ = &setup.devices->clock();
  if (setup.linkClock) linkClock_ = waits_ = setup.linkClock;
  if (setup.waits) waits_ = setup.waits;
  // Scripted transports from the setup win over the devices' transports, and those win over the
  // model-only standard ones.
  TransportFactory transports = setup.transports           ? setup.transports
                                : setup.devices             ? controllerTransports(ports, *setup.devices)
                                                            : standardTransports(ports);

  // Run control exists before the link because the link takes it as both its event sink and its
  // status hook; it is attached back to the link right after.
  run_ = std::make_unique<RunControl>(machine, library, questions, *waits_, listener, &listener, setup.log);
  link_ = std::make_unique<MachineLink>(linkSetupOf(machine, setup.feedAverage), *linkClock_, *run_,
                                        std::move(transports), setup.log, run_.get());
  // Published before any connect, so the first status message already finds the tool names and
  // corrections.
  publishToolView();
  run_->attach(link_.get());
  run_->setToolUsageTarget(&library_, [this] { listener_.toolUsageChanged(); });
#if KADEX_HAVE_MODEL
  if (lockstep_) lockstep_->attach(link_.get());
#endif
  manualPort_ = std::make_unique<LinkManualPort>(*link_, *run_, machine);
  manual_ = std::make_unique<ManualOperations>(machine, library, *manualPort_, questions,
                                               setup.manualClock ? *setup.manualClock : *linkClock_);
}

// The link is stopped before anything it calls is destroyed: run control receives its events and
// hook calls, and the manual operations and their port use the link. So those go first, the
// lock-step driver is detached, and run control outlives the link.
MachineSession::~MachineSession() {
  close();
  manual_.reset();
  manualPort_.reset();
#if KADEX_HAVE_MODEL
  if (lockstep_) lockstep_->attach(nullptr);
#endif
  link_.reset();
  run_.reset();
  ownLockstep_.reset();
}

bool MachineSession::open(bool anyDevice) { return link_->connect(anyDevice); }

void MachineSession::close() {
  // Usage counted by the link goes into the library before the link ends.
  collectToolUsage();
  link_->disconnect();
  realTimeModel_ = nullptr;
}

ModelMachine* MachineSession::model() {
#if KADEX_HAVE_MODEL
  if (lockstep_) return &lockstep_->model();
#endif
  // The real-time model is only reported while the link runs.
  return link_->isConnected() ? realTimeModel_ : nullptr;
}

bool MachineSession::toggleModelSwitch(int bit) {
#if KADEX_HAVE_MODEL
  ModelMachine* m = model();
  if (!m) return false;
  if (bit == 0)
    m->toggleAlarm();
  else
    m->toggleInput(bit);
  return true;
#else
  (void)bit;
  return false;
#endif
}

void MachineSession::publishToolView() { link_->setToolView(linkToolViewOf(machine_, library_)); }

bool MachineSession::collectToolUsage() { return run_->applyToolUsage(); }

bool MachineSession::withLinkStopped(const std::function<void()>& work) {
  const bool wasOpen = link_->isConnected();
  if (wasOpen) link_->disconnect(true);
  // The next connect makes a new port, which sets the pointer again.
  realTimeModel_ = nullptr;
  if (work) work();
  // A link that was stopped before stays stopped and the result is false even when `work` ran.
  return wasOpen && link_->connect();
}

}  // namespace kadex
