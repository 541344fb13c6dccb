// Braced expressions: evaluator priorities, unary minus, left grouping,
// constant substitution and the "%.8lg" text that replaces the braces.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "language/BraceExpression.h"
#include "platform/Text.h"

namespace kadex {
namespace {

struct EvalCase {
  const char* text;
  double value;
};

TEST(BraceExpressionTest, EvaluatesWithPrioritiesAndLeftGrouping) {
  const EvalCase cases[] = {
      {"1+2*3", 7},      {"(1+2)*3", 9},     {"2^3^2", 64},       {"-2^2", 4},
      {"8/4/2", 1},      {"10-4-3", 3},      {"2*3^2", 18},       {"-(2+3)*2", -10},
      {"+5", 5},         {"(+5)-(-3)", 8},   {"1.5e1+.5", 15.5},  {"2e-1*10", 2},
      {" 7 \t- 2 ", 5},  {"4/2^2", 1},       {"((3))", 3},        {"1-2+3", 2},
  };
  for (const auto& c : cases) {
    auto v = evaluateExpression(u16(c.text));
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_DOUBLE_EQ(*v, c.value) << c.text;
  }
}

TEST(BraceExpressionTest, RefusesWhatCannotBeEvaluated) {
  const char* cases[] = {
      "",      "1 2",  "(1",   "1)",   "2*-3", "2^-1", "--2",  "1+",
      "abc",   "_x",   "2#3",  "1e",   "1e-",  ".",    "2(3)", "1,5",
  };
  for (const char* c : cases) EXPECT_FALSE(evaluateExpression(u16(c)).has_value()) << c;
}

TEST(BraceExpressionTest, DivisionByZeroIsNotRefused) {
  auto v = evaluateExpression(u"1/0");
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(std::isinf(*v));
}

struct ExpandCase {
  const char* line;
  const char* expected;  // nullptr: expansion fails
};

TEST(BraceExpressionTest, ExpandsBracesWithConstants) {
  ConstantTable constants{{u"d", u"(10)"},        {u"a", u"(b+1)"},     {u"b", u"(c*2)"},
                          {u"c", u"(3)"},         {u"w", u"(a*10)"},    {u"шаг", u"(0.5)"},
                          {u"x_1", u"(2)"}};
  const ExpandCase cases[] = {
      {"G1 X{d/2+1}", "G1 X6"},
      {"G1 X{D/2+1}", "G1 X6"},          // braces are read in lower case
      {"G0 X{1} Z{-2.5}", "G0 X1 Z-2.5"},
      {"G0 X{1/3}", "G0 X0.33333333"},   // eight significant digits
      {"G0 X{1e10}", "G0 X1e+10"},
      {"G0 X{1/0}", "G0 Xinf"},
      {"G0 X{a}", "G0 X7"},              // three passes: a -> b -> c
      {"G0 X{w}", nullptr},              // a fourth level is left as a name
      {"G0 X{Шаг*4}", "G0 X2"},
      {"G0 X{x_1}", "G0 X2"},
      {"G0 X{d2}", nullptr},             // "d2" is one name, not "d" and "2"
      {"G0 X{1+2", nullptr},
      {"G0 X{}", nullptr},
      {"G0 X{{1}}", nullptr},
      {"G0 X5}", "G0 X5}"},              // a lone "}" is left alone
      {"no braces", "no braces"},
  };
  for (const auto& c : cases) {
    auto r = expandBraces(fromUtf8(c.line), constants);
    if (c.expected == nullptr) {
      EXPECT_FALSE(r.has_value()) << c.line;
    } else {
      ASSERT_TRUE(r.has_value()) << c.line;
      EXPECT_EQ(toUtf8(*r), c.expected) << c.line;
    }
  }
}

TEST(BraceExpressionTest, ConstantsThatMultiplyEachOtherAreBounded) {
  // Each pass multiplies the text by 1000; without a bound three passes would
  // need gigabytes.
  std::u16string many = u"(";
  for (int i = 0; i < 1000; ++i) many += i ? u"+p" : u"p";
  many += u")";
  ConstantTable constants{{u"p", many}};
  EXPECT_FALSE(expandBraces(u"{p}", constants).has_value());
}

}  // namespace
}  // namespace kadex
