// Reading the reviewable text lists of the build-time data tools
// (make_models): lines of "key = value" under "[block]"
// headers, "#" starting a comment, values read as whole words only.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace kadex::textlist {

// The text without the blanks (spaces, tabs, CR) around it.
inline std::string strip(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// What a line of the list says: its comment and surrounding blanks removed.
inline std::string content(const std::string& line) { return strip(line.substr(0, line.find('#'))); }

// Splits "key = value" (both stripped); false when there is no "=".
inline bool splitKeyValue(const std::string& line, std::string& key, std::string& value) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = strip(line.substr(0, eq));
  value = strip(line.substr(eq + 1));
  return true;
}

inline std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A whole word as an integer (decimal, 0x hex or 0 octal) within [lo, hi].
inline bool readInteger(const std::string& w, long long lo, long long hi, long long& v) {
  errno = 0;
  char* end = nullptr;
  v = std::strtoll(w.c_str(), &end, 0);
  return errno == 0 && end && end != w.c_str() && *end == 0 && v >= lo && v <= hi;
}

// A whole word as a finite number.
inline bool readDouble(const std::string& w, double& v) {
  char* end = nullptr;
  v = std::strtod(w.c_str(), &end);
  return end && end != w.c_str() && *end == 0 && std::isfinite(v);
}

}  // namespace kadex::textlist
