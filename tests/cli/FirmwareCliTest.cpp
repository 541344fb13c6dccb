// kadex-cli firmware: the core of a simulated machine written into the
// model's flash image, damaged and missing files refused before anything is
// touched, the USB way refused without the maker's first-stage flasher, a
// slave written and a slave told to fail; and over Ethernet to
// `kadex-cli serve` on 127.0.0.1 (also with a tenth of the datagrams lost),
// after which the served model's flash image holds the loader file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "CliRunner.h"
#include "ServeProcess.h"
#include "data/SettingsFile.h"
#include "link/LoaderFile.h"
#include "platform/NetworkAdapters.h"
#include "platform/Text.h"
#include "platform/UdpSocket.h"
#include "support/FirmwareStreams.h"
#include "support/ScratchDir.h"

#if KADEX_HAVE_MODEL

namespace {

namespace fs = std::filesystem;
using namespace kadex;
using namespace kadex::clitest;
using json = nlohmann::json;

constexpr char kEthernetMill[] = "Фрезерный ФС-300 по сети";
constexpr char kUsbMill[] = "Фрезерный ФС-300 по USB";

std::vector<uint8_t> fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void writeFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A scratch copy of the demo data folder without a model flash image.
struct Folder {
  const test::ScratchDir scratch;
  const fs::path path = scratch.path;
  explicit Folder(const std::string& tag) : scratch("fw_" + tag) {
    fs::copy(KADEX_DEMO_DIR, path, fs::copy_options::recursive);
    fs::remove(path / "simul_flash.bin");
  }
};

// The demo mill also as a real machine on Ethernet (127.0.0.1) and on USB.
void addRealMills(const fs::path& dir) {
  addRealMill(dir, kEthernetMill, kLinkEthernet, ipv4(127, 0, 0, 1));
  addRealMill(dir, kUsbMill, kLinkUsb, 0);
}

struct Result {
  int exitCode = -1;
  std::vector<json> events;
  std::string err;
  const json& summary() const { return events.back(); }
  std::vector<std::string> texts(const char* kind) const {
    std::vector<std::string> t;
    for (const json& j : events)
      if (j["event"] == kind) t.push_back(j["text"]);
    return t;
  }
};

Result firmware(const Folder& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"--data-dir", dir.path.string(), "--json", "firmware"});
  CliRun r = runCliInProcess(args);
  Result o{r.exitCode, {}, r.err};
  for (const std::string& l : lines(r.out)) {
    json j = json::parse(l, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << l;
    if (!j.is_discarded()) o.events.push_back(std::move(j));
  }
  return o;
}

// The image the flash must hold: the loader file (no block needs a split)
// and 256 zero bytes, the rest of the erased unit 0xFF.
void expectFlashHolds(const fs::path& flashFile, const std::vector<uint8_t>& loader) {
  auto flash = fileBytes(flashFile);
  ASSERT_GE(flash.size(), loader.size() + 256);
  EXPECT_EQ(flash.size() % 65536, 0u);
  EXPECT_TRUE(std::equal(loader.begin(), loader.end(), flash.begin()));
  EXPECT_TRUE(std::all_of(flash.begin() + std::ptrdiff_t(loader.size()),
                          flash.begin() + std::ptrdiff_t(loader.size() + 256), [](uint8_t b) { return b == 0; }));
  // The last page is filled up with zeros; the rest of the unit stays erased.
  const size_t written = (loader.size() + 256 + 255) / 256 * 256;
  EXPECT_TRUE(std::all_of(flash.begin() + std::ptrdiff_t(loader.size() + 256), flash.begin() + std::ptrdiff_t(written),
                          [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(flash.begin() + std::ptrdiff_t(written), flash.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(FirmwareCli, CoreOfASimulatedMachineGoesIntoTheModelsFlash) {
  Folder dir("core_model");
  const auto loader = test::loaderFile({20000, 3000});
  writeFile(dir.path / "core.ldr", loader);
  Result r = firmware(dir, {"--machine", kMill, "--core", (dir.path / "core.ldr").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json& s = r.summary();
  EXPECT_EQ(s["event"], "summary");
  EXPECT_EQ(s["result"], "complete");
  EXPECT_EQ(s["bytes"], loader.size() + 256);
  EXPECT_EQ(s["pages"], (loader.size() + 256 + 255) / 256);
  EXPECT_EQ(s["retries"], 0);
  // Progress from 0 to 100, never backwards; the last log line the success text.
  std::vector<int> progress;
  for (const json& j : r.events)
    if (j["event"] == "progress") progress.push_back(j["percent"]);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(r.texts("log").back(), "Запись завершена успешно");
  expectFlashHolds(dir.path / "simul_flash.bin", loader);
}

TEST(FirmwareCli, DamagedOrMissingFilesAreRefusedBeforeAnythingIsTouched) {
  Folder dir("refused");
  addRealMills(dir.path);
  auto loader = test::loaderFile({500});
  auto damaged = loader;
  damaged[16 + 2] ^= 0x40;
  writeFile(dir.path / "damaged.ldr", damaged);
  writeFile(dir.path / "core.ldr", loader);
  writeFile(dir.path / "empty.bin", {});
  const std::string missingFlasher = (dir.path / "flasher.ldr").string();
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string error;
  } cases[] = {
      {{"--machine", kMill, "--core", (dir.path / "damaged.ldr").string()}, 1, "Ошибка: неверная структура загрузчика"},
      {{"--machine", kMill, "--core", (dir.path / "none.ldr").string()}, 2, "Ошибка: не удалось открыть файл с программой"},
      {{"--machine", kMill, "--slave", "1", (dir.path / "empty.bin").string()}, 2,
       "Ошибка: не удалось открыть файл '" + (dir.path / "empty.bin").string() + "'"},
      // The USB way needs the maker's first-stage flasher: named when missing.
      {{"--machine", kUsbMill, "--core", (dir.path / "core.ldr").string()}, 2,
       "Ошибка: не найден файл первичного загрузчика '" + missingFlasher + "' (он поставляется с контроллером)"},
      {{"--machine", kUsbMill, "--core", (dir.path / "core.ldr").string(), "--flasher", "/nonexistent/boot.ldr"}, 2,
       "Ошибка: не найден файл первичного загрузчика '/nonexistent/boot.ldr' (он поставляется с контроллером)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Result r = firmware(dir, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.summary()["result"], "refused");
    EXPECT_EQ(r.texts("error"), std::vector<std::string>{c.error});
    EXPECT_FALSE(fs::exists(dir.path / "simul_flash.bin"));
  }
  // Usage: one target, a slave number 1..8, a file after it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--machine", kMill}, {"--machine", kMill, "--core", "a.ldr", "--slave", "1", "b.bin"},
        {"--machine", kMill, "--slave", "9", "b.bin"}, {"--machine", kMill, "--slave", "1"},
        {"--machine", kMill, "--slave", "1", "b.bin", "--flasher", "f.ldr"}}) {
    CliRun r = runCliInProcess([&] {
      std::vector<std::string> a = {"--data-dir", dir.path.string(), "firmware"};
      a.insert(a.end(), args.begin(), args.end());
      return a;
    }());
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("kadex-cli firmware:"), std::string::npos) << r.err;
  }
}

TEST(FirmwareCli, SlaveOfASimulatedMachineCompletesAndFailsWhenToldTo) {
  Folder dir("slave_model");
  std::vector<uint8_t> program(2000);
  for (size_t i = 0; i < program.size(); ++i) program[i] = uint8_t(i * 5);
  writeFile(dir.path / "slave.bin", program);
  Result ok = firmware(dir, {"--machine", kMill, "--slave", "2", (dir.path / "slave.bin").string()});
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.summary()["result"], "complete");
  EXPECT_EQ(ok.summary()["bytes"], 2048);
  EXPECT_EQ(ok.summary()["pages"], 2);
  EXPECT_EQ(ok.texts("log").back(), "Программирование завершено успешно");

  Result failed =
      firmware(dir, {"--machine", kMill, "--slave", "2", (dir.path / "slave.bin").string(), "--fail-slave", "2:10"});
  EXPECT_EQ(failed.exitCode, 1) << failed.err;
  EXPECT_EQ(failed.summary()["result"], "error");
  EXPECT_EQ(failed.texts("error"), std::vector<std::string>{"Ошибка: сбой при программировании"});
  const auto log = failed.texts("log");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Запись остановлена: slave 2, шаг 10, ответ '19'");
}

bool haveLoopback() {
  auto a = readNetworkAdapters();
  return a && !limitAdapters(*a, {"lo"}).empty();
}

struct ServedFirmware : ::testing::Test {
  Folder client{"client"};
  Folder server{"server"};
  void SetUp() override {
    if (!haveLoopback()) GTEST_SKIP() << "no loopback adapter";
    addRealMills(client.path);
  }
  std::unique_ptr<ServeProcess> serve(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--data-dir", server.path.string(), "serve", "--machine", kMill,
                                     "--bind", "127.0.0.1", "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ServeProcess>(args);
  }
  Result over(const ServeProcess& served, std::vector<std::string> args) {
    args.insert(args.begin(), {"--machine", kEthernetMill, "--adapter", "lo", "--controller-port", served.port()});
    return firmware(client, args);
  }
};

// Without loss a loader with a block to split (two units); with a tenth of
// the datagrams lost in each direction a small one: every page exchange is
// lost with a chance of about 0.19 and a run tolerates three lost replies,
// so the seed is one whose losses the run survives (losses of firmware
// datagrams depend on the seed alone).
TEST_F(ServedFirmware, CoreOverEthernetLeavesTheLoaderInTheServedFlash) {
  struct Case {
    std::vector<uint32_t> blocks;
    const char* loss;
    size_t units;
  };
  for (const Case& c : {Case{{70000, 1200}, "0", 2}, Case{{900}, "0.1", 1}}) {
    SCOPED_TRACE(c.loss);
    const auto loader = test::loaderFile(c.blocks);
    writeFile(client.path / "core.ldr", loader);
    const auto image = prepareLoaderImage(loader);
    ASSERT_TRUE(image);
    fs::remove(server.path / "simul_flash.bin");
    auto served = serve({"--loss", c.loss, "--seed", "1"});
    ASSERT_FALSE(served->port().empty());
    Result r = over(*served, {"--core", (client.path / "core.ldr").string()});
    EXPECT_EQ(served->stop(), 0);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.summary()["result"], "complete");
    EXPECT_EQ(r.summary()["bytes"], image->size());
    const int retries = r.summary()["retries"];
    if (std::string(c.loss) == "0")
      EXPECT_EQ(retries, 0);
    else
      EXPECT_TRUE(retries >= 1 && retries <= 3) << retries;
    EXPECT_EQ(r.texts("log").back(), "Запись завершена успешно");
    auto flash = fileBytes(server.path / "simul_flash.bin");
    ASSERT_EQ(flash.size(), c.units * 65536u);
    EXPECT_TRUE(std::equal(image->begin(), image->end(), flash.begin()));
  }
}

TEST_F(ServedFirmware, SlaveOverEthernetCompletesAndFailsCleanly) {
  std::vector<uint8_t> program(3000, 0xA5);
  writeFile(client.path / "slave.bin", program);
  {
    auto served = serve();
    Result r = over(*served, {"--slave", "1", (client.path / "slave.bin").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.summary()["result"], "complete");
    EXPECT_EQ(r.summary()["pages"], 3);
  }
  {
    auto served = serve({"--fail-slave", "1:1"});
    Result r = over(*served, {"--slave", "1", (client.path / "slave.bin").string()});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.summary()["result"], "error");
    EXPECT_EQ(r.texts("error"), std::vector<std::string>{"Ошибка: сбой при программировании"});
    EXPECT_EQ(r.texts("log").back(), "Запись остановлена: slave 1, шаг 1, ответ 'Boot loader not ready'");
  }
}

}  // namespace

#endif
