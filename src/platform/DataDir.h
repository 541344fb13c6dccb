// Where the system's files live.
// An installed portable program keeps its files beside its executable; an
// explicit folder (--data-dir) or the environment variable KADEX_HOME chooses
// another. Files not found there are also looked up in "../_kadex_cfg/".
#pragma once

#include <filesystem>
#include <string>

namespace kadex {

// explicitDir (may be empty) > $KADEX_HOME > folder of the running executable.
std::filesystem::path resolveDataDir(const std::string& explicitDir);

// dir/name when it exists, else dir/../_kadex_cfg/name when that exists, else dir/name.
std::filesystem::path findDataFile(const std::filesystem::path& dir, const std::string& name);

}  // namespace kadex
