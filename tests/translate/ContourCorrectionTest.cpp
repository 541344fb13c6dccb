// Contour correction on a three-axis mill with 5 µm steps: 0.1 mm = 20 steps,
// 10 mm = 2000 steps. Records are built directly (kind, plane targets, centre
// offsets in fields 4+N and 5+N) and the corrected program is read back.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "translate/ContourCorrection.h"

namespace kadex {
namespace {

constexpr int kN = 3;
constexpr double kStep = 0.005;

CommandRecord move(uint8_t kind, int32_t x, int32_t y) {
  std::array<uint32_t, CommandRecord::kSlots> s{};
  s[4] = uint32_t(x);
  s[5] = uint32_t(y);
  return *CommandRecord::build(kind, s, (1u << 4) | (1u << 5));
}

CommandRecord moveX(uint8_t kind, int32_t x) {
  std::array<uint32_t, CommandRecord::kSlots> s{};
  s[4] = uint32_t(x);
  return *CommandRecord::build(kind, s, 1u << 4);
}

CommandRecord arc(uint8_t kind, int32_t x, int32_t y, int32_t i, int32_t j) {
  std::array<uint32_t, CommandRecord::kSlots> s{};
  s[4] = uint32_t(x);
  s[5] = uint32_t(y);
  s[4 + kN] = uint32_t(i);
  s[5 + kN] = uint32_t(j);
  return *CommandRecord::build(kind, s, (1u << 4) | (1u << 5) | (1u << (4 + kN)) | (1u << (5 + kN)));
}

CommandRecord spindleOn() {
  std::array<uint32_t, CommandRecord::kSlots> s{};
  s[0] = 1000 * 1024;
  return *CommandRecord::build(14, s, 1u);
}

std::vector<CommandRecord> records(const std::vector<uint8_t>& bytes) {
  std::vector<CommandRecord> out;
  size_t at = 0;
  while (at < bytes.size()) {
    auto r = CommandRecord::read(std::span<const uint8_t>(bytes).subspan(at));
    EXPECT_TRUE(r.has_value()) << "broken record at " << at;
    if (!r) break;
    out.push_back(*r);
    at += r->length();
  }
  return out;
}

struct Pass {
  ContourCorrector cc{kStep, kN};
  std::vector<uint8_t> program;
  ContourCorrector::Position pos{};
  std::vector<std::pair<uint32_t, uint32_t>> inserts;

  CorrectionOutcome add(const CommandRecord& r, int mode, double value = 0.1) {
    return cc.add(r, {value, mode}, program, pos, [&](uint32_t at, uint32_t d) { inserts.push_back({at, d}); });
  }
  std::vector<CommandRecord> finish() {
    cc.finish(program, pos, [&](uint32_t at, uint32_t d) { inserts.push_back({at, d}); });
    return records(program);
  }
};

constexpr int kRight = 1, kLeft = 2;

struct EndPoint {
  int32_t x, y;
};

void expectEnd(const CommandRecord& r, uint8_t kind, EndPoint e, int tolerance = 0) {
  EXPECT_EQ(r.kindByte(), kind);
  EXPECT_NEAR(r.valueI(4), e.x, tolerance);
  EXPECT_NEAR(r.valueI(5), e.y, tolerance);
}

// Two moves at a right angle: the corner is inside for a left correction of
// a left turn (the moves meet) and outside for a right correction (a short
// connecting move is inserted).
TEST(ContourCorrection, RightAngleCorners) {
  struct Case {
    const char* name;
    int mode;
    std::vector<EndPoint> ends;  // plane end of every resulting record
  };
  const Case cases[] = {
      {"left, inside corner", kLeft, {{1980, 20}, {1980, 2000}}},
      {"right, outside corner", kRight, {{2000, -20}, {2020, 0}, {2020, 2000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pass run;
    ASSERT_TRUE(run.add(move(1, 2000, 0), c.mode).ok);
    ASSERT_TRUE(run.add(move(1, 2000, 2000), c.mode).ok);
    auto recs = run.finish();
    ASSERT_EQ(recs.size(), c.ends.size());
    for (size_t k = 0; k < recs.size(); ++k) expectEnd(recs[k], 1, c.ends[k]);
  }
}

TEST(ContourCorrection, CollinearMovesKeepOneLineReversalFails) {
  Pass same;
  ASSERT_TRUE(same.add(move(1, 2000, 0), kLeft).ok);
  ASSERT_TRUE(same.add(move(1, 4000, 0), kLeft).ok);
  auto recs = same.finish();
  ASSERT_EQ(recs.size(), 2u);
  expectEnd(recs[0], 1, {2000, 20});
  expectEnd(recs[1], 1, {4000, 20});

  // Reached with a rapid move, so the first offset line runs parallel to
  // its move from the start.
  Pass back;
  ASSERT_TRUE(back.add(move(2, 0, 0), 0).ok);
  ASSERT_TRUE(back.add(move(1, 2000, 0), kLeft).ok);
  auto o = back.add(move(1, 0, 0), kLeft);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.errorText, contour_text::kParallel);
  EXPECT_FALSE(o.wrapInLineMessage);
}

// Two moves along axis 1 only: both directions have no x component, which
// must still be seen as parallel rather than divided by zero.
TEST(ContourCorrection, MovesAlongSecondAxisAreParallel) {
  Pass run;
  ASSERT_TRUE(run.add(move(1, 0, 2000), kLeft).ok);
  ASSERT_TRUE(run.add(move(1, 0, 4000), kLeft).ok);
  ASSERT_TRUE(run.add(move(1, 0, 6000), kLeft).ok);
  auto recs = run.finish();
  ASSERT_EQ(recs.size(), 3u);
  expectEnd(recs[0], 1, {-20, 2000});
  expectEnd(recs[1], 1, {-20, 4000});
  expectEnd(recs[2], 1, {-20, 6000});
}

// A straight move into a clockwise half circle of radius 5 mm around (15, 0):
// with CCL the offset line y = 0.1 meets the enlarged circle (5.1 mm) inside
// the first move; with CCR it misses the shrunk circle and a connecting move
// leads to the arc's offset start (10.1, 0).
TEST(ContourCorrection, LineIntoArc) {
  {
    Pass run;
    ASSERT_TRUE(run.add(move(1, 2000, 0), kLeft).ok);
    ASSERT_TRUE(run.add(arc(3, 4000, 0, 1000, 0), kLeft).ok);
    auto recs = run.finish();
    ASSERT_EQ(recs.size(), 2u);
    // x = 15 - sqrt(5.1^2 - 0.1^2) = 9.90098 mm
    expectEnd(recs[0], 1, {1980, 20});
    EXPECT_EQ(recs[1].kindByte(), 3);
    // Arc ends on the offset circle at angle 0: (20.1, 0); its centre stays at (15, 0).
    expectEnd(recs[1], 3, {4020, 0});
    EXPECT_EQ(1980 + recs[1].valueI(4 + kN), 3000);
    EXPECT_EQ(20 + recs[1].valueI(5 + kN), 0);
  }
  {
    Pass run;
    ASSERT_TRUE(run.add(move(1, 2000, 0), kRight).ok);
    ASSERT_TRUE(run.add(arc(3, 4000, 0, 1000, 0), kRight).ok);
    auto recs = run.finish();
    ASSERT_EQ(recs.size(), 3u);
    expectEnd(recs[0], 1, {2000, -20});
    expectEnd(recs[1], 1, {2020, 0});
    expectEnd(recs[2], 3, {3980, 0});
    EXPECT_EQ(2020 + recs[2].valueI(4 + kN), 3000);
  }
}

// Smooth joints after a corrected arc: a second arc on the same circle and a
// tangent straight move both start where the offset arc ends; the arc keeps
// its centre although its start moved.
TEST(ContourCorrection, TangentJointsAfterAnArc) {
  // Counter-clockwise quarter of the circle r = 10 mm around (0, 0); left of
  // it is inside, so the offset radius is 9.9 mm.
  struct Case {
    const char* name;
    CommandRecord next;
    EndPoint nextEnd;
  };
  const Case cases[] = {
      {"arc on the same circle", arc(4, -2000, 0, 0, -2000), {-1980, 0}},
      {"tangent line", move(1, -2000, 2000), {-2000, 1980}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pass run;
    run.pos = {2000, 0, 0};
    ASSERT_TRUE(run.add(arc(4, 0, 2000, -2000, 0), kLeft).ok);
    ASSERT_TRUE(run.add(c.next, kLeft).ok);
    auto recs = run.finish();
    ASSERT_EQ(recs.size(), 3u);
    expectEnd(recs[0], 1, {1980, 0});  // from the programmed start to the offset start
    expectEnd(recs[1], 4, {0, 1980});
    EXPECT_EQ(1980 + recs[1].valueI(4 + kN), 0);
    EXPECT_EQ(0 + recs[1].valueI(5 + kN), 0);
    expectEnd(recs[2], c.next.kindByte(), c.nextEnd);
  }
}

TEST(ContourCorrection, ArcFailures) {
  struct Case {
    const char* name;
    CommandRecord record;
    int mode;
    const char16_t* text;
    bool wrapped;
  };
  const Case cases[] = {
      // radius 0.05 mm (10 steps) shrinks by 20 steps
      {"radius below zero", arc(3, 20, 0, 10, 0), kRight, contour_text::kRadiusBelowZero, false},
      // end radius 1002 steps against a start radius of 1000: 0.01 mm off
      {"end off the arc", arc(3, 2002, 0, 1000, 0), kRight, contour_text::kEndNotOnArc, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pass run;
    auto o = run.add(c.record, c.mode);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.errorText, c.text);
    EXPECT_EQ(o.wrapInLineMessage, c.wrapped);
  }
}

TEST(ContourCorrection, LongArcIsSplitInTwo) {
  // Counter-clockwise 270° arc from (10, 0) around (0, 0) to (0, -10).
  Pass run;
  run.pos = {2000, 0, 0};
  ASSERT_TRUE(run.add(arc(4, 0, -2000, -2000, 0), kLeft).ok);
  auto recs = run.finish();
  std::vector<CommandRecord> arcs;
  for (const auto& r : recs)
    if (r.kindByte() == 4) arcs.push_back(r);
  ASSERT_EQ(arcs.size(), 2u);
  // Left of a counter-clockwise arc is inside: radius 9.9 mm = 1980 steps.
  // The split lies at 135°; the second half ends at 270°.
  const double r = 1980;
  EXPECT_NEAR(arcs[0].valueI(4), r * std::cos(3 * M_PI / 4), 1.0);
  EXPECT_NEAR(arcs[0].valueI(5), r * std::sin(3 * M_PI / 4), 1.0);
  expectEnd(arcs[1], 4, {0, -1980}, 1);
}

TEST(ContourCorrection, RapidBeforeCorrectionIsPatchedToOffsetStart) {
  Pass run;
  ASSERT_TRUE(run.add(move(2, 1000, 1000), 0).ok);
  ASSERT_TRUE(run.add(move(1, 3000, 1000), kLeft).ok);
  auto recs = run.finish();
  ASSERT_EQ(recs.size(), 2u);
  expectEnd(recs[0], 2, {1000, 1020});
  expectEnd(recs[1], 1, {3000, 1020});
}

// Switching the correction off (as a tool change does) ends the offset path:
// the last corrected move gets its offset end, the next move starts from there.
TEST(ContourCorrection, SwitchingOffFinishesTheLastMove) {
  Pass run;
  ASSERT_TRUE(run.add(move(1, 2000, 0), kLeft).ok);
  ASSERT_TRUE(run.add(move(1, 2000, 2000), 0).ok);
  auto recs = run.finish();
  ASSERT_EQ(recs.size(), 2u);
  expectEnd(recs[0], 1, {2000, 20});
  expectEnd(recs[1], 1, {2000, 2000});
  EXPECT_EQ(run.pos[0], 2000);
  EXPECT_EQ(run.pos[1], 2000);
}

// Patching a move record that lacks its axis-1 field inserts the field; the
// records behind it move up and the caller hears about it.
TEST(ContourCorrection, PatchInsertsMissingFieldAndReportsShift) {
  Pass run;
  ASSERT_TRUE(run.add(moveX(1, 2000), kLeft).ok);
  const uint32_t spindleAt = uint32_t(run.program.size());
  ASSERT_TRUE(run.add(spindleOn(), kLeft).ok);
  ASSERT_TRUE(run.add(move(1, 2000, 2000), kLeft).ok);
  auto recs = run.finish();
  ASSERT_EQ(recs.size(), 3u);
  expectEnd(recs[0], 1, {1980, 20});
  EXPECT_EQ(recs[1].kindByte(), 14);
  EXPECT_EQ(recs[1].value(0), 1000u * 1024);
  ASSERT_EQ(run.inserts.size(), 1u);
  EXPECT_EQ(run.inserts[0].first, 0u);
  EXPECT_EQ(run.inserts[0].second, 4u);
  EXPECT_EQ(recs[0].length() + 0u, spindleAt + 4);
}

TEST(ContourCorrection, OffPassesRecordsThrough) {
  Pass run;
  ASSERT_TRUE(run.add(move(1, 2000, 0), 0).ok);
  ASSERT_TRUE(run.add(arc(3, 4000, 0, 1000, 0), 0).ok);
  auto recs = run.finish();
  ASSERT_EQ(recs.size(), 2u);
  expectEnd(recs[0], 1, {2000, 0});
  expectEnd(recs[1], 3, {4000, 0});
  EXPECT_EQ(recs[1].valueI(4 + kN), 1000);
  EXPECT_TRUE(run.inserts.empty());
}

TEST(ContourCorrection, SetRecordFieldRefusesAFullRecord) {
  std::array<uint32_t, CommandRecord::kSlots> s{};
  std::vector<uint8_t> bytes;
  auto full = *CommandRecord::build(1, s, 0xFFFF);
  auto b = full.bytes();
  bytes.assign(b.begin(), b.end());
  EXPECT_EQ(setRecordField(bytes, 0, 5, 7), 0);
  EXPECT_EQ(CommandRecord::read(bytes)->value(5), 7u);
  auto partial = *CommandRecord::build(1, s, 0x7FFF);
  bytes.assign(partial.bytes().begin(), partial.bytes().end());
  EXPECT_EQ(setRecordField(bytes, 0, 15, 9), 4);
  EXPECT_EQ(CommandRecord::read(bytes)->value(15), 9u);
  EXPECT_EQ(setRecordField(bytes, 0, 16, 9), -1);
}

}  // namespace
}  // namespace kadex
