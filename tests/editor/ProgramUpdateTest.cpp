// The "Обновить УП" merge: notes, fixed lines, fixed words and comments.
#include <gtest/gtest.h>

#include "editor/ProgramUpdate.h"

using namespace kadex;

namespace {

using Lines = std::vector<std::u16string>;

// Each case feeds mergeUpdatedProgram one rule: notes and fixed lines are kept, fixed words
// replace or extend the partner line's words, and an end comment carries over unless the partner
// has its own.
TEST(UpdateProgramTest, KeepsNotesFixedLinesAndCarriesMarks) {
  struct Case {
    const char* what;
    // current is the marked text being replaced, incoming the new text, and expected the merged
    // result compared line by line.
    Lines current, incoming, expected;
  } cases[] = {
      {"no marks: the new text",
       {u"G0 X0", u"G1 X5"}, {u"G0 X1", u"G1 X6", u"M30"}, {u"G0 X1", u"G1 X6", u"M30"}},
      {"a note stays before the partner of the next line",
       {u"G0 X0", u"// измерить", u"G1 X5"}, {u"G0 X1", u"G1 X6"}, {u"G0 X1", u"// измерить", u"G1 X6"}},
      {"a line whose first word is fixed is kept",
       {u"G0:fix X0 Z3", u"G1 X5"}, {u"G0 X1 Z9", u"G1 X6"}, {u"G0:fix X0 Z3", u"G1 X6"}},
      {"a fixed word replaces the partner's word of its letter",
       {u"G1 X5:fix Z2 F100"}, {u"G1 X6 Z3 F200"}, {u"G1 X5:fix Z3 F200"}},
      {"a fixed word the partner lacks is appended",
       {u"G1 X5 F50:fix"}, {u"G1 X6"}, {u"G1 X6 F50:fix"}},
      {"an end comment is carried to a partner without one",
       {u"G1 X5 // чистовой"}, {u"G1 X6"}, {u"G1 X6 // чистовой"}},
      {"the partner's own comment wins",
       {u"G1 X5 // старый"}, {u"G1 X6 // новый"}, {u"G1 X6 // новый"}},
      {"notes at the end stay at the end",
       {u"G0 X0", u"// конец"}, {u"G0 X1", u"M30"}, {u"G0 X1", u"M30", u"// конец"}},
      {"a fixed line without a partner is kept",
       {u"G0 X0", u"M3:fix S500"}, {u"G0 X1"}, {u"G0 X1", u"M3:fix S500"}},
  };
  // The case description goes into the failure message, so a mismatch names the rule that broke.
  for (const auto& c : cases) EXPECT_EQ(mergeUpdatedProgram(c.current, c.incoming), c.expected) << c.what;
}

}  // namespace
