// Conversion of the core's UTF-16 texts at the Qt boundary.
// The core keeps program lines, names and operator texts as std::u16string;
// Qt widgets take QString. Both are UTF-16, so the conversion copies units.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace kadex {

inline QString qs(std::u16string_view s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }
inline std::u16string ws(const QString& s) { return s.toStdU16String(); }

}  // namespace kadex
