// kadex-cli: command registry and shared option handling.
// Global options: --data-dir DIR (else KADEX_HOME, else the executable's
// folder) and --json. Exit codes: 0 success, 1 input refused (a parse or
// program error), 2 usage error or a missing/unreadable file.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kadex::cli {

enum ExitCode { kExitOk = 0, kExitRefused = 1, kExitUsage = 2 };

struct CliContext {
  std::filesystem::path dataDir;
  bool json = false;
  std::vector<std::string> args;  // arguments after the command name, globals removed
  std::ostream& out;
  std::ostream& err;
};

using CliHandler = int (*)(CliContext&);

struct CliRegistration {
  CliRegistration(const char* name, const char* usage, CliHandler handler);
};

// Removes "--name VALUE" from args; nullopt when absent. Sets `missingValue`
// when the option is the last argument.
std::optional<std::string> takeOption(std::vector<std::string>& args, const std::string& name,
                                      bool* missingValue = nullptr);
// Removes every "--name" from args; true when one was there.
bool takeFlag(std::vector<std::string>& args, const std::string& name);

// Runs kadex-cli with argv[1..].
int runCli(std::vector<std::string> args, std::ostream& out, std::ostream& err);

}  // namespace kadex::cli

#define KADEX_CLI_CONCAT2(a, b) a##b
#define KADEX_CLI_CONCAT(a, b) KADEX_CLI_CONCAT2(a, b)
#define KADEX_CLI_COMMAND(name, usage, handler) \
  static ::kadex::cli::CliRegistration KADEX_CLI_CONCAT(kadexCliReg_, __LINE__)(name, usage, handler)
