// Tool library lookups and changes; see ToolLibrary.h.
#include "data/ToolLibrary.h"

namespace kadex {

// The std::less<> comparator lets the search take a u16string_view without building a key string.
const ToolRecord* ToolLibrary::find(std::u16string_view name) const {
  auto it = records_.find(name);
  return it == records_.end() ? nullptr : &it->second;
}

ToolRecord* ToolLibrary::find(std::u16string_view name) {
  auto it = records_.find(name);
  return it == records_.end() ? nullptr : &it->second;
}

void ToolLibrary::insert(ToolRecord record) {
  // The key is copied before the record is moved, because the moved-from record's name cannot be
  // relied on.
  std::u16string key = record.name;
  records_.insert_or_assign(std::move(key), std::move(record));
}

bool ToolLibrary::erase(std::u16string_view name) {
  auto it = records_.find(name);
  if (it == records_.end()) return false;
  records_.erase(it);
  return true;
}

void ToolLibrary::replace(std::u16string_view oldName, ToolRecord record) {
  // If the new name belongs to another record, the insert overwrites that record.
  erase(oldName);
  insert(std::move(record));
}

}  // namespace kadex
