// "KadEX.cfg": round trip, older versions built byte by byte from the layout,
// damaged files, and the replace-on-success write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "data/SettingsFile.h"
#include "platform/Text.h"
#include "platform/ByteIO.h"
#include "support/ScratchDir.h"
#include "support/ParamBlockBuilder.h"

using namespace kadex;
namespace fs = std::filesystem;

namespace {

// The length counts the terminating zero, so an empty string is n = 1 plus one zero unit; the
// damaged-string cases below break exactly this form.
void putWide(ByteWriter& w, std::u16string_view s) {
  w.i32(int32_t(s.size() + 1));
  for (char16_t c : s) w.u16(c);
  w.u16(0);
}

void putToolSet(ByteWriter& w, const ToolSet& t) {
  // Record version 0, then the set's name and each position as a wide string.
  w.i32(0);
  putWide(w, t.name);
  for (const auto& p : t.positions) putWide(w, p);
}

// All eight axis slots get values, even past the axis count, with step factors 1, 2, 4 … 128, so a
// round trip shows unused slots are kept too. Direction word 0x8002 reverses axis 1 and also sets
// bit 15.
MachineRecord machine(std::u16string name, bool mill) {
  MachineRecord m;
  m.name = std::move(name);
  test::ParamBlockBuilder b;
  b.axisCount(mill ? 3 : 2).mill(mill).directionWord(0x8002).modelName(mill ? u"Фрезер-3" : u"Токарь");
  for (int i = 0; i < 8; ++i)
    b.axis(i, {.stepSize = 0.001f * float(i + 1), .stepFactor = float(1 << i)}).axisLetter2(i, char16_t(u'a' + i));
  ControllerParams p = b;
  for (size_t off = 0; off < 4; ++off) p.setU8(off, uint8_t(0xA0 + off));  // carried, not interpreted
  m.applyParams(p);
  m.vin = 0x1A2B3;
  m.ipAddress = 0x0101A8C0;
  m.linkInterface = kLinkEthernet;
  for (size_t i = 0; i < 8; ++i) {
    m.axisTravel[i] = 100.5 + double(i);
    m.machineZeroShift[i] = -3.25 * double(i);
    m.nominalGap[i] = 0.1 * double(i);
    m.gapDeviation[i] = 0.01 * double(i);
    m.endSwitchMode[i] = int32_t(i & 1);
    m.maxTouchError[i] = 0.02 * double(i);
  }
  m.toolSet.name = u"Набор";
  m.toolSet.positions[0] = mill ? u"Фреза 6" : u"Резец";
  m.simulated = mill ? 1 : 0;
  return m;
}

// Values follow seed, so tools built with different seeds differ in geometry and calibration.
ToolRecord toolRec(std::u16string name, double seed) {
  ToolRecord t;
  t.name = std::move(name);
  for (size_t i = 0; i < 5; ++i) t.geometry[i] = seed + double(i);
  t.calibration = {seed * 2, -seed, 0.5, 0.25};
  t.handCorrection = {0.1, -0.2, 0.003, 0};
  t.type = 3;
  t.positionParity = 1;
  t.usage_ds = 1234;
  t.lifePeriod_ds = 54000;
  t.lifeTracking = 1;
  t.referenceMachine = u"Токарь 1";
  return t;
}

// Every section gets content unlike the default: an empty entry inside the recent list, tools of
// both kinds, one machine of each kind, a pendant with three controls, and both editor strips.
Settings sample() {
  Settings s;
  s.recentPrograms = {u"/home/op/деталь.lth", u"", u"b.mll"};
  s.recentUpdateSources = {u"fw.ldr"};
  s.tools.lathe.insert(toolRec(u"Резец", 1));
  s.tools.lathe.insert(toolRec(u"Zeta", 2));
  s.tools.mill.insert(toolRec(u"Фреза 6", 3));
  s.machines.put(machine(u"Токарь 1", false));
  // As written at exit with the lathe current: its magazine is the current set.
  s.currentToolSet = s.machines.find(u"Токарь 1")->toolSet;
  s.currentToolSetKind = 0;
  s.machines.put(machine(u"Фрезер", true));
  s.runCount = 17;
  s.lastMillMachine = u"Фрезер";
  s.lastLatheMachine = u"Токарь 1";
  s.pendantProduct = u"Pad";
  s.pendantManufacturer = u"Acme";
  PendantEntry e;
  e.product = u"Pad";
  e.manufacturer = u"Acme";
  e.analogAxisMax = 127;
  e.defaultStep_mm = 0.05;
  e.secondStep_mm = 0.5;
  e.controls = {{1, 7}, {10, 2}, {17, 40}};
  // Pendants are keyed by the product and manufacturer pair.
  s.pendants[{e.product, e.manufacturer}] = e;
  s.editorModeStrip = 1;
  s.editorPauseStrip = 0;
  return s;
}

// Whole definition part, tool set included, all eight axes.
void expectSameMachine(const MachineRecord& a, const MachineRecord& b) {
  // Fields are compared one by one because MachineRecord's == skips rotary and unused axes and the
  // tool set.
  EXPECT_EQ(a.name, b.name);
  EXPECT_TRUE(a.params == b.params);
  EXPECT_EQ(a.vin, b.vin);
  EXPECT_EQ(a.ipAddress, b.ipAddress);
  EXPECT_EQ(a.linkInterface, b.linkInterface);
  EXPECT_EQ(a.simulated, b.simulated);
  EXPECT_EQ(a.axisTravel, b.axisTravel);
  EXPECT_EQ(a.machineZeroShift, b.machineZeroShift);
  EXPECT_EQ(a.nominalGap, b.nominalGap);
  EXPECT_EQ(a.gapDeviation, b.gapDeviation);
  EXPECT_EQ(a.endSwitchMode, b.endSwitchMode);
  EXPECT_EQ(a.maxTouchError, b.maxTouchError);
  EXPECT_EQ(a.toolSet, b.toolSet);
  EXPECT_EQ(a.axisSign, b.axisSign);
}

void expectSameSettings(const Settings& a, const Settings& b) {
  EXPECT_EQ(a.recentPrograms, b.recentPrograms);
  EXPECT_EQ(a.recentUpdateSources, b.recentUpdateSources);
  EXPECT_TRUE(a.tools.lathe == b.tools.lathe);
  EXPECT_TRUE(a.tools.mill == b.tools.mill);
  EXPECT_EQ(a.currentToolSet, b.currentToolSet);
  EXPECT_EQ(a.currentToolSetKind, b.currentToolSetKind);
  // The ASSERTs end the check before a null find result could be dereferenced; machines are paired
  // by name, not by map position.
  ASSERT_EQ(a.machines.size(), b.machines.size());
  for (const auto& [name, m] : a.machines.machines()) {
    ASSERT_NE(b.machines.find(name), nullptr);
    expectSameMachine(m, *b.machines.find(name));
  }
  EXPECT_EQ(a.runCount, b.runCount);
  EXPECT_EQ(a.lastMillMachine, b.lastMillMachine);
  EXPECT_EQ(a.lastLatheMachine, b.lastLatheMachine);
  EXPECT_EQ(a.pendantProduct, b.pendantProduct);
  EXPECT_EQ(a.pendantManufacturer, b.pendantManufacturer);
  EXPECT_EQ(a.pendants, b.pendants);
  EXPECT_EQ(a.editorModeStrip, b.editorModeStrip);
  EXPECT_EQ(a.editorPauseStrip, b.editorPauseStrip);
}

TEST(SettingsFile, RoundTripKeepsEverythingButTheUnkeptParameterBytes) {
  Settings s = sample();
  // Bytes 296..303 of a parameter block are not kept by the file.
  MachineRecord* lathe = s.machines.find(u"Токарь 1");
  // The block is copied, changed and applied back through applyParams, which also derives axisSign
  // from it.
  ControllerParams p = lathe->params;
  for (size_t off = 296; off < 304; ++off) p.setU8(off, 0x5A);
  lathe->applyParams(p);

  std::vector<uint8_t> image = encodeSettings(s);
  Settings back;
  SettingsReadReport rep = decodeSettings(image, back);
  ASSERT_EQ(rep.status, SettingsReadStatus::Complete);
  // A current image is written as version 3.
  EXPECT_EQ(rep.version, 3);

  // The dropped bytes read back as zero, so the source is zeroed the same way before the full
  // comparison.
  for (size_t off = 296; off < 304; ++off) EXPECT_EQ(back.machines.find(u"Токарь 1")->params.raw()[off], 0) << off;
  for (size_t off = 296; off < 304; ++off) p.setU8(off, 0);
  lathe->applyParams(p);
  expectSameSettings(s, back);
  // Apart from those bytes, writing again gives the same file byte for byte.
  EXPECT_EQ(encodeSettings(back), encodeSettings(s));
  EXPECT_EQ(encodeSettings(back).size(), image.size());
}

// A default Settings writes version 3, six empty list counts, a current tool set of record version
// 0 with nine empty strings (name and eight positions), no machines, run count 1, two empty
// last-machine names, kind 0, an empty pendant product and manufacturer, no pendant entries, and
// the two editor strip values.
TEST(SettingsFile, DefaultsEncodeAsTheLayoutSays) {
  ByteWriter w;
  w.i32(3);
  w.i32(0);  // recent programs
  w.i32(0);  // recent update sources
  w.i32(0);  // lathe tools
  w.i32(0);  // mill tools
  w.i32(0);  // lathe tool sets
  w.i32(0);  // mill tool sets
  w.i32(0);  // current tool set: record version, name, eight empty names
  for (int i = 0; i < 9; ++i) {
    w.i32(1);  // an empty string is n = 1 and one zero unit
    w.u16(0);
  }
  w.i32(0);  // machines
  // Run count defaults to 1, not 0.
  w.i32(1);  // run count
  for (int i = 0; i < 2; ++i) { w.i32(1); w.u16(0); }
  w.i32(0);  // kind
  for (int i = 0; i < 2; ++i) { w.i32(1); w.u16(0); }
  w.i32(0);  // pendant entries
  w.i32(0);
  w.i32(0);
  EXPECT_EQ(encodeSettings(Settings{}), w.bytes());
}

// Passing the live copy makes the file hold it in place of the stored record of the same name, and
// its tool set becomes the current set with kind 1, the mill kind.
TEST(SettingsFile, LiveCopyOfCurrentMachineIsWritten) {
  Settings s = sample();
  MachineRecord live = *s.machines.find(u"Фрезер");
  live.toolSet.positions[5] = u"Сверло";
  live.machineZeroShift[0] = 42;
  Settings back;
  ASSERT_EQ(decodeSettings(encodeSettings(s, &live), back).status, SettingsReadStatus::Complete);
  EXPECT_EQ(back.currentToolSetKind, 1);
  EXPECT_EQ(back.currentToolSet, live.toolSet);
  EXPECT_EQ(back.machines.find(u"Фрезер")->machineZeroShift[0], 42);
  EXPECT_EQ(back.machines.find(u"Фрезер")->toolSet.positions[5], u"Сверло");
  // The lathe was not the current machine and keeps its own magazine.
  EXPECT_EQ(back.machines.find(u"Токарь 1")->toolSet, s.machines.find(u"Токарь 1")->toolSet);
}

// After a round trip the current tool set is given to every machine of its kind, both mills here,
// while machines of the other kind keep their own.
TEST(SettingsFile, SavedToolSetGoesToEveryMachineOfItsKind) {
  Settings s = sample();
  s.machines.put(machine(u"Фрезер 2", true));
  // Two listed positions fill slots 0 and 1 and the rest stay empty, so this set is not all-empty.
  s.currentToolSet.positions = {u"", u"Фреза 6"};
  s.currentToolSetKind = 1;
  Settings back;
  decodeSettings(encodeSettings(s), back);
  EXPECT_EQ(back.machines.find(u"Фрезер")->toolSet, s.currentToolSet);
  EXPECT_EQ(back.machines.find(u"Фрезер 2")->toolSet, s.currentToolSet);
  EXPECT_EQ(back.machines.find(u"Токарь 1")->toolSet, s.machines.find(u"Токарь 1")->toolSet);

  // An all-empty current set changes no machine.
  s.currentToolSet.positions = {};
  Settings back2;
  decodeSettings(encodeSettings(s), back2);
  EXPECT_EQ(back2.machines.find(u"Фрезер")->toolSet, s.machines.find(u"Фрезер")->toolSet);
}

// ---- older versions, built from the layout

void putParamBlockV0(ByteWriter& w) {
  std::vector<uint8_t> head(44, 0);
  storeU32(&head[4], 3);  // axis count
  w.bytes(head.data(), head.size());
  for (int arr = 0; arr < 5; ++arr)
    for (int i = 0; i < 7; ++i) arr == 0 ? w.f32(0.005f * float(i + 1)) : w.u32(uint32_t(1000 * arr + i));
  for (int i = 0; i < 5; ++i) w.u32(uint32_t(200 + i));
  w.zeros(40);
  w.u16(0x1111);
  w.u16(0x2222);
  w.f32(0.25f);
  w.u32(7);
  w.u32(8);
  for (int i = 0; i < 7; ++i) w.u8(uint8_t(i == 0 ? 0x80 : i));
  for (int i = 0; i < 7; ++i) w.u8(uint8_t(0x10 + i));
  // Each exponent k becomes step factor 2^k: 0, 1, 2, −1, 3 give 1, 2, 4, 0.5, 8.
  const int8_t exps[7] = {0, 1, 2, -1, 3, 0, 0};
  for (int8_t k : exps) w.u8(uint8_t(k));
  w.u8(0xEE);      // skipped
  w.u16(0x0002);   // direction word: axis 1 reversed
  w.u16(0x0001);   // mill
  w.u16(0x0004);
  w.u16(0x0008);
  std::vector<uint8_t> model(32, 0);
  storeU16(&model[0], u'M');
  storeU16(&model[2], u'0');
  w.bytes(model.data(), model.size());
  std::vector<uint8_t> letters(16, 0);
  storeU16(&letters[0], u'X');
  storeU16(&letters[2], u'Y');
  storeU16(&letters[4], u'Z');
  w.bytes(letters.data(), letters.size());
  w.u8(0xEE);  // skipped
  w.u8(0xEE);
  for (int i = 0; i < 8; ++i) w.u32(uint32_t(0x100 * (i + 1)));  // eight kind words in version 0
}

void putMachineV0(ByteWriter& w, std::u16string_view name) {
  // Machine record version 0: seven axis sizes and zero shifts come before the tool set, then
  // seven nominal gaps, deviations, switch modes and touch errors, and the simulated flag last.
  w.i32(0);
  putWide(w, name);
  putParamBlockV0(w);
  w.u32(0xABCDE);
  w.u32(0x0A00000A);
  w.i32(1);
  for (int i = 0; i < 7; ++i) w.f64(10.0 * (i + 1));    // axis sizes
  for (int i = 0; i < 7; ++i) w.f64(-1.0 * (i + 1));    // zero shifts
  ToolSet ts;
  ts.name = u"старый";
  ts.positions[7] = u"Фреза";
  putToolSet(w, ts);
  for (int i = 0; i < 7; ++i) w.f64(0.5);
  for (int i = 0; i < 7; ++i) w.f64(0.05);
  for (int i = 0; i < 7; ++i) w.i32(1);
  for (int i = 0; i < 7; ++i) w.f64(0.01);
  w.i32(1);  // simulated
}

void putToolV(ByteWriter& w, int32_t v, std::u16string_view name) {
  // Block A's first five values are the geometry, and the calibration comes from block B. Hand
  // correction is present from version 1, period, usage and tracking from version 2, the reference
  // machine from version 3.
  w.i32(v);
  putWide(w, name);
  for (int i = 0; i < 8; ++i) w.f64(i < 5 ? 1.0 + i : 100.0 + i);  // block A
  for (int i = 0; i < 4; ++i) w.f64(200.0 + i);                     // block B
  w.i32(2);
  w.i32(1);
  if (v >= 1)
    for (int i = 0; i < 4; ++i) w.f64(0.01 * (i + 1));
  if (v >= 2) {
    w.u32(6000);  // period first
    w.u32(300);   // then usage
    w.i32(1);
  }
  if (v >= 3) putWide(w, u"Эталон");
}

// A file of version `ver` up to and including the current tool set kind.
void putHeadV(ByteWriter& w, int32_t ver) {
  // One recent program, no update sources, two lathe tools of record versions 0 and 1, one mill
  // tool of version 2.
  w.i32(ver);
  w.i32(1);
  putWide(w, u"prog.lth");
  w.i32(0);
  w.i32(2);
  putToolV(w, 0, u"Старый");
  putToolV(w, 1, u"Средний");
  w.i32(1);
  putToolV(w, 2, u"Фреза");
  w.i32(1);  // one lathe tool set, read and dropped
  putToolSet(w, ToolSet{u"брошенный", {u"x"}});
  // No mill tool sets; the current set that follows is empty.
  w.i32(0);
  putToolSet(w, ToolSet{});  // current: nothing assigned
  w.i32(1);
  putMachineV0(w, u"Фрезер старый");
  w.i32(0);  // run count 0 becomes 1
  // The last mill machine names the record just written, the last lathe machine is empty, and the
  // closing 1 is the current tool set kind.
  putWide(w, u"Фрезер старый");
  putWide(w, u"");
  w.i32(1);
}

// Fields a version 0 file lacks keep what the Settings already held, and run count 0 is raised to
// 1. Each tool keeps only what its record version carries; the rest stay at their defaults.
TEST(SettingsFile, VersionZeroFileWithOldRecords) {
  ByteWriter w;
  putHeadV(w, 0);
  Settings s;
  s.editorModeStrip = 1;  // not in a version 0 file: stays
  ASSERT_EQ(decodeSettings(w.bytes(), s).status, SettingsReadStatus::Complete);

  EXPECT_EQ(s.recentPrograms, std::vector<std::u16string>{u"prog.lth"});
  EXPECT_EQ(s.runCount, 1);
  EXPECT_EQ(s.lastMillMachine, u"Фрезер старый");
  EXPECT_TRUE(s.pendants.empty());
  EXPECT_EQ(s.editorModeStrip, 1);

  const ToolRecord* v0 = s.tools.lathe.find(u"Старый");
  ASSERT_NE(v0, nullptr);
  EXPECT_EQ(v0->geometry, (std::array<double, 5>{1, 2, 3, 4, 5}));
  EXPECT_EQ(v0->calibration, (std::array<double, 4>{200, 201, 202, 203}));  // block B wins
  EXPECT_EQ(v0->type, 2);
  EXPECT_EQ(v0->positionParity, 1);
  EXPECT_EQ(v0->handCorrection, (std::array<double, 4>{}));
  EXPECT_EQ(v0->lifePeriod_ds, 0u);
  const ToolRecord* v1 = s.tools.lathe.find(u"Средний");
  ASSERT_NE(v1, nullptr);
  EXPECT_DOUBLE_EQ(v1->handCorrection[3], 0.04);
  EXPECT_EQ(v1->usage_ds, 0u);
  const ToolRecord* v2 = s.tools.mill.find(u"Фреза");
  ASSERT_NE(v2, nullptr);
  EXPECT_EQ(v2->lifePeriod_ds, 6000u);
  EXPECT_EQ(v2->usage_ds, 300u);
  EXPECT_EQ(v2->lifeTracking, 1u);
  EXPECT_EQ(v2->referenceMachine, u"");

  const MachineRecord* m = s.machines.find(u"Фрезер старый");
  ASSERT_NE(m, nullptr);
  const ControllerParams& p = m->params;
  EXPECT_EQ(p.axisCount(), 3u);
  // Seven-entry arrays are spread over eight slots with slot 7 zero, so later fields move: the
  // fifth of the words 200 … 204 lands at 44 + 5 × 8 × 4 + 16 = 220, and the first u16 after the
  // 40 zero bytes at 264.
  EXPECT_FLOAT_EQ(p.stepSize(6), 0.035f);
  EXPECT_EQ(p.stepSize(7), 0.0f);
  EXPECT_EQ(p.u32(ControllerParams::kTravelSteps + 4 * 6), 1006u);
  EXPECT_EQ(p.u32(ControllerParams::kVelocityJump + 4 * 6), 4006u);
  EXPECT_EQ(p.u32(ControllerParams::kTravelSteps + 4 * 7), 0u);
  EXPECT_EQ(p.endSwitchAxisMask(), 200u);
  EXPECT_EQ(p.u32(220), 204u);
  EXPECT_EQ(p.u16(264), 0x1111);
  EXPECT_EQ(p.spindleFilterGain(), 0.25f);
  EXPECT_EQ(p.axisRoleBits(0), 0x80);
  EXPECT_EQ(p.axisRoleBits2(6), 0x16);
  EXPECT_EQ(p.axisRoleBits2(7), 0);
  // Exponents 0, 1, 2, −1, 3, 0, 0 give these factors; slot 7 had no exponent and stays 0.
  const float factors[8] = {1, 2, 4, 0.5f, 8, 1, 1, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p.stepFactor(i), factors[i]) << i;
  EXPECT_TRUE(p.isMill());
  EXPECT_EQ(p.directionWord(), 2);
  EXPECT_EQ(m->axisSign[1], -1);
  EXPECT_EQ(p.wzpFreeAxes(), 8);
  EXPECT_EQ(p.modelName(), u"M0");
  EXPECT_EQ(p.axisLetter(2), u'Z');
  // All eight kind words of version 0 are kept; the second axis letters, absent from version 0,
  // stay zero.
  EXPECT_EQ(p.axisKindCodeWord(7), 0x800u);
  EXPECT_EQ(p.axisLetter2(0), 0);
  EXPECT_EQ(m->vin, 0xABCDEu);
  EXPECT_EQ(m->linkInterface, 1);
  EXPECT_EQ(m->axisTravel[6], 70);
  EXPECT_EQ(m->axisTravel[7], 0);
  EXPECT_EQ(m->machineZeroShift[6], -7);
  EXPECT_EQ(m->toolSet.positions[7], u"Фреза");
  EXPECT_EQ(m->endSwitchMode[6], 1);
  EXPECT_EQ(m->endSwitchMode[7], 0);
  EXPECT_EQ(m->maxTouchError[6], 0.01);
  EXPECT_EQ(m->simulated, 1);
}

// Versions 1 and 2 end with the pendant section: chosen product and manufacturer, an entry count,
// and per entry its identity, analog maximum, version 2's two step sizes (0.1 each in version 1)
// and (action, code) pairs. The section replaces the whole table, a repeated identity replaces the
// earlier entry, and a repeated action replaces its code.
TEST(SettingsFile, PendantSectionOfVersionsOneAndTwo) {
  for (int32_t ver : {1, 2}) {
    ByteWriter w;
    putHeadV(w, ver);
    putWide(w, u"Pad");
    putWide(w, u"Acme");
    w.i32(2);
    for (int e = 0; e < 2; ++e) {  // the same identity twice: the second wins
      putWide(w, u"Pad");
      putWide(w, u"Acme");
      w.i32(100 + e);
      if (ver >= 2) {
        w.f64(0.02);
        w.f64(0.3);
      }
      // Three controls: action 5 → 1, 2 → 9, then 5 → 4.
      w.i32(3);
      w.i32(5);
      w.u32(1);
      w.i32(2);
      w.u32(9);
      w.i32(5);  // same action again: replaces
      w.u32(4);
    }
    Settings s;
    PendantEntry stale;
    stale.product = u"Старый";
    s.pendants[{stale.product, u""}] = stale;  // the section empties the table
    ASSERT_EQ(decodeSettings(w.bytes(), s).status, SettingsReadStatus::Complete) << ver;
    ASSERT_EQ(s.pendants.size(), 1u);
    const PendantEntry& e = s.pendants.begin()->second;
    EXPECT_EQ(e.analogAxisMax, 101);
    EXPECT_EQ(e.defaultStep_mm, ver >= 2 ? 0.02 : 0.1);
    EXPECT_EQ(e.secondStep_mm, ver >= 2 ? 0.3 : 0.1);
    EXPECT_EQ(e.controls, (std::map<int32_t, uint32_t>{{2, 9}, {5, 4}}));
    EXPECT_EQ(s.pendantManufacturer, u"Acme");
  }
}

TEST(SettingsFile, MachineRecordVersionsOneAndTwo) {
  // Versions 1 and 2 read N = 8 and the exponents; version 2 adds the second
  // axis letters. Built from a version 3 record by cutting its block.
  MachineRecord src = machine(u"Станок", false);
  for (int32_t v : {1, 2}) {
    ByteWriter w;
    w.i32(v);
    putWide(w, src.name);
    // Versions 1 and 2 keep block bytes 0 … 295 as in version 3, hold eight exponent bytes where
    // version 3 has 296 … 303, then bytes 304 … 391; version 2 adds the 16 bytes from 392 holding
    // the second axis letters.
    const auto& b = src.params.raw();
    w.bytes(b.data(), 296);
    for (int i = 0; i < 8; ++i) w.u8(uint8_t(i));  // exponents
    w.bytes(b.data() + 304, 88);                      // 304..391
    if (v >= 2) w.bytes(b.data() + 392, 16);
    w.u32(src.vin);
    w.u32(src.ipAddress);
    w.i32(src.linkInterface);
    for (double d : src.axisTravel) w.f64(d);
    for (double d : src.machineZeroShift) w.f64(d);
    putToolSet(w, src.toolSet);
    for (double d : src.nominalGap) w.f64(d);
    for (double d : src.gapDeviation) w.f64(d);
    for (int32_t d : src.endSwitchMode) w.i32(d);
    for (double d : src.maxTouchError) w.f64(d);
    w.i32(src.simulated);

    ByteWriter file;
    // A version 2 file with six empty list counts and an empty current set, then this one machine.
    file.i32(2);
    for (int i = 0; i < 6; ++i) file.i32(0);
    putToolSet(file, ToolSet{});
    file.i32(1);
    file.bytes(w.bytes());
    Settings s;
    decodeSettings(file.bytes(), s);  // ends early after the machines: fine here
    const MachineRecord* m = s.machines.find(u"Станок");
    ASSERT_NE(m, nullptr) << v;
    test::ParamBlockBuilder wanted(src.params);
    // Exponent i reads back as factor 2^i, the same as machine() set, and version 1 leaves the
    // second axis letters zero.
    for (int i = 0; i < 8; ++i) {
      wanted.stepFactor(i, float(1 << i));
      if (v < 2) wanted.axisLetter2(i, 0);
    }
    const ControllerParams want = wanted;
    EXPECT_TRUE(m->params == want) << v;
    EXPECT_EQ(m->axisTravel, src.axisTravel) << v;
    EXPECT_EQ(m->maxTouchError, src.maxTouchError) << v;
    EXPECT_EQ(m->toolSet, src.toolSet) << v;
  }
}

// ---- damaged files

TEST(SettingsFile, EveryTruncationStopsCleanlyAndKeepsWhatWasRead) {
  // Every prefix of a full image is read into a Settings preset with run count 99 and pause strip
  // 7. Under 4 bytes there is no version word; longer prefixes stop early, keep only whole records
  // and never hold fewer than a shorter prefix; the last holds all three tools and both machines.
  Settings full = sample();
  std::vector<uint8_t> image = encodeSettings(full);
  size_t prevMachines = 0, prevTools = 0;
  for (size_t len = 0; len < image.size(); ++len) {
    Settings s;
    s.runCount = 99;
    s.editorPauseStrip = 7;
    SettingsReadReport rep = decodeSettings(std::span(image.data(), len), s);
    if (len < 4) {
      ASSERT_EQ(rep.status, SettingsReadStatus::BadVersion) << len;
      continue;
    }
    ASSERT_EQ(rep.status, SettingsReadStatus::StoppedEarly) << len;
    EXPECT_EQ(s.editorPauseStrip, 7) << len;  // the last field never arrives
    // Records appear only whole, and a longer prefix never holds fewer.
    size_t tools = s.tools.lathe.size() + s.tools.mill.size();
    EXPECT_GE(tools, prevTools) << len;
    EXPECT_GE(s.machines.size(), prevMachines) << len;
    prevTools = tools;
    prevMachines = s.machines.size();
    for (const auto& [name, t] : s.tools.lathe.records()) EXPECT_TRUE(t == *full.tools.lathe.find(name)) << len;
    // simulated is the last field of a machine record, so a matching value shows the record
    // arrived whole.
    for (const auto& [name, m] : s.machines.machines()) EXPECT_EQ(m.simulated, full.machines.find(name)->simulated);
    // Run count is either still the preset or already the real 17, never a part-read value.
    if (s.runCount != 99) {
      EXPECT_EQ(s.runCount, 17) << len;
    }
  }
  EXPECT_EQ(prevTools, 3u);
  EXPECT_EQ(prevMachines, 2u);
}

// Versions 4 and −1, and counts or string lengths the file cannot hold, stop the read; what was
// read before stays and the rest keeps its preset, so the recent list stays one entry and run
// count stays 1.
TEST(SettingsFile, ImpossibleCountsAndVersions) {
  struct Case {
    const char* what;
    std::vector<uint8_t> (*build)();
    SettingsReadStatus status;
    size_t programs;   // recent programs after the read (preset: 1)
    size_t latheTools; // lathe tools after the read
  };
  const Case cases[] = {
      {"version 4", [] { ByteWriter w; w.i32(4); w.i32(0); return w.bytes(); }, SettingsReadStatus::BadVersion, 1, 0},
      {"version -1", [] { ByteWriter w; w.i32(-1); return w.bytes(); }, SettingsReadStatus::BadVersion, 1, 0},
      {"empty file", [] { return std::vector<uint8_t>{}; }, SettingsReadStatus::BadVersion, 1, 0},
      {"negative list count", [] { ByteWriter w; w.i32(3); w.i32(-5); return w.bytes(); },
       SettingsReadStatus::StoppedEarly, 1, 0},
      {"huge list count", [] { ByteWriter w; w.i32(3); w.i32(0x7FFFFFFF); return w.bytes(); },
       SettingsReadStatus::StoppedEarly, 1, 0},
      {"negative string length", [] { ByteWriter w; w.i32(3); w.i32(1); w.i32(-2); w.u16(0); return w.bytes(); },
       SettingsReadStatus::StoppedEarly, 1, 0},
      {"string longer than file", [] { ByteWriter w; w.i32(3); w.i32(1); w.i32(0x40000000); w.u16(u'a'); return w.bytes(); },
       SettingsReadStatus::StoppedEarly, 1, 0},
      {"string longer than any field (the file holds all of it)",
       [] {
         ByteWriter w;
         // Length kMaxSettingsTextUnits + 2 is that many plus one units and a terminator, one unit
         // over the limit, and the file does hold it, so only the limit stops the read.
         w.i32(3); w.i32(1); w.i32(int32_t(kMaxSettingsTextUnits + 2));
         for (size_t i = 0; i <= kMaxSettingsTextUnits; ++i) w.u16(u'a');
         w.u16(0);
         w.i32(0);
         return w.bytes();
       },
       SettingsReadStatus::StoppedEarly, 1, 0},
      {"string without terminator at the end",
       [] { ByteWriter w; w.i32(3); w.i32(1); w.i32(2); w.u16(u'a'); w.u16(u'b'); w.i32(0); w.i32(0x7FFFFFF0); return w.bytes(); },
       SettingsReadStatus::StoppedEarly, 1, 0},
      {"tool list count beyond file after a good tool",
       [] {
         ByteWriter w;
         w.i32(3); w.i32(0); w.i32(0);
         w.i32(2);  // claims two tools, holds one and a cut second
         putToolV(w, 3, u"Целый");
         putToolV(w, 3, u"Обрезанный");
         auto b = w.bytes();
         // Dropping 5 bytes cuts into the second tool's closing reference-machine string.
         b.resize(b.size() - 5);
         return b;
       },
       SettingsReadStatus::StoppedEarly, 0, 1},
  };
  for (const Case& c : cases) {
    Settings s;
    s.recentPrograms = {u"kept"};
    std::vector<uint8_t> bytes = c.build();
    SettingsReadReport rep = decodeSettings(bytes, s);
    EXPECT_EQ(rep.status, c.status) << c.what;
    EXPECT_EQ(s.recentPrograms.size(), c.programs) << c.what;
    EXPECT_EQ(s.tools.lathe.size(), c.latheTools) << c.what;
    EXPECT_EQ(s.runCount, 1) << c.what;
    // The first tool arrived whole and is kept.
    if (c.latheTools) {
      EXPECT_TRUE(s.tools.lathe.contains(u"Целый")) << c.what;
    }
  }
}

// ---- the file itself

class SettingsDir : public ::testing::Test {
 protected:
  std::vector<uint8_t> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // dir_ must stay declared after scratch_: members initialise in declaration order and the
  // reference binds to scratch_.path.
  const test::ScratchDir scratch_{"settings"};
  const fs::path& dir_ = scratch_.path;
};

// A missing file reports Missing and leaves the Settings untouched; a write leaves only the target
// in the folder, and a write into a folder that does not exist fails.
TEST_F(SettingsDir, WriteThenReadAndMissingFileKeepsDefaults) {
  fs::path file = dir_ / kSettingsFileName;
  Settings none;
  none.runCount = 5;
  EXPECT_EQ(readSettings(file, none).status, SettingsReadStatus::Missing);
  EXPECT_EQ(none.runCount, 5);

  Settings s = sample();
  ASSERT_TRUE(writeSettings(file, s));
  Settings back;
  ASSERT_EQ(readSettings(file, back).status, SettingsReadStatus::Complete);
  expectSameSettings(s, back);
  // Only the settings file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_FALSE(writeSettings(dir_ / "no such folder" / kSettingsFileName, s));
}

// A write that fails part way must leave the old file byte for byte and no temporary behind: the
// new image takes the file's place only once written whole.
TEST_F(SettingsDir, FailedWriteKeepsTheOldFile) {
  fs::path file = dir_ / kSettingsFileName;
  Settings small;
  ASSERT_TRUE(writeSettings(file, small));
  std::vector<uint8_t> before = slurp(file);

  // A settings image bigger than the file size limit fails half way.
  Settings big = sample();
  for (int i = 0; i < 200; ++i) big.recentPrograms.push_back(u"/a/long/path/to/a/program/file/number.lth");
  ASSERT_GT(encodeSettings(big).size(), 4096u);

  // The file size limit drops to 4096 bytes with SIGXFSZ ignored, so the oversized write fails
  // with an error instead of ending the process; both are restored right after the call.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit lim = old;
  lim.rlim_cur = 4096;
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  bool wrote = writeSettings(file, big);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(wrote);
  EXPECT_EQ(slurp(file), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no leftovers
}

TEST_F(SettingsDir, StaleTemporariesOfDeadSavesAreRemovedOnReading) {
  fs::path file = dir_ / kSettingsFileName;
  ASSERT_TRUE(writeSettings(file, sample()));
  // A process that has ended: its pid is free (until reused, which a test
  // run does not do within microseconds).
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string dead = std::string(kSettingsFileName) + ".tmp" + std::to_string(child) + "_42";
  const std::string live = std::string(kSettingsFileName) + ".tmp" + std::to_string(getpid()) + "_7";
  const char* others[] = {"KadEX.cfg.tmpabc_1", "KadEX.cfg.tmp", "other.cfg.tmp1_1", "KadEX.cfg.bak"};
  for (const std::string& name : std::vector<std::string>{dead, live, others[0], others[1], others[2], others[3]})
    std::ofstream(dir_ / name) << "half a save";
  Settings back;
  EXPECT_EQ(readSettings(file, back).status, SettingsReadStatus::Complete);
  EXPECT_FALSE(fs::exists(dir_ / dead));
  EXPECT_TRUE(fs::exists(dir_ / live));  // a save that may still be running
  for (const char* name : others) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
}

// Replacing the file keeps its permission bits, and writing through a symbolic link updates the
// target, leaves the link a link and leaves no temporary beside the target.
TEST_F(SettingsDir, WritingKeepsPermissionBitsAndWritesThroughALink) {
  fs::path file = dir_ / kSettingsFileName;
  ASSERT_TRUE(writeSettings(file, Settings{}));
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  ASSERT_TRUE(writeSettings(file, sample()));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The operator keeps the real file elsewhere and links to it.
  fs::create_directories(dir_ / "real");
  fs::path real = dir_ / "real" / "my.cfg";
  ASSERT_TRUE(writeSettings(real, Settings{}));
  fs::path link = dir_ / "linked.cfg";
  // A relative link target resolves against the link's own folder, here dir_.
  fs::create_symlink(fs::path("real") / "my.cfg", link);
  ASSERT_TRUE(writeSettings(link, sample()));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(slurp(real), encodeSettings(sample()));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), fs::directory_iterator()), 1);
}

}  // namespace

// A file that exists but was not read whole (unknown version, empty, cut
// short, not a file at all) is reported as such and can be kept beside
// itself before the settings are written over it; a missing or complete
// file needs nothing kept.
TEST_F(SettingsDir, AFileNotReadWholeIsReportedAndKeptBesideItself) {
  const fs::path file = dir_ / kSettingsFileName;
  const std::vector<uint8_t> good = encodeSettings(sample());
  std::vector<uint8_t> unknown = good;
  // Changing the low byte of the version word makes the file claim version 9.
  unknown[0] = 9;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    SettingsReadStatus status;
    std::u16string problem;
  };
  const Case cases[] = {
      {"unknown version", unknown, SettingsReadStatus::BadVersion, u"неизвестная версия файла 9"},
      {"empty", {}, SettingsReadStatus::BadVersion, u"файл пуст"},
      {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + 100), SettingsReadStatus::StoppedEarly,
       u"файл поврежден, чтение остановлено на байте "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
    Settings s;
    const SettingsReadReport rep = readSettings(file, s);
    EXPECT_EQ(rep.status, c.status);
    EXPECT_TRUE(settingsNeedKeeping(rep.status));
    // rfind(prefix, 0) == 0 checks that the text starts with the prefix; the cut-short text goes
    // on with the byte offset.
    EXPECT_EQ(settingsProblemText(rep).rfind(c.problem, 0), 0u) << toUtf8(settingsProblemText(rep));
    const std::optional<fs::path> kept = keepUnreadableSettings(file, "20261213-201500");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, dir_ / "KadEX.cfg.bad-20261213-201500");
    EXPECT_EQ(slurp(*kept), c.bytes);
    // A second copy in the same second never replaces the first.
    const std::optional<fs::path> again = keepUnreadableSettings(file, "20261213-201500");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, dir_ / "KadEX.cfg.bad-20261213-201500-2");
    EXPECT_EQ(slurp(*kept), c.bytes);
    fs::remove(*kept);
    fs::remove(*again);
  }
  fs::remove(file);
  Settings s;
  // Neither a missing nor a complete file needs keeping, and keeping a missing file yields
  // nothing.
  EXPECT_FALSE(settingsNeedKeeping(readSettings(file, s).status));  // missing
  EXPECT_FALSE(keepUnreadableSettings(file, "20261213-201500").has_value());
  ASSERT_TRUE(writeSettings(file, sample()));
  EXPECT_FALSE(settingsNeedKeeping(readSettings(file, s).status));  // complete
  fs::remove(file);
  // A folder standing where the file should be cannot be opened and reports Unreadable.
  fs::create_directories(file);  // a folder by the file's name cannot be read
  const SettingsReadReport folder = readSettings(file, s);
  EXPECT_EQ(folder.status, SettingsReadStatus::Unreadable);
  EXPECT_TRUE(settingsNeedKeeping(folder.status));
  EXPECT_EQ(settingsProblemText(folder), u"файл не открывается или больше 64 МБ");
}
