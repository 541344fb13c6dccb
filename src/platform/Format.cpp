// Placeholder filling for operator texts; see Format.h.
#include "platform/Format.h"

#include <cstdio>
#include <vector>

namespace kadex {

std::string formatNumber(const char* conversion, double value) {
  char buf[512];
  // snprintf cuts any output longer than 511 characters.
  std::snprintf(buf, sizeof buf, conversion, value);
  return buf;
}

std::u16string formatText(std::u16string_view fmt, std::initializer_list<Arg> argList) {
  std::vector<const Arg*> args;
  // Pointers let arguments be taken by position, and next counts those already used.
  for (const Arg& a : argList) args.push_back(&a);
  std::u16string out;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char16_t c = fmt[i];
    if (c != u'%') {
      out.push_back(c);
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == u'%') {
      out.push_back(u'%');
      ++i;
      continue;
    }
    // %[flags][width][.precision][length]conversion
    size_t j = i + 1;
    // Flags, width and precision are copied into a narrow printf spec. Length modifiers are
    // dropped, and "ll" is added later for integers.
    std::string conversion = "%";
    while (j < fmt.size() && (fmt[j] == u'-' || fmt[j] == u'+' || fmt[j] == u' ' || fmt[j] == u'0' || fmt[j] == u'#'))
      conversion.push_back(char(fmt[j++]));
    while (j < fmt.size() && fmt[j] >= u'0' && fmt[j] <= u'9') conversion.push_back(char(fmt[j++]));
    if (j < fmt.size() && fmt[j] == u'.') {
      conversion.push_back('.');
      ++j;
      while (j < fmt.size() && fmt[j] >= u'0' && fmt[j] <= u'9') conversion.push_back(char(fmt[j++]));
    }
    bool wide = false;
    while (j < fmt.size() && (fmt[j] == u'l' || fmt[j] == u'h' || fmt[j] == u'L')) {
      wide = true;
      ++j;
    }
    if (j >= fmt.size()) {
      // A spec that runs off the end is kept as text, so "100%" stays "100%".
      out.append(fmt.substr(i));
      break;
    }
    char16_t conv = fmt[j];
    const Arg* a = next < args.size() ? args[next] : nullptr;
    bool used = true;
    char buf[512];
    // With no argument left the spec stays as text, so "%d of %d" with {3} gives "3 of %d".
    if (!a) {
      used = false;
    } else if (conv == u'd' || conv == u'i' || conv == u'u' || conv == u'x' || conv == u'X' || conv == u'o') {
      // A double is truncated toward zero (2.7 prints 2), and a char16_t prints as its code.
      int64_t v = 0;
      if (auto p = std::get_if<int64_t>(&a->value)) v = *p;
      else if (auto q = std::get_if<double>(&a->value)) v = int64_t(*q);
      else if (auto r = std::get_if<char16_t>(&a->value)) v = *r;
      else used = false;
      if (used) {
        std::string s = conversion + "ll" + char(conv);
        // x, X and o print the low 32 bits, so -1 gives ffffffff; u prints all 64 bits.
        if (conv == u'u' || conv == u'x' || conv == u'X' || conv == u'o')
          std::snprintf(buf, sizeof buf, s.c_str(), (unsigned long long)(conv == u'u' ? uint64_t(v) : uint64_t(uint32_t(v))));
        else
          std::snprintf(buf, sizeof buf, s.c_str(), (long long)v);
        // Each byte of the narrow result becomes one UTF-16 unit.
        for (char ch : std::string(buf)) out.push_back(char16_t(static_cast<unsigned char>(ch)));
      }
    } else if (conv == u'f' || conv == u'g' || conv == u'e' || conv == u'G' || conv == u'E' || conv == u'F') {
      double v = 0;
      if (auto p = std::get_if<double>(&a->value)) v = *p;
      else if (auto q = std::get_if<int64_t>(&a->value)) v = double(*q);
      else used = false;
      if (used) {
        std::snprintf(buf, sizeof buf, (conversion + char(conv)).c_str(), v);
        for (char ch : std::string(buf)) out.push_back(char16_t(static_cast<unsigned char>(ch)));
      }
    } else if (conv == u's' || conv == u'S') {
      if (auto p = std::get_if<std::u16string>(&a->value)) out.append(*p);
      else used = false;
    } else if (conv == u'c' || conv == u'C') {
      if (auto p = std::get_if<char16_t>(&a->value)) out.push_back(*p);
      else if (auto q = std::get_if<int64_t>(&a->value)) out.push_back(char16_t(*q));
      else used = false;
    } else {
      used = false;
    }
    (void)wide;
    // An argument is consumed only when used. Otherwise the spec text is copied and the same
    // argument serves the next spec: "%s %d" with {5} gives "%s 5".
    if (used) {
      ++next;
    } else {
      out.append(fmt.substr(i, j + 1 - i));
    }
    // The loop's increment then steps past the conversion character.
    i = j;
  }
  return out;
}

}  // namespace kadex
