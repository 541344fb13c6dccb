// Data folder resolution.
#include "platform/DataDir.h"

#include <cstdlib>
#include <system_error>

namespace kadex {

std::filesystem::path resolveDataDir(const std::string& explicitDir) {
  if (!explicitDir.empty()) return explicitDir;
  if (const char* home = std::getenv("KADEX_HOME"); home && *home) return home;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe.parent_path();
  return std::filesystem::current_path();
}

std::filesystem::path findDataFile(const std::filesystem::path& dir, const std::string& name) {
  std::error_code ec;
  auto own = dir / name;
  if (std::filesystem::exists(own, ec)) return own;
  auto shared = dir / ".." / "_kadex_cfg" / name;
  if (std::filesystem::exists(shared, ec)) return shared;
  return own;
}

}  // namespace kadex
