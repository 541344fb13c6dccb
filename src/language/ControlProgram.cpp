// Reading and writing program files; see ControlProgram.h.
#include "language/ControlProgram.h"

#include <algorithm>
#include <fstream>

#include "language/ProgramBuffer.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace kadex {

namespace {
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
}  // namespace

// Splitting into lines and choosing the encoding are done by ProgramBuffer; the encoding and the
// first split line are copied over so that toFileBytes and load can use them.
ControlProgram ControlProgram::fromFileBytes(std::string_view bytes) {
  const ProgramBuffer buffer = ProgramBuffer::fromFileBytes(std::string(bytes));
  ControlProgram program(buffer.toLines());
  program.encoding = buffer.encoding;
  program.firstSplitLine = buffer.firstSplitLine;
  return program;
}

std::string ControlProgram::toFileBytes() const {
  // Utf8 and Utf8WithBom encode lines the same way; only Utf8WithBom puts the three BOM bytes
  // first.
  const bool utf8 = encoding != ProgramEncoding::Cp1251;
  std::string out = encoding == ProgramEncoding::Utf8WithBom ? std::string(kUtf8Bom) : std::string();
  for (const auto& line : lines) {
    std::string bytes = utf8 ? toUtf8(line) : toCp1251(line);
    // A NUL byte would end the line (or, first in a line, the whole file)
    // when the file is read again; the line is cut there instead.
    if (size_t nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
    if (bytes.size() > kMaxLineLength) {
      size_t cut = kMaxLineLength;
      // In UTF-8 the cut steps back over continuation bytes (10xxxxxx), so a character is never
      // split: a two-byte letter at bytes 4094 and 4095 leaves bytes[4095] a continuation byte, so
      // cut becomes 4094.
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
  // Cleared before reading so that a failed read leaves an empty program with the default
  // encoding.
  lines.clear();
  encoding = ProgramEncoding::Cp1251;
  firstSplitLine = 0;
  std::string bytes;
  ProgramLoadResult result = readProgramFile(path, bytes);
  if (!result.ok) return result;
  *this = fromFileBytes(bytes);
  // firstSplitLine counts from 1, so 0 means no line was split and no warning is set.
  if (firstSplitLine) result.warningText = formatText(kProgramLongLine, {int(firstSplitLine)});
  return result;
}

bool ControlProgram::save(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  std::string bytes = toFileBytes();
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // Closing flushes the buffer; a failed write or flush shows in fail().
  out.close();
  return !out.fail();
}

}  // namespace kadex
