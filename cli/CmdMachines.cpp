// kadex-cli machines: the operator's machines of the settings file
// "KadEX.cfg", one per line in name order: name, model, kind, axis count,
// interface, VIN and whether it is simulated; with --json one JSON object per
// line. Exit 2 when the settings file is missing, of an unknown version or
// damaged (a damaged file still lists the machines read before the damage).
#include <nlohmann/json.hpp>
#include <ostream>

#include "Cli.h"
#include "MachineSelect.h"
#include "platform/Text.h"

namespace kadex::cli {
namespace {

int cmdMachines(CliContext& ctx) {
  if (!ctx.args.empty()) {
    ctx.err << "kadex-cli machines: unexpected argument '" << ctx.args[0] << "'\n";
    return kExitUsage;
  }
  Settings settings;
  int rc = loadSettings(ctx, settings);
  for (const auto& [name, m] : settings.machines.machines()) {
    bool mill = m.kind() == MachineKind::Mill;
    if (ctx.json) {
      nlohmann::ordered_json j;
      j["name"] = toUtf8(name);
      j["model"] = toUtf8(m.params.modelName());
      j["mill"] = mill;
      j["axisCount"] = m.axisCount();
      j["interface"] = toUtf8(linkText(m));
      j["vin"] = m.vin;
      j["simulated"] = m.simulated != 0;
      ctx.out << j.dump() << "\n";
    } else {
      ctx.out << toUtf8(name) << "\t" << toUtf8(m.params.modelName()) << "\t" << (mill ? "mill" : "lathe") << "\t"
              << m.axisCount() << "\t" << toUtf8(linkText(m)) << "\t" << toUtf8(vinText(m.vin)) << "\t"
              << (m.simulated ? "simulated" : "real") << "\n";
    }
  }
  return rc;
}

}  // namespace

KADEX_CLI_COMMAND("machines", "machines [--json]               list the machines of the settings file", cmdMachines);

}  // namespace kadex::cli
