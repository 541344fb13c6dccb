// Models file reading: every way a file can be damaged, name rules, and where
// the file is looked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <fstream>
#include <random>

#include "data/ModelCatalog.h"
#include "platform/OperatorMessage.h"
#include "platform/Text.h"
#include "support/ScratchDir.h"
#include "support/ParamBlockBuilder.h"

using namespace kadex;
namespace fs = std::filesystem;

namespace {

// A usable model: every axis with a step size, speed and acceleration.
ControllerParams model(std::u16string_view name, uint32_t axes) {
  // axes() fills at most eight axis slots, the block's limit, each with the same step size, speed
  // and acceleration.
  return test::ParamBlockBuilder().modelName(name).axisCount(axes).axes(
      int(std::min<uint32_t>(axes, 8)), {.stepSize = 0.001f, .maxVelocity = 20000, .acceleration = 50000});
}

// The damage cases rest on this image's layout: a 12-byte header with the magic at 0 and the
// record count at 8, then 444-byte records each ending in a 4-byte trailer at record offset 440,
// so 452 = 12 + 440 is record 1's trailer and 452 + 444 record 2's.
std::vector<uint8_t> twoModels() { return ModelCatalog::encode({model(u"ТК-200", 2), model(u"ФС-300", 3)}); }

using TempDir = test::ScratchDir;

void writeFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
  // Parents are created so a file can go into a shared folder not yet made.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

// loadBytes checks the magic first, then reads records up to the stored count and stops at the
// first short or bad one, keeping each whole record read before it. A count above the records
// still yields both models but reports Short; a count of 1 reads one model and reports Ok.
TEST(ModelCatalog, DamagedFilesKeepWhatWasReadBeforeTheDamage) {
  std::vector<uint8_t> good = twoModels();
  auto withU32 = [&](size_t off, uint32_t v) {
    auto b = good;
    storeU32(&b[off], v);
    return b;
  };
  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + long(n)); };
  // A fixed seed keeps the random case the same on each run; 900 bytes is the size of the header
  // plus two records.
  std::vector<uint8_t> random(900);
  std::mt19937 gen(7);
  for (auto& b : random) b = uint8_t(gen());

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    ModelFileStatus status;
    std::vector<std::u16string> names;
  };
  const Case cases[] = {
      {"intact", good, ModelFileStatus::Ok, {u"ТК-200", u"ФС-300"}},
      {"empty file", {}, ModelFileStatus::Short, {}},
      {"header cut", cut(7), ModelFileStatus::Short, {}},
      {"count only, no records", cut(12), ModelFileStatus::Short, {}},
      {"cut in first record", cut(12 + 200), ModelFileStatus::Short, {}},
      {"cut in second trailer", cut(12 + 444 + 442), ModelFileStatus::Short, {u"ТК-200"}},
      {"wrong magic", withU32(0, 0x51340142), ModelFileStatus::WrongMagic, {}},
      {"wrong trailer in record 2", withU32(452 + 444, 0), ModelFileStatus::WrongTrailer, {u"ТК-200"}},
      {"wrong trailer in record 1", withU32(452, 0x43013451), ModelFileStatus::WrongTrailer, {}},
      {"count above records", withU32(8, 0xFFFFFFFF), ModelFileStatus::Short, {u"ТК-200", u"ФС-300"}},
      {"count below records", withU32(8, 1), ModelFileStatus::Ok, {u"ТК-200"}},
      {"random bytes", random, ModelFileStatus::WrongMagic, {}},
  };
  for (const auto& c : cases) {
    ModelCatalog cat;
    cat.loadBytes(ModelCatalog::encode({model(u"stale", 1)}));  // replaced by every load
    EXPECT_EQ(cat.loadBytes(c.bytes), c.status) << c.what;
    std::vector<std::u16string> names;
    for (const auto& [name, p] : cat.models()) names.push_back(name);
    EXPECT_EQ(names, c.names) << c.what;
  }
}

// A later record under a name already read replaces the earlier one, so four records make three
// models and Дубль has three axes. A name fills up to 16 UTF-16 units with no terminator, a
// shorter one ends at its first zero unit, and lookup needs the whole name: ABC finds nothing.
TEST(ModelCatalog, NamesLaterRecordWinsAndSixteenCharacters) {
  ControllerParams first = model(u"Дубль", 2), second = model(u"Дубль", 3);
  ControllerParams full = model(u"ABCDEFGHIJKLMNOP", 4);
  ControllerParams shortName = model(u"AB", 5);
  // Units A and B, a zero at +4, then Z at +6: find ignores the Z while raw() keeps it.
  shortName.setU16(ControllerParams::kModelName + 6, u'Z');  // text after the terminator
  ModelCatalog cat;
  ASSERT_EQ(cat.loadBytes(ModelCatalog::encode({first, full, second, shortName})), ModelFileStatus::Ok);
  ASSERT_EQ(cat.size(), 3u);
  ASSERT_NE(cat.find(u"Дубль"), nullptr);
  EXPECT_EQ(cat.find(u"Дубль")->axisCount(), 3u);
  ASSERT_NE(cat.find(u"ABCDEFGHIJKLMNOP"), nullptr);
  EXPECT_EQ(cat.find(u"ABCDEFGHIJKLMNOP")->axisCount(), 4u);
  ASSERT_NE(cat.find(u"AB"), nullptr);
  EXPECT_EQ(cat.find(u"AB")->raw(), shortName.raw());  // the whole block travels unchanged
  EXPECT_EQ(cat.find(u"ABC"), nullptr);
}

// load tries the own folder first, then the shared folder in its parent, here beside tmp/bin; a
// file in the own folder wins and the shared one is not merged in. The operator is warned only
// when neither holds the file, and the same text comes back in the result.
TEST(ModelCatalog, LooksInOwnFolderThenSharedFolderThenWarns) {
  TempDir tmp("models");
  fs::path own = tmp.path / "bin";
  fs::create_directories(own);
  ScriptedOperatorMessage msg;
  ModelCatalog cat;

  ModelFileLoad missing = cat.load(own, &msg);
  EXPECT_EQ(missing.status, ModelFileStatus::Missing);
  // A failed search leaves the catalog empty.
  EXPECT_TRUE(cat.empty());
  ASSERT_EQ(msg.asked.size(), 1u);
  EXPECT_EQ(msg.asked[0], u"Предупреждение: файл с моделями станков 'KadEX_Dev.cfg' не найден");
  EXPECT_EQ(missing.warning, msg.asked[0]);

  writeFile(tmp.path / "_kadex_cfg" / "KadEX_Dev.cfg", ModelCatalog::encode({model(u"Общая", 2)}));
  ModelFileLoad shared = cat.load(own, &msg);
  EXPECT_EQ(shared.status, ModelFileStatus::Ok);
  EXPECT_NE(cat.find(u"Общая"), nullptr);

  writeFile(own / "KadEX_Dev.cfg", ModelCatalog::encode({model(u"Своя", 3)}));
  cat.load(own, &msg);
  EXPECT_NE(cat.find(u"Своя"), nullptr);
  EXPECT_EQ(cat.find(u"Общая"), nullptr);
  EXPECT_EQ(msg.asked.size(), 1u);  // warned only when nothing was found
}

// A folder that does not exist gets its own warning naming the path, converted from UTF-8, instead
// of the file-not-found text.
TEST(ModelCatalog, MissingDataFolderIsNamedAsSuch) {
  TempDir tmp("models");
  ScriptedOperatorMessage msg;
  ModelCatalog cat;
  const fs::path nowhere = tmp.path / "no_such_folder";
  ModelFileLoad missing = cat.load(nowhere, &msg);
  EXPECT_EQ(missing.status, ModelFileStatus::Missing);
  EXPECT_EQ(missing.warning, u"Предупреждение: папка данных '" + fromUtf8(nowhere.string()) + u"' не существует");
  ASSERT_EQ(msg.asked.size(), 1u);
  EXPECT_EQ(msg.asked[0], missing.warning);
}

// Each case breaks one field of an otherwise usable three-axis model. The file still loads as Ok,
// the good models stay, and each refused model gets one warning, in file order, naming the model
// and the field; the same warnings reach the operator. Per-axis float fields are 4 bytes apart, so
// +4 is axis 1 and +8 axis 2.
TEST(ModelCatalog, ImpossibleModelsAreLeftOutByNameAndField) {
  using P = ControllerParams;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char16_t* name;
    size_t offset;  // a field set to `value` on a usable three-axis model
    float value;
    bool isU32;
    const char16_t* field;
  } cases[] = {
      {u"Ноль осей", P::kAxisCount, 0, true, u"axisCount"},
      {u"Девять осей", P::kAxisCount, 9, true, u"axisCount"},
      {u"Поворотных много", P::kRotaryAxisCount, 4, true, u"rotaryAxisCount"},
      {u"Шаг NaN", P::kStepSize + 4, nan, false, u"stepSize[1]"},
      {u"Шаг 0", P::kStepSize, 0, false, u"stepSize[0]"},
      {u"Скорость <0", P::kMaxVelocity + 8, -5, false, u"maxVelocity[2]"},
      {u"Ускорение 0", P::kAcceleration + 4, 0, false, u"acceleration[1]"},
      {u"Ускорение inf", P::kAcceleration, std::numeric_limits<float>::infinity(), false, u"acceleration[0]"},
      {u"Скачок NaN", P::kVelocityJump + 8, nan, false, u"velocityJump[2]"},
      {u"Ускоренный NaN", P::kRapidFactor, nan, false, u"rapidFactor"},
  };
  std::vector<ControllerParams> models = {model(u"Годная", 3)};
  for (const auto& c : cases) {
    ControllerParams p = model(c.name, 3);
    // Count fields are whole numbers, so their float case value is cast to uint32.
    if (c.isU32)
      p.setU32(c.offset, uint32_t(c.value));
    else
      p.setF32(c.offset, c.value);
    models.push_back(p);
  }
  // A model beyond its third axis is not judged: axis 3 unused, all zero.
  models.push_back(model(u"Последняя", 3));

  TempDir tmp("models");
  // The file sits straight in the folder handed to load, the own-folder case.
  writeFile(tmp.path / "KadEX_Dev.cfg", ModelCatalog::encode(models));
  ScriptedOperatorMessage msg;
  ModelCatalog cat;
  ModelFileLoad load = cat.load(tmp.path, &msg);
  EXPECT_EQ(load.status, ModelFileStatus::Ok);
  EXPECT_EQ(cat.size(), 2u);
  EXPECT_NE(cat.find(u"Годная"), nullptr);
  EXPECT_NE(cat.find(u"Последняя"), nullptr);
  ASSERT_EQ(load.refusedModels.size(), std::size(cases));
  EXPECT_EQ(msg.asked, load.refusedModels);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(load.refusedModels[i], std::u16string(u"Предупреждение: модель станка '") + cases[i].name +
                                         u"' не загружена: недопустимое значение поля " + cases[i].field);
}
