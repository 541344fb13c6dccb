// Reading and writing program files; see ControlProgram.h.
#include "language/ControlProgram.h"

#include <fstream>
#include <iterator>

#include "platform/Format.h"
#include "platform/Text.h"

namespace kadex {

ControlProgram ControlProgram::fromFileBytes(std::string_view bytes) {
  // Reads like a text-mode stream with a 4096-byte line buffer: CR LF counts
  // as one line feed, a chunk ends after 4095 bytes or at a line feed. A line
  // feed that directly follows a full chunk ends that chunk's line instead of
  // producing an empty one, so a line of exactly 4095 bytes stays one line.
  ControlProgram program;
  const size_t n = bytes.size();
  size_t pos = 0;
  auto lineFeedAt = [&](size_t at) -> size_t {  // bytes of a line end at `at`, 0 if none
    if (at < n && bytes[at] == '\n') return 1;
    if (at + 1 < n && bytes[at] == '\r' && bytes[at + 1] == '\n') return 2;
    return 0;
  };
  while (pos < n) {
    std::string chunk;
    bool ended = false;
    while (chunk.size() < kMaxLineLength && pos < n) {
      if (size_t lf = lineFeedAt(pos)) {
        pos += lf;
        ended = true;
        break;
      }
      chunk.push_back(bytes[pos++]);
    }
    if (!ended) pos += lineFeedAt(pos);
    if (!chunk.empty() && chunk[0] == '\0') break;
    if (size_t nul = chunk.find('\0'); nul != std::string::npos) chunk.resize(nul);
    program.lines.push_back(fromCp1251(chunk));
  }
  return program;
}

std::string ControlProgram::toFileBytes() const {
  std::string out;
  for (const auto& line : lines) {
    std::string bytes = toCp1251(line);
    // A NUL byte would end the line (or, first in a line, the whole file)
    // when the file is read again; the line is cut there instead.
    if (size_t nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
    if (bytes.size() > kMaxLineLength) bytes.resize(kMaxLineLength);
    out += bytes;
    out += "\r\n";
  }
  return out;
}

ProgramLoadResult ControlProgram::load(const std::filesystem::path& path) {
  lines.clear();
  std::error_code ec;
  std::ifstream in;
  if (!std::filesystem::is_directory(path, ec)) in.open(path, std::ios::binary);
  if (!in.is_open() || !in) {
    std::u8string name = path.u8string();
    return {false, formatText(u"Не могу открыть файл '%s'",
                              {fromUtf8(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()))})};
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  *this = fromFileBytes(bytes);
  return {true, {}};
}

bool ControlProgram::save(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  std::string bytes = toFileBytes();
  out.write(bytes.data(), std::streamsize(bytes.size()));
  out.close();
  return !out.fail();
}

}  // namespace kadex
