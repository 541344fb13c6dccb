// QSettings store of the per-user profile; see QtProfile.h.
#include "ui/QtProfile.h"

namespace kadex {

namespace {

// Joins the parts as "section/key", QSettings's group separator, so each section becomes a group.
// Example: ("Window", "Width") gives "Window/Width".
QString keyOf(std::string_view section, std::string_view key) {
  return QString::fromUtf8(section.data(), qsizetype(section.size())) + QLatin1Char('/') +
         QString::fromUtf8(key.data(), qsizetype(key.size()));
}

}  // namespace

// Uses the platform's native per-user store for the organization and application names; the other
// constructor reads and writes the given INI file.
QtProfile::QtProfile() : settings_(std::make_unique<QSettings>(kProfileOrganization, kProfileApplication)) {}

QtProfile::QtProfile(const QString& iniFile) : settings_(std::make_unique<QSettings>(iniFile, QSettings::IniFormat)) {}

// Missing and binary values read as absent; so does a value that does not convert to an integer or
// lies outside int32, so a stored 3000000000 is refused rather than truncated.
std::optional<int32_t> QtProfile::getInt(std::string_view section, std::string_view key) const {
  QVariant v = settings_->value(keyOf(section, key));
  if (!v.isValid() || v.typeId() == QMetaType::QByteArray) return std::nullopt;
  bool ok = false;
  qlonglong n = v.toLongLong(&ok);
  if (!ok || n < INT32_MIN || n > INT32_MAX) return std::nullopt;
  return int32_t(n);
}

void QtProfile::setInt(std::string_view section, std::string_view key, int32_t value) {
  settings_->setValue(keyOf(section, key), value);
}

// Any stored non-binary value is converted to text; binary values are refused, so getBinary data
// never reads as a string.
std::optional<std::u16string> QtProfile::getString(std::string_view section, std::string_view key) const {
  QVariant v = settings_->value(keyOf(section, key));
  if (!v.isValid() || v.typeId() == QMetaType::QByteArray) return std::nullopt;
  return v.toString().toStdU16String();
}

void QtProfile::setString(std::string_view section, std::string_view key, std::u16string_view value) {
  settings_->setValue(keyOf(section, key), QString::fromUtf16(value.data(), qsizetype(value.size())));
}

// Only byte-array values are taken; a number or string stored under the key gives nullopt.
std::optional<std::vector<uint8_t>> QtProfile::getBinary(std::string_view section, std::string_view key) const {
  QVariant v = settings_->value(keyOf(section, key));
  if (!v.isValid() || v.typeId() != QMetaType::QByteArray) return std::nullopt;
  QByteArray b = v.toByteArray();
  return std::vector<uint8_t>(b.begin(), b.end());
}

void QtProfile::setBinary(std::string_view section, std::string_view key, const std::vector<uint8_t>& value) {
  settings_->setValue(keyOf(section, key), QByteArray(reinterpret_cast<const char*>(value.data()), qsizetype(value.size())));
}

}  // namespace kadex
