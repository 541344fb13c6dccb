// kadex-cli serve: the model machine behind the Ethernet datagram protocol on
// a UDP port, so that the Ethernet link, the device search and whole runs can
// be tried on one computer, and a second KadEX can connect to a simulated
// controller. --machine NAME serves a machine of "KadEX.cfg" (its VIN and
// parameter block), --model NAME a fresh machine of the models file (VIN 0).
// --port P (default 22, as on a controller; 0 picks a free port), --bind ADDR
// (default every address; a single address still answers discovery
// broadcasts to its subnet), --loss F drops that fraction of datagrams in
// each direction, chosen by the seeded generator of --seed S. One host at a
// time: the first sender is served until it closes its link, falls silent or
// its port goes away; another sender's datagrams are dropped and counted.
// The model's core flash takes firmware programming (kept in
// "simul_flash.bin"); --fail-slave N:STEP makes its slave N spoil its answer
// at step STEP of the slave programming dialogue.
// Runs until SIGINT or SIGTERM; the first line says where it serves.
#include <csignal>
#include <cstdlib>
#include <ostream>

#include "Cli.h"
#include "MachineSelect.h"
#include "link/ControllerServer.h"
#include "machine/ModelMachinePort.h"
#if KADEX_HAVE_MODEL
#include "model/ModelCore.h"
#endif
#include "machine/ServedModelPort.h"
#include "platform/StopEvent.h"
#include "platform/Text.h"

namespace kadex::cli {
namespace {

StopEvent* gServeStop = nullptr;

// Only a write to the event's descriptor: safe in a signal handler.
extern "C" void serveSignal(int) {
  if (gServeStop) gServeStop->set();
}

template <class T>
bool readNumber(const std::string& text, T& value) {
  char* end = nullptr;
  if constexpr (std::is_floating_point_v<T>) {
    value = T(std::strtod(text.c_str(), &end));
  } else {
    value = T(std::strtoull(text.c_str(), &end, 10));
  }
  return !text.empty() && *end == '\0';
}

[[maybe_unused]] std::string dotted(uint32_t address) {
  return std::to_string(address & 0xFF) + "." + std::to_string((address >> 8) & 0xFF) + "." +
         std::to_string((address >> 16) & 0xFF) + "." + std::to_string(address >> 24);
}

int cmdServe(CliContext& ctx) {
  ControllerServerOptions options;
  struct Opt {
    const char* name;
    std::optional<std::string> value;
  };
  Opt port{"--port", {}}, bind{"--bind", {}}, loss{"--loss", {}}, seed{"--seed", {}}, failSlave{"--fail-slave", {}};
  for (Opt* o : {&port, &bind, &loss, &seed, &failSlave}) {
    bool missing = false;
    o->value = takeOption(ctx.args, o->name, &missing);
    if (missing) {
      ctx.err << "kadex-cli serve: " << o->name << " needs a value\n";
      return kExitUsage;
    }
  }
  unsigned long portNumber = 22;
  if (port.value && (!readNumber(*port.value, portNumber) || portNumber > 65535)) {
    ctx.err << "kadex-cli serve: --port needs a port number 0..65535\n";
    return kExitUsage;
  }
  options.port = uint16_t(portNumber);
  if (bind.value) {
    auto address = parseIpv4(bind.value->c_str());
    if (!address) {
      ctx.err << "kadex-cli serve: --bind needs an IPv4 address such as 127.0.0.1\n";
      return kExitUsage;
    }
    options.bindAddress = *address;
  }
  if (loss.value && (!readNumber(*loss.value, options.loss) || !(options.loss >= 0 && options.loss < 1))) {
    ctx.err << "kadex-cli serve: --loss needs a fraction from 0 up to (not including) 1\n";
    return kExitUsage;
  }
  if (seed.value && !readNumber(*seed.value, options.seed)) {
    ctx.err << "kadex-cli serve: --seed needs a whole number\n";
    return kExitUsage;
  }
  int failSlaveNumber = 0, failStep = 0;
  if (failSlave.value && (std::sscanf(failSlave.value->c_str(), "%d:%d", &failSlaveNumber, &failStep) != 2 ||
                          failSlaveNumber < 1 || failSlaveNumber > 8 || failStep < 1 || failStep > 13)) {
    ctx.err << "kadex-cli serve: --fail-slave needs N:STEP with N 1..8 and STEP 1..13\n";
    return kExitUsage;
  }
  MachineRecord machine;
  if (int rc = selectMachine(ctx, machine); rc != kExitOk) return rc;
  if (!ctx.args.empty()) {
    ctx.err << "kadex-cli serve: unexpected argument '" << ctx.args[0] << "'\n";
    return kExitUsage;
  }
  options.vin = machine.vin;
  options.params = machine.params;

#if KADEX_HAVE_MODEL
  SteadyClock clock;
  ModelMachinePort model(clock, ctx.dataDir);
  ServedModelPort served(model);
  ControllerServer server(served, options);
  std::string error;
  if (!server.open(&error)) {
    ctx.err << "kadex-cli serve: " << error << " (" << dotted(options.bindAddress) << ":" << options.port << ")\n";
    return kExitUsage;
  }
  StopEvent stop;
  gServeStop = &stop;
  std::signal(SIGINT, serveSignal);
  std::signal(SIGTERM, serveSignal);
  // Slave N spoils its answer at step STEP of the programming dialogue.
  if (failSlaveNumber) model.model().core().slaves().setFailure(failSlaveNumber - 1, failStep);
  model.start(machine.params);
  ctx.out << "serving VIN " << toUtf8(vinText(options.vin)) << ", " << toUtf8(machine.params.modelName()) << " on "
          << dotted(options.bindAddress) << ":" << server.port() << std::endl;
  server.run(stop);
  model.stop();
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  gServeStop = nullptr;
  auto c = server.counters();
  ctx.err << "served: " << c.received << " datagrams received, " << c.dataTaken << " data taken, " << c.outOfSequence
          << " out of sequence, " << c.ignored << " ignored, " << c.lostIncoming << "/" << c.lostOutgoing
          << " lost in/out, " << c.repliesSent << " answers, " << c.discoveryReplies << " discovery replies, "
          << c.otherSender << " from other senders, " << c.clientsLeft << " clients left\n";
  return kExitOk;
#else
  ctx.err << "kadex-cli serve: this build has no model machine\n";
  return kExitUsage;
#endif
}

}  // namespace

KADEX_CLI_COMMAND("serve",
                  "serve --machine NAME | --model NAME [--port P] [--bind ADDR] [--loss F] [--seed S] [--fail-slave N:STEP]\n"
                  "                                  serve the model machine over the Ethernet protocol (UDP)",
                  cmdServe);

}  // namespace kadex::cli
