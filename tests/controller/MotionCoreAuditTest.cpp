// Resumption of the commands that run in many sub-steps (end-switch search,
// axis-by-axis moves, program stop with a positioning spindle, grid passes)
// and of the restoration after a counting pass, when the ring has only one or
// two free slots: every call must continue with the next piece, so the
// segments and the counted time equal those of a run with a roomy ring.
#include <gtest/gtest.h>

#include "support/CoreTestSupport.h"

using namespace kadex;
using namespace kadex::test;

namespace {

struct Outcome {
  std::vector<Segment> segments;
  float wholeProgram_s = 0.0f;
  uint16_t passes = 0;
  bool error = false;
};

// Keeps all but `free` slots occupied by stale segments, taking one segment
// out after each call; goes on past program stops.
Outcome runWithFreeSlots(const ControllerParams& p, const std::vector<uint8_t>& prog, int32_t startAt, int free) {
  HLevelTypeM h(p, contextFor(prog));
  h.startTranslation();
  InterpreterState& s = h.state();
  if (startAt >= 0) {  // a controller start: counting pass, then the run from startAt
    s.nextStartOffset = startAt;
    s.startOffset = int32_t(prog.size());
  }
  int stale = int(SegmentRing::kSlots) - 1 - free;
  for (int i = 0; i < stale; ++i) h.ring().commit();
  Outcome out;
  auto takeOne = [&] {
    if (h.ring().empty()) return;
    if (stale > 0) {
      --stale;
    } else {
      out.segments.push_back(h.ring().front());
    }
    h.ring().pop();
  };
  for (int calls = 0; calls < 20000 && !h.errorReported(); ++calls) {
    if (!s.hasCommand() && !continueAfterStop(h)) break;
    ExecuteCommand(h);
    takeOne();
  }
  while (!h.ring().empty()) takeOne();
  out.wholeProgram_s = s.previousSkippedTime_s;
  out.passes = s.passCounter;
  out.error = h.errorReported();
  return out;
}

}  // namespace

TEST(MotionCoreAudit, ManyStepCommandsResumeWithTheNextPieceWhenTheRingFills) {
  const ControllerParams p = ParamBlockBuilder(latheParams()).endSwitchAxisMask(0x3).turretAxis(3);
  constexpr uint32_t kMainSpindle = 2, kAxisSpindle = 3;
  LowLevelProgram prog;
  prog.append(rec(14, {{0, 600 * 1024}, {1, kAxisSpindle}}));
  prog.append(rec(33, {{0, 10 * 1024}, {1, 5}}));
  prog.append(rec(19, {{1, 1}, {2, 11}, {3, 12}, {4, 21}, {5, 22}}));
  prog.append(rec(23, {{1, 2u << 16}, {4, 5000}, {5, 3000}}));
  const int32_t middle = int32_t(prog.append(rec(5, {{1, 65536}})));
  prog.append(rec(13, {{0, 500 * 1024}, {1, kMainSpindle | (2u << 16)}}));
  prog.append(rec(24, {{0, 10000}, {1, 2}, {4, 100}, {5, 200}}));
  struct Case {
    const char* name;
    int32_t startAt;
  };
  const Case cases[] = {{"from the beginning", -1}, {"counting pass, then from the middle", middle}};
  for (const Case& c : cases) {
    const Outcome roomy = runWithFreeSlots(p, prog.vector(), c.startAt, 14);
    ASSERT_FALSE(roomy.error) << c.name;
    ASSERT_GE(roomy.segments.size(), 30u) << c.name;
    EXPECT_EQ(roomy.passes, 1) << c.name;  // the counting pass is not a completed program
    EXPECT_EQ(roomy.wholeProgram_s > 0.0f, c.startAt >= 0) << c.name;
    for (int free : {1, 2}) {
      const Outcome tight = runWithFreeSlots(p, prog.vector(), c.startAt, free);
      EXPECT_FALSE(tight.error) << c.name << ", free " << free;
      EXPECT_EQ(tight.passes, roomy.passes) << c.name << ", free " << free;
      EXPECT_EQ(tight.wholeProgram_s, roomy.wholeProgram_s) << c.name << ", free " << free;
      ASSERT_EQ(tight.segments.size(), roomy.segments.size()) << c.name << ", free " << free;
      for (size_t i = 0; i < roomy.segments.size(); ++i)
        EXPECT_EQ(tight.segments[i].w, roomy.segments[i].w) << c.name << ", free " << free << ", segment " << i;
    }
  }
}

// A program stop switches the coolant off before it looks at the spindle
// fields: a stop whose spindle fields are refused still leaves the coolant off.
TEST(MotionCoreAudit, ProgramStopSwitchesTheCoolantOffBeforeCheckingItsSpindleFields) {
  const ControllerParams p = ParamBlockBuilder(latheParams())
                                  .axisRole(6, 0x02).stepSize(6, 0.0f)  // index 6: a drive without resolution
                                  .axisRole(7, 0x04);                   // index 7: a second drive
  const CommandRecord coolantOn = rec(17, {{0, 0xFFFF}, {1, 1}});
  const CommandRecord driveOn = rec(14, {{0, 600 * 1024}, {1, 3}});
  struct Case {
    const char* name;
    std::vector<uint8_t> prog;
    uint32_t code;
  };
  const Case cases[] = {
      {"index above 7", program({coolantOn, rec(13, {{0, 1024}, {1, 9}})}), 2},
      {"index without role", program({coolantOn, rec(13, {{0, 1024}, {1, 4}})}), 3},
      {"drive without resolution", program({coolantOn, rec(13, {{0, 1024}, {1, 6}})}), 4},
      {"another drive turns", program({coolantOn, driveOn, rec(13, {{0, 1024}, {1, 7}})}), 5},
  };
  for (const Case& c : cases) {
    HLevelTypeM h(p, contextFor(c.prog));
    h.startTranslation();
    const std::vector<Segment> segs = runToEnd(h);
    EXPECT_TRUE(h.errorReported()) << c.name;
    EXPECT_EQ(h.lastErrorCode(), c.code) << c.name;
    ASSERT_FALSE(segs.empty()) << c.name;
    EXPECT_EQ(segs.back().type(), kSegCoolant) << c.name;
    EXPECT_EQ(segs.back().u(2), 0u) << c.name;
    EXPECT_EQ(h.state().coolantState, 0) << c.name;
  }
}
