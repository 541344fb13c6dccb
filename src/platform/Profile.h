// The per-user profile: small named values kept between runs (window
// placements, calibration gauge values, last file choices), addressed by a
// section and a key, each holding an integer, a string or a byte block.
// The window program keeps them in QSettings; headless runs and tests use
// MemoryProfile. Callers supply their own defaults for absent values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kadex {

class Profile {
 public:
  virtual ~Profile() = default;

  virtual std::optional<int32_t> getInt(std::string_view section, std::string_view key) const = 0;
  virtual void setInt(std::string_view section, std::string_view key, int32_t value) = 0;

  virtual std::optional<std::u16string> getString(std::string_view section, std::string_view key) const = 0;
  virtual void setString(std::string_view section, std::string_view key, std::u16string_view value) = 0;

  virtual std::optional<std::vector<uint8_t>> getBinary(std::string_view section, std::string_view key) const = 0;
  virtual void setBinary(std::string_view section, std::string_view key, const std::vector<uint8_t>& value) = 0;

  int32_t intOr(std::string_view section, std::string_view key, int32_t fallback) const {
    return getInt(section, key).value_or(fallback);
  }
  std::u16string stringOr(std::string_view section, std::string_view key, std::u16string_view fallback) const {
    auto v = getString(section, key);
    return v ? *v : std::u16string(fallback);
  }
};

// Keeps the values in memory for the lifetime of the object. A value stored
// under one kind (integer, string, binary) is not visible under the others.
class MemoryProfile final : public Profile {
 public:
  std::optional<int32_t> getInt(std::string_view section, std::string_view key) const override;
  void setInt(std::string_view section, std::string_view key, int32_t value) override;
  std::optional<std::u16string> getString(std::string_view section, std::string_view key) const override;
  void setString(std::string_view section, std::string_view key, std::u16string_view value) override;
  std::optional<std::vector<uint8_t>> getBinary(std::string_view section, std::string_view key) const override;
  void setBinary(std::string_view section, std::string_view key, const std::vector<uint8_t>& value) override;

 private:
  using Key = std::pair<std::string, std::string>;
  static Key makeKey(std::string_view section, std::string_view key) {
    return {std::string(section), std::string(key)};
  }
  std::map<Key, int32_t> ints_;
  std::map<Key, std::u16string> strings_;
  std::map<Key, std::vector<uint8_t>> binaries_;
};

}  // namespace kadex
