// In-memory profile for headless runs and tests; see Profile.h.
#include "platform/Profile.h"

namespace kadex {

namespace {
// Returns a copy of the stored value, or nullopt when the key is absent. It uses find, so a lookup
// never inserts an entry.
template <class Map>
auto lookup(const Map& m, const typename Map::key_type& k) -> std::optional<typename Map::mapped_type> {
  auto it = m.find(k);
  if (it == m.end()) return std::nullopt;
  return it->second;
}
}  // namespace

std::optional<int32_t> MemoryProfile::getInt(std::string_view section, std::string_view key) const {
  // Each kind has its own map, so the same section and key can hold an integer, a string and a
  // byte block side by side.
  return lookup(ints_, makeKey(section, key));
}
void MemoryProfile::setInt(std::string_view section, std::string_view key, int32_t value) {
  // operator[] inserts a new entry or overwrites the old one, so setting a value twice keeps only
  // the last.
  ints_[makeKey(section, key)] = value;
}
std::optional<std::u16string> MemoryProfile::getString(std::string_view section, std::string_view key) const {
  return lookup(strings_, makeKey(section, key));
}
void MemoryProfile::setString(std::string_view section, std::string_view key, std::u16string_view value) {
  // The view is copied into an owned string, so the caller's buffer may go away after the call.
  strings_[makeKey(section, key)] = std::u16string(value);
}
std::optional<std::vector<uint8_t>> MemoryProfile::getBinary(std::string_view section, std::string_view key) const {
  return lookup(binaries_, makeKey(section, key));
}
void MemoryProfile::setBinary(std::string_view section, std::string_view key, const std::vector<uint8_t>& value) {
  binaries_[makeKey(section, key)] = value;
}

}  // namespace kadex
