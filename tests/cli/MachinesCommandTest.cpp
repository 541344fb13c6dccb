// kadex-cli machines and the --machine selection, on the generated demo
// settings file and on small settings files written by the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Cli.h"
#include "CliRunner.h"
#include "MachineSelect.h"
#include "data/SettingsFile.h"
#include "platform/Text.h"
#include "support/ScratchDir.h"
#include "support/ParamBlockBuilder.h"

using namespace kadex;
using namespace kadex::clitest;
namespace fs = std::filesystem;

namespace {

using test::ScratchDir;

// The path is wrapped in single quotes so a data folder whose path has spaces stays one argument
// on the command line given to runCliExecutable; the trailing space lets the command name follow
// directly.
std::string dataDirArg(const ScratchDir& dir) { return "--data-dir '" + dir.path.string() + "' "; }

// Two machines: a real Ethernet lathe and a simulated mill.
Settings twoMachines() {
  Settings s;
  MachineRecord lathe;
  lathe.name = u"Станок А";
  lathe.vin = 0xABC;
  lathe.linkInterface = kLinkEthernet;
  lathe.ipAddress = 0x0A01A8C0;  // 192.168.1.10
  test::ParamBlockBuilder p;
  // The builder gives the lathe two axes and the model name Т1, which come back as "axisCount":2
  // and "model":"Т1" in the JSON test.
  lathe.applyParams(p.axisCount(2).modelName(u"Т1"));
  // The mill starts as a copy of the lathe, so it keeps the same vin and IP address; only its
  // name, link, simulated flag and parameters differ.
  MachineRecord mill = lathe;
  mill.name = u"Станок Б";
  mill.linkInterface = kLinkUsb;
  mill.simulated = 1;
  // The same builder is reused, now set to a mill with four axes, so the mill's JSON line must
  // show "mill":true and "axisCount":4.
  mill.applyParams(p.mill().axisCount(4));
  // The JSON test reads the lathe from the first output line and the mill from the second.
  s.machines.put(lathe);
  s.machines.put(mill);
  return s;
}

}  // namespace

TEST(MachinesCommand, ListsDemoMachines) {
  // Each line holds tab-separated columns: machine name, model name, lathe or mill, axis count,
  // link, one more value, and "simulated".
  CliRun r = runCliExecutable(kDemo + "machines");
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{"Токарный ТК-200\tТК-200\tlathe\t2\tUSB\t00200\tsimulated",
                                                     "Фрезерный ФС-300\tФС-300\tmill\t3\tUSB\t00300\tsimulated"}));
}

TEST(MachinesCommand, JsonLinesWithEthernetAddress) {
  ScratchDir dir("machines_json");
  ASSERT_TRUE(writeSettings(dir.path / kSettingsFileName, twoMachines()));
  CliRun r = runCliExecutable(dataDirArg(dir) + "--json machines");
  ASSERT_EQ(r.exitCode, 0);
  std::vector<std::string> ls = lines(r.out);
  ASSERT_EQ(ls.size(), 2u);
  auto a = nlohmann::json::parse(ls[0]);
  // The vin 0xABC prints as the decimal 2748, and an Ethernet link prints as "ETH: " followed by
  // the dotted address.
  EXPECT_EQ(a, nlohmann::json::parse(R"({"name":"Станок А","model":"Т1","mill":false,"axisCount":2,)"
                                     R"("interface":"ETH: 192.168.1.10","vin":2748,"simulated":false})"));
  auto b = nlohmann::json::parse(ls[1]);
  EXPECT_EQ(b["mill"], true);
  EXPECT_EQ(b["axisCount"], 4);
  EXPECT_EQ(b["interface"], "USB");
  EXPECT_EQ(b["simulated"], true);
}

TEST(MachinesCommand, MissingOldOrDamagedSettingsFile) {
  ScratchDir dir("machines_bad");
  fs::path file = dir.path / kSettingsFileName;
  // With no settings file in the folder, the command fails with exit code 2 and prints nothing to
  // standard output.
  CliRun missing = runCliExecutable(dataDirArg(dir) + "machines");
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(missing.out, "");

  std::vector<uint8_t> image = encodeSettings(twoMachines());
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t listed;
  };
  std::vector<uint8_t> future = image;
  // Changing the first byte to 9 gives a version the reader does not know, so no machine is
  // listed.
  future[0] = 9;
  // With the last 10 bytes cut off, both machines are still listed, yet the exit code is 2: what
  // was read is printed and the damage is still reported.
  std::vector<uint8_t> cutTail(image.begin(), image.end() - 10);  // machines read whole, tail lost
  const Case cases[] = {
      {"unknown version", future, 0},
      {"cut after the machines", cutTail, 2},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) {
    // The trunc flag makes each case replace the previous case's bytes; the "empty" case leaves an
    // empty file in place, not a missing one.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
    CliRun r = runCliExecutable(dataDirArg(dir) + "machines");
    EXPECT_EQ(r.exitCode, 2) << c.what;
    EXPECT_EQ(lines(r.out).size(), c.listed) << c.what;
  }
}

TEST(MachineSelect, StoredMachineByName) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  const Case cases[] = {
      {{"--machine", "Фрезерный ФС-300"}, cli::kExitOk, ""},
      {{"--machine", "Нет такого"}, cli::kExitRefused, "Ошибка: станок не найден (Нет такого)\n"},
      {{"--machine"}, cli::kExitUsage, "kadex-cli: --machine needs a machine name\n"},
      {{"--machine", "Фрезерный ФС-300", "--model", "ТК-200"}, cli::kExitUsage,
       "kadex-cli: give either --model or --machine, not both\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    // The context reads the demo data folder and writes into string streams, so error text can be
    // compared exactly.
    cli::CliContext ctx{KADEX_DEMO_DIR, false, c.args, out, err};
    MachineRecord m;
    EXPECT_EQ(cli::selectMachine(ctx, m), c.exitCode) << err.str();
    EXPECT_EQ(err.str(), c.err);
    if (c.exitCode != cli::kExitOk) continue;
    // On success, selectMachine consumes --machine and its value from ctx.args, leaving nothing
    // behind.
    EXPECT_TRUE(ctx.args.empty());
    EXPECT_EQ(m.name, u"Фрезерный ФС-300");
    EXPECT_EQ(m.kind(), MachineKind::Mill);
    EXPECT_EQ(m.params.modelName(), u"ФС-300");
    // These values come from the stored record: a zero shift on axis 2 and a tool in position 1. A
    // machine built from a model has neither.
    EXPECT_EQ(m.machineZeroShift[2], 120);
    EXPECT_EQ(m.toolSet.positions[1], u"Фреза сферическая 4");
    EXPECT_EQ(m.simulated, 1);
  }

  // A settings file without the named machine but damaged says so.
  ScratchDir dir("select_bad");
  std::vector<uint8_t> image = encodeSettings(twoMachines());
  // Halving the image damages it. A name that is missing from a damaged file gives kExitUsage and
  // an "is damaged" message, while the same lookup on an intact file gives kExitRefused.
  image.resize(image.size() / 2);
  std::ofstream(dir.path / kSettingsFileName, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  std::ostringstream out, err;
  cli::CliContext ctx{dir.path, false, {"--machine", "Станок В"}, out, err};
  MachineRecord m;
  EXPECT_EQ(cli::selectMachine(ctx, m), cli::kExitUsage);
  EXPECT_NE(err.str().find("is damaged"), std::string::npos) << err.str();
}
