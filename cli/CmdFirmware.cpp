// kadex-cli firmware: writes the firmware of a machine's controller through
// the same programming code as the window. --core FILE.ldr writes the core
// processor: a simulated machine's model in this program, an Ethernet
// machine over its link socket (a served model too), a USB machine, or a
// core that does not answer on Ethernet, over the USB bridge with the
// first-stage flasher (--flasher FILE, else "flasher.ldr" in the data
// folder). --slave N FILE.bin writes slave processor N (1..8) through the
// connected link. Both files are read and checked whole before anything
// reaches the controller. --adapter NAME (repeatable, else KADEX_ADAPTERS)
// and --controller-port P (else KADEX_CONTROLLER_PORT, else 22) as for run.
// --fail-slave N:STEP makes slave N of a model in this program spoil its
// answer at dialogue step STEP (to try failures). Events are printed as they
// happen (JSON Lines with --json: progress with percent, log and error with
// text, last summary with result complete/error/refused, bytes, pages and
// retries). Exit 0 complete, 1 error or refused, 2 usage or a missing file.
#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>

#include "Cli.h"
#include "MachineSelect.h"
#include "link/CoreFlasher.h"
#include "link/EthernetLink.h"
#include "link/FirmwareTargets.h"
#include "link/LoaderFile.h"
#include "link/SlaveFlasher.h"
#include "machine/LinkDevices.h"
#include "machine/MachineLink.h"
#include "machine/ModelCoreChannel.h"
#include "machine/ModelMachinePort.h"
#if KADEX_HAVE_MODEL
#include "model/ModelCore.h"
#endif
#include "platform/Format.h"
#include "platform/Text.h"

namespace kadex::cli {
namespace {

using json = nlohmann::ordered_json;

constexpr char16_t kNoAnswerText[] = u"Ошибка: станок не отвечает";
constexpr uint64_t kConnectWait_ms = 5000;

// Prints the events; the slave dialogue reports from the link's reader thread.
class FirmwarePrinter {
 public:
  explicit FirmwarePrinter(CliContext& ctx) : ctx_(ctx) {}

  FirmwareObserver observer() {
    return FirmwareObserver{[this](int p) { progress(p); }, [this](const std::u16string& t) { log(t); }};
  }
  void progress(int percent) {
    std::lock_guard lock(mutex_);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    if (ctx_.json)
      ctx_.out << json{{"event", "progress"}, {"percent", percent}}.dump() << std::endl;
    else
      ctx_.out << percent << "%" << std::endl;
  }
  void log(const std::u16string& text) {
    std::lock_guard lock(mutex_);
    if (ctx_.json)
      ctx_.out << json{{"event", "log"}, {"text", toUtf8(text)}}.dump() << std::endl;
    else
      ctx_.out << toUtf8(text) << std::endl;
  }
  void error(const std::u16string& text) {
    std::lock_guard lock(mutex_);
    if (ctx_.json) ctx_.out << json{{"event", "error"}, {"text", toUtf8(text)}}.dump() << std::endl;
    ctx_.err << "kadex-cli firmware: " << toUtf8(text) << std::endl;
  }
  void summary(const char* result, const FirmwareResult& r) {
    std::lock_guard lock(mutex_);
    if (ctx_.json) {
      ctx_.out << json{{"event", "summary"}, {"result", result}, {"bytes", r.bytes}, {"pages", r.pages},
                       {"retries", r.retries}}
                      .dump()
               << std::endl;
    } else {
      ctx_.out << result << ": " << r.bytes << " bytes, " << r.pages << " pages, " << r.retries << " retries"
               << std::endl;
    }
  }

 private:
  CliContext& ctx_;
  std::mutex mutex_;
  int lastPercent_ = -1;
};

// Forwards the slave texts of the link to the dialogue; notes the first status.
class SlaveEvents final : public LinkEvents {
 public:
  explicit SlaveEvents(SlaveFlasher& flasher) : flasher_(flasher) {}
  void statusUpdate(uint32_t) override { statusSeen.store(true); }
  void slaveText(const std::string& text) override { flasher_.onText(text); }
  std::atomic<bool> statusSeen{false};

 private:
  SlaveFlasher& flasher_;
};

int finishWith(FirmwarePrinter& print, const FirmwareResult& r) {
  if (r.ok) {
    print.summary("complete", r);
    return kExitOk;
  }
  print.error(r.error);
  print.summary("error", r);
  return kExitRefused;
}

int cmdFirmware(CliContext& ctx) {
  FirmwarePrinter print(ctx);
  auto usage = [&](const std::string& text) {
    ctx.err << "kadex-cli firmware: " << text << "\n";
    return kExitUsage;
  };
  auto refuse = [&](const std::u16string& text, int code) {
    print.error(text);
    print.summary("refused", FirmwareResult{});
    return code;
  };
  bool missing = false;
  auto core = takeOption(ctx.args, "--core", &missing);
  if (missing) return usage("--core needs a loader file (.ldr)");
  auto flasherOption = takeOption(ctx.args, "--flasher", &missing);
  if (missing) return usage("--flasher needs the first-stage flasher file");
  auto slaveOption = takeOption(ctx.args, "--slave", &missing);
  if (missing) return usage("--slave needs a slave number 1..8 and a program file (.bin)");
  auto failSlave = takeOption(ctx.args, "--fail-slave", &missing);
  if (missing) return usage("--fail-slave needs N:STEP");
  std::vector<std::string> adapters;
  for (;;) {
    auto name = takeOption(ctx.args, "--adapter", &missing);
    if (missing) return usage("--adapter needs an adapter name");
    if (!name) break;
    adapters.push_back(*name);
  }
  if (adapters.empty()) adapters = adapterNamesFromEnvironment();
  uint16_t controllerPort = controllerPortFromEnvironment();
  if (auto p = takeOption(ctx.args, "--controller-port", &missing)) {
    char* end = nullptr;
    long v = std::strtol(p->c_str(), &end, 10);
    if (p->empty() || *end || v < 1 || v > 65535) return usage("--controller-port needs a port number 1..65535");
    controllerPort = uint16_t(v);
  }
  if (missing) return usage("--controller-port needs a port number 1..65535");

  int slave = 0;
  std::string slaveFile;
  if (slaveOption) {
    char* end = nullptr;
    long n = std::strtol(slaveOption->c_str(), &end, 10);
    if (slaveOption->empty() || *end || n < 1 || n > kMaxSlaves) return usage("--slave needs a slave number 1..8");
    slave = int(n);
  }
  if (bool(core) == bool(slaveOption)) return usage("give either --core FILE.ldr or --slave N FILE.bin");
  if (flasherOption && !core) return usage("--flasher goes with --core");
  int failSlaveNumber = 0, failStep = 0;
  if (failSlave && (std::sscanf(failSlave->c_str(), "%d:%d", &failSlaveNumber, &failStep) != 2 ||
                    failSlaveNumber < 1 || failSlaveNumber > kMaxSlaves || failStep < 1 || failStep > 13))
    return usage("--fail-slave needs N:STEP with N 1..8 and STEP 1..13");
  if (int rc = requireDataDir(ctx); rc != kExitOk) return rc;
  MachineRecord machine;
  if (int rc = selectMachine(ctx, machine); rc != kExitOk) return rc;
  // The slave's program file is the one argument left.
  if (slaveOption) {
    if (ctx.args.empty() || ctx.args[0].starts_with("--")) return usage("--slave N needs a program file (.bin)");
    slaveFile = ctx.args[0];
    ctx.args.erase(ctx.args.begin());
  }
  if (!ctx.args.empty()) return usage("unexpected argument '" + ctx.args[0] + "'");
  if (failSlave && !machine.simulated) return usage("--fail-slave is for a simulated machine");

  SteadyClock clock;
  LinkDevices devices(clock, makeLibFtdiDriver());
  devices.allowedAdapters = adapters;
  devices.controllerPort = controllerPort;
  devices.notice = [&](const std::u16string& text) { print.log(text); };

  // ---- a slave processor, through the connected link
  if (slaveOption) {
    std::u16string error;
    auto program = loadSlaveProgram(slaveFile, &error);
    if (!program) return refuse(error, kExitUsage);
    if (!(slavesOfMachine(machine.params) & (1u << (slave - 1))))
      print.log(formatText(u"Предупреждение: оси станка не называют slave %d", {slave}));
    MachineLink* linkPtr = nullptr;  // set before the link's threads start
    SlaveFlasher flasher([&linkPtr](std::span<const uint8_t> m) { return linkPtr && linkPtr->send(m); }, clock,
                         print.observer());
    SlaveEvents events(flasher);
    ModelPortFactory ports = [&]() -> std::unique_ptr<ModelPort> {
#if KADEX_HAVE_MODEL
      auto p = std::make_unique<ModelMachinePort>(clock, ctx.dataDir);
      if (failSlaveNumber) p->model().core().slaves().setFailure(failSlaveNumber - 1, failStep);
      return p;
#else
      return nullptr;
#endif
    };
    MachineLink link(linkSetupOf(machine, 5), clock, events, controllerTransports(ports, devices));
    linkPtr = &link;
    if (!link.connect()) return refuse(kNoAnswerText, kExitRefused);
    for (uint64_t waited = 0; !events.statusSeen.load(); waited += 10) {
      if (waited >= kConnectWait_ms) {
        link.disconnect();
        return refuse(kNoAnswerText, kExitRefused);
      }
      clock.sleepMs(10);
    }
    if (!flasher.start(slave - 1, std::move(*program))) {
      link.disconnect();
      return refuse(flasher.result().error, kExitRefused);
    }
    // Every answer of the slave comes within the dialogue's silence bound.
    while (!flasher.finished()) {
      clock.sleepMs(10);
      flasher.checkSilence();
    }
    link.disconnect();
    return finishWith(print, flasher.result());
  }

  // ---- the core: both files are checked whole before anything is touched
  const bool ethernet = !machine.simulated && machine.linkInterface == kLinkEthernet;
  std::optional<std::filesystem::path> flasherPath;
  if (!machine.simulated)
    flasherPath = flasherOption ? std::filesystem::path(*flasherOption) : ctx.dataDir / kFlasherFileName;
  std::u16string error;
  // Over Ethernet the flasher is needed only when the core does not answer.
  auto firmware = loadCoreFirmware(*core, ethernet ? std::nullopt : flasherPath, &error);
  if (!firmware) return refuse(error, error == kBadLoaderText ? kExitRefused : kExitUsage);
  print.log(formatText(u"Файл загрузчика: %d байт, образ flash: %d байт",
                       {int(firmware->loaderBytes), int(firmware->image.size())}));

  // Completion: the restarted core must answer again before the writing
  // counts as done.
  auto complete = [&](FirmwareResult r, const std::function<bool()>& reconnect) {
    if (r.ok && !reconnect()) {
      r.ok = false;
      r.error = kNoAnswerText;
      r.where = u"подключение после перезапуска";
      print.log(formatText(kStoppedAtText, {r.where}));
    }
    if (r.ok) print.log(kFirmwareDoneText);
    return finishWith(print, r);
  };

  if (machine.simulated) {
#if KADEX_HAVE_MODEL
    ModelMachinePort model(clock, ctx.dataDir);
    ModelCoreChannel channel(model, clock);
    FirmwareResult r = flashCoreEthernet(channel, clock, *firmware, print.observer());
    model.stop();
    // The model in this program restarts with its next connect.
    return complete(r, [] { return true; });
#else
    return usage("this build has no model machine");
#endif
  }

  // Opens the link socket; true when the core answers on it within 2000 ms
  // (the keep-alive that makes it talk to us is repeated, as the link's
  // writer repeats it while the controller is silent).
  const UdpEndpoint at{machine.ipAddress, controllerPort};
  auto openAnswering = [&](UdpSocket& socket) {
    if (!openEthernetLink(socket, devices.adapters(), at, devices.notice)) return false;
    UdpCoreChannel channel(socket);
    for (uint64_t waited = 0; waited < kCoreSilence_ms; waited += kKeepAliveQuiet_ms) {
      if (waited > 0) socket.send(buildKeepAliveDatagram());
      if (channel.receive(uint32_t(kKeepAliveQuiet_ms))) return true;
    }
    socket.send(buildLinkCloseDatagram());
    return false;
  };
  auto reconnectEthernet = [&] {
    clock.sleepMs(kEthernetRestartWait_ms);
    UdpSocket socket;
    const bool answers = openAnswering(socket);
    if (answers) socket.send(buildLinkCloseDatagram());
    return answers;
  };

  if (ethernet) {
    UdpSocket socket;
    if (openAnswering(socket)) {
      UdpCoreChannel channel(socket);
      FirmwareResult r = flashCoreEthernet(channel, clock, *firmware, print.observer());
      socket.send(buildLinkCloseDatagram());
      socket.close();
      return complete(r, reconnectEthernet);
    }
    print.log(kCoreUsbItemText);
    // The core that does not answer: over USB with the first-stage flasher.
    auto withFlasher = loadCoreFirmware(*core, flasherPath, &error);
    if (!withFlasher) return refuse(error, error == kBadLoaderText ? kExitRefused : kExitUsage);
    firmware = std::move(withFlasher);
  }

  // USB: the machine's bridge, or with the any-device switch the first
  // bridge with the right description (a core in its boot loader sends no status).
  UsbLink& usb = devices.usb();
  if (ethernet || !usb.open(machine.vin, false)) {
    if (!usb.open(machine.vin, true)) return refuse(kNoAnswerText, kExitRefused);
  }
  FirmwareResult r = flashCoreUsb(devices.driver(), usb.handle(), clock, *firmware, print.observer());
  usb.close();
  return complete(r, [&] {
    if (ethernet) return reconnectEthernet();
    clock.sleepMs(kUsbRestartWait_ms);
    const bool answers = usb.open(machine.vin, false);
    usb.close();
    return answers;
  });
}

}  // namespace

KADEX_CLI_COMMAND("firmware",
                  "firmware --machine NAME | --model NAME (--core FILE.ldr [--flasher FILE] | --slave N FILE.bin)\n"
                  "      [--json] [--adapter NAME]... [--controller-port P]\n"
                  "                                  write the controller's core or slave firmware",
                  cmdFirmware);

}  // namespace kadex::cli
