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

// The --json text is written piece by piece; it must stay exactly the
// compact dump of the object it describes (key order, number and string
// forms, escapes of operator texts), for a success and for a refusal.
TEST(CheckCli, JsonIsTheCompactDumpOfItsObject) {
  for (const char* file : {"turning_thread.lth", "travel_error.mll"}) {
    SCOPED_TRACE(file);
    CliRun r = check({"--json", "--check-run", "--machine", std::string(file) == "travel_error.mll" ? kMill : kLathe,
                      demo(file)});
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    const auto j = nlohmann::ordered_json::parse(r.out);
    EXPECT_EQ(j.dump() + "\n", r.out);
    EXPECT_EQ(j.size(), 12u);
  }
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
    TempProgram p("#WZP X100 Y100 Z0\r\nG0 X1\r\n");
    CliRun r = check({"--machine", kMill, p.path.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Ошибка: в конце программы должна быть команда M30\n");
    CliRun j = check({"--json", "--machine", kMill, p.path.string()});
    EXPECT_EQ(nlohmann::json::parse(j.out)["result"], 3);
  }
  for (const char* text : {"", "  \r\n\r\n", "#WZP X100 Y100 Z0\r\n; only a header\r\n"}) {
    TempProgram p(text);
    CliRun r = check({"--machine", kMill, p.path.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Ошибка: программа пуста\n") << text;
  }
  EXPECT_EQ(check({"--machine", kMill, "/nonexistent/program.mll"}).exitCode, 2);
  EXPECT_EQ(check({"--machine", kMill}).exitCode, 2);
  EXPECT_EQ(check({demo("pocket_arcs.mll")}).exitCode, 2);
}

TEST(CheckCli, FilesThatAreNoProgramTextAndSplitLines) {
  struct Case {
    const char* what;
    std::string bytes;
    int exitCode;
    std::string err;
  };
  using namespace std::string_literals;
  const std::string header = "#WZP X100 Y100 Z0\r\n";
  const Case cases[] = {
      // "G0 X10<NUL> Y350" would pass without its out-of-travel Y.
      {"NUL inside a line", header + "G0 X10\0 Y350\r\nM30\r\n"s, 2,
       "Ошибка: файл программы содержит нулевой байт (строка 2)\n"},
      {"NUL at a line start", header + "G0 X10\r\n\0G0 Y350\r\nM30\r\n"s, 2,
       "Ошибка: файл программы содержит нулевой байт (строка 3)\n"},
      // (The piece after the split is a comment again, so the program runs.)
      {"a split line", header + "; " + std::string(4093, '-') + "; the rest\r\nG0 X1\r\nM30\r\n", 0,
       "Предупреждение: строка 2 файла длиннее 4095 байт и разбита на несколько строк программы\n"},
  };
  const fs::path path = fs::temp_directory_path() / ("kadex_check_raw_" + std::to_string(getpid()) + ".mll");
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::binary) << c.bytes;
    CliRun r = check({"--machine", kMill, path.string()});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << r.out;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
  fs::remove(path);
  CliRun dev = check({"--machine", kMill, "/dev/zero"});
  EXPECT_EQ(dev.exitCode, 2);
  EXPECT_EQ(dev.err, "Ошибка: '/dev/zero' не является обычным файлом\n");
}

TEST(CheckCli, ASettingsFileThatWasNotReadIsSaidWithModel) {
  // A data folder with the demo models and a damaged settings file: the
  // model is found, the settings' tools are not, and the operator is told why.
  const fs::path dir = fs::temp_directory_path() / ("kadex_check_settings_" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::copy_file(demo("KadEX_Dev.cfg"), dir / "KadEX_Dev.cfg", fs::copy_options::overwrite_existing);
  std::ifstream in(demo("KadEX.cfg"), std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), {});
  TempProgram p("#WZP X100 Y100 Z0\r\nM6 T1\r\nG0 X1\r\nM30\r\n");
  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"cut short", image.substr(0, 100), "is damaged (reading stopped at byte "},
      {"unknown version", "\x09" + image.substr(1), "is empty or of an unknown version"},
  };
  for (const Case& c : cases) {
    std::ofstream(dir / "KadEX.cfg", std::ios::binary | std::ios::trunc) << c.bytes;
    CliRun r = runCliInProcess({"--data-dir", dir.string(), "check", "--model", "ФС-300", p.path.string()});
    EXPECT_EQ(r.exitCode, 1) << c.what;
    EXPECT_NE(r.err.find("settings file " + (dir / "KadEX.cfg").string() + " " + c.reason), std::string::npos)
        << c.what << ": " << r.err;
    EXPECT_NE(r.err.find("the settings file was not read whole"), std::string::npos) << c.what;
  }
  // No settings file at all is normal with --model: nothing is said.
  fs::remove(dir / "KadEX.cfg");
  CliRun none = runCliInProcess({"--data-dir", dir.string(), "check", "--model", "ФС-300", p.path.string()});
  EXPECT_EQ(none.err, "");
  fs::remove_all(dir);

  CliRun noFolder = runCliInProcess({"--data-dir", (dir / "gone").string(), "check", "--model", "ФС-300", p.path.string()});
  EXPECT_EQ(noFolder.exitCode, 2);
  EXPECT_EQ(noFolder.err, "kadex-cli: the data folder " + (dir / "gone").string() + " does not exist\n");
}

}  // namespace
