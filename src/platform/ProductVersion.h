// The product's name and version, kept in one place: the window title, the
// about box, the message box caption and `kadex --version` all take them
// from here, so no two places can tell a different name or number.
#pragma once

#include <string>

namespace kadex {

inline constexpr char16_t kProductName[] = u"KadEX";
// The numbers come from the build's project version (one place for the
// window, kadex-cli and the package).
inline constexpr int kVersionMajor = KADEX_VERSION_MAJOR;
inline constexpr int kVersionMinor = KADEX_VERSION_MINOR;

// "2.08": the minor number always has two digits.
std::string versionNumberText();
// "версия 2.08".
std::u16string versionText();
// "KadEX версия 2.08".
std::u16string productVersionText();

}  // namespace kadex
