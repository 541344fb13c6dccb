// Machine link, message handler and status processing, driven directly
// (no threads): what a status changes, what it must leave alone, the feed
// average, tool usage and tool changes, parameter replies, the other types.
#include <gtest/gtest.h>

#include "LinkTestSupport.h"
#include "data/ToolState.h"

namespace kadex {
namespace {

using namespace linktest;

// Drives MachineLink with no transport: handle() feeds messages straight into handleMessage on the
// test thread, so every check runs right after the message is processed.
struct LinkFixture : ::testing::Test {
  SimulatedClock clock;
  RecordingEvents events;
  std::unique_ptr<MachineLink> link;

  // Replaces the link with one built from another setup. The same events recorder stays in use
  // across rebuilds.
  void make(LinkSetup setup) { link = std::make_unique<MachineLink>(setup, clock, events, nullptr); }
  void SetUp() override { make(testSetup(false)); }
  void handle(const std::vector<uint8_t>& m) { link->handleMessage(m); }

  // Everything a status may change, for "changes nothing" comparisons.
  struct Picture {
    MachineLiveState live;
    uint16_t counter, sequence;
    int32_t tool;
    std::array<std::u16string, MachineLink::kDiagnostics> diag;
    uint32_t memory;
    bool operator==(const Picture&) const = default;
  };
  Picture picture() const {
    return {link->snapshot(), link->statusCounter(), link->expectedSequence(), link->toolByte(),
            link->diagnostics(), link->memoryState()};
  }
};

// A status with every field non-zero. Traced values: u32 at 52 is 2048*1024 and reads back as 2048
// rpm; the f32 at 128 is the shown speed 1999.5; u16 at 144 is -250 and gives an angle of
// -250*360/1000 = -90 degrees; u32 at 148 is the memory state.
StatusWriter fullStatus() {
  StatusWriter s;
  for (size_t i = 0; i < 8; ++i) s.axis(i, 1000 + uint32_t(i));
  s.flags(0x80210).u32(44, 0x80123).u32(52, 2048 * 1024).feed(2.5).u32(68, 4096).u16(76, 3).u16(78, 7);
  s.commandType(2).tool(5, 0).u16(82, 40).u16(84, 200).u16(86, 4000).u16(88, 1).u16(90, 2).u16(92, 3).u16(94, 4);
  s.u16(100, 0xBEEF).u16(102, 0x31).f32(128, 1999.5f).u16(132, 77).u16(136, 12).u16(138, 9);
  s.u32(140, 36000).u16(144, uint16_t(int16_t(-250))).u32(148, 0x0000ABCD);
  return s;
}

TEST_F(LinkFixture, StatusTakesOverEveryField) {
  handle(fullStatus().bytes);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(link->axisSteps(i), 1000u + uint32_t(i));
  EXPECT_EQ(link->statusFlags(), 0x80210u);
  EXPECT_EQ(link->statusFlags2(), 0x80123u);
  // ready2 keeps only the 0x80000 bit of flags2 0x80123.
  EXPECT_EQ(link->ready2(), 0x80000u);
  EXPECT_DOUBLE_EQ(link->spindleSpeed_rpm(), 2048.0);
  EXPECT_DOUBLE_EQ(link->shownSpindleSpeed_rpm(), 1999.5);
  EXPECT_EQ(link->programAddress(), 4096);
  EXPECT_EQ(link->errorCounter(), 3);
  EXPECT_EQ(link->completedCounter(), 7);
  EXPECT_EQ(link->hardwareErrorCode(), 0x31);
  EXPECT_EQ(link->statusCounter(), 77);
  EXPECT_EQ(link->expectedSequence(), 12);
  EXPECT_EQ(link->runningTime_ds(), 36000u);
  EXPECT_DOUBLE_EQ(link->spindleAngle_deg(), -250 * 360.0 / 1000.0);
  EXPECT_EQ(link->memoryState(), 0xABCDu);
  EXPECT_EQ(link->toolPosition(), 5);
  EXPECT_EQ(link->toolByte(), 5);
  auto d = link->diagnostics();
  // In order: feed to three decimals, then values from offsets 82 and 84, the flags as eight hex
  // digits, offset 100 in hex, offsets 88 to 94, and offset 138.
  std::array<std::u16string, 10> expected{u"2.500", u"10", u"200", u"00080210", u"BEEF",
                                          u"1",     u"2",  u"3",   u"4",        u"9"};
  EXPECT_EQ(d, expected);
  events.locked([&] {
    EXPECT_EQ(events.statusFlags, std::vector<uint32_t>{0x80210u});
    EXPECT_EQ(events.diagnosticsUpdates, 1);
    EXPECT_TRUE(events.notices.empty());
    return 0;
  });
}

// Each malformed status (cut short, foreign signature, signature with a rotary axis) is dropped
// whole. The picture stays unchanged, no status is posted, and statusIgnored counts all three.
TEST_F(LinkFixture, StatusNotMeantForThisMachineChangesNothing) {
  handle(fullStatus().bytes);
  const Picture before = picture();
  auto other = [](auto edit) {
    StatusWriter s;
    s.axis(0, 55).flags(0x200).u16(132, 1).u32(148, 0x30000000);
    edit(s);
    return s.bytes;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Built as a normal status with nothing edited, then cut to 151 bytes, so length is the only
  // fault.
  std::vector<uint8_t> short151 = other([](StatusWriter&) {});
  short151.resize(151);
  std::vector<Case> cases{
      {"151 bytes", short151},
      {"other signature", other([](StatusWriter& s) { s.u16(2, 0x0003); })},
      {"rotary axis in signature", other([](StatusWriter& s) { s.u16(2, 0x0012); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    handle(c.bytes);
    EXPECT_EQ(picture(), before);
  }
  events.locked([&] {
    EXPECT_EQ(events.statusFlags.size(), 1u);
    EXPECT_TRUE(events.notices.empty());
    return 0;
  });
  EXPECT_EQ(link->counters().statusIgnored, 3u);
}

// On a real machine, a status from another VIN changes only the flags, which are set to Ready.
// Axes and every other field keep their earlier values.
TEST_F(LinkFixture, OtherVinOnRealMachineOnlyShowsReady) {
  handle(fullStatus().bytes);
  Picture before = picture();
  StatusWriter s(0x0002, 0x99999);
  s.axis(0, 55).flags(0x200);
  handle(s.bytes);
  EXPECT_EQ(link->statusFlags(), StatusFlag::Ready);
  before.live.statusFlags = StatusFlag::Ready;
  EXPECT_EQ(picture(), before);

  // A simulated machine does not check the VIN.
  make(testSetup(true));
  handle(s.bytes);
  EXPECT_EQ(link->axisSteps(0), 55u);
  EXPECT_EQ(link->statusFlags(), 0x200u);
}

// The mean covers min(feedAverage, 10) readings, and 0 counts as 1. Trace for feedAverage 5: after
// zeros fill the window, the k-th reading of 4 gives 4k/5, so the feed is 4.0 from the fifth
// reading on. feedAverage 20 behaves like 10.
TEST_F(LinkFixture, FeedIsTheMeanOfAtMostTenReadings) {
  // n readings of 0 then readings of 4: the mean shows how many count.
  struct Case {
    int feedAverage;
    int readings;  // readings that make up the mean
  };
  for (Case c : {Case{20, 10}, Case{10, 10}, Case{5, 5}, Case{1, 1}, Case{0, 1}}) {
    SCOPED_TRACE(c.feedAverage);
    LinkSetup setup = testSetup(false);
    setup.feedAverage = c.feedAverage;
    make(setup);
    // Twenty zero readings fill even the longest window, so each case starts from a mean of 0.
    for (int i = 0; i < 20; ++i) handle(fullStatus().feed(0).bytes);
    for (int k = 1; k <= c.readings; ++k) {
      handle(fullStatus().feed(4).bytes);
      EXPECT_DOUBLE_EQ(link->feed(), 4.0 * k / c.readings);
    }
    handle(fullStatus().feed(4).bytes);
    EXPECT_DOUBLE_EQ(link->feed(), 4.0);
  }
}

// The top hex digit of the memory state is the error code. 0x00000001 and 0 give no notice;
// 0x30000001 and 0x30000002 share code 3, so only one notice appears for them; 0x50000000 adds
// code 5, which also stays as startupErrorCode.
TEST_F(LinkFixture, StartupMemoryErrorShownOncePerNewCode) {
  for (uint32_t memory : {0x00000001u, 0x30000001u, 0x30000002u, 0x00000000u, 0x50000000u})
    handle(fullStatus().u32(148, memory).bytes);
  events.locked([&] {
    std::vector<std::u16string> expected{
        u"Ошибка: при старте станка не удалось считать координаты из внутренней памяти (код ошибки: 3)",
        u"Ошибка: при старте станка не удалось считать координаты из внутренней памяти (код ошибки: 5)"};
    EXPECT_EQ(events.notices, expected);
    return 0;
  });
  EXPECT_EQ(link->startupErrorCode(), 5u);
}

// With zero encoder counts per turn the angle is 0, not a division by zero.
TEST_F(LinkFixture, SpindleAngleIsZeroWithoutEncoderCounts) {
  LinkSetup setup = testSetup(false);
  setup.params = test::ParamBlockBuilder(setup.params).spindleCountsPerRev(0);
  make(setup);
  handle(fullStatus().bytes);
  EXPECT_EQ(link->spindleAngle_deg(), 0.0);
}

// Tools: magazine position 0 "Резец", 1 "Сверло", 2 a name the library lacks;
// tool directive 9 (position 1, indicator 1) names "Фреза".
struct ToolFixture : LinkFixture {
  ToolLibrary library;
  MachineRecord machine;
  // Each library tool gets its own calibration[0] and a hand correction of 0.5 at index 1. The
  // view built here is what the link reads on each status.
  void SetUp() override {
    LinkFixture::SetUp();
    for (auto [name, z] : {std::pair{u"Резец", 1.5}, {u"Сверло", -2.0}, {u"Фреза", 0.25}}) {
      ToolRecord t;
      t.name = name;
      t.calibration[0] = z;
      t.handCorrection[1] = 0.5;
      library.insert(t);
    }
    machine.toolSet.positions[0] = u"Резец";
    machine.toolSet.positions[1] = u"Сверло";
    machine.toolSet.positions[2] = u"Нет такого";
    machine.context.toolDirectives[9] = u"Фреза";
    link->setToolView(linkToolViewOf(machine, library));
  }
};

// Cutting command types 1, 3, 4, 7, 8, 9 and 10 count; 0, 2, 5 and 11 do not; the NoToolUsage flag
// stops counting. Position 2 names a tool missing from the library and position 3 names none, so
// neither counts. Each counted status adds 1 to usage_ds.
TEST_F(ToolFixture, UsageCountsCuttingStatusesOfKnownTools) {
  struct Case {
    uint8_t position, commandType;
    uint32_t flags;
    bool counts;
  };
  const Case cases[] = {
      {0, 1, 0, true},  {0, 3, 0, true},   {0, 4, 0, true},  {0, 7, 0, true},
      {0, 8, 0, true},  {0, 9, 0, true},   {0, 10, 0, true}, {0, 2, 0, false},
      {0, 5, 0, false}, {0, 11, 0, false}, {0, 0, 0, false}, {0, 1, StatusFlag::NoToolUsage, false},
      {1, 1, 0, true},  {2, 1, 0, false},  {3, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.position) << " " << int(c.commandType) << " " << c.flags);
    uint32_t before0 = library.find(u"Резец")->usage_ds, before1 = library.find(u"Сверло")->usage_ds;
    handle(fullStatus().tool(c.position, 0).commandType(c.commandType).flags(c.flags).bytes);
    bool changed = link->applyToolUsage(library);
    EXPECT_EQ(changed, c.counts);
    uint32_t grown = library.find(u"Резец")->usage_ds - before0 + library.find(u"Сверло")->usage_ds - before1;
    EXPECT_EQ(grown, c.counts ? 1u : 0u);
  }
  // Counts gather until they are applied.
  for (int i = 0; i < 3; ++i) handle(fullStatus().tool(1, 0).commandType(1).bytes);
  uint32_t before = library.find(u"Сверло")->usage_ds;
  EXPECT_TRUE(link->applyToolUsage(library));
  EXPECT_EQ(library.find(u"Сверло")->usage_ds, before + 3);
  EXPECT_FALSE(link->applyToolUsage(library));
}

// The tool key is indicator*8 + position, for example (1, 1) gives 9 and (1, 2) gives 17. A
// directive for the key overrides the magazine name at that position.
TEST_F(ToolFixture, ToolChangeNamesDirectiveToolAndLoadsCorrections) {
  handle(fullStatus().tool(0, 0).bytes);
  EXPECT_DOUBLE_EQ(link->toolCorrection(0), 1.5);
  EXPECT_DOUBLE_EQ(link->toolCorrection(1), 0.5);
  // Index 4 has no value in any record, so it reads 0.
  EXPECT_DOUBLE_EQ(link->toolCorrection(4), 0.0);

  handle(fullStatus().tool(1, 1).bytes);  // key 9: the directive's tool
  handle(fullStatus().tool(1, 1).bytes);  // same key: no second notice
  EXPECT_EQ(link->currentToolName(), u"Фреза");
  EXPECT_DOUBLE_EQ(link->toolCorrection(0), 0.25);

  handle(fullStatus().tool(2, 0).bytes);  // a name the library lacks
  EXPECT_DOUBLE_EQ(link->toolCorrection(0), 0.0);
  EXPECT_DOUBLE_EQ(link->toolCorrection(1), 0.0);
  // Key 17 has no directive, so the magazine's position 1 supplies the corrections (-2.0). The
  // shown name and the single change notice stay with "Фреза".
  handle(fullStatus().tool(1, 2).bytes);  // key 17: no directive
  EXPECT_DOUBLE_EQ(link->toolCorrection(0), -2.0);
  EXPECT_EQ(link->currentToolName(), u"Фреза");
  events.locked([&] {
    EXPECT_EQ(events.toolChanges, std::vector<std::u16string>{u"Фреза"});
    return 0;
  });

  // A new view (the operator recalibrated) shows with the next status.
  library.find(u"Сверло")->calibration[0] = -3.0;
  // A new view takes effect only with the next status, which is why one is sent before checking.
  link->setToolView(linkToolViewOf(machine, library));
  handle(fullStatus().tool(1, 2).bytes);
  EXPECT_DOUBLE_EQ(link->toolCorrection(0), -3.0);
}

// While a translation runs, a status still updates the raw tool byte (9 for position 1, indicator
// 1) but keeps position, corrections and name. They follow the status again once translation
// stops.
TEST_F(ToolFixture, TranslationKeepsToolFieldsButNotToolByte) {
  handle(fullStatus().tool(0, 0).bytes);
  link->setTranslationRunning(true);
  handle(fullStatus().tool(1, 1).bytes);
  EXPECT_EQ(link->toolPosition(), 0);
  EXPECT_EQ(link->toolByte(), 9);
  EXPECT_DOUBLE_EQ(link->toolCorrection(0), 1.5);
  EXPECT_EQ(link->currentToolName(), u"");
  link->setTranslationRunning(false);
  handle(fullStatus().tool(1, 1).bytes);
  EXPECT_EQ(link->toolPosition(), 1);
  EXPECT_EQ(link->currentToolName(), u"Фреза");
}

TEST_F(ToolFixture, AxisPositionUsesLinkStepsAndToolCorrections) {
  machine.applyParams(testParams());
  machine.machineZeroShift[0] = 10.0;
  machine.context.workZero[0] = 2.0;
  // The position comes from the link's steps and tool corrections, so the record's own toolOffset
  // of 99 must not appear in the result.
  machine.context.toolOffset[0] = 99.0;  // the record's own value is not used
  handle(fullStatus().axis(0, 30000).tool(0, 0).bytes);
  const double sign = machine.axisSign[0];
  // Trace: sign * 30000 steps * float step 0.001, minus the machine zero shift of 10, minus the
  // work zero of 2, plus Резец's calibration of 1.5. The float step is widened to double to match
  // the computation.
  EXPECT_NEAR(link->axisPosition(machine, 0), sign * 30000 * double(0.001f) - 10.0 - 2.0 + 1.5, 1e-9);
  EXPECT_EQ(link->axisPosition(machine, 5), 0.0);
}

TEST(ParameterReply, SimulatedMachineTakesOnlyStepDataOfFirstTwoAxes) {
  ControllerParams own = testParams();
  ControllerParams reply;
  // A position-dependent pattern, so each merged byte shows which block it came from.
  for (size_t i = 0; i < ControllerParams::kSize; ++i) reply.raw()[i] = uint8_t(i * 7 + 3);

  // Simulated: only the 8 bytes at each of the six step fields come from the reply, and every
  // other byte keeps the machine's own value. Real: the reply is taken whole.
  ControllerParams merged = mergeParameterReply(own, reply, true);
  const size_t stepFields[] = {ControllerParams::kStepSize,     ControllerParams::kTravelSteps,
                               ControllerParams::kMaxVelocity,  ControllerParams::kAcceleration,
                               ControllerParams::kVelocityJump, ControllerParams::kStepFactor};
  std::array<bool, ControllerParams::kSize> fromReply{};
  for (size_t f : stepFields)
    for (size_t b = 0; b < 8; ++b) fromReply[f + b] = true;
  for (size_t i = 0; i < ControllerParams::kSize; ++i)
    EXPECT_EQ(merged.raw()[i], fromReply[i] ? reply.raw()[i] : own.raw()[i]) << "byte " << i;

  EXPECT_EQ(mergeParameterReply(own, reply, false), reply);
}

// Bit 0 of the direction word reverses axis 0. Only a real machine turns that into axis sign -1; a
// simulated one keeps +1. Both store the reply as params.
TEST(ParameterReply, RealMachineDerivesAxisSignsSimulatedKeepsThem) {
  const ControllerParams reply = test::ParamBlockBuilder(testParams()).directionWord(0x0001);  // axis 0 reversed
  for (bool simulated : {false, true}) {
    MachineRecord machine;
    machine.applyParams(testParams());
    applyParameterReply(machine, reply, simulated);
    EXPECT_EQ(machine.params, reply);
    EXPECT_EQ(machine.axisSign[0], simulated ? 1 : -1) << simulated;
    EXPECT_EQ(machine.axisSign[1], 1);
  }
}

TEST_F(LinkFixture, ParameterReplyRemovesPendingRequestAndIsPosted) {
  make(testSetup(true));
  const uint8_t request[] = {0x0D};
  link->addPendingRequest(4, request);
  const ControllerParams reply = test::ParamBlockBuilder(testParams()).stepSize(1, 0.0005f).axisCount(3);

  // A reply one byte too long is ignored and leaves the pending request in place.
  auto wrongLength = paramsReply(reply);
  wrongLength.push_back(0);
  handle(wrongLength);
  EXPECT_EQ(link->pendingRequests(), 1u);

  handle(paramsReply(reply));
  EXPECT_EQ(link->pendingRequests(), 0u);
  events.locked([&] {
    EXPECT_EQ(events.params.size(), 1u);
    if (events.params.empty()) return 0;
    EXPECT_TRUE(events.params[0].second);
    EXPECT_EQ(events.params[0].first.stepSize(1), 0.0005f);
    // The step size comes from the reply, but the axis count stays 2 because a simulated machine
    // merges only the step fields.
    EXPECT_EQ(events.params[0].first.axisCount(), 2u);  // the machine's own
    return 0;
  });
  // Statuses still carry the machine's own signature.
  handle(fullStatus().axis(0, 4).bytes);
  EXPECT_EQ(link->axisSteps(0), 4u);
}

// The first byte is the type and the payload starts at byte 4, little endian. The ack 10 20 reads
// 0x2010, FF FF is -1, and the event is 4, 1, 0x12345678. Messages of the wrong length, an unknown
// type and a one-byte message are dropped without effect.
TEST_F(LinkFixture, OtherMessageTypesReachTheirListeners) {
  auto msg = [](std::initializer_list<uint8_t> b) { return std::vector<uint8_t>(b); };
  handle(msg({2, 0, 0, 0, 0x10, 0x20, 0, 0}));                 // block ack
  handle(msg({2, 0, 0, 0, 0x10, 0x20, 0}));                    // 7 bytes: ignored
  handle(msg({3, 0, 0, 0, 0xFF, 0xFF}));                       // announce reply -1
  handle(msg({5, 0, 0, 0, 4, 1, 0x78, 0x56, 0x34, 0x12}));     // event
  handle(msg({5, 0, 0, 0, 4, 1, 0x78, 0x56, 0x34}));           // 9 bytes: ignored
  handle(msg({6, 0, 0, 0, 'o', 'k'}));                         // slave text
  handle(msg({7, 0, 0, 0, 7, 0, 2, 0}));                       // pause button
  handle(msg({9, 0, 1, 2}));                                   // unknown type
  handle(msg({1}));                                            // too short for a type
  // A 106-byte type 7 message is a calibration table, unlike the 8-byte pause button. It is posted
  // as one notice that starts with the table heading.
  std::vector<uint8_t> table(106, 0);
  table[0] = 7;
  table[2] = 1;
  table[4] = 20;  // 20 points: 16 shown
  handle(table);
  events.locked([&] {
    EXPECT_EQ(events.acks, std::vector<uint32_t>{0x2010u});
    EXPECT_EQ(events.announces, std::vector<int16_t>{-1});
    EXPECT_EQ(events.events, std::vector<ControllerEvent>{(ControllerEvent{4, 1, 0x12345678u})});
    EXPECT_EQ(events.slaveTexts, std::vector<std::string>{"ok"});
    EXPECT_EQ(events.buttons, std::vector<uint16_t>{2});
    EXPECT_EQ(events.notices.size(), 1u);
    if (events.notices.empty()) return 0;
    EXPECT_EQ(events.notices[0].rfind(u"Калибровочные точки:\n", 0), 0u);
    EXPECT_EQ(events.notices[0].find(u"сейчас"), std::u16string::npos);
    EXPECT_TRUE(events.statusFlags.empty());
    return 0;
  });
  EXPECT_EQ(link->lastBlockAck(), 0x2010u);
  EXPECT_EQ(link->announceReply(), -1);
}

}  // namespace
}  // namespace kadex
