// kadex-cli parse on the demo models and machines: JSON lines, the readable
// form, exit codes, and --program with a header. Runs the command in-process
// through the same registry as the executable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "CliRunner.h"
#include "language/ControlProgram.h"
#include "support/ScratchDir.h"

namespace {

using kadex::clitest::CliRun;

CliRun parse(std::vector<std::string> args) {
  args.insert(args.begin(), {"--data-dir", KADEX_DEMO_DIR, "parse"});
  return kadex::clitest::runCliInProcess(args);
}

}  // namespace

TEST(ParseCommand, JsonLinesCarryTheRecords) {
  CliRun r = parse({"--model", "ТК-200", "--json", "G4 T1.5", "G1 X10 fa100", "G1 Z10 fr0.2"});
  EXPECT_EQ(r.exitCode, 0);
  // ТК-200: Z 0.0025 mm per step; X 0.001 mm per step and reversed, so with
  // no zero shift X10 lies below step 0 (clamped to 0, reported out of range).
  EXPECT_EQ(r.out,
            "{\"line\":\"G4 T1.5\",\"ok\":true,\"error\":\"\",\"kind\":5,\"mask\":2,\"length\":8,"
            "\"fields\":{\"1\":98304},\"record\":\"05 08 02 00 00 80 01 00\",\"outOfRangeAxes\":0,\"toolStatus\":0}\n"
            "{\"line\":\"G1 X10 fa100\",\"ok\":true,\"error\":\"\",\"kind\":1,\"mask\":36,\"length\":12,"
            "\"fields\":{\"2\":1.66666663,\"5\":0},\"record\":\"01 0c 24 00 55 55 d5 3f 00 00 00 00\","
            "\"outOfRangeAxes\":2,\"toolStatus\":0}\n"
            "{\"line\":\"G1 Z10 fr0.2\",\"ok\":true,\"error\":\"\",\"kind\":1,\"mask\":20,\"length\":12,"
            "\"fields\":{\"2\":-0.00333333341,\"4\":4000},\"record\":\"01 0c 14 00 0e 74 5a bb a0 0f 00 00\","
            "\"outOfRangeAxes\":0,\"toolStatus\":0}\n");
}

TEST(ParseCommand, RefusedLinesGiveTheirTextAndExitOne) {
  CliRun r = parse({"--json", "--model", "ТК-200", "G1 X10 fa0", "M30", "X5"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out,
            "{\"line\":\"G1 X10 fa0\",\"ok\":false,\"error\":\"неверно задана подача\",\"kind\":0,\"mask\":0,"
            "\"length\":0,\"fields\":{},\"record\":\"\",\"outOfRangeAxes\":0,\"toolStatus\":0}\n"
            "{\"line\":\"M30\",\"ok\":true,\"error\":\"\",\"kind\":24,\"mask\":0,\"length\":4,\"fields\":{},"
            "\"record\":\"18 04 00 00\",\"outOfRangeAxes\":0,\"toolStatus\":0}\n"
            "{\"line\":\"X5\",\"ok\":false,\"error\":\"неверный операнд: x5\",\"kind\":0,\"mask\":0,\"length\":0,\"fields\":{},"
            "\"record\":\"\",\"outOfRangeAxes\":0,\"toolStatus\":0}\n");
}

TEST(ParseCommand, ReadableLines) {
  CliRun r = parse({"--model", "ФС-300", "G0 X10 Y5", "M6 T3", "G5"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out,
            "G0 X10 Y5 -> kind 2 mask 0x0030 length 12 [02 0c 30 00 d0 07 00 00 e8 03 00 00] 4=2000 5=1000\n"
            "M6 T3 -> kind 23 mask 0x000e length 16 [17 10 0e 00 00 00 02 00 01 00 00 00 00 00 00 00] "
            "1=131072 2=1 3=0 tool status 2\n"
            "G5 -> error: неизвестная команда\n");
}

TEST(ParseCommand, UsageErrors) {
  EXPECT_EQ(parse({"G1 X1"}).exitCode, 2);                         // no --model
  EXPECT_EQ(parse({"--model", "ТК-200"}).exitCode, 2);            // no line
  EXPECT_EQ(parse({"--model", "Нет такого", "G1 X1"}).exitCode, 1);  // unknown model
}

namespace {

// A program file written by the test (Windows-1251, as operators keep them).
struct ProgramFile {
  const kadex::test::ScratchDir dir{"parse_program"};
  const std::string path = (dir / "program.lth").string();
  explicit ProgramFile(const std::vector<std::u16string>& lines) { kadex::ControlProgram(lines).save(path); }
};

nlohmann::json field(const CliRun& r, size_t line, const char* f) {
  return nlohmann::json::parse(kadex::clitest::lines(r.out).at(line))["fields"][f];
}

}  // namespace

TEST(ParseCommand, ProgramHeaderWithWzpAndToolIsAppliedFirst) {
  // The demo lathe: Z is axis 0 (0.0025 mm per step, not reversed); its
  // library holds "Сверло 8" (even positions) and "Проходной" (odd ones).
  ProgramFile program({u"; деталь", u"#WZP Z5 X0", u"#TCP Z100 X50", u"#TOOL2 \"Сверло 8\"", u"G0 Z0 X0", u"M30"});
  const std::vector<std::string> lines = {"G0 Z10", "M6 T2", "M6 T1"};
  std::vector<std::string> withProgram = {"--machine", kadex::clitest::kLathe, "--program", program.path, "--json"};
  withProgram.insert(withProgram.end(), lines.begin(), lines.end());
  CliRun r = parse(withProgram);
  std::vector<std::string> plainArgs = {"--machine", kadex::clitest::kLathe, "--json"};
  plainArgs.insert(plainArgs.end(), lines.begin(), lines.end());
  CliRun plain = parse(plainArgs);
  ASSERT_EQ(kadex::clitest::lines(r.out).size(), 3u) << r.err;

  // The work zero shifts Z by 5 mm = 2000 steps.
  EXPECT_EQ(field(r, 0, "4").get<int64_t>(), field(plain, 0, "4").get<int64_t>() + 2000);
  // The TOOL binding: position 2 holds the drill, which the library knows.
  auto t2 = nlohmann::json::parse(kadex::clitest::lines(r.out)[1]);
  EXPECT_EQ(t2["ok"], true);
  EXPECT_EQ(t2["toolStatus"], 0);
  EXPECT_TRUE(t2["fields"].contains("4"));  // M6 moves to the tool change point of #TCP...
  EXPECT_FALSE(nlohmann::json::parse(kadex::clitest::lines(plain.out)[1])["fields"].contains("4"));  // ...unset without
  // A header naming tools empties the positions it does not name.
  EXPECT_EQ(nlohmann::json::parse(kadex::clitest::lines(r.out)[2])["toolStatus"], 2);
  EXPECT_EQ(r.exitCode, 0);
}

TEST(ParseCommand, ProgramHeaderErrorsAndUsage) {
  ProgramFile bad({u"#WZP Z0 X0", u"#TOOL1 \"Нет такого\"", u"G0 Z0", u"M30"});
  CliRun r = parse({"--machine", kadex::clitest::kLathe, "--program", bad.path, "G0 Z1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, bad.path + ":2: Ошибка: инструмент с именем 'Нет такого' не найден\n");
  CliRun j = parse({"--json", "--machine", kadex::clitest::kLathe, "--program", bad.path, "G0 Z1"});
  EXPECT_EQ(j.exitCode, 1);
  EXPECT_EQ(nlohmann::json::parse(j.out),
            nlohmann::json::parse("{\"program\":\"" + bad.path +
                                  "\",\"headerLine\":2,\"error\":\"Ошибка: инструмент с именем 'Нет такого' не найден\"}"));
  EXPECT_EQ(parse({"--model", "ТК-200", "G0 Z1", "--program"}).exitCode, 2);
  EXPECT_EQ(parse({"--model", "ТК-200", "--program", "/no/such.lth", "G0 Z1"}).exitCode, 2);
}
