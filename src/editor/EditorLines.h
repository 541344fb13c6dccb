// The editor's lines: the program file's own buffer (ProgramBuffer), decoded
// line by line when a line is drawn or read, and an overlay of the lines that
// edits or a whole new text put in. Loading a file of millions of lines so
// costs its bytes, its line spans and four bytes a line, never a string per
// line. The editing model replaces runs of lines; everything else reads.
//
// Each line is a reference: the index of a line of the buffer, or (with the
// top bit) the index of an owned string. Owned strings freed by a replacement
// are reused by the next ones.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "language/ProgramBuffer.h"

namespace kadex {

class EditorLines {
 public:
  EditorLines() = default;
  explicit EditorLines(std::vector<std::u16string> lines);
  explicit EditorLines(ProgramBuffer buffer);

  size_t size() const { return refs_.size(); }
  bool empty() const { return refs_.empty(); }
  // Line i (from 0) as a string of its own.
  std::u16string operator[](size_t i) const;
  std::u16string back() const { return (*this)[size() - 1]; }
  // Line i; `scratch` holds it when it has to be decoded from the buffer.
  std::u16string_view line(size_t i, std::u16string& scratch) const;

  // Replaces lines [first, first + count) by newLines; returns the replaced lines.
  std::vector<std::u16string> replace(size_t first, size_t count, std::vector<std::u16string> newLines);

  std::vector<std::u16string> toVector() const;
  operator std::vector<std::u16string>() const { return toVector(); }
  // The lines as the translator reads them (valid while this object is unchanged).
  operator ProgramLines() const { return ProgramLines(this, size(), &EditorLines::lineOf); }

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::u16string;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::u16string;
    const_iterator(const EditorLines* lines, size_t at) : lines_(lines), at_(at) {}
    std::u16string operator*() const { return (*lines_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++at_;
      return was;
    }
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }

   private:
    const EditorLines* lines_;
    size_t at_;
  };
  using iterator = const_iterator;
  using value_type = std::u16string;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  friend bool operator==(const EditorLines& a, const std::vector<std::u16string>& b);
  friend bool operator==(const EditorLines& a, const EditorLines& b);

 private:
  static constexpr uint32_t kOwned = 0x80000000u;
  static std::u16string_view lineOf(const void* self, size_t i, std::u16string& scratch) {
    return static_cast<const EditorLines*>(self)->line(i, scratch);
  }
  uint32_t own(std::u16string text);

  ProgramBuffer buffer_;
  std::vector<uint32_t> refs_;
  std::vector<std::u16string> owned_;
  std::vector<uint32_t> freeOwned_;
};

}  // namespace kadex
