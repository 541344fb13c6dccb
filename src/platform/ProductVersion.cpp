// The product's version texts; see ProductVersion.h.
#include "platform/ProductVersion.h"

#include "platform/Format.h"
#include "platform/Text.h"

namespace kadex {

// The text is built in UTF-16 with formatText and then converted to UTF-8, so it always shows the
// same digits as versionText.
std::string versionNumberText() { return toUtf8(formatText(u"%d.%02d", {kVersionMajor, kVersionMinor})); }

std::u16string versionText() { return formatText(u"версия %d.%02d", {kVersionMajor, kVersionMinor}); }

// The name and the version text are joined by one space.
std::u16string productVersionText() { return std::u16string(kProductName) + u" " + versionText(); }

}  // namespace kadex
