// Tool life end to end on the link side: the usage the connection counts
// from the status messages of a cutting program (one tenth of a second per
// status with a cutting command and a known tool in the working position),
// applied to the library, meets the pre-run check of the next run, which
// reports the tool once its life no longer covers the program's cutting time.
#include <gtest/gtest.h>

#include "support/TranslatorTestSupport.h"
#include "LinkTestSupport.h"
#include "translate/StartPreparation.h"

namespace kadex {
namespace {

using namespace linktest;

TEST(ToolLifeUsage, CountedUsageReachesTheReportBeforeTheNextRun) {
  testing::TestMachine m = testing::translatorMill();
  ToolRecord cutter = testing::tool(u"Фреза 1", 0, {1, 6});
  cutter.lifeTracking = 1;
  cutter.lifePeriod_ds = 6000;  // 10 minutes
  m.library.insert(cutter);
  m.machine.toolSet.positions[0] = u"Фреза 1";

  SimulatedClock clock;
  RecordingEvents events;
  MachineLink link(testSetup(false), clock, events, nullptr);
  link.setToolView(linkToolViewOf(m.machine, m.library));

  // 3 x 250 mm at 250 mm/min: three minutes of cutting per run.
  const std::u16string program = u"#WZP X0 Y0 Z0\nM6 T1\nG1 X250 fa250\nG1 X0\nG1 X250\nG0 X0\nM30";
  for (int run = 1; run <= 4; ++run) {
    SCOPED_TRACE(run);
    testing::Translated t = testing::translate(m, program);
    ASSERT_EQ(t.result, 0);
    PreRunCheck check;
    const bool ok = checkBeforeRun(t.out.toolChanges, m.machine, m.library, t.program, check);
    const uint32_t cutting_ms = check.cuttingTime_ms[u"Фреза 1"];
    EXPECT_EQ(cutting_ms, 180000u);
    EXPECT_EQ(m.library.find(u"Фреза 1")->usage_ds, uint32_t(1800 * (run - 1)));
    if (run < 4) {
      EXPECT_TRUE(ok);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(check.errorOffset, -1);
      EXPECT_EQ(check.errorText,
                u"Ресурса инструмента 'Фреза 1' не хватает.\nТребуется 3.0 минут. Не хватает 2.0 минут.\n"
                u"Период стойкости превышен в 1.2 раз.\n");
      break;
    }
    // The run: one status every 100 ms while the program cuts (feed moves,
    // tool in position 1), then the rapid move back, which does not count.
    for (uint32_t i = 0; i < cutting_ms / 100; ++i) {
      link.handleMessage(StatusWriter().commandType(1).tool(0, 0).bytes);
      clock.sleepMs(100);
    }
    for (int i = 0; i < 50; ++i) link.handleMessage(StatusWriter().commandType(2).tool(0, 0).bytes);
    EXPECT_TRUE(link.applyToolUsage(m.library));
  }
}

}  // namespace
}  // namespace kadex
