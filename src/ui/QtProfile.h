// The per-user profile over QSettings: the organisation "Korvalinmestad" and
// the application "KadEX", one group per section. Integers, strings and byte
// blocks keep their kinds as QVariant types; an INI file (the Linux store)
// gives integers back as text, which getInt reads again.
#pragma once

#include <QSettings>
#include <memory>

#include "platform/Profile.h"

namespace kadex {

inline constexpr char kProfileOrganization[] = "Korvalinmestad";
inline constexpr char kProfileApplication[] = "KadEX";

class QtProfile final : public Profile {
 public:
  // The user's profile.
  QtProfile();
  // A profile kept in an INI file of its own (tests, portable runs).
  explicit QtProfile(const QString& iniFile);

  std::optional<int32_t> getInt(std::string_view section, std::string_view key) const override;
  void setInt(std::string_view section, std::string_view key, int32_t value) override;
  std::optional<std::u16string> getString(std::string_view section, std::string_view key) const override;
  void setString(std::string_view section, std::string_view key, std::u16string_view value) override;
  std::optional<std::vector<uint8_t>> getBinary(std::string_view section, std::string_view key) const override;
  void setBinary(std::string_view section, std::string_view key, const std::vector<uint8_t>& value) override;
  void sync() { settings_->sync(); }

 private:
  std::unique_ptr<QSettings> settings_;
};

}  // namespace kadex
