// Program storage on the card: records across sector boundaries, copies of a
// grid addressing the same card bytes, the one-sector cache and its
// write-back; the segment ring's capacity and wrap; the texts of core errors.
#include <gtest/gtest.h>

#include <map>

#include "support/CoreTestSupport.h"
#include "controller/CoreErrorText.h"

using namespace kadex;
using namespace kadex::test;

namespace {

// A card image with counting sector access; the program lies at `base`.
class CardHLevel : public HLevelTypeM {
 public:
  CardHLevel(const std::vector<uint8_t>& prog, uint32_t base)
      : HLevelTypeM(latheParams(), contextFor(prog)), card(base + prog.size() + 2048, 0xEE) {
    std::copy(prog.begin(), prog.end(), card.begin() + base);
    state().cardBase = base;
    state().copySize = uint32_t(prog.size());
  }
  void ReadSector(uint32_t sector, uint32_t, uint8_t* b) override {
    ++reads;
    std::copy_n(card.begin() + sector * 512, 512, b);
  }
  void WriteSector(uint32_t sector, uint32_t, const uint8_t* b) override {
    writes[sector]++;
    std::copy_n(b, 512, card.begin() + sector * 512);
  }
  std::vector<uint8_t> card;
  int reads = 0;
  std::map<uint32_t, int> writes;
};

}  // namespace

TEST(ProgramStorage, RecordCrossingASectorIsReadWhole) {
  // The 24-byte record begins 1, 2, 3, 10 and 23 bytes before a sector end:
  // even its length byte may lie in the next sector.
  for (uint32_t before : {1u, 2u, 3u, 10u, 23u}) {
    // One 8-byte record first; the card base puts the next one `before` bytes
    // ahead of a sector end.
    const uint32_t base = 512 + 504 - before;
    LowLevelProgram p;
    p.append(rec(5, {{1, 65536}}));
    const CommandRecord target = rec(5, {{0, 0xA1A2A3A4}, {1, 0x11223344}, {2, 7}, {3, 9}, {5, 0xDEADBEEF}});
    const uint32_t at = p.append(target);
    p.append(rec(6, {}));
    CardHLevel h(p.vector(), base);
    auto r = readRecordAt(h, at);
    ASSERT_TRUE(r) << before;
    EXPECT_EQ(std::vector<uint8_t>(r->bytes().begin(), r->bytes().end()),
              std::vector<uint8_t>(target.bytes().begin(), target.bytes().end()))
        << before;
  }
}

TEST(ProgramStorage, CopiesOfAGridReadTheSameCardBytes) {
  const auto prog = program({rec(5, {{1, 100}}), rec(6, {}), rec(17, {{0, 0xFFFF}, {1, 1}})});
  CardHLevel h(prog, 3000);
  h.state().copies = 3;
  for (uint32_t copy = 0; copy < 3; ++copy) {
    auto r = readRecordAt(h, int64_t(copy) * prog.size() + 8);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind(), CommandKind::SpindleTurn);
    EXPECT_EQ(cardAddress(h.state(), int64_t(copy) * prog.size() + 8), 3008u);
  }
  EXPECT_FALSE(readRecordAt(h, 3 * int64_t(prog.size())));  // past the last copy
  EXPECT_FALSE(readRecordAt(h, -1));
}

TEST(ProgramStorage, OneSectorIsCachedAndDirtyOnesAreWrittenBack) {
  LowLevelProgram p;
  for (int i = 0; i < 200; ++i) p.append(rec(6, {}));
  const std::vector<uint8_t> prog = p.vector();
  CardHLevel h(prog, 0);
  ASSERT_TRUE(readRecordAt(h, 0));
  ASSERT_TRUE(readRecordAt(h, 508));
  EXPECT_EQ(h.reads, 1);  // same sector
  ASSERT_TRUE(readRecordAt(h, 512));
  EXPECT_EQ(h.reads, 2);
  EXPECT_TRUE(h.writes.empty());  // a clean sector is dropped without a write

  const std::vector<uint8_t> patch = {1, 2, 3, 4, 5, 6};
  writeCardBytes(h, 1021, patch);  // crosses from sector 1 into sector 2
  EXPECT_EQ(h.writes[1], 1);       // sector 1 written back before sector 2 was cached
  EXPECT_EQ(h.writes.count(2), 0u);
  flushSectorCache(h);
  EXPECT_EQ(h.writes[2], 1);
  EXPECT_EQ(std::vector<uint8_t>(h.card.begin() + 1021, h.card.begin() + 1027), patch);
  flushSectorCache(h);
  EXPECT_EQ(h.writes[2], 1);  // clean now: no second write
}

TEST(ProgramStorage, ReadSectorOfTheMemoryProgramStopsAtItsEnd) {
  std::vector<uint8_t> prog(700);
  for (size_t i = 0; i < prog.size(); ++i) prog[i] = uint8_t(i * 7);
  HLevelTypeM h(latheParams(), contextFor(prog));
  std::array<uint8_t, 512> buf;
  buf.fill(0x55);
  h.ReadSector(1, 0, buf.data());
  for (size_t i = 0; i < 188; ++i) ASSERT_EQ(buf[i], prog[512 + i]);
  for (size_t i = 188; i < 512; ++i) ASSERT_EQ(buf[i], 0x55) << "byte beyond the program touched";
  buf.fill(0x55);
  h.ReadSector(2, 0, buf.data());
  EXPECT_EQ(buf[0], 0x55);
}

TEST(ProgramStorage, CorruptLengthByteStopsWithAParameterError) {
  auto prog = program({rec(6, {}), rec(6, {})});
  prog[5] = 2;  // second record claims 2 bytes
  HLevelTypeM h(latheParams(), contextFor(prog));
  h.startTranslation();
  runToEnd(h);
  EXPECT_TRUE(h.errorReported());
  EXPECT_EQ(h.lastErrorCode(), 1u);
  EXPECT_EQ(h.ErrorWord(), uint32_t(kErrParameters));
}

TEST(SegmentRing, HoldsFourteenAndReportsTheWrap) {
  SegmentRing r;
  int wraps = 0;
  for (int i = 0; i < 14; ++i) {
    ASSERT_TRUE(r.hasFree()) << i;
    wraps += r.commit();
  }
  EXPECT_FALSE(r.hasFree());
  EXPECT_EQ(r.count(), 14u);
  EXPECT_EQ(wraps, 0);
  r.pop();
  EXPECT_TRUE(r.hasFree());
  EXPECT_TRUE(r.commit());  // 14 -> 0
  EXPECT_EQ(r.writeIndex(), 0u);
  EXPECT_FALSE(r.hasFree());
}


TEST(CoreErrorText, OneLinePerClassInTheOperatorsOrder) {
  struct Case {
    uint32_t word, code;
    float value;
    std::vector<std::u16string> want;
  };
  const Case cases[] = {
      {0x02, 7, 0, {u"Ошибка в параметрах команды"}},
      {0x20 | 0x08, 15, 0, {u"Ошибка: шпиндель не вращается", u"Ошибка: превышена (или некорректная) подача"}},
      {0x10000400, 18, 0, {u"Математическая ошибка при трансляции команды на нижний уровень (1)"}},
      {0x20000400 | 0x02, 24, 0,
       {u"Ошибка в параметрах команды", u"Математическая ошибка при трансляции команды на нижний уровень (2)"}},
      {0x02, 20, -6.0f, {u"Ошибка в параметрах команды", u"Начальный и конечный радиусы дуги не совпадают (0.006 мм)"}},
      {0, 0, 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(coreErrorTexts(c.word, c.code, c.value, 0.001f), c.want) << c.code;
}
