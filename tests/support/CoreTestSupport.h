// Small helpers for the motion core tests: programs of records and a runner
// that drains the ring. Their machines (latheParams, millParams) and record
// building (rec, fbits) are the shared test support.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include "controller/HLevelTypeM.h"
#include "controller/LowLevelProgram.h"
#include "controller/MotionCore.h"
#include "support/RecordBuilder.h"
#include "support/TestMachines.h"

namespace kadex::test {

inline std::vector<uint8_t> program(std::initializer_list<CommandRecord> records) {
  LowLevelProgram p;
  for (const auto& r : records) p.append(r);
  return p.vector();
}

inline HLevelTypeM::Context contextFor(std::vector<uint8_t> bytes) {
  HLevelTypeM::Context c;
  c.program = std::move(bytes);
  return c;
}

inline std::vector<Segment> drain(HLevelTypeM& h) {
  std::vector<Segment> out;
  while (!h.ring().empty()) {
    out.push_back(h.ring().front());
    h.ring().pop();
  }
  return out;
}

// ExecuteCommand and drain until the buffer is empty or an error is reported.
inline std::vector<Segment> runToEnd(HLevelTypeM& h, int guard = 100000) {
  std::vector<Segment> all;
  while (h.state().hasCommand() && !h.errorReported() && guard-- > 0) {
    ExecuteCommand(h);
    auto part = drain(h);
    all.insert(all.end(), part.begin(), part.end());
  }
  EXPECT_GT(guard, 0) << "interpreter did not finish";
  return all;
}

}  // namespace kadex::test
