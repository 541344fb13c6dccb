// kadex-cli check on the demo programs and machines of the demo data folder,
// and on small program files written by the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "CliRunner.h"
#include "controller/ProgramAnnounce.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;

using namespace kadex::clitest;

CliRun check(std::vector<std::string> args) {
  args.insert(args.begin(), {"--data-dir", KADEX_DEMO_DIR, "check"});
  return runCliInProcess(args);
}

TEST(CheckCli, DemoPrograms) {
  struct Case {
    const char* file;
    const char* machine;
    int exitCode;
    std::string output;  // whole output, or its start for a success summary
  };
  const Case cases[] = {
      {"turning_thread.lth", kLathe, 0, "ok: 18 records, 240 bytes, 32 lines"},
      {"pocket_arcs.mll", kMill, 0, "ok: "},
      {"travel_error.mll", kMill, 1, "Ошибка в строке 7: выход за допустимые координаты по оси x\n"},
      // The lathe program on the mill: its WZP names axes the mill lacks.
      {"turning_thread.lth", kMill, 1, "Синтаксическая ошибка в строке '4'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CliRun r = check({"--machine", c.machine, demo(c.file)});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    if (c.exitCode == 0)
      EXPECT_EQ(r.out.rfind(c.output, 0), 0u) << r.out;
    else
      EXPECT_EQ(r.out, c.output);
  }
}

std::vector<uint8_t> bytesOfHex(const std::string& hex) {
  std::vector<uint8_t> out;
  std::istringstream in(hex);
  for (std::string pair; in >> pair;) out.push_back(uint8_t(std::stoul(pair, nullptr, 16)));
  return out;
}

TEST(CheckCli, JsonDescribesTheProgram) {
  CliRun r = check({"--json", "--check-run", "--machine", kLathe, demo("turning_thread.lth")});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["result"], 0);
  EXPECT_EQ(j["error"], "");
  const std::vector<uint8_t> bytes = bytesOfHex(j["records"]);
  ASSERT_EQ(j["size"], bytes.size());
  const kadex::ProgramAnnounce announce = kadex::makeProgramAnnounce(bytes);
  EXPECT_EQ(j["sha1"].get<std::vector<uint32_t>>(),
            std::vector<uint32_t>(announce.digestWords.begin(), announce.digestWords.end()));
  EXPECT_EQ(j["sum"], announce.wordSum);
  EXPECT_EQ(j["lines"].size(), 32u);
  // Both tool changes point at tool change records; the second selects
  // position 3 (index 2), which is also the tool at the end.
  ASSERT_EQ(j["toolChanges"].size(), 2u);
  for (const auto& change : j["toolChanges"]) {
    const size_t offset = change[0];
    ASSERT_LT(offset, bytes.size());
    EXPECT_EQ(bytes[offset], 23);
  }
  EXPECT_EQ(j["toolChanges"][1][1], 2);
  EXPECT_EQ(j["finalTool"], 2);
  EXPECT_EQ(j["spindleStarted"], true);
  EXPECT_EQ(j["checkRun"], true);
  EXPECT_EQ(j["finalPositions"].size(), 8u);
}

struct TempProgram {
  fs::path path;
  explicit TempProgram(const std::string& text) {
    path = fs::temp_directory_path() / ("kadex_check_" + std::to_string(getpid()) + ".mll");
    std::ofstream(path, std::ios::binary) << kadex::toCp1251(kadex::fromUtf8(text));
  }
  ~TempProgram() { fs::remove(path); }
};

TEST(CheckCli, RefusalsAndUsage) {
  {
    TempProgram p("#WZP X100 Y100 Z0\r\n; only a header\r\n");
    CliRun r = check({"--machine", kMill, p.path.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Ошибка: в конце программы должна быть команда M30\n");
    CliRun j = check({"--json", "--machine", kMill, p.path.string()});
    EXPECT_EQ(nlohmann::json::parse(j.out)["result"], 3);
  }
  EXPECT_EQ(check({"--machine", kMill, "/nonexistent/program.mll"}).exitCode, 2);
  EXPECT_EQ(check({"--machine", kMill}).exitCode, 2);
  EXPECT_EQ(check({demo("pocket_arcs.mll")}).exitCode, 2);
}

}  // namespace
