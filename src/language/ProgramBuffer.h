// A program file held as it was read: one contiguous buffer of its bytes and
// the span of every program line in it, split by the reading rules of
// ControlProgram.h. A line is decoded into UTF-16 only when it is asked for,
// into a buffer the caller reuses, so a program of millions of lines costs
// its file size plus eight bytes a line instead of one string per line.
// ProgramLines lets the translator and the estimate read either this buffer
// or a list of strings (the editor's text, tests) through the same calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "language/ControlProgram.h"

namespace kadex {

class ProgramBuffer {
 public:
  ProgramBuffer() = default;

  // Splits file bytes into lines by the reading rules of ControlProgram.h.
  static ProgramBuffer fromFileBytes(std::string bytes);
  // Replaces the program by the file's, with the checks and operator texts of
  // ControlProgram::load; on failure the program is left empty.
  ProgramLoadResult load(const std::filesystem::path& path);

  size_t size() const { return spans_.size(); }
  bool empty() const { return spans_.empty(); }
  // Line `index` (from 0) decoded into `scratch`, which the view then shows.
  std::u16string_view line(size_t index, std::u16string& scratch) const;
  // The file bytes of line `index`, without its line end.
  std::string_view lineBytes(size_t index) const {
    return std::string_view(bytes_).substr(spans_[index].begin, spans_[index].length);
  }

  ProgramEncoding encoding = ProgramEncoding::Cp1251;
  size_t firstSplitLine = 0;  // file line (from 1) of the first line split at 4095 bytes, 0 when none

 private:
  struct Span {
    uint32_t begin = 0;
    uint32_t length = 0;
  };
  std::string bytes_;
  std::vector<Span> spans_;
};

// The lines of a program as the translator reads them: a list of strings or
// a program buffer, line by line.
class ProgramLines {
 public:
  ProgramLines(std::span<const std::u16string> lines) : strings_(lines) {}
  ProgramLines(const std::vector<std::u16string>& lines) : strings_(lines) {}
  ProgramLines(const ProgramBuffer& buffer) : buffer_(&buffer) {}
  // Any other holder of lines: `read(source, index, scratch)` gives line
  // `index` of `count` (the editor's text, whose lines live partly in a
  // program buffer and partly in strings).
  using LineReader = std::u16string_view (*)(const void* source, size_t index, std::u16string& scratch);
  ProgramLines(const void* source, size_t count, LineReader read) : source_(source), count_(count), read_(read) {}

  size_t size() const { return read_ ? count_ : buffer_ ? buffer_->size() : strings_.size(); }
  // The program buffer the lines come from, when they come from one.
  const ProgramBuffer* buffer() const { return read_ ? nullptr : buffer_; }
  bool empty() const { return size() == 0; }
  // Line `index` (from 0); `scratch` holds it when it has to be decoded.
  std::u16string_view line(size_t index, std::u16string& scratch) const {
    if (read_) return read_(source_, index, scratch);
    return buffer_ ? buffer_->line(index, scratch) : std::u16string_view(strings_[index]);
  }

 private:
  std::span<const std::u16string> strings_;
  const ProgramBuffer* buffer_ = nullptr;
  const void* source_ = nullptr;
  size_t count_ = 0;
  LineReader read_ = nullptr;
};

// The lines of file bytes, each decoded into its own string, with the
// encoding and first split line found (what ControlProgram holds).
std::vector<std::u16string> splitProgramLines(std::string_view bytes, ProgramEncoding& encoding,
                                              size_t& firstSplitLine);

// Reads a program file whole with the checks of ControlProgram::load (a
// regular file, at most kMaxFileBytes, no NUL byte); `bytes` receives it.
ProgramLoadResult readProgramFile(const std::filesystem::path& path, std::string& bytes);

}  // namespace kadex
