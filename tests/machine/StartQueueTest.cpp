// The start queue on a link that loses messages, with the test playing the
// controller on a scripted link: the program announce is repeated until it
// is answered (and a "stored" answer that may belong to a repeat still sends
// the blocks), a block acknowledged twice releases the next block only once,
// a start whose acknowledgement is lost is confirmed by the statuses, and a
// start that the controller's sum check refuses ends with a clear message.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "LinkTestSupport.h"
#include "link/ControllerServer.h"
#include "machine/RunControl.h"

namespace kadex {
namespace {

using namespace linktest;

// The clock run control waits on: every sleep of the announce wait runs the
// test's controller first, so the wait sees exactly the replies the test gives.
class HookClock final : public Clock {
 public:
  std::function<void()> onSleep;
  uint64_t nowMs() const override { return inner_.nowMs(); }
  uint64_t nowTicks() const override { return inner_.nowTicks(); }
  void sleepMs(uint32_t ms) override {
    inner_.sleepMs(ms);
    if (onSleep) onSleep();
  }

 private:
  SimulatedClock inner_;
};

struct Shown final : SessionListener, OperatorMessage {
  std::mutex m;
  std::vector<std::string> events;
  std::vector<std::u16string> told, logs;
  int aborted = 0;

  MessageAnswer ask(const std::u16string& text, MessageButtons, MessageIcon) override {
    std::lock_guard l(m);
    told.push_back(text);
    return MessageAnswer::Ok;
  }
  void logged(const std::u16string& t) override {
    std::lock_guard l(m);
    logs.push_back(t);
  }
  void uploadStart(uint32_t b) override { note("upload " + std::to_string(b)); }
  void uploadDone() override { note("done"); }
  void startConfirmation() override { note("confirm"); }
  void runAborted(const std::u16string&) override {
    std::lock_guard l(m);
    ++aborted;
  }
  void note(std::string e) {
    std::lock_guard l(m);
    events.push_back(std::move(e));
  }
  template <class F>
  auto locked(F f) {
    std::lock_guard l(m);
    return f();
  }
};

// Run control on a scripted link; a 2500-byte program (blocks ending at
// 1024, 2048 and 2500).
struct Rig {
  HookClock waits;
  SimulatedClock linkClock;
  MachineRecord machine;
  ToolLibrary library;
  Shown shown;
  std::shared_ptr<ScriptedTransport> t = std::make_shared<ScriptedTransport>();
  std::unique_ptr<MachineSession> session;
  RunControl* run = nullptr;
  MachineLink* link = nullptr;
  LowLevelProgram program{std::vector<uint8_t>(2500, 0x11)};
  const uint16_t signature = configSignature(testParams());

  Rig() {
    machine.applyParams(testParams());
    machine.simulated = 1;
    session = std::make_unique<MachineSession>(machine, library, shown, shown, scriptedSetup(t, linkClock, &waits));
    run = &session->run();
    link = &session->link();
    EXPECT_TRUE(session->open());
  }

  bool status(uint32_t flags, uint16_t completed = 0) {
    return t->deliver(StatusWriter(signature).flags(flags).u16(78, completed).bytes);
  }
  bool ack(uint32_t value) {
    std::vector<uint8_t> m(8, 0);
    storeU16(&m[0], uint16_t(ReplyType::BlockAck));
    storeU32(&m[4], value);
    return t->deliver(m);
  }
  bool announceReply(int16_t value) {
    std::vector<uint8_t> m(6, 0);
    storeU16(&m[0], uint16_t(ReplyType::AnnounceReply));
    storeU16(&m[4], uint16_t(value));
    return t->deliver(m);
  }
  // What the link sent, cut into messages.
  std::vector<std::vector<uint8_t>> sent() {
    std::vector<uint8_t> stream;
    for (const auto& c : t->sent()) stream.insert(stream.end(), c.begin(), c.end());
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; at < stream.size();) {
      auto len = hostMessageLength(std::span(stream).subspan(at));
      if (!len || *len == 0 || at + *len > stream.size()) break;
      out.emplace_back(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + *len));
      at += *len;
    }
    return out;
  }
  size_t sentWithCode(uint8_t code) {
    auto all = sent();
    return size_t(std::count_if(all.begin(), all.end(), [&](const auto& m) { return m[0] == code; }));
  }
  // Offsets of the program blocks sent, in order (repeats included).
  std::vector<uint32_t> blockOffsets() {
    std::vector<uint32_t> out;
    for (const auto& m : sent())
      if (m[0] == 0x03) out.push_back(loadU32(&m[4]));
    return out;
  }
  bool waitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 5000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  // Uploads the program, answering the announce number `answerAt` (1-based,
  // 0: none) with `reply`.
  UploadOutcome upload(uint32_t answerAt, int16_t reply) {
    uint32_t sleeps = 0;
    bool answered = false;
    waits.onSleep = [&] {
      // Announces go before the sleeps 1, 6, 11 and 16 of the 100 ms polls.
      const uint32_t announces = sleeps++ / (RunControl::kAnnounceRepeat_ms / RunControl::kAnnouncePoll_ms) + 1;
      EXPECT_TRUE(waitUntil([&] { return sentWithCode(0x02) >= announces; }));
      if (!answered && announces == answerAt) {
        answered = true;
        EXPECT_TRUE(announceReply(reply));
      }
    };
    UploadOutcome o = run->uploadProgram(program, makeProgramAnnounce(program.bytes()));
    waits.onSleep = nullptr;
    return o;
  }
};

TEST(StartQueue, AnnounceRepeatedUntilAnsweredAndBlocksSentAfterARepeat) {
  struct Case {
    const char* name;
    uint32_t answerAt;
    int16_t reply;
    UploadOutcome outcome;
    uint32_t announces;
    bool blocks;
  } cases[] = {
      {"stored, answered at once", 1, 5, UploadOutcome::Done, 1, false},
      {"to be sent, answered at once", 1, -1, UploadOutcome::Done, 1, true},
      // The controller made the entry at the first announce; its answer was
      // lost, and "stored" answers the repeat: the blocks go all the same.
      {"first answer lost, the repeat says stored", 2, 5, UploadOutcome::Done, 2, true},
      {"to be sent, answered after three losses", 4, -1, UploadOutcome::Done, 4, true},
      {"never answered", 0, 0, UploadOutcome::NoAnswer, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    EXPECT_EQ(rig.upload(c.answerAt, c.reply), c.outcome);
    EXPECT_EQ(rig.run->announcesSent(), c.announces);
    EXPECT_TRUE(rig.waitUntil([&] { return rig.sentWithCode(0x02) == c.announces; }));
    EXPECT_EQ(rig.run->programWasStored(), c.outcome == UploadOutcome::Done && !c.blocks);
    if (c.blocks) {
      EXPECT_EQ(rig.shown.locked([&] { return rig.shown.events; }), std::vector<std::string>{"upload 3"});
      EXPECT_TRUE(rig.waitUntil([&] { return rig.blockOffsets() == std::vector<uint32_t>{0}; }));
      EXPECT_FALSE(rig.run->queueIdle());
    } else {
      EXPECT_TRUE(rig.shown.locked([&] { return rig.shown.events.empty(); }));
      EXPECT_EQ(rig.run->startQueueSize(), 0u);
      EXPECT_TRUE(rig.run->queueIdle());
    }
  }
}

// The first block is answered with its end, so this controller's answers can
// be matched: a second answer to a repeated block is dropped and does not
// release the block after the next one. A controller whose answers carry
// other values is trusted answer by answer.
TEST(StartQueue, BlockAcknowledgedTwiceReleasesTheNextBlockOnce) {
  for (bool acksCarryEnds : {true, false}) {
    SCOPED_TRACE(acksCarryEnds);
    Rig rig;
    ASSERT_EQ(rig.upload(1, -1), UploadOutcome::Done);
    auto value = [&](uint32_t end) { return acksCarryEnds ? end : 7u; };
    ASSERT_TRUE(rig.ack(value(1024)));
    EXPECT_EQ(rig.run->startQueueSize(), 1u);
    ASSERT_TRUE(rig.ack(value(1024)));  // the same block answered again
    if (acksCarryEnds) {
      EXPECT_EQ(rig.run->startQueueSize(), 1u);
      EXPECT_EQ(rig.run->staleAcks(), 1u);
      ASSERT_TRUE(rig.ack(2048));
    } else {
      EXPECT_EQ(rig.run->staleAcks(), 0u);  // indistinguishable: taken as the next answer
    }
    EXPECT_EQ(rig.run->startQueueSize(), 0u);
    EXPECT_FALSE(rig.run->queueIdle());
    ASSERT_TRUE(rig.ack(value(2500)));
    EXPECT_TRUE(rig.run->queueIdle());
    EXPECT_EQ(rig.shown.locked([&] { return rig.shown.events; }),
              (std::vector<std::string>{"upload 3", "done", "confirm"}));
    EXPECT_TRUE(rig.waitUntil([&] { return rig.blockOffsets() == std::vector<uint32_t>{0, 1024, 2048}; }));
  }
}

// The start message is never repeated (a short program that already ran
// would run again); when its acknowledgement is lost, a running program or a
// moved completion counter in the status confirms it and frees the queue.
TEST(StartQueue, StartWithoutItsAcknowledgementIsConfirmedByTheStatus) {
  struct Case {
    const char* name;
    uint32_t flags;
    uint16_t completed;
  } cases[] = {
      {"program executing", StatusFlag::ProgramExecuting, 0},
      {"short program already completed", StatusFlag::Ready, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_TRUE(rig.status(StatusFlag::Ready));
    rig.run->queueStart(0, 0, {});
    EXPECT_TRUE(rig.run->startUnconfirmed());
    EXPECT_FALSE(rig.run->queueIdle());
    ASSERT_TRUE(rig.status(StatusFlag::Ready));  // not taken up yet
    EXPECT_TRUE(rig.run->startUnconfirmed());
    ASSERT_TRUE(rig.status(c.flags, c.completed));
    EXPECT_FALSE(rig.run->startUnconfirmed());
    EXPECT_TRUE(rig.run->queueIdle());
    EXPECT_TRUE(rig.shown.locked([&] { return rig.shown.told.empty(); }));
    EXPECT_EQ(rig.sentWithCode(0x05), 1u);
  }
  // Acknowledged, then a status without a refusal: the watch ends too.
  Rig rig;
  ASSERT_TRUE(rig.status(StatusFlag::Ready));
  rig.run->queueStart(0, 0, {});
  ASSERT_TRUE(rig.ack(0));
  EXPECT_TRUE(rig.run->queueIdle());
  ASSERT_TRUE(rig.status(StatusFlag::Ready));
  EXPECT_FALSE(rig.run->startUnconfirmed());
}

// A stored program whose words do not add up to the announced sum is refused
// by the controller at the start (status flag 0x04): the operator is told so
// in plain words, the event log has it and the run ends; it never counts as a
// start that is still coming. A 0x04 already shown before the start counts
// only after the start's acknowledgement, or when the bounded wait ends.
TEST(StartQueue, StartRefusedBySumCheckIsShownClearly) {
  enum class Ack { Before, Lost };
  struct Case {
    const char* name;
    bool sumErrorBefore;
    Ack ack;
    bool refusedByStatus;
  } cases[] = {
      {"acknowledged, then refused", true, Ack::Before, true},
      {"acknowledgement lost, refusal new", false, Ack::Lost, true},
      {"acknowledgement lost, refusal already shown", true, Ack::Lost, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const uint32_t refused = StatusFlag::Ready | StatusFlag::ProgramSumError;
    ASSERT_TRUE(rig.status(c.sumErrorBefore ? refused : StatusFlag::Ready));
    rig.run->queueStart(0, 0, {});
    if (c.ack == Ack::Before) {
      ASSERT_TRUE(rig.ack(0));
    }
    ASSERT_TRUE(rig.status(refused));
    if (!c.refusedByStatus) {
      EXPECT_TRUE(rig.run->startUnconfirmed());
      EXPECT_TRUE(rig.shown.locked([&] { return rig.shown.told.empty(); }));
      const uint64_t now = rig.waits.nowMs() + RunControl::kRunSilence_ms + 1;
      EXPECT_FALSE(rig.run->superviseRun(now));
    }
    EXPECT_FALSE(rig.run->startUnconfirmed());
    EXPECT_TRUE(rig.run->queueIdle());
    EXPECT_EQ(rig.shown.locked([&] { return rig.shown.told; }),
              std::vector<std::u16string>{run_text::kProgramSumMismatch});
    EXPECT_EQ(rig.shown.locked([&] { return rig.shown.logs.back(); }),
              u"Ошибка: программа на станке не совпадает с оттранслированной (не сходится контрольная сумма). "
              u"Программа не запущена.");
    EXPECT_EQ(rig.shown.locked([&] { return rig.shown.aborted; }), 1);
    // Later statuses tell nothing more.
    ASSERT_TRUE(rig.status(refused));
    EXPECT_EQ(rig.shown.locked([&] { return rig.shown.told.size(); }), 1u);
  }
}

}  // namespace
}  // namespace kadex
