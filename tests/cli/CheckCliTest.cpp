// kadex-cli check on the demo programs and machines of the demo data folder,
// and on small program files written by the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "CliRunner.h"
#include "ProgramInput.h"
#include "data/ModelCatalog.h"
#include "platform/Text.h"
#include "record/ProgramAnnounce.h"
#include "support/ScratchDir.h"
#include "support/ParamBlockBuilder.h"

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

// A mill program in Windows-1251, given as UTF-8.
struct TempProgram : kadex::test::ScratchFile {
  explicit TempProgram(const std::string& text) : ScratchFile("program.mll", kadex::toCp1251(kadex::fromUtf8(text))) {}
};

// A program whose --json text is more than a MiB: the line table and the
// records cross the end of the writer's buffer and must still be the
// compact dump of the object, with the records of the plain hex text.
TEST(CheckCli, LargeJsonIsTheCompactDumpOfItsObject) {
  std::string text = "#WZP X0 Y0 Z0\r\nM3 S1000\r\nG1 X10 Y10 Z10 fa300\r\n";
  for (int i = 0; i < 40000; ++i)
    text += "X" + std::to_string(10 + (i % 977) * 0.125) + " Y" + std::to_string(10 + (i % 13) * 1.5) + "\r\n";
  text += "M30\r\n";
  TempProgram p(text);
  CliRun r = check({"--json", "--machine", kMill, p.path.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_GT(r.out.size(), kadex::cli::ChunkedWriter::kChunk);
  const auto j = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(j.dump() + "\n", r.out);
  EXPECT_EQ(j["lines"].size(), 40004u);
  const std::vector<uint8_t> records = bytesOfHex(j["records"].get<std::string>());
  EXPECT_EQ(records.size(), j["size"].get<size_t>());
  EXPECT_EQ(kadex::cli::hexBytes(records), j["records"].get<std::string>());
}

// The decimal digits of the writer against the standard library's, at every
// change of length; text, numbers and hex bytes put across the buffer's end
// come out as the same text made in one string.
TEST(ChunkedWriter, WritesWhatItIsGiven) {
  std::vector<uint64_t> numbers{0, UINT32_MAX, UINT64_MAX};
  for (uint64_t p = 1; p <= UINT64_MAX / 10; p *= 10)
    for (uint64_t v : {p - 1, p, p + 1, 2 * p, 9 * p + (p - 1), 10 * p - 1}) numbers.push_back(v);
  for (uint64_t v : numbers) {
    char buf[24];
    const std::string made(buf, kadex::cli::putDecimal(buf, v));
    EXPECT_EQ(made, std::to_string(v));
  }

  std::vector<uint8_t> bytes(kadex::cli::ChunkedWriter::kChunk / 3 + 5);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + i / 256);
  for (size_t lead : {size_t(0), size_t(1), size_t(2), size_t(3), kadex::cli::ChunkedWriter::kChunk - 7}) {
    SCOPED_TRACE(lead);
    std::ostringstream os;
    std::string expected;
    {
      kadex::cli::ChunkedWriter w(os);
      const std::string filler(lead, 'a');
      w.put(filler);
      expected += filler;
      for (uint64_t v : numbers) {
        w.putDecimal(v);
        w.put(',');
        expected += std::to_string(v) + ",";
      }
      w.putHexBytes(bytes);
      expected += kadex::cli::hexBytes(bytes);
      w.putHexBytes({});
      w.putHexBytes(std::span(bytes).first(1));
      expected += kadex::cli::hexBytes(std::span(bytes).first(1));
      w.put('"');
      expected += '"';
    }
    EXPECT_EQ(os.str().size(), expected.size());
    EXPECT_TRUE(os.str() == expected);
  }
}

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
  const kadex::test::ScratchDir scratch("check_raw");
  const fs::path path = scratch / "program.mll";
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::binary) << c.bytes;
    CliRun r = check({"--machine", kMill, path.string()});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what << r.out;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
  CliRun dev = check({"--machine", kMill, "/dev/zero"});
  EXPECT_EQ(dev.exitCode, 2);
  EXPECT_EQ(dev.err, "Ошибка: '/dev/zero' не является обычным файлом\n");
}

TEST(CheckCli, ASettingsFileThatWasNotReadIsSaidWithModel) {
  // A data folder with the demo models and a damaged settings file: the
  // model is found, the settings' tools are not, and the operator is told why.
  const kadex::test::ScratchDir scratch("check_settings");
  const fs::path& dir = scratch.path;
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

  CliRun noFolder = runCliInProcess({"--data-dir", (dir / "gone").string(), "check", "--model", "ФС-300", p.path.string()});
  EXPECT_EQ(noFolder.exitCode, 2);
  EXPECT_EQ(noFolder.err, "kadex-cli: the data folder " + (dir / "gone").string() + " does not exist\n");
}

// A lathe whose main spindle is drive 2, right after its two motion axes
// (no turret drive), with a 600-count encoder; X (0.5 µm steps) is twice as
// fast as Z and accelerates a hundred times harder.
kadex::ControllerParams spindleOnDriveTwoLathe() {
  return kadex::test::ParamBlockBuilder()
      .modelName(u"ТШ-2").axisCount(2).arcAxisCount(2).rapidFactor(1.0f).turretPositions(8)
      .spindleHasEncoder(1).spindleMinRpm(100).spindleMaxRpm(3000).spindleCountsPerRev(600)
      .axisName(0, u"z").axis(0, {.stepSize = 0.001f, .travelSteps = 300000, .maxVelocity = 100000,
                                  .acceleration = 1e6f, .velocityJump = 500})
      .axisName(1, u"x").axis(1, {.stepSize = 0.0005f, .travelSteps = 300000, .maxVelocity = 200000,
                                  .acceleration = 1e8f, .velocityJump = 500})
      .axisName(2, u"s").axis(2, {.stepSize = 0, .travelSteps = 0, .maxVelocity = 50000, .acceleration = 1e6f,
                                  .velocityJump = 0})
      .axisKind(2, 80).axisRole(2, 0x80)  // the main spindle
      .spindleDrivePoint(0, 0, 0).spindleDrivePoint(1, 1000, 1200).spindleDrivePoint(2, 3000, 3600)
      .spindleFilterGain(0.25f);
}

// The shuttle rules of the check run on that lathe. X must follow a plain
// shuttle's in-and-out pattern of depth DIG once per revolution, so the
// spindle may turn at most 60 × 200000 ÷ (2π × DIG in steps) rpm:
// DIG 20 mm (40000 steps) allows 47.75 rpm, S = 45.4 is below the minimum
// of 100 and the check fails at the shuttle line; DIG 5 allows 190.99 rpm,
// S = 181.4 passes the minimum but lies far below the programmed 600, so
// the shuttle line goes to the mode strip.
TEST(CheckCli, ShuttleRulesOnALatheWithItsSpindleOnDriveTwo) {
  const kadex::test::ScratchDir scratch("check_spindle2");
  const fs::path& dir = scratch.path;
  const auto models = kadex::ModelCatalog::encode({spindleOnDriveTwoLathe()});
  std::ofstream(dir / "KadEX_Dev.cfg", std::ios::binary)
      .write(reinterpret_cast<const char*>(models.data()), std::streamsize(models.size()));
  const fs::path program = dir / "shuttle.lth";
  auto checkOnModel = [&](const std::string& text) {
    std::ofstream(program, std::ios::binary | std::ios::trunc) << kadex::toCp1251(kadex::fromUtf8(text));
    CliRun r = runCliInProcess(
        {"--data-dir", dir.string(), "check", "--json", "--check-run", "--model", "ТШ-2", program.string()});
    EXPECT_EQ(r.err, "");
    return r;
  };
  const std::string header = "#WZP Z0 X0\r\n#TOOL1 \" ОТСУТСТВУЕТ\"\r\n";

  CliRun deep = checkOnModel(header + "M3 S600\r\nshuttle_move Z20 fr0.4 dig20 angle0 twist0\r\nM30\r\n");
  EXPECT_EQ(deep.exitCode, 1) << deep.out;
  const auto failed = nlohmann::json::parse(deep.out);
  EXPECT_EQ(failed["result"], 4);
  EXPECT_EQ(failed["error"], "Ошибка: требуются обороты шпинделя ниже минимума");

  CliRun shallow =
      checkOnModel(header + "M3 S600\r\nG1 X5 fr0.4\r\nshuttle_move Z20 dig5 angle0 twist0 fr0.4\r\nM30\r\n");
  ASSERT_EQ(shallow.exitCode, 0) << shallow.out;
  const auto passed = nlohmann::json::parse(shallow.out);
  ASSERT_EQ(passed["lines"].size(), 6u);
  std::vector<size_t> marked;
  for (size_t i = 0; i < passed["lines"].size(); ++i)
    if (passed["lines"][i][1].get<uint32_t>() & 16u) marked.push_back(i + 1);
  EXPECT_EQ(marked, std::vector<size_t>{5});
}

}  // namespace
