// Line classes, line numbers, continuation lines, words and comments.
#include <gtest/gtest.h>

#include "language/ProgramText.h"

using namespace kadex;

// A G or M counts as a command only with a digit right after it. "G X1", "Mx" and lines that begin
// with a line number fall through to continuation, as does any other non-blank line that is
// neither a comment nor a directive.
TEST(ProgramText, LinesAreClassifiedAfterLeadingBlanks) {
  struct Case {
    const char16_t* line;
    LineClass cls;
  } cases[] = {
      {u"", LineClass::Empty},           {u" \t ", LineClass::Empty},
      {u"; note", LineClass::Comment},   {u"\t;;stop", LineClass::Comment},
      {u"#WZP X0", LineClass::Directive}, {u"  #tool1 \"a\"", LineClass::Directive},
      {u"G1 X10", LineClass::Command},   {u"g01 x10", LineClass::Command},
      {u" M30", LineClass::Command},     {u"m3 s100", LineClass::Command},
      {u"X20", LineClass::Continuation}, {u"G X1", LineClass::Continuation},
      {u"Mx", LineClass::Continuation},  {u"N10 G0 X0", LineClass::Continuation},
      {u"shuttle_move fr1", LineClass::Continuation},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyLine(c.line), c.cls) << std::u16string(c.line).size();
}

TEST(ProgramText, LineNumberPrefixIsRemoved) {
  struct Case {
    const char16_t* line;
    const char16_t* expected;
  } cases[] = {
      {u"N120 G0 X0", u"G0 X0"}, {u"  n5\tX5", u"X5"}, {u"N G1", u"G1"},
      {u"N7", u""},              {u"G1 N5", u"G1 N5"}, {u"N12G1 X1", u"G1 X1"},
  };
  for (const auto& c : cases) EXPECT_EQ(removeLineNumber(c.line), c.expected);
}

TEST(ProgramText, ContinuationLinesRepeatTheLastCommandWord) {
  // last keeps the latest command word. A continuation gets that word and a blank in front, so
  // before any command it gains only a leading blank.
  std::u16string last;
  EXPECT_EQ(completeContinuation(u"X5", last), u" X5");  // before any command: empty word
  EXPECT_EQ(completeContinuation(u"G01\tX10 fa100", last), u"G01\tX10 fa100");
  EXPECT_EQ(last, u"G01");
  EXPECT_EQ(completeContinuation(u"X20", last), u"G01 X20");
  EXPECT_EQ(completeContinuation(u"M3 S100", last), u"M3 S100");
  EXPECT_EQ(completeContinuation(u"S200", last), u"M3 S200");
}

TEST(ProgramText, NormalisingLowersCaseDropsTabsAndFixMarkers) {
  // Each ":fix" in any case becomes one blank. Tabs and newlines are removed without a
  // replacement, and Cyrillic is lowered too.
  EXPECT_EQ(normalizeCommandText(u"G1 X12.5:fix FA100"), u"g1 x12.5  fa100");
  EXPECT_EQ(normalizeCommandText(u"G1\tX10\n"), u"g1x10");
  EXPECT_EQ(normalizeCommandText(u"G1 X1:FIX:fix"), u"g1 x1  ");
  EXPECT_EQ(normalizeCommandText(u"M0 ;; Проверь"), u"m0 ;; проверь");
}

TEST(ProgramText, WordsEndAtTheComment) {
  struct Case {
    const char16_t* text;
    std::vector<std::u16string_view> words;
  } cases[] = {
      {u"g1 x10 ; feed later", {u"g1", u"x10"}},
      {u"g1  x10;c y5", {u"g1", u"x10;c", u"y5"}},
      {u"g1 x10 ;", {u"g1", u"x10"}},
      {u"   ", {}},
      {u";only", {}},
      {u"m0 ;;stop here", {u"m0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(commandWords(c.text), c.words);
}

TEST(ProgramText, StopMessageComesFromTheDoubleCommentOfAnM0Line) {
  // The message is the text after the first ";;" with every blank and tab removed, and a later
  // ";;" is kept. A single ';', a non-M0 line, or a line starting with a blank gives none.
  EXPECT_EQ(stopMessageOf(u"M0 ;; Смените\tзаготовку  "), u"Сменитезаготовку");
  EXPECT_EQ(stopMessageOf(u"m00;;a;;b"), u"a;;b");
  EXPECT_EQ(stopMessageOf(u"M0 ; plain comment"), std::nullopt);
  EXPECT_EQ(stopMessageOf(u"M3 ;; not a stop"), std::nullopt);
  EXPECT_EQ(stopMessageOf(u" M0 ;; blank first"), std::nullopt);
}
