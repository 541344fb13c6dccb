// kadex-cli models: the machine models of the models file, one per line:
// name, kind, axis count and axis names; with --json one JSON object per line.
// Exit 2 when the models file is missing or damaged.
#include <nlohmann/json.hpp>
#include <ostream>

#include "Cli.h"
#include "MachineSelect.h"
#include "data/MachineRecord.h"
#include "platform/Text.h"

namespace kadex::cli {
namespace {

int cmdModels(CliContext& ctx) {
  if (!ctx.args.empty()) {
    ctx.err << "kadex-cli models: unexpected argument '" << ctx.args[0] << "'\n";
    return kExitUsage;
  }
  ModelCatalog catalog;
  ModelFileLoad load;
  if (int rc = loadModelCatalog(ctx, catalog, &load); rc != kExitOk) return rc;
  for (const auto& [name, params] : catalog.models()) {
    MachineRecord m;
    m.applyParams(params);
    std::vector<std::string> axes;
    for (int a = 0; a < m.axisCount(); ++a) axes.push_back(toUtf8(m.axisName(a)));
    if (ctx.json) {
      nlohmann::ordered_json j;
      j["name"] = toUtf8(name);
      j["mill"] = params.isMill();
      j["axisCount"] = m.axisCount();
      j["axes"] = axes;
      ctx.out << j.dump() << "\n";
    } else {
      ctx.out << toUtf8(name) << "\t" << (params.isMill() ? "mill" : "lathe") << "\t" << m.axisCount() << "\t";
      for (size_t k = 0; k < axes.size(); ++k) ctx.out << (k ? " " : "") << axes[k];
      ctx.out << "\n";
    }
  }
  // A damaged file still lists what it held before the damage, but the
  // command does not pretend the catalogue is whole.
  if (const char* damage = modelFileDamage(load.status)) {
    ctx.err << "kadex-cli: models file " << load.path.string() << " is damaged (" << damage << ")\n";
    return kExitUsage;
  }
  return kExitOk;
}

}  // namespace

KADEX_CLI_COMMAND("models", "models [--json]                 list the machine models of the models file", cmdModels);

}  // namespace kadex::cli
