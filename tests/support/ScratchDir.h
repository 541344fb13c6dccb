// A scratch folder for one test or benchmark: a fresh, empty folder under the
// system's temporary folder, made with mkdtemp so that no two processes ever
// share one (ctest runs the tests of a program in parallel processes), and
// removed with everything in it when the object goes. Every test that needs
// files on disk makes them here rather than naming a folder of its own;
// ScratchFile is the one-file case.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace kadex::test {

class ScratchDir {
 public:
  // `tag` only makes the folder's name readable (kadex_<tag>_XXXXXX).
  explicit ScratchDir(std::string_view tag = "test") : path(make(tag)) {}
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path path;

  std::filesystem::path operator/(const std::filesystem::path& name) const { return path / name; }

  // Writes a file of that name (subfolders are made) and returns its path.
  std::filesystem::path write(const std::filesystem::path& name, std::string_view bytes) const {
    const std::filesystem::path file = path / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return file;
  }
  std::filesystem::path write(const std::filesystem::path& name, std::span<const uint8_t> bytes) const {
    return write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

 private:
  static std::filesystem::path make(std::string_view tag) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / ("kadex_" + std::string(tag) + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "ScratchDir: cannot make a folder from %s\n", pattern.c_str());
      std::abort();
    }
    return pattern;
  }
};

// One file in a scratch folder of its own: `path` names it while the object
// lives; the folder goes with it.
class ScratchFile {
 public:
  ScratchFile(std::string_view name, std::string_view bytes) : path(dir_.write(name, bytes)) {}
  ScratchFile(std::string_view name, std::span<const uint8_t> bytes) : path(dir_.write(name, bytes)) {}

 private:
  const ScratchDir dir_{"file"};

 public:
  const std::filesystem::path path;
};

}  // namespace kadex::test
