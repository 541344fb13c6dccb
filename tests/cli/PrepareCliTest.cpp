// kadex-cli prepare on the demo programs and machines, on small programs
// written by the test, and with a worn tool in a copy of the demo settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "CliRunner.h"
#include "data/SettingsFile.h"
#include "platform/Text.h"
#include "support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

using namespace kadex::clitest;

CliRun prepare(std::vector<std::string> args, const std::string& dataDir = KADEX_DEMO_DIR) {
  args.insert(args.begin(), {"--data-dir", dataDir, "prepare"});
  return runCliInProcess(args);
}

nlohmann::json prepareJson(std::vector<std::string> args, int exitCode, const std::string& dataDir = KADEX_DEMO_DIR) {
  args.insert(args.begin(), "--json");
  CliRun r = prepare(args, dataDir);
  EXPECT_EQ(r.exitCode, exitCode) << r.out << r.err;
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.out;
  return j;
}

// A program in Windows-1251, given as UTF-8.
struct TempProgram : kadex::test::ScratchFile {
  explicit TempProgram(const std::string& text, const char* ext = ".mll")
      : ScratchFile(std::string("program") + ext, kadex::toCp1251(kadex::fromUtf8(text))) {}
};

// The demo lathe program (lines: 13 M6 T1, 14 M3, 16 G1, 22 M6 T3, 32 M30).
TEST(PrepareCli, JsonKeysAndTheStartOfTheDemoLatheProgram) {
  auto j = prepareJson({"--machine", kLathe, "--line", "1", demo("turning_thread.lth")}, 0);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"address", "adjust", "adjustedAddress", "cuttingTime", "errorLine",
                                            "errorOffset", "errorText", "ok", "preparedRecord", "requiredTool",
                                            "startPositions"}));
  EXPECT_EQ(j["address"], 0);
  EXPECT_TRUE(j["adjust"].is_null());
  EXPECT_EQ(j["adjustedAddress"], 0);
  EXPECT_EQ(j["preparedRecord"], "");
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["errorText"], "");
  EXPECT_EQ(j["errorOffset"], -1);
  EXPECT_TRUE(j["errorLine"].is_null());
  EXPECT_EQ(j["startPositions"], nlohmann::json::array({0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(j["requiredTool"], 1);
  // Both tools cut; the threading passes take longer than the one roughing
  // pass (2 x 33 mm at 1.5 mm/rev and 400 rpm is 6.6 s).
  ASSERT_EQ(j["cuttingTime"].size(), 2u);
  const uint32_t rough = j["cuttingTime"]["Проходной"], thread = j["cuttingTime"]["Отрезной 3"];
  EXPECT_GT(rough, 0u);
  EXPECT_GT(thread, 6000u);
}

TEST(PrepareCli, StartFromALineOfTheDemoLatheProgram) {
  struct Case {
    const char* line;
    int adjust;  // 2: not called (null)
    int exitCode;
    int requiredTool;
    const char* preparedKind;  // first record byte of the prepared message, "" none
  };
  const Case cases[] = {
      {"13", 2, 0, 1, ""},    // M6 T1 is the first record: address 0, no adjustment
      {"14", 0, 0, 1, ""},    // M3 S1200: passed over up to the G0 behind it
      {"16", 0, 0, 1, ""},    // G1: start just behind it
      {"22", 1, 0, 3, "17"},  // M6 T3: the prepared change selects tool 3
      {"32", -1, 1, 0, ""},   // M30: no start
  };
  auto base = prepareJson({"--machine", kLathe, "--line", "1", demo("turning_thread.lth")}, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto j = prepareJson({"--machine", kLathe, "--line", c.line, demo("turning_thread.lth")}, c.exitCode);
    if (c.adjust == 2) {
      EXPECT_TRUE(j["adjust"].is_null());
      EXPECT_EQ(j["address"], 0);
      EXPECT_EQ(j["adjustedAddress"], 0);
      EXPECT_EQ(j["startPositions"], base["startPositions"]);
      continue;
    }
    EXPECT_EQ(j["adjust"], c.adjust);
    EXPECT_GT(j["address"], 0);
    const std::string prepared = j["preparedRecord"];
    EXPECT_EQ(prepared.substr(0, 5), std::string(*c.preparedKind ? std::string("01 ") + c.preparedKind : ""));
    if (c.adjust < 0) {
      EXPECT_TRUE(j["adjustedAddress"].is_null());
      EXPECT_EQ(j["ok"], false);
      continue;
    }
    EXPECT_GT(j["adjustedAddress"], j["address"]);
    EXPECT_EQ(j["requiredTool"], c.requiredTool);
    EXPECT_EQ(j["ok"], true);
    // The cutting time covers the whole program whatever the start.
    EXPECT_EQ(j["cuttingTime"], base["cuttingTime"]);
  }
  // Line 16 starts behind its G1, at X{r} = 10 mm and Z2 from line 15.
  auto g1 = prepareJson({"--machine", kLathe, "--line", "16", demo("turning_thread.lth")}, 0);
  auto g0 = prepareJson({"--machine", kLathe, "--line", "17", demo("turning_thread.lth")}, 0);
  EXPECT_EQ(g1["adjustedAddress"], g0["address"]);
  EXPECT_NE(g1["startPositions"], base["startPositions"]);
}

TEST(PrepareCli, HumanOutput) {
  CliRun r = prepare({"--machine", kLathe, "--line", "22", demo("turning_thread.lth")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto out = lines(r.out);
  ASSERT_GE(out.size(), 6u) << r.out;
  EXPECT_EQ(out[0].rfind("address: ", 0), 0u);
  EXPECT_EQ(out[1].rfind("adjusted address: ", 0), 0u);
  EXPECT_EQ(out[2].rfind("prepared record: 01 17 ", 0), 0u);
  EXPECT_EQ(out[3].rfind("start positions: ", 0), 0u);
  EXPECT_EQ(out[4], "required tool: 3");
  EXPECT_EQ(out[5].rfind("cutting time 'Отрезной 3': ", 0), 0u);

  CliRun m30 = prepare({"--machine", kLathe, "--line", "32", demo("turning_thread.lth")});
  EXPECT_EQ(m30.exitCode, 1);
  EXPECT_NE(m30.out.find("no start is possible"), std::string::npos) << m30.out;
}

TEST(PrepareCli, DemoMillProgramsAndTranslationErrors) {
  auto j = prepareJson({"--machine", kMill, "--line", "1", demo("pocket_arcs.mll")}, 0);
  EXPECT_EQ(j["ok"], true) << j["errorText"];
  EXPECT_EQ(j["cuttingTime"].size(), 1u);
  EXPECT_GT(j["cuttingTime"]["Фреза 6"], 0);

  auto bad = prepareJson({"--machine", kMill, "--line", "1", demo("travel_error.mll")}, 1);
  EXPECT_EQ(bad["ok"], false);
  EXPECT_EQ(bad["errorText"], "Ошибка в строке 7: выход за допустимые координаты по оси x");
  EXPECT_TRUE(bad["address"].is_null());
  EXPECT_TRUE(bad["errorLine"].is_null());
  EXPECT_EQ(bad["errorOffset"], -1);
  EXPECT_EQ(bad["startPositions"].size(), 8u);

  CliRun human = prepare({"--machine", kMill, "--line", "1", demo("travel_error.mll")});
  EXPECT_EQ(human.exitCode, 1);
  EXPECT_EQ(human.out, "Ошибка в строке 7: выход за допустимые координаты по оси x\n");
}

// A move to the end of the travel: the check names the record and its line.
TEST(PrepareCli, CheckErrorNamesTheLine) {
  // ФС-300: X travel 400 mm from the models file; the work zero puts X300
  // at 400.
  TempProgram p("#WZP X100 Y100 Z0\r\n#TOOL1 \"Фреза 6\"\r\nM6 T1\r\nG0 X10 Y10\r\nG0 X300\r\nM30\r\n");
  auto j = prepareJson({"--machine", kMill, "--line", "1", p.path.string()}, 1);
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["errorText"], "Ошибка: выход за пределы осей по директива RPT");
  EXPECT_EQ(j["errorLine"], 5);
  EXPECT_GT(j["errorOffset"], 0);
}

// Copies of a grid: --copy C starts in copy C, the address moves by C - 1
// program lengths, and the start positions by the grid.
TEST(PrepareCli, StartInALaterCopy) {
  TempProgram p(
      "#WZP X10 Y10 Z0\r\n#RPT X50 nX3 Y40 nY2\r\n#TOOL1 \"Фреза 6\"\r\nM6 T1\r\nG0 X5 Y5\r\nG1 X20 fa300\r\n"
      "G0 Y15\r\nM30\r\n");
  auto one = prepareJson({"--machine", kMill, "--line", "6", "--position", "1000,2000,3000", p.path.string()}, 0);
  auto four = prepareJson(
      {"--machine", kMill, "--line", "6", "--copy", "4", "--position", "1000,2000,3000", p.path.string()}, 0);
  ASSERT_EQ(one["ok"], true) << one["errorText"];
  ASSERT_EQ(four["ok"], true) << four["errorText"];
  // The start lies behind the G1: X 10 + 20 mm, Y 10 + 5 mm at 0.005 mm per
  // step, Z where the machine stands.
  EXPECT_EQ(one["startPositions"], nlohmann::json::array({6000, 3000, 3000, 0, 0, 0, 0, 0}));
  // Copy 4 of the 3 x 2 grid: the first along X again, one 40 mm step along Y.
  EXPECT_EQ(four["startPositions"], nlohmann::json::array({6000, 3000 + 8000, 3000, 0, 0, 0, 0, 0}));
  const uint64_t shift = uint64_t(four["adjustedAddress"]) - uint64_t(one["adjustedAddress"]);
  auto check = nlohmann::json::parse(runCliInProcess({"--data-dir", KADEX_DEMO_DIR, "--json", "check", "--machine",
                                                      kMill, p.path.string()})
                                         .out);
  EXPECT_EQ(shift, 3 * uint64_t(check["size"]));

  CliRun beyond = prepare({"--machine", kMill, "--line", "6", "--copy", "7", p.path.string()});
  EXPECT_EQ(beyond.exitCode, 1);
  EXPECT_NE(beyond.err.find("Должно быть число от 1 до 6."), std::string::npos) << beyond.err;
}

// Positions beyond the travel are limited the way the simulation limits
// them: the start positions at address 0 are the machine's own.
TEST(PrepareCli, PositionsAreLimitedToTheTravel) {
  auto j = prepareJson({"--machine", kLathe, "--line", "1", "--position", "99999999,-5", demo("turning_thread.lth")},
                       0);
  std::vector<int64_t> pos = j["startPositions"];
  EXPECT_EQ(pos[0], 120000);  // the travel of Z in steps
  EXPECT_EQ(pos[1], 90000);   // -5 is 2^32 - 5 on the 32-bit counter: far beyond the X travel
}

TEST(PrepareCli, UsageErrors) {
  const std::string file = demo("turning_thread.lth");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--machine", kLathe, file},
           {"--machine", kLathe, "--line", "0", file},
           {"--machine", kLathe, "--line", "x", file},
           {"--machine", kLathe, "--line", "999", file},
           {"--machine", kLathe, "--line", "1", "--copy", "0", file},
           {"--machine", kLathe, "--line", "1", "--position", "1,2,3,4,5,6,7,8,9", file},
           {"--machine", kLathe, "--line", "1", "--position", "1,,2", file},
           {"--line", "1", file},
           {"--machine", kLathe, "--line", "1"},
       }) {
    CliRun r = prepare(args);
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_FALSE(r.err.empty());
  }
}

// A copy of the demo data folder whose turning tool is nearly worn out: the
// warning comes with ok false and exit 0; the numbers follow the cutting
// time and the usage in tenths of a second.
TEST(PrepareCli, ToolLifeWarningAloneExitsZero) {
  const kadex::test::ScratchDir scratch("prepare_data");
  const fs::path& dir = scratch.path;
  fs::copy(KADEX_DEMO_DIR, dir, fs::copy_options::recursive);
  kadex::Settings settings;
  ASSERT_EQ(kadex::readSettings(dir / kadex::kSettingsFileName, settings).status, kadex::SettingsReadStatus::Complete);
  kadex::ToolRecord* tool = settings.tools.lathe.find(u"Проходной");
  ASSERT_TRUE(tool);
  ASSERT_NE(tool->lifeTracking, 0u);
  tool->usage_ds = tool->lifePeriod_ds;  // used up exactly: any cutting is too much
  ASSERT_TRUE(kadex::writeSettings(dir / kadex::kSettingsFileName, settings));

  auto j = prepareJson({"--machine", kLathe, "--line", "1", demo("turning_thread.lth")}, 0, dir.string());
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["errorOffset"], -1);
  EXPECT_TRUE(j["errorLine"].is_null());
  const uint32_t need_ms = j["cuttingTime"]["Проходной"];
  const double need = need_ms / 60000.0, shortfall = double(need_ms / 100) / 600.0;
  const double factor = double(tool->lifePeriod_ds + need_ms / 100) / tool->lifePeriod_ds;
  char expected[512];
  std::snprintf(expected, sizeof expected,
                "Ресурса инструмента 'Проходной' не хватает.\nТребуется %.1f минут. Не хватает %.1f минут.\n"
                "Период стойкости превышен в %.1f раз.\n",
                need, std::min(need, shortfall), factor);
  EXPECT_EQ(j["errorText"], expected);
}

// The executable itself answers the same.
TEST(PrepareCli, Executable) {
  CliRun r = runCliExecutable(kDemo + "--json prepare --machine '" + kLathe + "' --line 16 '" +
                              demo("turning_thread.lth") + "'");
  EXPECT_EQ(r.exitCode, 0);
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["adjust"], 0);
  CliRun help = runCliInProcess({"--help"});
  EXPECT_NE(help.err.find("prepare (--model NAME | --machine NAME) --line N [--copy C] [--position P0,P1,...]"),
            std::string::npos)
      << help.err;
}

}  // namespace
