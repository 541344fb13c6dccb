// Running kadex-cli from the tests: in this process through the same command
// registry as the executable (exit code, output and error output), or as the
// built executable (exit code and standard output); and the demo data folder
// the build generates, with its two demo machines.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Cli.h"
#include "data/SettingsFile.h"
#include "platform/Text.h"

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

// Puts into the settings file of `dir` a real (not simulated) copy of the
// demo mill named `name`, reached over `linkInterface` at `ip` (0: none),
// with the same VIN and parameter block.
inline void addRealMill(const std::filesystem::path& dir, const char* name, LinkInterface linkInterface,
                        uint32_t ip) {
  Settings s;
  ASSERT_EQ(readSettings(dir / "KadEX.cfg", s).status, SettingsReadStatus::Complete);
  const MachineRecord* mill = s.machines.find(fromUtf8(kMill));
  ASSERT_NE(mill, nullptr);
  MachineRecord m = *mill;
  m.name = fromUtf8(name);
  m.simulated = 0;
  m.linkInterface = linkInterface;
  m.ipAddress = ip;
  s.machines.put(m);
  ASSERT_TRUE(writeSettings(dir / "KadEX.cfg", s));
}

}  // namespace kadex::clitest
