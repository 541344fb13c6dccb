// The text of a control program and its file form.
// A program is an ordered list of UTF-16 lines without line ends, numbered
// from 1 in file order. On disk it is 8-bit Windows-1251 text: reading takes
// lines of at most 4095 bytes (a longer physical line arrives as several
// program lines), drops the line feed and the carriage return before it, and
// stops at a line whose first byte is NUL; writing cuts every line to 4095
// characters and ends it with CR LF. What the lines mean is left to the
// lexical rules (ProgramText.h) and the parsers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kadex {

struct ProgramLoadResult {
  bool ok = false;
  std::u16string errorText;  // "Не могу открыть файл '%s'" when the file cannot be read
};

class ControlProgram {
 public:
  // Longest line in bytes (reading) and characters (writing).
  static constexpr size_t kMaxLineLength = 4095;

  ControlProgram() = default;
  explicit ControlProgram(std::vector<std::u16string> lines) : lines(std::move(lines)) {}

  // Splits Windows-1251 file bytes into lines by the reading rules above.
  static ControlProgram fromFileBytes(std::string_view bytes);
  // The file bytes of the program by the writing rules above.
  std::string toFileBytes() const;

  // Replaces the lines by the file's; on failure the program is left empty.
  ProgramLoadResult load(const std::filesystem::path& path);
  // Writes the file; false when it cannot be created or written.
  bool save(const std::filesystem::path& path) const;

  // Line n counted from 1 (n must be 1..size()).
  const std::u16string& line(size_t n) const { return lines.at(n - 1); }
  size_t size() const { return lines.size(); }
  bool empty() const { return lines.empty(); }

  std::vector<std::u16string> lines;
};

}  // namespace kadex
