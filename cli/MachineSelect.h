// The machine a kadex-cli command works on.
// Every command that needs a machine calls selectMachine: "--model NAME"
// builds a fresh simulated machine from a model of the models file (the name
// arrives in UTF-8). Exit codes: 2 when no machine option is given or the
// models file is missing or damaged without holding the model, 1 when the
// catalogue does not hold the named model. Messages go to ctx.err.
#pragma once

#include "Cli.h"
#include "data/MachineRecord.h"
#include "data/ModelCatalog.h"

namespace kadex::cli {

// A new machine of the given model: named after the model, the model's
// parameter block applied, each linear axis as long as its travel
// (travelSteps x stepSize), zero points 0, empty tool set, simulated.
MachineRecord machineFromModel(const ControllerParams& model);

// Reads the models file of ctx.dataDir; on failure writes the message to
// ctx.err and returns the exit code (0 on success).
int loadModelCatalog(CliContext& ctx, ModelCatalog& catalog, ModelFileLoad* load = nullptr);

// What is wrong with a damaged models file; nullptr when it was read whole
// or is missing.
const char* modelFileDamage(ModelFileStatus status);

// Takes "--model NAME" out of ctx.args and fills `machine`. Returns kExitOk
// or the exit code to end the command with.
int selectMachine(CliContext& ctx, MachineRecord& machine);

}  // namespace kadex::cli
