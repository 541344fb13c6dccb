// Splitting program files into lines and reading them; see ProgramBuffer.h.
#include "language/ProgramBuffer.h"

#include <algorithm>
#include <cstring>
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
    // Runs of ASCII eight bytes at a time.
    uint64_t word;
    if (i + 8 <= s.size() && (std::memcpy(&word, s.data() + i, 8), (word & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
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

// Splits `all` into program lines: reserve(count) once with the number of
// lines to expect, then onLine(start, length) for every line in order.
template <typename Reserve, typename OnLine>
void splitLines(std::string_view all, ProgramEncoding& encoding, size_t& firstSplitLine, Reserve&& reserve,
                OnLine&& onLine) {
  // Reads like a text-mode stream with a 4096-byte line buffer: CR LF counts
  // as one line feed, a chunk ends after 4095 bytes or at a line feed. A line
  // feed that directly follows a full chunk ends that chunk's line instead of
  // producing an empty one, so a line of exactly 4095 bytes stays one line.
  // A line is the run of bytes [start, pos) the chunk covers.
  encoding = ProgramEncoding::Cp1251;
  firstSplitLine = 0;
  size_t skip = 0;
  if (all.starts_with(kUtf8Bom)) {
    encoding = ProgramEncoding::Utf8WithBom;
    skip = kUtf8Bom.size();
  } else if (isNonAsciiUtf8(all)) {
    encoding = ProgramEncoding::Utf8;
  }
  const bool utf8 = encoding != ProgramEncoding::Cp1251;
  const size_t n = all.size();
  size_t pos = skip;
  size_t fileLine = 1;
  auto lineFeedAt = [&](size_t at) -> size_t {  // bytes of a line end at `at`, 0 if none
    if (at < n && all[at] == '\n') return 1;
    if (at + 1 < n && all[at] == '\r' && all[at + 1] == '\n') return 2;
    return 0;
  };
  reserve(size_t(std::count(all.begin() + ptrdiff_t(skip), all.end(), '\n')) + 1);
  while (pos < n) {
    const size_t start = pos;
    size_t length = 0;
    bool ended = false;
    // The line feed that ends the chunk lies within its 4095 bytes or right
    // after them (a CR LF whose CR is the last byte of the chunk, or an LF
    // that directly follows a full chunk; both end the chunk's line).
    const size_t window = std::min(n - pos, ControlProgram::kMaxLineLength + 1);
    if (const void* lf = std::memchr(all.data() + pos, '\n', window)) {
      const size_t at = size_t(static_cast<const char*>(lf) - all.data());
      length = at - pos;
      if (length > 0 && all[at - 1] == '\r') --length;
      pos = at + 1;
      ended = true;
    } else {
      length = std::min(n - pos, ControlProgram::kMaxLineLength);
      pos += length;
    }
    if (!ended) {
      // A UTF-8 character is never cut: the split moves back to its start.
      // (At most three bytes: a file with a byte order mark may still hold
      // stray continuation bytes, which are then cut like any byte.)
      if (utf8)
        for (int k = 0; k < 3 && pos < n && length > 1 && (static_cast<unsigned char>(all[pos]) & 0xC0) == 0x80;
             ++k) {
          --length;
          --pos;
        }
      if (size_t lf = lineFeedAt(pos)) {
        pos += lf;
        ended = true;
      } else if (pos < n && firstSplitLine == 0) {
        firstSplitLine = fileLine;
      }
    }
    const std::string_view chunk = all.substr(start, length);
    if (!chunk.empty() && chunk[0] == '\0') break;
    if (size_t nul = chunk.find('\0'); nul != std::string_view::npos) length = nul;
    onLine(start, length);
    if (ended) ++fileLine;
  }
}

}  // namespace

ProgramBuffer ProgramBuffer::fromFileBytes(std::string bytes) {
  ProgramBuffer program;
  splitLines(
      bytes, program.encoding, program.firstSplitLine, [&](size_t lines) { program.spans_.reserve(lines); },
      [&](size_t start, size_t length) { program.spans_.push_back({uint32_t(start), uint32_t(length)}); });
  program.bytes_ = std::move(bytes);
  return program;
}

std::vector<std::u16string> splitProgramLines(std::string_view bytes, ProgramEncoding& encoding,
                                              size_t& firstSplitLine) {
  std::vector<std::u16string> lines;
  splitLines(
      bytes, encoding, firstSplitLine, [&](size_t count) { lines.reserve(count); },
      [&](size_t start, size_t length) {
        const std::string_view line = bytes.substr(start, length);
        lines.push_back(encoding != ProgramEncoding::Cp1251 ? fromUtf8(line) : fromCp1251(line));
      });
  return lines;
}

std::u16string_view ProgramBuffer::line(size_t index, std::u16string& scratch) const {
  const std::string_view bytes = lineBytes(index);
  if (encoding != ProgramEncoding::Cp1251) {
    scratch = fromUtf8(bytes);
    return scratch;
  }
  scratch.resize(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    scratch[i] = c < 0x80 ? char16_t(c) : cp1251ToUnicode(c);
  }
  return scratch;
}

ProgramLoadResult readProgramFile(const std::filesystem::path& path, std::string& bytes) {
  bytes.clear();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    return {false, formatText(kProgramNotAFile, {pathText(path)}), {}};
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > ControlProgram::kMaxFileBytes)
    return {false, formatText(kProgramTooLarge, {pathText(path), int(ControlProgram::kMaxFileBytes >> 20)}), {}};
  std::ifstream in(path, std::ios::binary);
  if (ec || !in.is_open() || !in) return {false, formatText(kProgramCannotOpen, {pathText(path)}), {}};
  // Read at most one byte beyond the limit: a file that grew since its size
  // was taken is refused as well, never read without bound.
  bytes.assign(size_t(size) + 1, '\0');
  in.read(bytes.data(), std::streamsize(bytes.size()));
  bytes.resize(size_t(in.gcount()));
  if (in.bad()) return {false, formatText(kProgramCannotOpen, {pathText(path)}), {}};
  if (bytes.size() > ControlProgram::kMaxFileBytes)
    return {false, formatText(kProgramTooLarge, {pathText(path), int(ControlProgram::kMaxFileBytes >> 20)}), {}};
  // A NUL would end the program where it stands, so that the rest of the
  // file would go unchecked: such a file is no program text.
  if (size_t nul = bytes.find('\0'); nul != std::string::npos) {
    size_t line = 1;
    for (size_t i = 0; i < nul; ++i) line += bytes[i] == '\n';
    return {false, formatText(kProgramNulByte, {int(line)}), {}};
  }
  return {true, {}, {}};
}

ProgramLoadResult ProgramBuffer::load(const std::filesystem::path& path) {
  *this = ProgramBuffer{};
  std::string bytes;
  ProgramLoadResult result = readProgramFile(path, bytes);
  if (!result.ok) return result;
  *this = fromFileBytes(std::move(bytes));
  if (firstSplitLine) result.warningText = formatText(kProgramLongLine, {int(firstSplitLine)});
  return result;
}

}  // namespace kadex
