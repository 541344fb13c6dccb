// kadex-cli pendant: check a HID device before teaching it as a pendant.
//   pendant list [--json]: every HID device whose report descriptor we can
//     read, one per line: "PATH: MANUFACTURER, PRODUCT (кнопок: N, осей: M)",
//     or with --json one object per line with `path`, `manufacturer`,
//     `product`, `buttons` (the button data indices) and `values` (objects
//     with the data `index`, `logicalMin` and `bits`).
//   pendant watch [--device PATH] [--seconds S] [--json]: reads the device
//     (the first listed without --device) until S seconds passed or it is
//     unplugged; one line per input report with the pressed buttons and the
//     values as the operator numbers them: "кнопка 2, кнопка 5; ось 1=3,
//     ось 2=-8" ("-" for an empty report), or with --json `buttons` (the
//     operator's numbers) and `values` (objects with the operator's
//     `number`, the data `index` and the signed `value`).
// Exit 1 when no device is found or the device cannot be read.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <ostream>
#include <thread>

#include "Cli.h"
#include "PendantBackend.h"
#include "pendant/PendantDevices.h"
#include "platform/StopEvent.h"
#include "platform/Text.h"

namespace kadex::cli {

std::function<std::unique_ptr<HidBackend>()>& pendantBackendFactory() {
  static std::function<std::unique_ptr<HidBackend>()> factory = [] { return makeHidrawBackend(); };
  return factory;
}

namespace {

constexpr const char* kNoHidDevice = "HID-устройства не найдены";

int unexpected(CliContext& ctx, const char* sub) {
  ctx.err << "kadex-cli pendant " << sub << ": unexpected argument '" << ctx.args[0] << "'\n";
  return kExitUsage;
}

int listDevices(CliContext& ctx) {
  if (!ctx.args.empty()) return unexpected(ctx, "list");
  std::unique_ptr<HidBackend> backend = pendantBackendFactory()();
  const std::vector<PendantDevice> list = listPendants(*backend);
  if (list.empty()) {
    ctx.err << kNoHidDevice << "\n";
    return kExitRefused;
  }
  for (const PendantDevice& d : list) {
    if (ctx.json) {
      nlohmann::ordered_json j;
      j["path"] = d.path;
      j["manufacturer"] = toUtf8(d.manufacturer);
      j["product"] = toUtf8(d.product);
      j["buttons"] = d.layout.buttons;
      nlohmann::ordered_json values = nlohmann::ordered_json::array();
      for (const auto& [index, info] : d.layout.values)
        values.push_back({{"index", index}, {"logicalMin", info.logicalMin}, {"bits", info.bits}});
      j["values"] = values;
      ctx.out << j.dump() << "\n";
    } else {
      ctx.out << d.path << ": " << toUtf8(d.manufacturer) << ", " << toUtf8(d.product)
              << " (кнопок: " << d.layout.buttons.size() << ", осей: " << d.layout.values.size() << ")\n";
    }
  }
  return kExitOk;
}

void printReport(CliContext& ctx, const PendantDevice& d, const std::vector<HidDataItem>& items) {
  std::vector<int> buttons;
  nlohmann::ordered_json values = nlohmann::ordered_json::array();
  std::string valueText;
  for (const HidDataItem& item : items) {
    if (int n = d.buttonNumber(item.index)) {
      buttons.push_back(n);
    } else if (int v = d.valueNumber(item.index)) {
      const int32_t value = hidSignedValue(item.value, d.layout.values.at(item.index));
      values.push_back({{"number", v}, {"index", item.index}, {"value", value}});
      valueText += (valueText.empty() ? "" : ", ") + std::string("ось ") + std::to_string(v) + "=" + std::to_string(value);
    }
  }
  if (ctx.json) {
    nlohmann::ordered_json j;
    j["buttons"] = buttons;
    j["values"] = values;
    ctx.out << j.dump() << "\n";
    return;
  }
  std::string line;
  for (int b : buttons) line += (line.empty() ? "" : ", ") + std::string("кнопка ") + std::to_string(b);
  if (!valueText.empty()) line += (line.empty() ? "" : "; ") + valueText;
  ctx.out << (line.empty() ? "-" : line) << "\n";
}

int watchDevice(CliContext& ctx) {
  bool missing = false;
  const std::optional<std::string> path = takeOption(ctx.args, "--device", &missing);
  if (missing) {
    ctx.err << "kadex-cli pendant watch: --device needs a device path\n";
    return kExitUsage;
  }
  std::optional<double> seconds;
  if (auto s = takeOption(ctx.args, "--seconds", &missing)) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s->c_str(), &end);
    if (s->empty() || *end || errno || !std::isfinite(v) || v <= 0 || v > 86400) {
      ctx.err << "kadex-cli pendant watch: --seconds needs a number of seconds above 0 (at most 86400)\n";
      return kExitUsage;
    }
    seconds = v;
  }
  if (missing) {
    ctx.err << "kadex-cli pendant watch: --seconds needs a number of seconds\n";
    return kExitUsage;
  }
  if (!ctx.args.empty()) return unexpected(ctx, "watch");

  std::unique_ptr<HidBackend> backend = pendantBackendFactory()();
  std::vector<PendantDevice> list = listPendants(*backend);
  const PendantDevice* device = nullptr;
  for (const PendantDevice& d : list)
    if (!path || d.path == *path) {
      device = &d;
      break;
    }
  if (!device) {
    if (path)
      ctx.err << "Устройство не найдено: " << *path << "\n";
    else
      ctx.err << kNoHidDevice << "\n";
    return kExitRefused;
  }
  std::unique_ptr<HidDevice> hid = backend->open(device->path);
  if (!hid) {
    ctx.err << "Не удалось открыть устройство: " << device->path << "\n";
    return kExitRefused;
  }

  StopEvent stop;
  StopEvent finished;
  std::thread timer;
  if (seconds)
    timer = std::thread([&] {
      if (!finished.wait(int(std::lround(*seconds * 1000)))) stop.set();
    });
  std::vector<uint8_t> report;
  while (hid->read(report, stop) == HidReadStatus::Report) {
    if (auto items = device->layout.decode(report)) printReport(ctx, *device, *items);
    ctx.out.flush();
  }
  finished.set();
  if (timer.joinable()) timer.join();
  return kExitOk;
}

int cmdPendant(CliContext& ctx) {
  if (ctx.args.empty()) {
    ctx.err << "kadex-cli pendant: give list or watch\n";
    return kExitUsage;
  }
  const std::string sub = ctx.args[0];
  ctx.args.erase(ctx.args.begin());
  if (sub == "list") return listDevices(ctx);
  if (sub == "watch") return watchDevice(ctx);
  ctx.err << "kadex-cli pendant: unknown subcommand '" << sub << "' (list or watch)\n";
  return kExitUsage;
}

}  // namespace

KADEX_CLI_COMMAND("pendant",
                  "pendant list [--json] | pendant watch [--device PATH] [--seconds S] [--json]\n"
                  "                                  list HID devices; show a device's reports as the operator numbers its controls",
                  cmdPendant);

}  // namespace kadex::cli
