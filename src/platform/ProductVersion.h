// The product's name and version, kept in one place: the window title, the
// about box, the message box caption and `kadex --version` all take them
// from here, so no two places can tell a different name or number.
#pragma once

#include <string>

namespace kadex {

inline constexpr char16_t kProductName[] = u"KadEX";
inline constexpr int kVersionMajor = 2;
inline constexpr int kVersionMinor = 8;

// "версия 2.08": the minor number always has two digits.
std::u16string versionText();
// "KadEX версия 2.08".
std::u16string productVersionText();

}  // namespace kadex
