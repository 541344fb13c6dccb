// Building the command's machine from the models file.
#include "MachineSelect.h"

#include <ostream>

#include "data/MachineList.h"
#include "platform/Text.h"

namespace kadex::cli {

MachineRecord machineFromModel(const ControllerParams& model) {
  MachineRecord m;
  m.name = model.modelName();
  m.applyParams(model);
  for (int a = 0; a < m.linearAxisCount(); ++a)
    m.axisTravel[size_t(a)] = double(model.travelSteps(a)) * double(model.stepSize(a));
  m.simulated = 1;
  m.linkInterface = kLinkUsb;
  return m;
}

int loadModelCatalog(CliContext& ctx, ModelCatalog& catalog, ModelFileLoad* loadOut) {
  ModelFileLoad load = catalog.load(ctx.dataDir);
  if (loadOut) *loadOut = load;
  if (load.status == ModelFileStatus::Missing) {
    ctx.err << toUtf8(load.warning) << "\n";
    return kExitUsage;
  }
  return kExitOk;
}

const char* modelFileDamage(ModelFileStatus s) {
  switch (s) {
    case ModelFileStatus::WrongMagic: return "wrong magic number";
    case ModelFileStatus::WrongTrailer: return "a record with a wrong trailer";
    case ModelFileStatus::Short: return "file ends inside a record";
    default: return nullptr;
  }
}

int selectMachine(CliContext& ctx, MachineRecord& machine) {
  bool missing = false;
  auto model = takeOption(ctx.args, "--model", &missing);
  if (!model) {
    ctx.err << "kadex-cli: --model NAME is needed\n";
    return kExitUsage;
  }
  ModelCatalog catalog;
  ModelFileLoad load;
  if (int rc = loadModelCatalog(ctx, catalog, &load); rc != kExitOk) return rc;
  std::u16string name = fromUtf8(*model);
  const ControllerParams* params = catalog.find(name);
  if (!params) {
    if (const char* damage = modelFileDamage(load.status)) {
      ctx.err << "kadex-cli: models file " << load.path.string() << " is damaged (" << damage << ")\n";
      return kExitUsage;
    }
    ctx.err << toUtf8(MachineList::notFoundText(name)) << "\n";
    return kExitRefused;
  }
  machine = machineFromModel(*params);
  return kExitOk;
}

}  // namespace kadex::cli
