// The machine a kadex-cli command works on.
// Every command that needs a machine calls selectMachine: "--model NAME"
// builds a fresh simulated machine from a model of the models file;
// "--machine NAME" takes a machine of the settings file "KadEX.cfg" (names
// arrive in UTF-8). Exit codes: 2 when no machine option is given or the
// file is missing or damaged without holding the machine or model, 1 when
// the file does not hold the name. Messages go to ctx.err.
#pragma once

#include "Cli.h"
#include "data/MachineRecord.h"
#include "data/ModelCatalog.h"
#include "data/SettingsFile.h"

namespace kadex::cli {

// A new machine of the given model: named after the model, the model's
// parameter block applied, each linear axis as long as its travel
// (travelSteps x stepSize), zero points 0, empty tool set, simulated.
MachineRecord machineFromModel(const ControllerParams& model);

// kExitOk when ctx.dataDir is a folder; otherwise says that the data folder
// does not exist and gives kExitUsage.
int requireDataDir(CliContext& ctx);

// Reads the models file of ctx.dataDir; on failure writes the message to
// ctx.err and returns the exit code (0 on success).
int loadModelCatalog(CliContext& ctx, ModelCatalog& catalog, ModelFileLoad* load = nullptr);

// What is wrong with a damaged models file; nullptr when it was read whole
// or is missing.
const char* modelFileDamage(ModelFileStatus status);

// Reads the settings file "KadEX.cfg" of ctx.dataDir into `settings`. A
// missing, unreadable or damaged file is reported on ctx.err and gives
// kExitUsage (a damaged file still leaves in `settings` what it held before
// the damage, and `report` tells which case it was).
// With asStored, the machines keep their records' own tool sets (see
// decodeSettings).
int loadSettings(CliContext& ctx, Settings& settings, SettingsReadReport* report = nullptr, bool asStored = false);

// Takes "--model NAME" or "--machine NAME" (a machine of the settings file)
// out of ctx.args and fills `machine`. Returns kExitOk or the exit code to
// end the command with.
int selectMachine(CliContext& ctx, MachineRecord& machine);

}  // namespace kadex::cli
