// The generated 10^5-line workload programs (tests/support/ProgramGenerator.h), read
// from their file bytes and translated with the check run, give exactly the
// translation recorded before the text, parser and motion core were made
// faster, whether the lines come read whole or from the program buffer: the
// same program bytes, line table (offsets and strip flags), tool
// changes and end state, compared as one SHA-1 over all of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/ProgramGenerator.h"
#include "language/ControlProgram.h"
#include "language/ProgramBuffer.h"
#include "platform/Sha1.h"
#include "platform/Text.h"
#include "translate/Translator.h"

namespace {

using namespace kadex;

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

struct Outcome {
  int result = -2;
  size_t lines = 0;
  size_t bytes = 0;
  std::string digest;
  std::string error;
};

// The program translated from its lines read whole, or from the program
// buffer that decodes them one by one.
Outcome translateWorkload(bool mill, bool fromBuffer) {
  const std::string file = mill ? workload::millProgram(100'000) : workload::latheProgram(100'000);
  const ControlProgram whole = fromBuffer ? ControlProgram() : ControlProgram::fromFileBytes(file);
  const ProgramBuffer buffer = fromBuffer ? ProgramBuffer::fromFileBytes(file) : ProgramBuffer();
  const ProgramLines text = fromBuffer ? ProgramLines(buffer) : ProgramLines(whole.lines);
  workload::WorkloadMachine m = workload::workloadMachine(mill);
  DirectiveState directives;
  LowLevelProgram program;
  TranslationOutput out;
  TranslationRequest request;
  request.forceCheckRun = true;
  Outcome o;
  o.result = translateProgram(text, m.machine, directives, m.library, program, request, out);
  o.error = toUtf8(out.errorText);
  o.lines = text.size();
  o.bytes = program.size();
  std::vector<uint8_t> all(program.bytes().begin(), program.bytes().end());
  for (const LineEntry& e : out.lineTable) putU32(all, e.offset), putU32(all, e.flags);
  for (const auto& [offset, tool] : out.toolChanges) putU32(all, offset), putU32(all, uint32_t(tool));
  for (int32_t p : out.finalPositions) putU32(all, uint32_t(p));
  putU32(all, uint32_t(out.finalTool));
  all.push_back(uint8_t(out.spindleStarted));
  all.push_back(uint8_t(out.checkRunDone));
  char hex[3];
  for (uint8_t b : sha1(all)) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    o.digest += hex;
  }
  return o;
}

TEST(WorkloadDigest, GeneratedProgramsTranslateAsRecorded) {
  struct Case {
    bool mill;
    size_t bytes;
    const char* digest;
  };
  const Case cases[] = {
      {true, 1491648, "41780cba8fe796d6c4ee34ee0727441308fc32d8"},
      {false, 1199964, "dbe98ad195ee094da83ebd93f4d1f18dba6899f2"},
  };
  for (const Case& c : cases) {
    for (bool fromBuffer : {false, true}) {
      SCOPED_TRACE(c.mill ? "mill" : "lathe");
      SCOPED_TRACE(fromBuffer ? "from the buffer" : "from the lines");
      const Outcome o = translateWorkload(c.mill, fromBuffer);
      EXPECT_EQ(o.result, 0) << o.error;
      EXPECT_EQ(o.lines, 100'000u);
      EXPECT_EQ(o.bytes, c.bytes);
      EXPECT_EQ(o.digest, c.digest);
    }
  }
}

}  // namespace
