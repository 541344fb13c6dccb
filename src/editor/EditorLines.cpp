// The editor's lines over the program buffer; see EditorLines.h.
#include "editor/EditorLines.h"

#include <utility>

namespace kadex {

// Each given string becomes owned, and line i refers to owned_[i] as kOwned | i, so this text
// never reads from a buffer.
EditorLines::EditorLines(std::vector<std::u16string> lines) {
  refs_.reserve(lines.size());
  owned_ = std::move(lines);
  for (size_t i = 0; i < owned_.size(); ++i) refs_.push_back(kOwned | uint32_t(i));
}

// Each line starts as a plain buffer index with the top bit clear, so a loaded file costs four
// bytes a line and no strings.
EditorLines::EditorLines(ProgramBuffer buffer) : buffer_(std::move(buffer)) {
  refs_.resize(buffer_.size());
  for (size_t i = 0; i < refs_.size(); ++i) refs_[i] = uint32_t(i);
}

std::u16string_view EditorLines::line(size_t i, std::u16string& scratch) const {
  const uint32_t ref = refs_[i];
  // An owned reference has the top bit masked off to index owned_; any other reference goes to the
  // buffer, which may decode the line into scratch.
  if (ref & kOwned) return owned_[ref & ~kOwned];
  return buffer_.line(ref, scratch);
}

std::u16string EditorLines::operator[](size_t i) const {
  std::u16string scratch;
  const std::u16string_view view = line(i, scratch);
  // When the view points into scratch, the decoded string is handed back as it is; a view of an
  // owned line is copied out.
  if (view.data() == scratch.data()) return scratch;
  return std::u16string(view);
}

// Freed slots are reused last in, first out, so owned_ grows only when the free list is empty.
uint32_t EditorLines::own(std::u16string text) {
  if (!freeOwned_.empty()) {
    const uint32_t slot = freeOwned_.back();
    freeOwned_.pop_back();
    owned_[slot] = std::move(text);
    return kOwned | slot;
  }
  owned_.push_back(std::move(text));
  return kOwned | uint32_t(owned_.size() - 1);
}

std::vector<std::u16string> EditorLines::replace(size_t first, size_t count, std::vector<std::u16string> newLines) {
  std::vector<std::u16string> old;
  old.reserve(count);
  for (size_t i = first; i < first + count; ++i) {
    const uint32_t ref = refs_[i];
    if (ref & kOwned) {
      // Owned text is moved out, its slot emptied and put on the free list; a buffer line is
      // decoded into a new string instead.
      old.push_back(std::move(owned_[ref & ~kOwned]));
      owned_[ref & ~kOwned] = {};
      freeOwned_.push_back(ref & ~kOwned);
    } else {
      old.push_back((*this)[i]);
    }
  }
  std::vector<uint32_t> added;
  added.reserve(newLines.size());
  // The new lines are owned only after the old ones were freed, so they reuse those slots; e.g.
  // three owned lines replaced by two reuse two slots and leave one free.
  for (auto& l : newLines) added.push_back(own(std::move(l)));
  auto at = refs_.begin() + ptrdiff_t(first);
  // erase returns the position where the run began, so the new references go in at first, also
  // when count is 0.
  at = refs_.erase(at, at + ptrdiff_t(count));
  refs_.insert(at, added.begin(), added.end());
  // A text made wholly of owned lines no longer needs the file's buffer.
  if (!buffer_.empty() && owned_.size() - freeOwned_.size() == refs_.size()) buffer_ = ProgramBuffer{};
  return old;
}

std::vector<std::u16string> EditorLines::toVector() const {
  std::vector<std::u16string> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

bool operator==(const EditorLines& a, const std::vector<std::u16string>& b) {
  if (a.size() != b.size()) return false;
  std::u16string scratch;
  for (size_t i = 0; i < b.size(); ++i)
    if (a.line(i, scratch) != b[i]) return false;
  return true;
}

bool operator==(const EditorLines& a, const EditorLines& b) {
  if (a.size() != b.size()) return false;
  std::u16string sa, sb;
  for (size_t i = 0; i < a.size(); ++i)
    if (a.line(i, sa) != b.line(i, sb)) return false;
  return true;
}

}  // namespace kadex
