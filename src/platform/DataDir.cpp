// Data folder resolution and the seeding of an installed program's per-user folder.
#include "platform/DataDir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace kadex {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> envValue(const char* name) {
  // An empty value counts as not set.
  if (const char* v = std::getenv(name); v && *v) return std::string(v);
  return std::nullopt;
}

// The machine models file: a per-user folder without it is seeded again.
constexpr const char* kModelsFileName = "KadEX_Dev.cfg";

// The root is an absolute XDG_DATA_HOME, else HOME/.local/share, else the password database's
// home/.local/share. An empty path tells chooseDataDir there is no home folder.
fs::path userDataRoot(const DataDirEnvironment& env) {
  // A relative XDG_DATA_HOME is invalid and is ignored.
  if (env.xdgDataHome && fs::path(*env.xdgDataHome).is_absolute()) return *env.xdgDataHome;
  if (env.home && !env.home->empty()) return fs::path(*env.home) / ".local" / "share";
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return fs::path(pw->pw_dir) / ".local" / "share";
  return {};
}

// Copies every regular file under `from` that is missing under `to`;
// existing files are left as they are. Returns the number copied, or sets
// `problem` at the first failure.
int seedFolder(const fs::path& from, const fs::path& to, std::string& problem) {
  int copied = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(from, fs::directory_options::none, ec), end;
  if (ec) {
    problem = "cannot read " + from.string() + ": " + ec.message();
    return 0;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      problem = "cannot read " + from.string() + ": " + ec.message();
      return copied;
    }
    // An entry whose relative path cannot be computed is skipped without setting a problem.
    const fs::path rel = fs::relative(it->path(), from, ec);
    if (ec) continue;
    const fs::path target = to / rel;
    if (it->is_directory(ec)) {
      fs::create_directories(target, ec);
      if (ec) {
        problem = "cannot create " + target.string() + ": " + ec.message();
        return copied;
      }
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    // symlink_status makes any link at the target, even a dangling one, count as present, so it is
    // never replaced.
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    fs::create_directories(target.parent_path(), ec);
    // copy_file returning false without an error means the target appeared in the meantime, so it
    // is skipped and not counted. A parent folder that could not be made shows up here as a copy
    // error.
    if (!fs::copy_file(it->path(), target, fs::copy_options::skip_existing, ec) || ec) {
      if (ec) {
        problem = "cannot copy " + it->path().string() + " to " + target.string() + ": " + ec.message();
        return copied;
      }
      continue;
    }
    ++copied;
  }
  return copied;
}

}  // namespace

DataDirEnvironment DataDirEnvironment::fromProcess() {
  return {envValue("KADEX_HOME"), envValue("XDG_DATA_HOME"), envValue("HOME")};
}

DataDirChoice chooseDataDir(const std::string& explicitDir, const fs::path& executable, const DataDirEnvironment& env) {
  DataDirChoice out;
  // An explicit folder or KADEX_HOME is used as given, without checks and without seeding.
  if (!explicitDir.empty()) {
    out.dir = explicitDir;
    return out;
  }
  if (env.kadexHome && !env.kadexHome->empty()) {
    out.dir = *env.kadexHome;
    return out;
  }
  const fs::path exeDir = executable.parent_path();
  std::error_code ec;
  const fs::path shared = (exeDir / kSharedDataRelative).lexically_normal();
  // An empty executable path gives the current folder. An executable with no ../share/kadex beside
  // it keeps its own folder.
  if (exeDir.empty() || !fs::is_directory(shared, ec)) {
    out.dir = exeDir.empty() ? fs::current_path(ec) : exeDir;
    return out;
  }
  out.sharedDir = shared;
  const fs::path root = userDataRoot(env);
  if (root.empty()) {
    // No home folder to keep the operator's files in: the shared data is
    // read-only, so say so and use the current folder.
    out.dir = fs::current_path(ec);
    out.problem = "no home folder (HOME is not set): using the current folder " + out.dir.string();
    return out;
  }
  out.dir = root / "kadex";
  const bool existed = fs::is_directory(out.dir, ec);
  if (!existed) {
    fs::create_directories(out.dir, ec);
    if (ec) {
      out.problem = "cannot create " + out.dir.string() + ": " + ec.message();
      return out;
    }
  }
  // Seeding runs when the folder is first created or when the models file is missing. A failed
  // existence check also reseeds, and reseeding copies only files not yet there.
  if (!existed || !fs::exists(out.dir / kModelsFileName, ec))
    out.seededFiles = seedFolder(shared, out.dir, out.problem);
  return out;
}

fs::path resolveDataDir(const std::string& explicitDir, const char* programName) {
  std::error_code ec;
  // On Linux this link names the running executable. On failure the path is cleared, so after the
  // explicit and KADEX_HOME choices chooseDataDir falls back to the current folder.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) exe.clear();
  DataDirChoice choice = chooseDataDir(explicitDir, exe, DataDirEnvironment::fromProcess());
  // A problem is only reported; the chosen folder is returned anyway.
  if (!choice.problem.empty())
    std::fprintf(stderr, "%s: per-user data folder: %s\n", programName, choice.problem.c_str());
  return choice.dir;
}

std::string dataDirHelpText() {
  return "The data folder is --data-dir DIR, else $KADEX_HOME, else for an installed\n"
         "program (shared data in ../share/kadex beside its executable's folder) the\n"
         "per-user folder $XDG_DATA_HOME/kadex (default ~/.local/share/kadex), created\n"
         "and seeded with the machine models and the demo data on first start (files\n"
         "already there are never replaced), else the folder of the executable.\n";
}

fs::path findDataFile(const fs::path& dir, const std::string& name) {
  // Errors from exists count as absent. With neither file present dir/name is returned: dir /d and
  // name m.cfg give /d/m.cfg, else /d/../_kadex_cfg/m.cfg.
  std::error_code ec;
  auto own = dir / name;
  if (std::filesystem::exists(own, ec)) return own;
  auto shared = dir / ".." / "_kadex_cfg" / name;
  if (std::filesystem::exists(shared, ec)) return shared;
  return own;
}

}  // namespace kadex
