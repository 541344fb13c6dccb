// Editor colouring of one line.
#include <gtest/gtest.h>

#include "editor/LineColouring.h"

using namespace kadex;

namespace {
// One letter per class, to write the expected colouring under the line.
std::string classes(std::u16string_view line) {
  std::string s;
  for (TokenClass t : colourLine(line)) s.push_back(".DCSKWNF"[int(t)]);
  return s;
}
}  // namespace

TEST(LineColouring, ClassesPerCharacter) {
  struct Case {
    const char16_t* line;
    const char* expected;
  } cases[] = {
      {u"G1 X10.5 fa-3", "CC..NNNN...NN"},
      {u"  g01 x-1", "..CCC..NN"},
      {u"shuttle_move FR2", "CCCCCCCCCCCC...N"},
      {u"#WZP X0 Z12.5", "DDDD..N..NNNN"},
      {u"#TOOL2 \"T1\" dx0.1", "DDDDDD.SSSS...NNN"},
      {u"#wzp x1a y2", "DDDD......N"},            // "1a" is no number on a directive line
      {u"G1 X{d/2+1}", "CC..S.SNNNS"},            // a sign before a digit is part of the number,
      {u"G1 X{k1a*2}", "CC..S...SNS"},            // "1a" inside braces is part of a name
      {u"G1 X1a2", "CC..N.N"},                    // outside braces digits always start numbers
      {u"G1 X1 ; feed 5", "CC..N.KKKKKKKK"},
      {u"M0 ;; stop 5", "CC.WWWWWWWWW"},
      {u"X5 \"a;b\" 6", ".N.SSSSS.N"},
      {u"G1 X1.2.3", "CC..NNN.N"},
      {u"}}{", "SSS"},                            // depth never below 0
      {u"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(classes(c.line), c.expected) << std::u16string_view(c.line).size();
}

TEST(LineColouring, FixMarkersColourTheirWordOrTheWholeLine) {
  struct Case {
    const char16_t* line;
    const char* expected;
  } cases[] = {
      {u"G1 X12.5:fix fa100", "CC.FFFFFFFFF...NNN"},
      {u"G1:fix X1", "FFFFFFFFF"},                // first word: whole line
      {u"G1 X1:fix/ Y2:fix", "CC.FFFFFFS.FFFFFF"},
      {u"G1 X1:fixa Y2:fix", "CC..N.......N...."}, // the search stops at ":fixa"
  };
  for (const auto& c : cases) EXPECT_EQ(classes(c.line), c.expected) << std::u16string_view(c.line).size();
}
