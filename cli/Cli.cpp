// Command registry and dispatch of kadex-cli.
#include "Cli.h"

#include <map>
#include <ostream>

#include "platform/DataDir.h"
#include "platform/ProductVersion.h"
#include "platform/Text.h"

namespace kadex::cli {

namespace {
struct Entry {
  const char* usage;
  CliHandler handler;
};
// A function-local static, so the map exists before any static CliRegistration in another file
// adds to it, whatever order their initialisers run in.
std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> r;
  return r;
}

void printUsage(std::ostream& err) {
  err << "usage: kadex-cli [--data-dir DIR] [--json] COMMAND ...\n       kadex-cli --help | --version\ncommands:\n";
  // Commands are listed in name order, since std::map keeps its keys sorted.
  for (const auto& [name, e] : registry()) err << "  " << e.usage << "\n";
  err << "\n" << dataDirHelpText();
}
}  // namespace

CliRegistration::CliRegistration(const char* name, const char* usage, CliHandler handler) {
  // A second registration under the same name replaces the first.
  registry()[name] = Entry{usage, handler};
}

std::optional<std::string> takeOption(std::vector<std::string>& args, const std::string& name, bool* missingValue) {
  // Only the first occurrence is taken; an option left as the last argument is still erased and
  // reported through missingValue, and the result is nullopt either way.
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != name) continue;
    if (i + 1 >= args.size()) {
      if (missingValue) *missingValue = true;
      args.erase(args.begin() + long(i));
      return std::nullopt;
    }
    std::string v = args[i + 1];
    args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
    return v;
  }
  return std::nullopt;
}

bool takeFlag(std::vector<std::string>& args, const std::string& name) {
  bool found = false;
  // The index advances only when nothing was erased, so repeats next to each other, as "--json
  // --json", are all removed.
  for (size_t i = 0; i < args.size();) {
    if (args[i] == name) {
      args.erase(args.begin() + long(i));
      found = true;
    } else {
      ++i;
    }
  }
  return found;
}

int runCli(std::vector<std::string> args, std::ostream& out, std::ostream& err) {
  bool missing = false;
  // Globals are taken out wherever they stand, so "check --json" and "--json check" behave alike.
  auto dataDir = takeOption(args, "--data-dir", &missing);
  if (missing) {
    err << "kadex-cli: --data-dir needs a folder\n";
    return kExitUsage;
  }
  bool json = takeFlag(args, "--json");
  if (args.empty() || args[0] == "--help" || args[0] == "help") {
    printUsage(err);
    // A bare call is a usage error (exit 2), while asking for help succeeds.
    return args.empty() ? kExitUsage : kExitOk;
  }
  if (args[0] == "--version") {
    out << "kadex-cli (" << toUtf8(kProductName) << ") " << versionNumberText() << "\n";
    return kExitOk;
  }
  auto it = registry().find(args[0]);
  if (it == registry().end()) {
    err << "kadex-cli: unknown command '" << args[0] << "'\n";
    printUsage(err);
    return kExitUsage;
  }
  // An absent --data-dir reaches resolveDataDir as an empty string; the handler sees only the
  // arguments after the command name.
  CliContext ctx{resolveDataDir(dataDir.value_or(""), "kadex-cli"), json, {args.begin() + 1, args.end()}, out, err};
  return it->second.handler(ctx);
}

}  // namespace kadex::cli
