// Braced arithmetic in program lines: "G1 X{d/2+1}".
// Every "{...}" of a line is replaced by its value printed with "%.8lg";
// names inside the braces are constants defined by "#CONST" lines, whose
// stored text is "(" + expression + ")". The directive parser owns the
// constant table; this file only reads it. The evaluator does not refuse a
// division by zero: the printed "inf"/"nan" is refused later by whoever
// reads the number (command parser, directive operands).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kadex {

// Constant name (lower case) -> replacement text "(expression)".
using ConstantTable = std::map<std::u16string, std::u16string>;

// Evaluates one expression (already lower case, constants substituted):
// numbers, + - * / ^, unary minus, parentheses. nullopt when it cannot be
// evaluated (bad character, leftover name, unbalanced parentheses, missing or
// extra operand).
std::optional<double> evaluateExpression(std::u16string_view text);

// Replaces every braced expression of `line` by its value. nullopt when a "{"
// has no "}" after it, the expression cannot be evaluated, or substituting
// constants grows the text beyond a sane bound.
std::optional<std::u16string> expandBraces(std::u16string_view line, const ConstantTable& constants);

// Longest expression text (after constant substitution) the evaluator takes;
// constants that refer to each other could otherwise multiply a short line
// into gigabytes within the three substitution passes.
inline constexpr size_t kMaxExpressionLength = 65536;

}  // namespace kadex
