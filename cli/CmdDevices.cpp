// kadex-cli devices: the device search of the machine editor without a
// window: controllers on the FTDI USB bridges, then a discovery broadcast on
// every allowed adapter's subnet. One line per controller in VIN order,
// "VIN: %05X, model (eth|usb)", or with --json one object per line with
// `vin`, `model`, `interface` and `ip`. --adapter NAME (repeatable; else
// KADEX_ADAPTERS, comma-separated) limits the adapters searched, e.g. lo;
// --controller-port P (else KADEX_CONTROLLER_PORT, else 22) the port asked.
// Exit 1 with "Не найдено ни одного устройства" when nothing answers.
#include <nlohmann/json.hpp>
#include <ostream>

#include "Cli.h"
#include "machine/LinkDevices.h"
#include "platform/Text.h"

namespace kadex::cli {
namespace {

std::string dotted(uint32_t address) {
  return std::to_string(address & 0xFF) + "." + std::to_string((address >> 8) & 0xFF) + "." +
         std::to_string((address >> 16) & 0xFF) + "." + std::to_string(address >> 24);
}

int cmdDevices(CliContext& ctx) {
  std::vector<std::string> adapters;
  for (;;) {
    bool missing = false;
    auto name = takeOption(ctx.args, "--adapter", &missing);
    if (missing) {
      ctx.err << "kadex-cli devices: --adapter needs an adapter name\n";
      return kExitUsage;
    }
    if (!name) break;
    adapters.push_back(*name);
  }
  if (adapters.empty()) adapters = adapterNamesFromEnvironment();
  bool missing = false;
  uint16_t port = controllerPortFromEnvironment();
  if (auto p = takeOption(ctx.args, "--controller-port", &missing)) {
    char* end = nullptr;
    long v = std::strtol(p->c_str(), &end, 10);
    if (p->empty() || *end || v < 1 || v > 65535) {
      ctx.err << "kadex-cli devices: --controller-port needs a port number 1..65535\n";
      return kExitUsage;
    }
    port = uint16_t(v);
  }
  if (missing) {
    ctx.err << "kadex-cli devices: --controller-port needs a port number\n";
    return kExitUsage;
  }
  if (!ctx.args.empty()) {
    ctx.err << "kadex-cli devices: unexpected argument '" << ctx.args[0] << "'\n";
    return kExitUsage;
  }

  SteadyClock clock;
  LinkDevices devices(clock, makeLibFtdiDriver());
  devices.allowedAdapters = adapters;
  devices.controllerPort = port;
  DiscoveryList list = findControllers(nullptr, devices);
  if (list.empty()) {
    ctx.err << toUtf8(kNoDeviceFoundText) << "\n";
    return kExitRefused;
  }
  for (const auto& [key, e] : list) {
    if (ctx.json) {
      nlohmann::ordered_json j;
      j["vin"] = e.vin;
      j["model"] = toUtf8(e.params.modelName().substr(0, 16));
      j["interface"] = e.linkInterface == kLinkEthernet ? "eth" : "usb";
      j["ip"] = dotted(e.ipAddress);
      ctx.out << j.dump() << "\n";
    } else {
      ctx.out << toUtf8(discoveryEntryText(e)) << "\n";
    }
  }
  return kExitOk;
}

}  // namespace

KADEX_CLI_COMMAND("devices",
                  "devices [--json] [--adapter NAME ...] [--controller-port P]\n"
                  "                                  search controllers on USB and on the adapters' subnets",
                  cmdDevices);

}  // namespace kadex::cli
