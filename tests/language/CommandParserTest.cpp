// The command parser: messages, encodings of the commands, context values,
// tool changes. Expected step counts are worked out from the machines of
// ParserTestMachines.h (powers-of-two step sizes).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <random>

#include "language/CommandParser.h"
#include "language/Directives.h"
#include "support/MapToolLookup.h"
#include "support/TestMachines.h"
#include "platform/Format.h"
#include "platform/Text.h"

using namespace kadex;
using namespace kadex::parser_text;

namespace {

// Picks which test machine machine() builds: Lathe, Mill and Eight are the shared machines as they
// come, and the other three are variants made from them.
enum class M { Lathe, LatheWithC, Mill, Mill4, Eight, LatheNoEncoder };

// The shared test machines with binary step sizes, and variants of them.
using test::binaryStepEightAxes;
using test::binaryStepLathe;
using test::binaryStepMill;

// Builds a new MachineRecord on every call, so each case can change its own copy without touching
// the next one. The variants take a shared binary-step machine and rewrite its parameter block
// through ParamBlockBuilder.
MachineRecord machine(M which) {
  switch (which) {
    case M::Lathe: return binaryStepLathe();
    case M::Mill: return binaryStepMill();
    case M::Mill4: {
      MachineRecord m = binaryStepMill(true);
      // The parameter block is assigned to m.params directly here. LatheWithC goes through
      // applyParams instead.
      m.params = test::ParamBlockBuilder(m.params).spindleHasEncoder(1);
      return m;
    }
    case M::LatheWithC: {
      // z, x and a rotary c that can run in step mode (kind 81); spindle s.
      MachineRecord m = binaryStepLathe();
      // Step size 1/256 is set for axis index 2, which is c in the letters "zxcs".
      m.applyParams(test::ParamBlockBuilder(m.params)
                        .axisCount(3).rotaryAxisCount(1).stepSize(2, 1.0f / 256)
                        .axisLetters(u"zxcs").axisKind(2, 81).axisKind(3, 80));
      return m;
    }
    case M::Eight: return binaryStepEightAxes();
    case M::LatheNoEncoder: {
      MachineRecord m = binaryStepLathe();
      // On this machine the spindle has no encoder, and EveryMessageHasItsCase expects
      // shuttle_move to be refused here as a bad operand.
      m.params = test::ParamBlockBuilder(m.params).spindleHasEncoder(0);
      return m;
    }
  }
  // Reached only when `which` holds a value outside the enumerators; it keeps every path returning
  // a machine.
  return binaryStepLathe();
}

// gtest prints std::string, so UTF-16 lines and messages are converted before they go into failure
// output.
std::string utf8(std::u16string_view s) { return toUtf8(s); }

// The expected messages are built by formatting the template with the offending word. The cases
// pass that word in lower case ("y5" for "Y5"), which is how the parser reports it.
std::u16string operand(const char16_t* word) { return formatText(kBadOperand, {word}); }
std::u16string modifier(const char16_t* name) { return formatText(kBadModifier, {name}); }
std::u16string mode(const char16_t* word) { return formatText(kBadMode, {word}); }

// Float fields are compared as raw bits. The value is first rounded to single precision, so the
// expectation matches a float the parser stored.
uint32_t fbits(double v) { return CommandRecord::floatBits(float(v)); }

}  // namespace

// Every case must be refused with exactly its message, leave the output record at zero length, and
// leave the current tool index as it was before the call.
TEST(CommandParser, EveryMessageHasItsCase) {
  struct Case {
    M machine;
    const char16_t* line;
    // A std::u16string rather than a pointer, so that messages formatted at run time can be held.
    std::u16string error;
  } cases[] = {
      {M::Lathe, u"G5 X1", kUnknownCommand},
      {M::Lathe, u"G1.5 X1", kUnknownCommand},
      {M::Lathe, u"G1\tX10", kUnknownCommand},  // the tab goes: "g1x10"
      {M::Lathe, u"M", kUnknownCommand},
      {M::Lathe, u"m4294967299", kUnknownCommand},  // would wrap to M3 in a C library
      {M::Lathe, u"M6 T0", kBadToolNumber},
      {M::Lathe, u"M6 T2.5", kBadToolNumber},
      {M::Lathe, u"M600 Tx", kBadToolNumber},
      {M::Lathe, u"G4 T0", kBadTime},
      {M::Lathe, u"G4 T1s", kBadTime},
      {M::Lathe, u"G4 T1e10", kBadTime},             // does not fit the 32-bit field
      {M::Lathe, u"G1 X10 fa0", kBadFeed},
      {M::Lathe, u"G1 X10 fr-1", kBadFeed},
      {M::Lathe, u"G1 X10 fainf", kBadFeed},
      {M::Lathe, u"G1 X10 fa1e-300", kBadFeed},      // 0 in single precision
      {M::Lathe, u"G0 X10 Y5", operand(u"y5")},
      {M::Lathe, u"G1 Xnan", operand(u"xnan")},
      {M::Lathe, u"G1 X1e999", operand(u"x1e999")},
      {M::Lathe, u"G1 X10;c", operand(u"x10;c")},
      {M::Lathe, u"G4 X1", operand(u"x1")},
      {M::Lathe, u"G1 on", operand(u"on")},
      {M::Lathe, u"G1 flat2", operand(u"flat2")},
      {M::Lathe, u"G1 skip1", operand(u"skip1")},
      {M::Lathe, u"G1 dig1", operand(u"dig1")},
      {M::Lathe, u"G1 twist1", operand(u"twist1")},
      {M::Lathe, u"G1 angle1", operand(u"angle1")},
      {M::Lathe, u"G1 X1 wait1", operand(u"wait1")},
      {M::Lathe, u"M3 S500 wait-1", operand(u"wait-1")},
      {M::Lathe, u"G0 div3 X1", operand(u"div3")},
      {M::Lathe, u"G1 X1 dy0.1", operand(u"dy0.1")},
      {M::Lathe, u"G2 X1 J1", operand(u"j1")},
      {M::Lathe, u"M3 Sx", operand(u"sx")},
      {M::LatheNoEncoder, u"shuttle_move fr1", operand(u"shuttle_move")},
      {M::Eight, u"shuttle_ccw_arc fr1", operand(u"shuttle_ccw_arc")},
      {M::Lathe, u"shuttle_move flat0", operand(u"flat0")},
      {M::Lathe, u"shuttle_move skip361", operand(u"skip361")},
      {M::Lathe, u"G1 X10 div1", kBadDiv},
      {M::Lathe, u"G1 X10 divx", kBadDiv},
      {M::Lathe, u"G1 X10 dx0.3", kCorrectionTooLarge},
      {M::Lathe, u"G1 X10 dx-0.2001", kCorrectionTooLarge},
      {M::Lathe, u"G1 X10 dxa", kBadCorrection},
      {M::Lathe, u"G1 dx0.1 X10", kCorrectionBeforeValue},
      {M::Lathe, u"M3 S1000abc", mode(u"abc")},
      {M::Lathe, u"M3 X0css1", mode(u"css1")},
      {M::Lathe, u"M0 S100x", mode(u"x")},
      {M::LatheWithC, u"M3 C10step", kOnlyZero},
      {M::Lathe, u"M3 C0step", mode(u"step")},  // c is a spindle there: no step mode
      {M::Lathe, u"M3 S5calibr_set", kOnlyZero},
      {M::Lathe, u"M3 S50", kSpeedTooLow},
      {M::Lathe, u"M3 S-3001", kSpeedTooHigh},
      {M::Mill4, u"M3 A600", kSpeedTooHigh},
      {M::Lathe, u"M3 X100", kNotForAxis},
      {M::Mill4, u"M3 A0step", kNotForAxis},
      {M::Mill4, u"M3 A100css", kNotForAxis},
      {M::Lathe, u"M16", kTooFewOperands},
      {M::Lathe, u"G32 X10", kTooFewOperands},
      {M::Lathe, u"G32 X10 angle360", modifier(u"ANGLE")},
      {M::Lathe, u"shuttle_move angle-1", modifier(u"ANGLE")},
      {M::Lathe, u"shuttle_move twistq", modifier(u"TWIST")},
      {M::Lathe, u"shuttle_move dig0-0", modifier(u"DIG")},
      {M::Lathe, u"shuttle_move dig-1", modifier(u"DIG")},
      {M::Lathe, u"shuttle_move dig1-2x", modifier(u"DIG")},
      {M::Lathe, u"shuttle_move fr0.1 X10 dig1 flat2", kInternalError},  // no position without a context
      {M::Eight, u"M60", formatText(kTooManyFields, {16})},
      {M::Mill4, u"shuttle_move fr1 X1 flat2", formatText(kTooManyFields, {16})},
  };
  // No tool can be found, so tool-change cases run without a library.
  NoToolLookup noTools;
  for (const auto& c : cases) {
    MachineRecord m = machine(c.machine);
    // A copy taken before the parse, so the check below can see whether a refused M6 moved the
    // tool index.
    const MachineRecord before = m;
    ProgramCommand out;
    ParseResult r = parseCommand(c.line, m, noTools, out);
    EXPECT_FALSE(r.ok) << utf8(c.line);
    EXPECT_EQ(utf8(r.errorText), utf8(c.error)) << utf8(c.line);
    EXPECT_EQ(out.byteLength, 0) << utf8(c.line);  // output untouched
    EXPECT_EQ(m.context.currentToolIndex, before.context.currentToolIndex);
  }
}

// Empty, blank and comment-only lines are refused with an empty errorText. A caller can tell "no
// command here" from a real error by whether the text is empty.
TEST(CommandParser, LinesWithoutACommandWordFailWithoutText) {
  NoToolLookup noTools;
  for (const char16_t* line : {u"", u"   ", u"; only a comment", u"\t; comment after a tab"}) {
    MachineRecord m = binaryStepLathe();
    ProgramCommand out;
    ParseResult r = parseCommand(line, m, noTools, out);
    EXPECT_FALSE(r.ok) << utf8(line);
    EXPECT_TRUE(r.errorText.empty()) << utf8(line);
  }
}

TEST(CommandParser, AWordBeforeAnyCommandWordNamesTheWord) {
  // The words are walked in order and the first error ends the parse: an
  // axis or feed word before any command word finds an empty operand set.
  NoToolLookup noTools;
  const struct {
    const char16_t* line;
    const char16_t* error;
  } cases[] = {
      {u"X5", u"неверный операнд: x5"},
      {u" X10", u"неверный операнд: x10"},
      {u"fa100 ; no command", u"неверный операнд: fa100"},
      {u"X5 G1", u"неверный операнд: x5"},
      {u"G77 X5", u"неизвестная команда"},
  };
  // "X5 G1" fails on x5 even though a command word follows it. "G77 X5" fails on the unknown
  // command word before X5 is reached.
  for (const auto& c : cases) {
    MachineRecord m = binaryStepLathe();
    ProgramCommand out;
    ParseResult r = parseCommand(c.line, m, noTools, out);
    EXPECT_FALSE(r.ok) << utf8(c.line);
    EXPECT_EQ(utf8(r.errorText), utf8(c.error)) << utf8(c.line);
  }
}

TEST(CommandParser, EncodesTheCommands) {
  // Lathe: z steps = (v + 50) * 512; x steps = (v - 150) * -1024.
  // Mill: steps = v * 1024; rotary a: v * 256 (signed).
  struct Case {
    // Worked from the formulas above: Lathe X10 gives (10 − 150) · −1024 = 143360, and Z−10 gives
    // (−10 + 50) · 512 = 20480. Mill4 A−90 gives −90 · 256 = −23040.
    M machine;
    const char16_t* line;
    CommandKind kind;
    // Maps each field index to its expected raw 32-bit value. Feeds are divided by 60, and fr
    // values are stored negated while fa values stay positive. Dwell T1.5 is 1.5 · 65536 = 98304.
    // Spindle speeds are times 1024. In the spindle cases, field 1 carries the mode in its upper
    // 16 bits (css 1, step 2, calibr_get 5, simple 6). Its lower 16 bits are 2 on the lathe and 3
    // for the mill's a. The 153600 in field 3 is the lathe's x step count for X0.
    std::map<int, uint32_t> fields;
  } cases[] = {
      {M::Lathe, u"G0 X10 Z-10", CommandKind::RapidMove, {{4, 20480}, {5, 143360}}},
      {M::Lathe, u"g00 z-10 x10", CommandKind::RapidMove, {{4, 20480}, {5, 143360}}},
      {M::Lathe, u"G1 X10 fa100", CommandKind::FeedMove, {{2, fbits(100.0 / 60)}, {5, 143360}}},
      {M::Lathe, u"G1 X10 FR0.2", CommandKind::FeedMove, {{2, fbits(-0.2 / 60)}, {5, 143360}}},
      {M::Lathe, u"G1 X12.5:fix fa60", CommandKind::FeedMove, {{2, fbits(1)}, {5, 140800}}},
      {M::Lathe, u"G1 X10 dx0.1", CommandKind::FeedMove, {{5, 143360 - 102}}},  // floor(-102.4 + 0.5)
      {M::Lathe, u"G1 Z0 dz0.1", CommandKind::FeedMove, {{4, 25600 + 51}}},
      {M::Lathe, u"G1 X10 div4", CommandKind::FeedMove, {{3, 4}, {5, 143360}}},
      {M::Lathe, u"G1 X10 div3abc", CommandKind::FeedMove, {{3, 3}, {5, 143360}}},  // "%d" reads no further
      {M::Lathe, u"G2 X10 Z0 I1 K2", CommandKind::ArcCw, {{4, 25600}, {5, 143360}, {6, 1024}, {7, uint32_t(-1024)}}},
      {M::Lathe, u"G3 X10", CommandKind::ArcCcw, {{5, 143360}}},
      {M::Lathe, u"G4 T1.5", CommandKind::Dwell, {{1, 98304}}},
      {M::Lathe, u"G9", CommandKind::SpindleTurn, {}},
      {M::Lathe, u"M3 S1000", CommandKind::Spindle, {{0, 1024000}, {1, 2}, {2, 1}, {3, 153600}}},
      {M::Lathe, u"M03 S-1000rpm", CommandKind::Spindle, {{0, uint32_t(-1024000)}, {1, 2}, {2, 1}, {3, 153600}}},
      {M::Lathe, u"M3 S0", CommandKind::Spindle, {{0, 0}, {1, 2}, {2, 1}, {3, 153600}}},
      {M::Lathe, u"M3 S100css", CommandKind::Spindle, {{0, 102400}, {1, 65536 + 2}, {2, 1}, {3, 153600}}},
      {M::Lathe, u"M3 S0calibr_get", CommandKind::Spindle, {{0, 0}, {1, 5 * 65536 + 2}, {2, 1}, {3, 153600}}},
      {M::Lathe, u"M3 S9000simple", CommandKind::Spindle, {{0, 9216000}, {1, 6 * 65536 + 2}, {2, 1}, {3, 153600}}},
      {M::LatheWithC, u"M3 C0step", CommandKind::Spindle, {{0, 0}, {1, 2 * 65536 + 2}, {2, 1}, {3, 153600}}},
      {M::Lathe, u"M3 S500 wait0", CommandKind::SpindleNoWait, {{0, 512000}, {1, 2}}},
      {M::Lathe, u"M3 S500 wait2", CommandKind::Spindle, {{0, 512000}, {1, 2}, {2, 1}, {3, 153600}, {4, 8192}}},
      {M::Mill4, u"M3 A400", CommandKind::Spindle, {{0, 409600}, {1, 3}, {2, 1}, {3, 0}}},
      {M::Lathe, u"M0", CommandKind::Stop, {}},
      {M::Lathe, u"M0 S200rpm", CommandKind::Stop, {{0, 204800}, {1, 2}}},
      {M::Lathe, u"M0 Z1", CommandKind::Stop, {{0, 1024}, {1, 0}}},
      {M::Lathe, u"M8 on", CommandKind::Output, {{0, 65535}, {1, 1}}},
      {M::Lathe, u"M8 OFF", CommandKind::Output, {{0, 65535}, {1, 0}}},
      {M::Lathe, u"M16 C-100", CommandKind::Rotation, {{0, uint32_t(-102400)}, {1, 3}}},
      {M::Lathe, u"M30", CommandKind::ProgramEnd, {}},
      {M::Lathe, u"M60", CommandKind::EndSwitchSearch, {{0, uint32_t(-1)}, {2, 256}, {3, 1}, {4, 256}, {5, 0}}},
      {M::Lathe, u"M60 X fa5", CommandKind::EndSwitchSearch,
       {{0, 1}, {1, 0}, {2, 256}, {3, 1}, {4, 256}, {5, 0}}},
      {M::Lathe, u"M6 T3", CommandKind::ToolChange, {{1, 131072}, {2, 1}, {3, 153600}}},
      {M::Lathe, u"M600", CommandKind::ToolChange, {{2, 1}, {3, 153600}}},
      {M::Mill4, u"G0 A-90 X1", CommandKind::RapidMove, {{4, 1024}, {7, uint32_t(-23040)}}},
      {M::Mill, u"G2 X1 Y2 I-1 J0.5", CommandKind::ArcCw, {{4, 1024}, {5, 2048}, {7, uint32_t(-1024)}, {8, 512}}},
      {M::Lathe, u"shuttle_move fr0.1 X10 dig0.5 angle90 twist1.5", CommandKind::ShuttleMove,
       {{2, fbits(-0.1 / 60)}, {5, 143360}, {8, fbits(512)}, {9, fbits(512)}, {10, fbits(1)}, {11, fbits(1.5)}}},
      {M::Lathe, u"shuttle_cw_arc dig5-0 K1", CommandKind::ShuttleArcCw, {{6, 512}, {8, fbits(5120)}, {9, fbits(0)}}},
      {M::Lathe, u"G1 X1 M0", CommandKind::Stop, {{5, 152576}}},  // a later command word replaces the kind
  };
  // For each case the parse must succeed, and the record must hold exactly the listed fields with
  // exactly these values.
  NoToolLookup noTools;
  for (const auto& c : cases) {
    MachineRecord m = machine(c.machine);
    ProgramCommand out;
    ParseResult r = parseCommand(c.line, m, noTools, out);
    ASSERT_TRUE(r.ok) << utf8(c.line) << ": " << utf8(r.errorText);
    // The expected mask is built from the listed field indices only. Any field the parser sets
    // beyond these makes the mask comparison fail.
    uint16_t mask = 0;
    for (const auto& [field, value] : c.fields) {
      // Field indices run 0 to 15, so the 16-bit mask holds them all.
      mask = uint16_t(mask | (1u << field));
      EXPECT_EQ(out.record.value(field), value) << utf8(c.line) << " field " << field;
    }
    EXPECT_EQ(out.kind(), c.kind) << utf8(c.line);
    EXPECT_EQ(out.record.mask(), mask) << utf8(c.line);
    // The length is a 4-byte header plus 4 bytes per field. For example, "G0 X10 Z-10" has two
    // fields, giving 12.
    EXPECT_EQ(out.byteLength, 4 + 4 * int(c.fields.size())) << utf8(c.line);
    EXPECT_EQ(out.record.length(), out.byteLength);
    // A freshly parsed command is expected to carry marker 0.
    EXPECT_EQ(out.marker, 0);
  }
}

// With the direction word set by this builder call, each arc kind, plain and shuttle, comes out as
// its opposite. The machine is shared by all four cases because they only read it.
TEST(CommandParser, ArcSwapExchangesArcKinds) {
  NoToolLookup noTools;
  MachineRecord m = binaryStepLathe();
  m.applyParams(test::ParamBlockBuilder(m.params).directionWord(0x8002));
  struct Case {
    const char16_t* line;
    CommandKind kind;
  } cases[] = {{u"G2 X1", CommandKind::ArcCcw},
               {u"G3 X1", CommandKind::ArcCw},
               {u"shuttle_cw_arc X1", CommandKind::ShuttleArcCcw},
               {u"shuttle_ccw_arc X1", CommandKind::ShuttleArcCw}};
  for (const auto& c : cases) {
    ProgramCommand out;
    ASSERT_TRUE(parseCommand(c.line, m, noTools, out).ok) << utf8(c.line);
    EXPECT_EQ(out.kind(), c.kind) << utf8(c.line);
  }
}

// Targets outside the travel still parse. r.outOfRangeAxes flags the axes, z as 1 and x as 2. For
// the lathe's x, step 0 is X150 and the top of the travel, 204800, is X−50. X−51 would be 205824
// and is stored as 204800. With a correction, X−50 dx−0.1 keeps 204800 + 102 = 204902. Z−60 gives
// (−60 + 50) · 512 = −5120 and sets only the z flag.
TEST(CommandParser, OutOfRangeTargetsAreReportedNotRefused) {
  NoToolLookup noTools;
  struct Case {
    const char16_t* line;
    uint32_t axes;
    uint32_t x;
  } cases[] = {
      {u"G0 X150", 0, 0},            // exactly at step 0
      {u"G0 X151", 2, 0},            // below 0: clamped to 0
      {u"G0 X-51", 2, 204800},       // beyond the travel: clamped to it
      {u"G0 X-50 dx-0.1", 2, 204902},  // the correction pushes it out
      {u"G0 X150 dx0.1", 2, 0},      // a correction below step 0
      {u"G0 Z-60 X0", 1, 153600},
  };
  for (const auto& c : cases) {
    MachineRecord m = binaryStepLathe();
    ProgramCommand out;
    ParseResult r = parseCommand(c.line, m, noTools, out);
    ASSERT_TRUE(r.ok) << utf8(c.line);
    EXPECT_EQ(r.outOfRangeAxes, c.axes) << utf8(c.line);
    EXPECT_EQ(out.record.value(5), c.x) << utf8(c.line);
  }
}

TEST(CommandParser, RandomLinesNeverBreakTheRecordOrTheMachine) {
  // Lines glued from pieces of real words, garbage and extreme numbers, on
  // every test machine, with and without a context. Whatever the verdict,
  // an accepted record must be consistent and a refused line must leave the
  // machine and the context as they were.
  const std::u16string pieces[] = {
      u"g1", u"G2", u"m3", u"m6", u"M600", u"m30", u"m60", u"m16", u"m8", u"g32", u"g4", u"shuttle_move",
      u"shuttle_cw_arc", u"x", u"z", u"y", u"a", u"s", u"c", u"i", u"k", u"fa", u"fr", u"t", u"dx", u"dz",
      u"div", u"dig", u"angle", u"twist", u"flat", u"skip", u"wait", u"on", u"off", u"rpm", u"css", u"step",
      u"simple", u"1", u"-0.1", u"1e308", u"-1e308", u"nan", u"inf", u"0x1p3", u"4294967296", u"99999999999",
      u".", u"-", u"e", u":fix", u";", u";;", u"\t", u" ", u"  ", u"\u0416", u"\uFFFF", u"\r",
  };
  // A fixed seed, so every run generates the same lines and a failure can be repeated.
  std::mt19937 rng(2026);
  NoToolLookup noTools;
  for (M which : {M::Lathe, M::LatheWithC, M::Mill, M::Mill4, M::Eight}) {
    for (int round = 0; round < 3000; ++round) {
      std::u16string line;
      // k starts between 0 and 11 and counts down to 0 inclusive, so each line is glued from 1 to
      // 12 pieces.
      for (int k = int(rng() % 12); k >= 0; --k) line += pieces[rng() % std::size(pieces)];
      MachineRecord m = machine(which);
      // Nonzero context points, so commands that might copy them into a record have something to
      // copy.
      m.context.toolChangePoint[0] = 10;
      m.context.workpieceChangePoint[1] = 5;
      std::array<int32_t, 2> modal{11, 22};
      // Only element 0 is 0.01 and the rest are zero. Element 0 is the one checked after a
      // refusal.
      std::array<double, 8> m6{0.01};
      std::array<int32_t, 8> position{};
      ParseContext ctx;
      ctx.modalArcCentre = &modal;
      ctx.m6Corrections = &m6;
      ctx.currentPosition = &position;
      ProgramCommand out;
      // Odd rounds parse with the context and even rounds without it, so both paths are covered on
      // each machine.
      ParseResult r = parseCommand(line, m, noTools, out, round % 2 ? &ctx : nullptr);
      if (r.ok) {
        // An accepted record must agree with itself: its length must match the number of set mask
        // bits, and its kind must be set.
        EXPECT_EQ(out.byteLength, 4 + 4 * popcount16(out.record.mask())) << utf8(line);
        EXPECT_EQ(out.record.length(), out.byteLength);
        EXPECT_NE(out.record.kind(), CommandKind::None) << utf8(line);
      } else {
        EXPECT_EQ(out.byteLength, 0) << utf8(line);
        // The fresh machine is taken to start at tool index 0, and a refused line must not move
        // it. The modal arc centre and the M6 corrections must also keep their starting values.
        EXPECT_EQ(m.context.currentToolIndex, 0) << utf8(line);
        EXPECT_EQ(modal, (std::array<int32_t, 2>{11, 22})) << utf8(line);
        EXPECT_EQ(m6[0], 0.01) << utf8(line);
      }
    }
  }
}

// isFloatField(kind, field, axes) tells which fields hold float bits. Field 2 is a float for feed
// moves, arcs and threads but not for rapid moves, end-switch searches or the spindle.
// Shuttle-move fields 8 and 11 are floats, field 12 is not, and field 7 of a shuttle arc is not.
TEST(CommandParser, FloatFieldsAreFeedsDepthsAndAngles) {
  struct Case {
    CommandKind kind;
    int field;
    int axes;
    bool isFloat;
  } cases[] = {
      {CommandKind::FeedMove, 2, 2, true},     {CommandKind::ArcCcw, 2, 3, true},
      {CommandKind::Thread, 2, 2, true},       {CommandKind::RapidMove, 2, 2, false},
      {CommandKind::EndSwitchSearch, 2, 2, false}, {CommandKind::Spindle, 2, 2, false},
      {CommandKind::ShuttleMove, 8, 2, true},  {CommandKind::ShuttleMove, 11, 2, true},
      {CommandKind::ShuttleMove, 12, 2, false}, {CommandKind::ShuttleArcCw, 7, 2, false},
      {CommandKind::FeedMove, 8, 2, false},
  };
  // The kind is printed as its integer so a failing case can be identified.
  for (const auto& c : cases)
    EXPECT_EQ(isFloatField(c.kind, c.field, c.axes), c.isFloat) << int(c.kind) << " " << c.field;
}
