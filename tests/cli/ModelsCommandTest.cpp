// kadex-cli models and the --model machine selection, run on the demo data
// folder that the build generates.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>

#include "Cli.h"
#include "CliRunner.h"
#include "MachineSelect.h"
#include "platform/Text.h"
#include "support/ScratchDir.h"

using namespace kadex;
using namespace kadex::clitest;

TEST(ModelsCommand, ListsDemoModels) {
  // Each line holds the model name, lathe or mill, the axis count, and the axis letters separated
  // by spaces.
  CliRun r = runCliExecutable(kDemo + "models");
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{"ТК-200\tlathe\t2\tZ X", "ТК-250\tlathe\t3\tZ X C",
                                                     "ФС-300\tmill\t3\tX Y Z", "ФС-400\tmill\t4\tX Y Z A"}));
}

TEST(ModelsCommand, JsonLines) {
  CliRun r = runCliExecutable(kDemo + "--json models");
  ASSERT_EQ(r.exitCode, 0);
  std::vector<std::string> ls = lines(r.out);
  ASSERT_EQ(ls.size(), 4u);
  // Index 3 is ФС-400, the last of the four models in the same order as the plain listing.
  auto mill = nlohmann::json::parse(ls[3]);
  EXPECT_EQ(mill["name"], "ФС-400");
  EXPECT_EQ(mill["mill"], true);
  EXPECT_EQ(mill["axisCount"], 4);
  EXPECT_EQ(mill["axes"], (nlohmann::json{"X", "Y", "Z", "A"}));
  auto lathe = nlohmann::json::parse(ls[0]);
  EXPECT_EQ(lathe["mill"], false);
  EXPECT_EQ(lathe["axes"], (nlohmann::json{"Z", "X"}));
}

TEST(ModelsCommand, MissingOrDamagedModelsFile) {
  const kadex::test::ScratchDir scratch("cli_models");
  const std::filesystem::path& dir = scratch.path;
  // The fresh scratch folder has no models file, so the command exits 2 with empty output.
  CliRun missing = runCliExecutable("--data-dir '" + dir.string() + "' models");
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(missing.out, "");
  {
    // A file with the right name but text content counts as damaged and also exits 2; the output
    // in that case is not checked.
    FILE* f = fopen((dir / "KadEX_Dev.cfg").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("not a models file", f);
    fclose(f);
  }
  CliRun damaged = runCliExecutable("--data-dir '" + dir.string() + "' models");
  EXPECT_EQ(damaged.exitCode, 2);
}

TEST(MachineSelect, BuildsFreshSimulatedMachineFromModel) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  // A known model succeeds and an unknown one is refused; no arguments at all, or --model without
  // a name, is a usage error.
  const Case cases[] = {
      {{"--model", "ТК-250"}, cli::kExitOk},
      {{"--model", "ТК-999"}, cli::kExitRefused},
      {{}, cli::kExitUsage},
      {{"--model"}, cli::kExitUsage},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    cli::CliContext ctx{KADEX_DEMO_DIR, false, c.args, out, err};
    MachineRecord m;
    EXPECT_EQ(cli::selectMachine(ctx, m), c.exitCode) << err.str();
    if (c.exitCode == cli::kExitRefused) {
      EXPECT_EQ(err.str(), "Ошибка: станок не найден (ТК-999)\n");
    }
    if (c.exitCode != cli::kExitOk) continue;
    EXPECT_TRUE(ctx.args.empty());
    EXPECT_EQ(m.name, u"ТК-250");
    EXPECT_EQ(m.params.modelName(), u"ТК-250");
    EXPECT_EQ(m.simulated, 1);
    EXPECT_EQ(m.axisSign[1], -1);  // the model reverses X
    // The travel is a step count multiplied by that axis's step size from the model parameters, so
    // it follows the model's own scale.
    EXPECT_DOUBLE_EQ(m.axisTravel[0], 140000 * double(m.params.stepSize(0)));
    EXPECT_DOUBLE_EQ(m.axisTravel[1], 100000 * double(m.params.stepSize(1)));
    EXPECT_EQ(m.axisTravel[2], 0.0);  // rotary C has no size
    // A machine built fresh from a model starts with no zero shift and an empty tool set.
    EXPECT_EQ(m.machineZeroShift, MachineRecord::AxisValues{});
    EXPECT_FALSE(m.toolSet.hasAnyTool());
  }
}
