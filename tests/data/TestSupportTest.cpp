// The shared test support the other tests stand on: the parameter-block
// builder must land every field where ControllerParams reads it and touch
// nothing else, and a scratch folder must be a fresh folder of its own that
// goes away with everything in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/ParamBlockBuilder.h"
#include "support/ScratchDir.h"

namespace kadex {
namespace {

using test::ParamBlockBuilder;

// Counts the byte positions at which the two raw blocks differ over all ControllerParams::kSize
// bytes; the tests use it to bound how far one setter's write spreads.
size_t changedBytes(const ControllerParams& a, const ControllerParams& b) {
  size_t n = 0;
  for (size_t i = 0; i < ControllerParams::kSize; ++i) n += a.raw()[i] != b.raw()[i];
  return n;
}

// Each setter gets its own value and each accessor below must return exactly that value, so a
// setter writing at the wrong offset fails either on the field it overwrote or on its own.
TEST(ParamBlockBuilder, EveryFieldIsReadBackByItsAccessor) {
  const ControllerParams p = ParamBlockBuilder()
                                 .axisCount(5).arcAxisCount(3).rotaryAxisCount(1).turretAxis(4)
                                 .spindleHasEncoder(1).rapidFactor(0.75f).spindleMinRpm(50).spindleMaxRpm(4000)
                                 .spindleCountsPerRev(1024).turretPositions(8).endSwitchAxisMask(0x5)
                                 .turretTiming(1200, 300, 900).turretRate(2000).spindleDrivePoint(2, 3000, 3600)
                                 .spindleFilterGain(0.25f).directionWord(0x8002).mill().tcpFreeAxes(0x3)
                                 .wzpFreeAxes(0x4).modelName(u"ФС-300")
                                 .axis(6, {.stepSize = 0.0025f, .travelSteps = 123456, .maxVelocity = 30000,
                                           .acceleration = 1e6f, .velocityJump = 400, .stepFactor = 4})
                                 .axisRole(7, 0x80).axisRole2(5, 0x04).axisKind(3, 81).axisName(2, u"xa")
                                 .axisLetters(u"zx");
  EXPECT_EQ(p.axisCount(), 5u);
  EXPECT_EQ(p.arcAxisCount(), 3u);
  EXPECT_EQ(p.rotaryAxisCount(), 1u);
  EXPECT_EQ(p.turretAxis(), 4u);
  EXPECT_EQ(p.spindleHasEncoder(), 1u);
  EXPECT_EQ(p.rapidFactor(), 0.75f);
  EXPECT_EQ(p.spindleMinRpm(), 50u);
  EXPECT_EQ(p.spindleMaxRpm(), 4000u);
  EXPECT_EQ(p.spindleCountsPerRev(), 1024u);
  EXPECT_EQ(p.turretPositions(), 8u);
  EXPECT_EQ(p.endSwitchAxisMask(), 0x5u);
  EXPECT_EQ(p.turretTiming(0), 1200u);
  EXPECT_EQ(p.turretTiming(1), 300u);
  EXPECT_EQ(p.turretTiming(2), 900u);
  EXPECT_EQ(p.turretRate(), 2000.0f);
  EXPECT_EQ(p.spindleDriveCommand(2), 3000);
  EXPECT_EQ(p.spindleDriveOutput(2), 3600);
  EXPECT_EQ(p.spindleFilterGain(), 0.25f);
  EXPECT_EQ(p.directionWord(), 0x8002);
  EXPECT_TRUE(p.isMill());
  EXPECT_EQ(p.tcpFreeAxes(), 0x3);
  EXPECT_EQ(p.wzpFreeAxes(), 0x4);
  EXPECT_EQ(p.modelName(), u"ФС-300");
  EXPECT_EQ(p.stepSize(6), 0.0025f);
  EXPECT_EQ(p.travelSteps(6), 123456);
  EXPECT_EQ(p.maxVelocity(6), 30000.0f);
  EXPECT_EQ(p.acceleration(6), 1e6f);
  EXPECT_EQ(p.velocityJump(6), 400.0f);
  EXPECT_EQ(p.stepFactor(6), 4.0f);
  EXPECT_EQ(p.axisRoleBits(7), 0x80);
  EXPECT_EQ(p.axisRoleBits2(5), 0x04);
  EXPECT_EQ(p.axisKindCode(3), 81u);
  // axisLetters fills axis names one letter each from axis 0, so "zx" names axes 0 and 1;
  // axisName(2, ...) sets a two-letter name on axis 2 directly.
  EXPECT_EQ(p.axisName(0), u"z");
  EXPECT_EQ(p.axisName(1), u"x");
  EXPECT_EQ(p.axisName(2), u"xa");
}

// Each per-axis setter writes its own axis's field and no byte beside it; a
// figure left out of an AxisDrive is not written.
TEST(ParamBlockBuilder, PerAxisSettersTouchOnlyTheirField) {
  // All eight axes get non-zero drive figures first, so any setter below that writes into an axis
  // shows up as changed bytes against this base.
  const ControllerParams base = ParamBlockBuilder().axes(8, {.stepSize = 1, .travelSteps = 2, .maxVelocity = 3,
                                                              .acceleration = 4, .velocityJump = 5, .stepFactor = 6});
  // Each case names the setter, the block it produced from a copy of base, and the most bytes it
  // may change: 4 for the float and 32-bit fields, 2 for one UTF-16 letter, 1 for a role byte.
  struct Case {
    const char* what;
    ControllerParams changed;
    size_t bytes;
  } cases[] = {
      {"stepSize", ParamBlockBuilder(base).stepSize(3, 0.5f), 4},
      {"travelSteps", ParamBlockBuilder(base).travelSteps(7, 9), 4},
      {"axisRole", ParamBlockBuilder(base).axisRole(4, 0x01), 1},
      {"axisKind", ParamBlockBuilder(base).axisKind(1, 6), 4},
      {"axisLetter", ParamBlockBuilder(base).axisLetter(5, u'c'), 2},
      {"one drive figure", ParamBlockBuilder(base).axis(2, {.acceleration = 7}), 4},
  };
  // EXPECT_LE rather than EXPECT_EQ, because the new value may share some bytes with the old one,
  // so fewer changed bytes still means the write stayed inside the field.
  for (const Case& c : cases) EXPECT_LE(changedBytes(base, c.changed), c.bytes) << c.what;
  // The partial AxisDrive must change only acceleration on axis 2: that axis keeps the base
  // stepSize of 1, and its neighbours, axes 1 and 3, keep acceleration 4.
  const ControllerParams accel = ParamBlockBuilder(base).axis(2, {.acceleration = 7});
  EXPECT_EQ(accel.acceleration(2), 7.0f);
  EXPECT_EQ(accel.stepSize(2), 1.0f);
  EXPECT_EQ(accel.acceleration(1), 4.0f);
  EXPECT_EQ(accel.acceleration(3), 4.0f);
}

// Axis 16 and axis -1 lie outside axes 0..7, and spindle point 11 lies outside points 0..10; the
// builder must abort with a message naming the range instead of writing past the block.
TEST(ParamBlockBuilderDeathTest, AnAxisOutsideTheBlockStopsTheTest) {
  EXPECT_DEATH(ParamBlockBuilder().axisRole(16, 0x80), "outside 0..7");
  EXPECT_DEATH(ParamBlockBuilder().stepSize(-1, 1), "outside 0..7");
  EXPECT_DEATH(ParamBlockBuilder().spindleDrivePoint(11, 1, 1), "outside 0..10");
}

TEST(ScratchDir, FreshEmptyFoldersOfTheirOwnRemovedWithTheirFiles) {
  std::filesystem::path kept;
  {
    // Two folders made with the same prefix at the same moment must still get different paths.
    const test::ScratchDir a("scratch_test"), b("scratch_test");
    EXPECT_NE(a.path, b.path);
    ASSERT_TRUE(std::filesystem::is_directory(a.path));
    EXPECT_TRUE(std::filesystem::is_empty(a.path));
    // The content holds an embedded NUL, kept by the explicit length of 5, so the round trip shows
    // the write is binary and does not stop at the zero byte; the missing "sub" folder must be
    // created on the way.
    const auto file = a.write("sub/file.txt", std::string("abc\0d", 5));
    EXPECT_EQ(file, a / "sub" / "file.txt");
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), std::string("abc\0d", 5));
    kept = a.path;
  }
  // Leaving the scope destroys a, which must remove its folder even though a nested folder and a
  // file are still inside it.
  EXPECT_FALSE(std::filesystem::exists(kept));
  {
    // A ScratchFile gets a folder of its own; both the file and that folder must be gone once it
    // is destroyed.
    const test::ScratchFile f("one.bin", std::string("xyz"));
    kept = f.path;
    EXPECT_EQ(std::filesystem::file_size(f.path), 3u);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_FALSE(std::filesystem::exists(kept.parent_path()));
}

}  // namespace
}  // namespace kadex
