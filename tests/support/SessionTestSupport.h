// A machine connected for a test the way the program connects one: through a
// MachineSession, on a lock-step model the test steps or on whatever the
// test's setup names (a scripted transport and the test's clocks). A fixture
// derives from TestSession and keeps using `link`, `run` and `sim`.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "link/ControllerServer.h"
#include "link/IncomingMessages.h"
#include "machine/LockstepModel.h"
#include "machine/MachineSession.h"

namespace kadex {

struct TestSession {
  std::unique_ptr<MachineSession> session;
  MachineLink* link = nullptr;
  RunControl* run = nullptr;
  LockstepModel* sim = nullptr;  // lock step only
  ManualOperations* ops = nullptr;
  // Runs before every look at the condition of stepUntil (posted work of the
  // fixture's listener).
  std::function<void()> beforeLook;

  // Builds the session and opens its link; false when the link did not come up.
  bool openSession(MachineRecord& machine, ToolLibrary& library, OperatorMessage& questions, SessionListener& listener,
                   const SessionSetup& setup, bool recordHostChunks = false) {
    session = std::make_unique<MachineSession>(machine, library, questions, listener, setup);
    link = &session->link();
    run = &session->run();
    sim = session->lockstep();
    ops = &session->manual();
    if (sim) sim->recordHostChunks.store(recordHostChunks);
    return session->open();
  }
  // A simulated machine on a lock-step model of its own with its files in `dir`.
  bool openLockstep(MachineRecord& machine, ToolLibrary& library, OperatorMessage& questions,
                    SessionListener& listener, const std::filesystem::path& dir, bool recordHostChunks = false) {
    SessionSetup setup;
    setup.dataDir = dir;
    setup.clock = SessionClock::LockStep;
    return openSession(machine, library, questions, listener, setup, recordHostChunks);
  }
  // Ends the session (link first, model last).
  void closeSession() {
    session.reset();
    link = nullptr;
    run = nullptr;
    sim = nullptr;
    ops = nullptr;
  }

  bool ready() const { return link->statusFlags() & StatusFlag::Ready; }
  // Steps the lock-step model 1 ms at a time until `done` holds; false
  // after `maxMs`.
  bool stepUntil(const std::function<bool()>& done, uint32_t maxMs) {
    for (uint32_t t = 0; t < maxMs; ++t) {
      if (beforeLook) beforeLook();
      if (done()) return true;
      sim->step(1);
    }
    if (beforeLook) beforeLook();
    return done();
  }
  // The messages the link handed to the model since chunk `from`: the
  // link's writer sends whatever is queued in one transmission, so one
  // chunk may hold several (the model records them with recordHostChunks).
  std::vector<std::vector<uint8_t>> hostMessagesSince(size_t from) const {
    std::vector<std::vector<uint8_t>> out;
    const auto all = sim->hostChunks();
    for (size_t i = from; i < all.size(); ++i) {
      std::span<const uint8_t> rest(all[i]);
      while (!rest.empty()) {
        const std::optional<size_t> n = hostMessageLength(rest);
        if (!n || *n == 0 || *n > rest.size()) break;
        out.emplace_back(rest.begin(), rest.begin() + std::ptrdiff_t(*n));
        rest = rest.subspan(*n);
      }
    }
    return out;
  }
};

}  // namespace kadex
