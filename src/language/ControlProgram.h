// The text of a control program and its file form.
// A program is an ordered list of UTF-16 lines without line ends, numbered
// from 1 in file order. On disk it is 8-bit Windows-1251 text, or UTF-8 when
// the file starts with a byte order mark or is valid UTF-8 holding non-ASCII
// letters (Windows-1251 Cyrillic text is practically never valid UTF-8); the
// program remembers which, so that saving keeps the file's encoding. Reading
// takes lines of at most 4095 bytes (a longer physical line arrives as
// several program lines, never cut inside a UTF-8 character), drops the line
// feed and the carriage return before it, and stops at a line whose first
// byte is NUL; writing cuts every line to 4095 bytes and ends it with CR LF.
// Loading a file refuses what is not a program text: no regular file, more
// than kMaxFileBytes, or a NUL byte anywhere. What the lines mean is left to
// the lexical rules (ProgramText.h) and the parsers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kadex {

struct ProgramLoadResult {
  bool ok = false;
  std::u16string errorText;    // why the file was not loaded (operator text)
  std::u16string warningText;  // loaded, but a line was split (operator text), else empty
};

enum class ProgramEncoding { Cp1251, Utf8, Utf8WithBom };

// Operator texts of loading.
inline constexpr char16_t kProgramCannotOpen[] = u"Не могу открыть файл '%s'";
inline constexpr char16_t kProgramNotAFile[] = u"Ошибка: '%s' не является обычным файлом";
inline constexpr char16_t kProgramTooLarge[] = u"Ошибка: файл программы '%s' больше %d МБ";
inline constexpr char16_t kProgramNulByte[] = u"Ошибка: файл программы содержит нулевой байт (строка %d)";
inline constexpr char16_t kProgramLongLine[] =
    u"Предупреждение: строка %d файла длиннее 4095 байт и разбита на несколько строк программы";

class ControlProgram {
 public:
  // Longest line in bytes (reading) and characters (writing).
  static constexpr size_t kMaxLineLength = 4095;
  // Largest program file that is loaded (256 MiB, far above any real program).
  static constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t(256) << 20;

  ControlProgram() = default;
  explicit ControlProgram(std::vector<std::u16string> lines) : lines(std::move(lines)) {}

  // Splits file bytes into lines by the reading rules above, choosing the
  // encoding; firstSplitLine tells the file line (from 1) of the first line
  // longer than 4095 bytes, 0 when none.
  static ControlProgram fromFileBytes(std::string_view bytes);
  // The file bytes of the program by the writing rules above, in `encoding`.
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
  ProgramEncoding encoding = ProgramEncoding::Cp1251;
  size_t firstSplitLine = 0;
};

}  // namespace kadex
