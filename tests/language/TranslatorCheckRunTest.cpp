// The translator's check run through the motion core: when it runs, the
// mode-strip flag of moves that never reach their speed, and failures the
// core or the shuttle checks find, reported at the command's line.
#include <gtest/gtest.h>

#include "TranslatorTestSupport.h"

namespace kadex {
namespace {

using namespace kadex::testing;

constexpr char16_t kMillHeader[] = u"#WZP X0 Y0 Z0\n";
constexpr char16_t kLatheHeader[] = u"#WZP Z0 X0\n";

TEST(TranslatorCheckRun, RunsWhenAskedForOrForShuttleCommands) {
  struct Case {
    const char* name;
    bool lathe;
    std::u16string program;
    bool modeStrip, pauseStrip, force;
    bool runs;
  };
  const std::u16string mill = std::u16string(kMillHeader) + u"G1 X10 fa600\nM30";
  const Case cases[] = {
      {"nothing asks", false, mill, false, false, false, false},
      {"mode strip", false, mill, true, false, false, true},
      {"pause strip", false, mill, false, true, false, true},
      {"forced", false, mill, false, false, true, true},
      {"shuttle command", true,
       std::u16string(kLatheHeader) + u"M3 S500\nG0 X10 Z20\nshuttle_move Z10 fr0.2 dig0.5 angle0 twist0\nM30", false,
       false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine m = c.lathe ? translatorLathe() : translatorMill();
    TranslationRequest request;
    request.modeStripShown = c.modeStrip;
    request.pauseStripShown = c.pauseStrip;
    request.forceCheckRun = c.force;
    auto r = translate(m, c.program, request);
    EXPECT_EQ(r.result, 0) << std::string(r.out.errorText.begin(), r.out.errorText.end());
    EXPECT_EQ(r.out.checkRunDone, c.runs);
  }
}

// 0.001 mm steps, 100000 steps/s²: at 600 mm/min (10000 steps/s) a move needs
// 0.5 mm to reach its feed, so a 0.2 mm move ending in a reversal never does.
// Rapid moves are never marked.
TEST(TranslatorCheckRun, MarksMovesThatNeverReachTheirSpeed) {
  TestMachine m = translatorMill();
  TranslationRequest request;
  request.modeStripShown = true;
  auto r = translate(m, std::u16string(kMillHeader) + u"G1 X0.2 fa600\nG0 X0\nG1 X50 fa600\nG0 X0.1\nM30", request);
  ASSERT_EQ(r.result, 0) << std::string(r.out.errorText.begin(), r.out.errorText.end());
  const auto& lt = r.out.lineTable;
  ASSERT_EQ(lt.size(), 6u);
  EXPECT_EQ(lt[1].flags & kLineMode, uint32_t(kLineMode));
  EXPECT_EQ(lt[2].flags & kLineMode, 0u);
  EXPECT_EQ(lt[3].flags & kLineMode, 0u);
  EXPECT_EQ(lt[4].flags & kLineMode, 0u);
}

// A spindle-time move entered at speed cannot stop at once: it carries
// stopping pieces, and its line goes to the pause strip.
TEST(TranslatorCheckRun, MarksSpindleTimeMovesEnteredAtSpeedForThePauseStrip) {
  TestMachine m = translatorLathe();
  TranslationRequest request;
  request.pauseStripShown = true;
  auto r = translate(m, std::u16string(kLatheHeader) + u"M3 S1000\nG0 X10 Z50\nG1 Z30 fr0.5\nG1 Z10\nM30",
                     request);
  ASSERT_EQ(r.result, 0) << std::string(r.out.errorText.begin(), r.out.errorText.end());
  const auto& lt = r.out.lineTable;
  ASSERT_EQ(lt.size(), 6u);
  EXPECT_EQ(lt[3].flags & kLinePause, 0u);
  EXPECT_EQ(lt[4].flags & kLinePause, uint32_t(kLinePause));
}

// The spindle need of a shuttle move is checked against the machine's
// lowest speed; the failure names the shuttle line, counted along the
// shuttle commands (the first one here is fine, the second fails).
TEST(TranslatorCheckRun, ShuttleSpindleNeedBelowMinimumNamesTheShuttleLine) {
  TestMachine m = translatorLathe();
  const std::u16string program = std::u16string(kLatheHeader) +
                                 u"M3 S500\nG0 X10 Z20\n"
                                 u"shuttle_move Z10 fr0.2 dig0.5 angle0 twist0\n"
                                 u"G0 X10 Z20\n"
                                 u"shuttle_move Z10 fr0.2 dig0.5 angle0 twist0 flat6 skip1\n"
                                 u"M30";
  auto r = translate(m, program);
  EXPECT_EQ(r.result, 6);
  EXPECT_EQ(r.out.errorText, u"Ошибка: требуются обороты шпинделя ниже минимума");
  EXPECT_TRUE(r.out.checkRunDone);
}

}  // namespace
}  // namespace kadex
