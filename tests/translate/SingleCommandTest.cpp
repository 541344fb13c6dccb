// Single commands: the bytes that reach the sink, the last line, and the
// manual path recorded while a program is suspended; the rotary zero message.
#include <gtest/gtest.h>

#include <cmath>

#include "support/TranslatorTestSupport.h"
#include "language/CommandParser.h"
#include "language/ToolLookup.h"
#include "translate/LibraryToolLookup.h"
#include "translate/SingleCommand.h"

namespace kadex::testing {
namespace {

class RecordingSink final : public CommandSink {
 public:
  std::vector<std::vector<uint8_t>> messages;
  void send(std::span<const uint8_t> message) override { messages.emplace_back(message.begin(), message.end()); }
};

// Mill x y z plus a rotary axis c (0.01 degree per step); 1 µm steps, work
// zero at 0, the machine at x 20 mm, y 30 mm, z 40 mm, c -45 degrees.
TestMachine rotaryMill() {
  TestMachine m = translatorRotaryMill(u'c');
  m.machine.live.axisSteps = {20000, 30000, 40000, uint32_t(-4500)};
  return m;
}

std::vector<uint8_t> expectedMessage(TestMachine& m, std::u16string_view line) {
  MachineRecord copy = m.machine;
  LibraryToolLookup tools(m.library);
  ProgramCommand cmd;
  EXPECT_TRUE(parseCommand(line, copy, tools, cmd).ok);
  std::vector<uint8_t> message{1};
  message.insert(message.end(), cmd.record.bytes().begin(), cmd.record.bytes().end());
  return message;
}

using Path = std::vector<std::pair<std::array<double, 4>, double>>;

Path pathOf(const SingleCommandState& state) {
  Path out;
  for (const ManualMove& mv : state.manualMoves) {
    std::array<double, 4> p{};
    for (size_t i = 0; i < 4; ++i) p[i] = mv.position[i];
    // Positions come from float step sizes: compare at 10 nm / 1e-5 degree.
    for (double& v : p) v = std::round(v * 1e5) / 1e5;
    out.push_back({p, mv.feed_mm_min});
    for (size_t i = 4; i < 8; ++i) EXPECT_EQ(mv.position[i], 0.0);
  }
  return out;
}

TEST(SingleCommand, SendsTheParsedRecordAtOnce) {
  TestMachine m = rotaryMill();
  LibraryToolLookup tools(m.library);
  SingleCommandState state;
  RecordingSink sink;
  const std::vector<uint8_t> expected = expectedMessage(m, u"G0 X12.5");
  sendSingleCommand(m.machine, tools, state, u"G0 X12.5", sink);
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(sink.messages[0], expected);
  EXPECT_EQ(sink.messages[0][0], 1);
  EXPECT_EQ(sink.messages[0][1], 2);  // a rapid move
  EXPECT_EQ(sink.messages[0].size(), size_t(sink.messages[0][2]) + 1);
  EXPECT_EQ(state.lastLine, u"G0 X12.5");
  // Without status flag 0x10 nothing is recorded.
  EXPECT_TRUE(state.manualMoves.empty());
}

TEST(SingleCommand, RefusedLinesAreDroppedButRemembered) {
  TestMachine m = rotaryMill();
  LibraryToolLookup tools(m.library);
  SingleCommandState state;
  RecordingSink sink;
  for (const char16_t* line : {u"G77 X1", u"G0 Q5", u""}) {
    sendSingleCommand(m.machine, tools, state, line, sink);
    EXPECT_EQ(state.lastLine, line);
  }
  EXPECT_TRUE(sink.messages.empty());
}

TEST(SingleCommand, RecordsTheManualPathWhileSuspended) {
  TestMachine m = rotaryMill();
  m.machine.live.statusFlags = kStatusSuspended | 0x1;
  LibraryToolLookup tools(m.library);
  SingleCommandState state;
  RecordingSink sink;
  const std::array<double, 4> here{20, 30, 40, -45};

  sendSingleCommand(m.machine, tools, state, u"G0 X12.5", sink);
  EXPECT_EQ(pathOf(state), (Path{{here, 0}, {{12.5, 30, 40, -45}, 0}}));
  sendSingleCommand(m.machine, tools, state, u"G0 Z5", sink);
  EXPECT_EQ(pathOf(state).back(), (Path::value_type{{20, 30, 5, -45}, 0}));
  sendSingleCommand(m.machine, tools, state, u"G1 X10 fa200", sink);
  EXPECT_EQ(pathOf(state).back(), (Path::value_type{{10, 30, 40, -45}, 200}));
  // A rotary axis moves by the value.
  sendSingleCommand(m.machine, tools, state, u"g0 c90", sink);
  EXPECT_EQ(pathOf(state).back(), (Path::value_type{{20, 30, 40, 45}, 0}));
  EXPECT_EQ(state.manualMoves.size(), 5u);
  EXPECT_EQ(sink.messages.size(), 4u);

  // No axis Q: nothing recorded, and the parser refuses it.
  sendSingleCommand(m.machine, tools, state, u"G0 Q5", sink);
  // Not a one-axis G0 or G1 with fa: sent, not recorded.
  sendSingleCommand(m.machine, tools, state, u"G1 X5 fr0.1", sink);
  sendSingleCommand(m.machine, tools, state, u"M3 S1000", sink);
  EXPECT_EQ(state.manualMoves.size(), 5u);
  EXPECT_EQ(sink.messages.size(), 6u);
  EXPECT_EQ(state.lastLine, u"M3 S1000");
}

// The suspension point is taken by the first single command after the
// suspension, whatever it is, so it is the place before anything moved.
TEST(SingleCommand, SuspensionPointComesFirst) {
  TestMachine m = rotaryMill();
  m.machine.live.statusFlags = kStatusSuspended;
  LibraryToolLookup tools(m.library);
  SingleCommandState state;
  RecordingSink sink;
  sendSingleCommand(m.machine, tools, state, u"M3 S1000", sink);
  EXPECT_EQ(pathOf(state), (Path{{{20, 30, 40, -45}, 0}}));
  m.machine.live.axisSteps[0] = 25000;
  sendSingleCommand(m.machine, tools, state, u"G0 Y7", sink);
  EXPECT_EQ(pathOf(state), (Path{{{20, 30, 40, -45}, 0}, {{25, 7, 40, -45}, 0}}));
}

TEST(SingleCommand, ZeroRotaryAxis) {
  TestMachine m = rotaryMill();
  RecordingSink sink;
  for (int axis : {-1, 0, 2, 4, 8}) EXPECT_FALSE(zeroRotaryAxis(m.machine, axis, sink)) << axis;
  EXPECT_TRUE(sink.messages.empty());
  EXPECT_TRUE(zeroRotaryAxis(m.machine, 3, sink));
  ASSERT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(sink.messages[0], (std::vector<uint8_t>{1, 25, 8, 1, 0, 3, 0, 0, 0}));
}

}  // namespace
}  // namespace kadex::testing
