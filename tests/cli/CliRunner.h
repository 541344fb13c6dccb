// Running kadex-cli from the tests: in this process through the same command
// registry as the executable (exit code, output and error output), or as the
// built executable (exit code and standard output); and the demo data folder
// the build generates, with its two demo machines.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Cli.h"

namespace kadex::clitest {

struct CliRun {
  int exitCode = -1;
  std::string out, err;
};

// kadex-cli with argv[1..] = args, run in this process.
inline CliRun runCliInProcess(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  CliRun r;
  r.exitCode = cli::runCli(args, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// Runs the built kadex-cli with the arguments (already shell-quoted); stdout
// only, err stays empty.
inline CliRun runCliExecutable(const std::string& args) {
  CliRun r;
  std::string cmd = std::string("'") + KADEX_CLI_EXE + "' " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A file of the demo data folder.
inline std::string demo(const char* name) { return (std::filesystem::path(KADEX_DEMO_DIR) / name).string(); }

// The demo data folder as the (shell-quoted) global option of runCliExecutable.
inline const std::string kDemo = std::string("--data-dir '") + KADEX_DEMO_DIR + "' ";

// The stored demo machines.
inline constexpr char kLathe[] = "Токарный ТК-200";
inline constexpr char kMill[] = "Фрезерный ФС-300";

}  // namespace kadex::clitest
