// Reading and writing program files; see ControlProgram.h.
#include "language/ControlProgram.h"

#include <algorithm>
#include <fstream>

#include "platform/Format.h"
#include "platform/Text.h"

namespace kadex {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Length of the well-formed UTF-8 sequence at `at`, 0 when there is none
// (overlong forms, surrogates and values above U+10FFFF are not UTF-8).
size_t utf8SequenceAt(std::string_view s, size_t at) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(at);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
  else return 0;
  if (at + n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(at + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(at + i) & 0x3F);
  }
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return n;
}

// True when the bytes hold at least one non-ASCII character and all of them
// are well-formed UTF-8.
bool isNonAsciiUtf8(std::string_view s) {
  bool nonAscii = false;
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8SequenceAt(s, i);
    if (n == 0) return false;
    nonAscii = nonAscii || n > 1;
    i += n;
  }
  return nonAscii;
}

std::u16string pathText(const std::filesystem::path& path) {
  std::u8string name = path.u8string();
  return fromUtf8(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
}

}  // namespace

ControlProgram ControlProgram::fromFileBytes(std::string_view bytes) {
  // Reads like a text-mode stream with a 4096-byte line buffer: CR LF counts
  // as one line feed, a chunk ends after 4095 bytes or at a line feed. A line
  // feed that directly follows a full chunk ends that chunk's line instead of
  // producing an empty one, so a line of exactly 4095 bytes stays one line.
  ControlProgram program;
  if (bytes.starts_with(kUtf8Bom)) {
    program.encoding = ProgramEncoding::Utf8WithBom;
    bytes.remove_prefix(kUtf8Bom.size());
  } else if (isNonAsciiUtf8(bytes)) {
    program.encoding = ProgramEncoding::Utf8;
  }
  const bool utf8 = program.encoding != ProgramEncoding::Cp1251;
  const size_t n = bytes.size();
  size_t pos = 0;
  size_t fileLine = 1;
  auto lineFeedAt = [&](size_t at) -> size_t {  // bytes of a line end at `at`, 0 if none
    if (at < n && bytes[at] == '\n') return 1;
    if (at + 1 < n && bytes[at] == '\r' && bytes[at + 1] == '\n') return 2;
    return 0;
  };
  std::string chunk;  // one scratch buffer for every line
  program.lines.reserve(size_t(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
  while (pos < n) {
    chunk.clear();
    bool ended = false;
    while (chunk.size() < kMaxLineLength && pos < n) {
      if (size_t lf = lineFeedAt(pos)) {
        pos += lf;
        ended = true;
        break;
      }
      chunk.push_back(bytes[pos++]);
    }
    if (!ended) {
      // A UTF-8 character is never cut: the split moves back to its start.
      // (At most three bytes: a file with a byte order mark may still hold
      // stray continuation bytes, which are then cut like any byte.)
      if (utf8)
        for (int k = 0; k < 3 && pos < n && chunk.size() > 1 &&
                        (static_cast<unsigned char>(bytes[pos]) & 0xC0) == 0x80;
             ++k) {
          chunk.pop_back();
          --pos;
        }
      if (size_t lf = lineFeedAt(pos)) {
        pos += lf;
        ended = true;
      } else if (pos < n && program.firstSplitLine == 0) {
        program.firstSplitLine = fileLine;
      }
    }
    if (!chunk.empty() && chunk[0] == '\0') break;
    if (size_t nul = chunk.find('\0'); nul != std::string::npos) chunk.resize(nul);
    program.lines.push_back(utf8 ? fromUtf8(chunk) : fromCp1251(chunk));
    if (ended) ++fileLine;
  }
  return program;
}

std::string ControlProgram::toFileBytes() const {
  const bool utf8 = encoding != ProgramEncoding::Cp1251;
  std::string out = encoding == ProgramEncoding::Utf8WithBom ? std::string(kUtf8Bom) : std::string();
  for (const auto& line : lines) {
    std::string bytes = utf8 ? toUtf8(line) : toCp1251(line);
    // A NUL byte would end the line (or, first in a line, the whole file)
    // when the file is read again; the line is cut there instead.
    if (size_t nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
    if (bytes.size() > kMaxLineLength) {
      size_t cut = kMaxLineLength;
      if (utf8)
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
      bytes.resize(cut);
    }
    out += bytes;
    out += "\r\n";
  }
  return out;
}

ProgramLoadResult ControlProgram::load(const std::filesystem::path& path) {
  lines.clear();
  encoding = ProgramEncoding::Cp1251;
  firstSplitLine = 0;
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    return {false, formatText(kProgramNotAFile, {pathText(path)}), {}};
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaxFileBytes)
    return {false, formatText(kProgramTooLarge, {pathText(path), int(kMaxFileBytes >> 20)}), {}};
  std::ifstream in(path, std::ios::binary);
  if (ec || !in.is_open() || !in) return {false, formatText(kProgramCannotOpen, {pathText(path)}), {}};
  // Read at most one byte beyond the limit: a file that grew since its size
  // was taken is refused as well, never read without bound.
  std::string bytes(size_t(size) + 1, '\0');
  in.read(bytes.data(), std::streamsize(bytes.size()));
  bytes.resize(size_t(in.gcount()));
  if (in.bad()) return {false, formatText(kProgramCannotOpen, {pathText(path)}), {}};
  if (bytes.size() > kMaxFileBytes)
    return {false, formatText(kProgramTooLarge, {pathText(path), int(kMaxFileBytes >> 20)}), {}};
  // A NUL would end the program where it stands, so that the rest of the
  // file would go unchecked: such a file is no program text.
  if (size_t nul = bytes.find('\0'); nul != std::string::npos) {
    size_t line = 1;
    for (size_t i = 0; i < nul; ++i) line += bytes[i] == '\n';
    return {false, formatText(kProgramNulByte, {int(line)}), {}};
  }
  *this = fromFileBytes(bytes);
  ProgramLoadResult result{true, {}, {}};
  if (firstSplitLine) result.warningText = formatText(kProgramLongLine, {int(firstSplitLine)});
  return result;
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
