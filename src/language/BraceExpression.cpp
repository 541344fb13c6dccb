// Braced expressions: constant substitution and a small postfix evaluator.
//
// The evaluator is the classic two-stack conversion to postfix form:
//   - operands go straight to the output;
//   - an operator first moves to the output every stacked operator whose
//     priority is at least its own (equal priorities group from the left,
//     also for "^": 2^3^2 = (2^3)^2);
//   - "(" is stacked, ")" moves operators out up to the matching "(".
// Priorities: unary minus 4, "^" 3, "*" "/" 2, "+" "-" 1. A "-" at the start
// or right after "(" is unary minus (so -2^2 = (-2)^2 = 4), a "+" there is
// dropped. The postfix list is then run on a value stack; every operator
// needs its operands on the stack and exactly one value must remain.
#include "language/BraceExpression.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace kadex {

namespace {

struct Token {
  bool isNumber = false;
  double value = 0;
  char op = 0;  // '+', '-', '*', '/', '^', 'u' (unary minus), '('
};

int priority(char op) {
  switch (op) {
    case 'u': return 4;
    case '^': return 3;
    case '*':
    case '/': return 2;
    case '+':
    case '-': return 1;
    default: return 0;  // '(' never leaves the stack by priority
  }
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isLatinLower(char16_t c) { return c >= u'a' && c <= u'z'; }

// Reads a decimal number the way "%lf" does ("-" or "+" right after the
// exponent letter belongs to the number). Returns the end position, or 0 on
// failure; `pos` is the first character (a digit or ".").
size_t readNumber(std::u16string_view text, size_t pos, double& value) {
  std::string ascii;
  size_t i = pos;
  bool mantissaDigits = false;
  while (i < text.size() && isDigit(text[i])) {
    ascii.push_back(char(text[i++]));
    mantissaDigits = true;
  }
  if (i < text.size() && text[i] == u'.') {
    ascii.push_back('.');
    ++i;
    while (i < text.size() && isDigit(text[i])) {
      ascii.push_back(char(text[i++]));
      mantissaDigits = true;
    }
  }
  if (!mantissaDigits) return 0;
  if (i < text.size() && text[i] == u'e') {
    size_t j = i + 1;
    std::string exponent = "e";
    if (j < text.size() && (text[j] == u'-' || text[j] == u'+')) exponent.push_back(char(text[j++]));
    if (j >= text.size() || !isDigit(text[j])) return 0;  // "1e" or "1e-" is no number
    while (j < text.size() && isDigit(text[j])) exponent.push_back(char(text[j++]));
    ascii += exponent;
    i = j;
  }
  // from_chars does not accept a leading "." on every library; prefix a 0.
  if (ascii.front() == '.') ascii.insert(ascii.begin(), '0');
  auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Like strtod: overflow gives infinity, underflow zero.
    value = ascii.find("e-") != std::string::npos ? 0.0 : HUGE_VAL;
  } else if (ec != std::errc() || end != ascii.data() + ascii.size()) {
    return 0;
  }
  return i;
}

bool isNameChar(char16_t c) {
  return isLatinLower(c) || isDigit(c) || c == u'_' || (c >= 0x0410 && c <= 0x044F);
}

// One substitution pass; false when the text grew beyond the bound.
bool substituteOnce(const std::u16string& text, const ConstantTable& constants, std::u16string& out,
                    bool& changed) {
  out.clear();
  changed = false;
  size_t i = 0;
  while (i < text.size()) {
    if (!isNameChar(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    size_t j = i;
    while (j < text.size() && isNameChar(text[j])) ++j;
    std::u16string run = text.substr(i, j - i);
    auto it = constants.find(run);
    if (it != constants.end()) {
      out += it->second;
      changed = true;
    } else {
      out += run;
    }
    if (out.size() > kMaxExpressionLength) return false;
    i = j;
  }
  return true;
}

std::u16string formatValue(double v) {
  char buf[64];
  // Same text as printf("%.8lg"), but independent of the process locale.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 8);
  if (ec != std::errc()) return u"nan";
  return u16(std::string_view(buf, size_t(end - buf)));
}

}  // namespace

std::optional<double> evaluateExpression(std::u16string_view text) {
  if (text.size() > kMaxExpressionLength) return std::nullopt;
  std::vector<Token> output;
  std::vector<char> ops;
  bool unaryPlace = true;  // at the start or right after "("
  size_t i = 0;
  while (i < text.size()) {
    char16_t c = text[i];
    if (c == u' ' || c == u'\t') {
      ++i;
      continue;
    }
    if (isDigit(c) || c == u'.') {
      Token t;
      t.isNumber = true;
      size_t end = readNumber(text, i, t.value);
      if (end == 0) return std::nullopt;
      output.push_back(t);
      i = end;
      unaryPlace = false;
      continue;
    }
    ++i;
    switch (c) {
      case u'(':
        ops.push_back('(');
        unaryPlace = true;
        break;
      case u')': {
        while (!ops.empty() && ops.back() != '(') {
          output.push_back(Token{false, 0, ops.back()});
          ops.pop_back();
        }
        if (ops.empty()) return std::nullopt;  // ")" without "("
        ops.pop_back();
        unaryPlace = false;
        break;
      }
      case u'+':
      case u'-':
      case u'*':
      case u'/':
      case u'^': {
        char op = char(c);
        if (unaryPlace && (op == '+' || op == '-')) {
          if (op == '-') {
            ops.push_back('u');
            unaryPlace = false;  // "--2" is not a double negation
          }
          break;  // a leading "+" is dropped
        }
        while (!ops.empty() && ops.back() != '(' && priority(ops.back()) >= priority(op)) {
          output.push_back(Token{false, 0, ops.back()});
          ops.pop_back();
        }
        ops.push_back(op);
        unaryPlace = false;
        break;
      }
      default:
        // A letter or "_" here is a name no constant replaced; anything else
        // is not part of the expression language.
        return std::nullopt;
    }
  }
  while (!ops.empty()) {
    if (ops.back() == '(') return std::nullopt;  // unclosed "("
    output.push_back(Token{false, 0, ops.back()});
    ops.pop_back();
  }

  std::vector<double> stack;
  for (const Token& t : output) {
    if (t.isNumber) {
      stack.push_back(t.value);
      continue;
    }
    if (t.op == 'u') {
      if (stack.empty()) return std::nullopt;
      stack.back() = -stack.back();
      continue;
    }
    if (stack.size() < 2) return std::nullopt;
    double b = stack.back();
    stack.pop_back();
    double& a = stack.back();
    switch (t.op) {
      case '+': a = a + b; break;
      case '-': a = a - b; break;
      case '*': a = a * b; break;
      case '/': a = a / b; break;  // division by zero gives inf/nan on purpose
      case '^': a = std::pow(a, b); break;
      default: return std::nullopt;
    }
  }
  if (stack.size() != 1) return std::nullopt;
  return stack.front();
}

std::optional<std::u16string> expandBraces(std::u16string_view line, const ConstantTable& constants) {
  std::u16string s(line);
  for (;;) {
    size_t open = s.find(u'{');
    if (open == std::u16string::npos) return s;
    size_t close = s.find(u'}', open + 1);
    if (close == std::u16string::npos) return std::nullopt;
    std::u16string text = toLower(std::u16string_view(s).substr(open + 1, close - open - 1));
    std::u16string next;
    for (int pass = 0; pass < 3; ++pass) {
      bool changed = false;
      if (!substituteOnce(text, constants, next, changed)) return std::nullopt;
      if (!changed) break;
      text.swap(next);
    }
    std::optional<double> value = evaluateExpression(text);
    if (!value) return std::nullopt;
    s.replace(open, close - open + 1, formatValue(*value));
  }
}

}  // namespace kadex
