// Building the command's machine from the models file.
#include "MachineSelect.h"

#include <ostream>
#include <sstream>

#include "data/MachineList.h"
#include "platform/Text.h"

namespace kadex::cli {

// Each linear axis gets its full travel: for example, 20000 travel steps of 0.005 mm give an axis
// of 100 mm. The record is marked simulated and set to the USB link, whatever the model block
// says.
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

// The error_code overload is used, so a folder that cannot be inspected counts as missing instead
// of throwing.
int requireDataDir(CliContext& ctx) {
  std::error_code ec;
  if (std::filesystem::is_directory(ctx.dataDir, ec)) return kExitOk;
  ctx.err << "kadex-cli: the data folder " << ctx.dataDir.string() << " does not exist\n";
  return kExitUsage;
}

// Only a missing models file fails here. Refused models and damaged statuses are printed or passed
// on through `loadOut`, which is filled before any message. A damaged file that still holds the
// wanted model therefore still serves it.
int loadModelCatalog(CliContext& ctx, ModelCatalog& catalog, ModelFileLoad* loadOut) {
  if (int rc = requireDataDir(ctx); rc != kExitOk) return rc;
  ModelFileLoad load = catalog.load(ctx.dataDir);
  if (loadOut) *loadOut = load;
  for (const auto& refused : load.refusedModels) ctx.err << toUtf8(refused) << "\n";
  if (load.status == ModelFileStatus::Missing) {
    ctx.err << toUtf8(load.warning) << "\n";
    return kExitUsage;
  }
  return kExitOk;
}

// Any status not listed, such as a whole read or a missing file, gives nullptr. Callers use
// nullptr to mean that there is no damage to name.
const char* modelFileDamage(ModelFileStatus s) {
  switch (s) {
    case ModelFileStatus::WrongMagic: return "wrong magic number";
    case ModelFileStatus::WrongTrailer: return "a record with a wrong trailer";
    case ModelFileStatus::Short: return "file ends inside a record";
    default: return nullptr;
  }
}

int loadSettings(CliContext& ctx, Settings& settings, SettingsReadReport* reportOut, bool asStored) {
  if (int rc = requireDataDir(ctx); rc != kExitOk) return rc;
  std::filesystem::path file = ctx.dataDir / kSettingsFileName;
  // readSettings takes the opposite flag, so asStored = true asks it not to replace the machines'
  // tool sets.
  SettingsReadReport report = readSettings(file, settings, !asStored);
  if (reportOut) *reportOut = report;
  switch (report.status) {
    case SettingsReadStatus::Complete: return kExitOk;
    case SettingsReadStatus::Missing:
      ctx.err << "kadex-cli: settings file " << file.string() << " is missing\n";
      return kExitUsage;
    case SettingsReadStatus::Unreadable:
      // Shifting by 20 gives the limit in whole MiB, rounded down.
      ctx.err << "kadex-cli: settings file " << file.string() << " cannot be opened or is larger than "
              << (kMaxSettingsFileBytes >> 20) << " MiB\n";
      return kExitUsage;
    case SettingsReadStatus::BadVersion:
      ctx.err << "kadex-cli: settings file " << file.string() << " is empty or of an unknown version\n";
      return kExitUsage;
    case SettingsReadStatus::StoppedEarly:
      ctx.err << "kadex-cli: settings file " << file.string() << " is damaged (reading stopped at byte "
              << report.stoppedAt << ")\n";
      return kExitUsage;
  }
  // This is reached only by a status value that the switch does not list.
  return kExitUsage;
}

namespace {
// "--machine NAME": a copy of the named machine of the settings file.
int selectStoredMachine(CliContext& ctx, const std::string& nameUtf8, MachineRecord& machine) {
  Settings settings;
  // A damage after the machine list does not matter when the machine was read.
  std::ostringstream problems;
  // The quiet context has no arguments and sends loadSettings' messages to `problems`. They are
  // shown only when the machine cannot be found.
  CliContext quiet{ctx.dataDir, ctx.json, {}, ctx.out, problems};
  int rc = loadSettings(quiet, settings);
  std::u16string name = fromUtf8(nameUtf8);
  // The search runs even when loading failed, since a damaged file still leaves the machines read
  // before the damage.
  if (const MachineRecord* found = settings.machines.find(name)) {
    machine = *found;
    return kExitOk;
  }
  if (rc != kExitOk) {
    ctx.err << problems.str();
    return rc;
  }
  ctx.err << toUtf8(MachineList::notFoundText(name)) << "\n";
  return kExitRefused;
}
}  // namespace

// Both options are taken out of ctx.args before either is used, so a later check for leftover
// arguments never sees them.
int selectMachine(CliContext& ctx, MachineRecord& machine) {
  bool missing = false;
  auto stored = takeOption(ctx.args, "--machine", &missing);
  if (missing) {
    ctx.err << "kadex-cli: --machine needs a machine name\n";
    return kExitUsage;
  }
  auto model = takeOption(ctx.args, "--model", &missing);
  if (stored && model) {
    ctx.err << "kadex-cli: give either --model or --machine, not both\n";
    return kExitUsage;
  }
  if (stored) return selectStoredMachine(ctx, *stored, machine);
  if (!model) {
    ctx.err << "kadex-cli: --model NAME or --machine NAME is needed\n";
    return kExitUsage;
  }
  ModelCatalog catalog;
  ModelFileLoad load;
  if (int rc = loadModelCatalog(ctx, catalog, &load); rc != kExitOk) return rc;
  std::u16string name = fromUtf8(*model);
  const ControllerParams* params = catalog.find(name);
  if (!params) {
    // Damage is reported only when the model is not found; a damaged file that holds the model
    // still yields it.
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
