// Models file reading: every way a file can be damaged, name rules, and where
// the file is looked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "data/ModelCatalog.h"
#include "platform/OperatorMessage.h"

using namespace kadex;
namespace fs = std::filesystem;

namespace {

ControllerParams model(std::u16string_view name, uint32_t axes) {
  ControllerParams p;
  p.setModelName(name);
  p.setU32(ControllerParams::kAxisCount, axes);
  return p;
}

std::vector<uint8_t> twoModels() { return ModelCatalog::encode({model(u"ТК-200", 2), model(u"ФС-300", 3)}); }

// A fresh folder per test, removed at the end.
class TempDir {
 public:
  TempDir() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() / ("kadex_models_" + std::string(info->name()) + "_" +
                                         std::to_string(std::random_device{}()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void writeFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

TEST(ModelCatalog, DamagedFilesKeepWhatWasReadBeforeTheDamage) {
  std::vector<uint8_t> good = twoModels();
  auto withU32 = [&](size_t off, uint32_t v) {
    auto b = good;
    storeU32(&b[off], v);
    return b;
  };
  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + long(n)); };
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

TEST(ModelCatalog, NamesLaterRecordWinsAndSixteenCharacters) {
  ControllerParams first = model(u"Дубль", 2), second = model(u"Дубль", 3);
  ControllerParams full = model(u"ABCDEFGHIJKLMNOP", 4);
  ControllerParams shortName = model(u"AB", 5);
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

TEST(ModelCatalog, LooksInOwnFolderThenSharedFolderThenWarns) {
  TempDir tmp;
  fs::path own = tmp.path() / "bin";
  fs::create_directories(own);
  ScriptedOperatorMessage msg;
  ModelCatalog cat;

  ModelFileLoad missing = cat.load(own, &msg);
  EXPECT_EQ(missing.status, ModelFileStatus::Missing);
  EXPECT_TRUE(cat.empty());
  ASSERT_EQ(msg.asked.size(), 1u);
  EXPECT_EQ(msg.asked[0], u"Предупреждение: файл с моделями станков 'KadEX_Dev.cfg' не найден");
  EXPECT_EQ(missing.warning, msg.asked[0]);

  writeFile(tmp.path() / "_kadex_cfg" / "KadEX_Dev.cfg", ModelCatalog::encode({model(u"Общая", 2)}));
  ModelFileLoad shared = cat.load(own, &msg);
  EXPECT_EQ(shared.status, ModelFileStatus::Ok);
  EXPECT_NE(cat.find(u"Общая"), nullptr);

  writeFile(own / "KadEX_Dev.cfg", ModelCatalog::encode({model(u"Своя", 3)}));
  cat.load(own, &msg);
  EXPECT_NE(cat.find(u"Своя"), nullptr);
  EXPECT_EQ(cat.find(u"Общая"), nullptr);
  EXPECT_EQ(msg.asked.size(), 1u);  // warned only when nothing was found
}
