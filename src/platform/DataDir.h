// Where the system's files live.
// A program run from its build folder keeps its files beside its executable;
// an installed program (its shared data in "../share/kadex" relative to the
// executable) keeps them in the operator's own folder, $XDG_DATA_HOME/kadex
// (default ~/.local/share/kadex), which it creates and seeds from the shared
// data on first start. An explicit folder (--data-dir) or the environment
// variable KADEX_HOME chooses another. Files not found there are also looked
// up in "../_kadex_cfg/".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kadex {

// The environment variables the choice reads; empty optional: not set.
struct DataDirEnvironment {
  std::optional<std::string> kadexHome;    // KADEX_HOME
  std::optional<std::string> xdgDataHome;  // XDG_DATA_HOME
  std::optional<std::string> home;         // HOME
  static DataDirEnvironment fromProcess();
};

struct DataDirChoice {
  std::filesystem::path dir;
  // The shared data of an installed program, when the per-user folder was
  // chosen because of it (empty otherwise).
  std::filesystem::path sharedDir;
  // Files copied from the shared data into the per-user folder this time.
  int seededFiles = 0;
  // Why the per-user folder could not be made or seeded (empty: it could).
  std::string problem;
};

// The name of the folder of an installed program's shared data, relative to
// the executable's folder.
inline constexpr const char* kSharedDataRelative = "../share/kadex";

// explicitDir (may be empty) > $KADEX_HOME > per-user folder of an installed
// program > folder of `executable`. The per-user folder is created when it is
// missing and then seeded (also when it lacks the machine models file):
// every file of the shared data that is not there yet is copied; a file that
// is there is never replaced.
DataDirChoice chooseDataDir(const std::string& explicitDir, const std::filesystem::path& executable,
                            const DataDirEnvironment& env);

// The same for the running process; a problem with the per-user folder is
// written to standard error with `programName` in front.
std::filesystem::path resolveDataDir(const std::string& explicitDir, const char* programName = "kadex");

// The help text's sentence on the data folder, for --help of both programs.
std::string dataDirHelpText();

// dir/name when it exists, else dir/../_kadex_cfg/name when that exists, else dir/name.
std::filesystem::path findDataFile(const std::filesystem::path& dir, const std::string& name);

}  // namespace kadex
