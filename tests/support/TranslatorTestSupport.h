// A runner for the translator tests on the shared translator machines (a
// three-axis mill and a two-axis lathe with 1 µm steps, in TestMachines.h).
// Programs are given as one string with "\n" between lines.
#pragma once

#include <string>
#include <vector>

#include "support/TestMachines.h"
#include "translate/Translator.h"

namespace kadex::testing {

// The translator tests' machines are the shared test machines.
using test::TestMachine;
using test::tool;
using test::translatorLathe;
using test::translatorMill;
using test::translatorMillOneTool;
using test::translatorParams;
using test::translatorRotaryMill;

inline std::vector<std::u16string> programLines(std::u16string_view text) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find(u'\n', start);
    lines.emplace_back(text.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start));
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

struct Translated {
  int result = 0;
  TranslationOutput out;
  LowLevelProgram program;
  DirectiveState directives;
};

inline Translated translate(TestMachine& t, std::u16string_view text, TranslationRequest request = {}) {
  Translated r;
  auto lines = programLines(text);
  r.result = translateProgram(lines, t.machine, r.directives, t.library, r.program, request, r.out);
  return r;
}

// Records of a program, in order.
inline std::vector<CommandRecord> recordsOf(const LowLevelProgram& p) {
  std::vector<CommandRecord> out;
  auto bytes = p.bytes();
  for (size_t at = 0; at < bytes.size();) {
    auto r = CommandRecord::read(bytes.subspan(at));
    if (!r) break;
    out.push_back(*r);
    at += r->length();
  }
  return out;
}

}  // namespace kadex::testing
