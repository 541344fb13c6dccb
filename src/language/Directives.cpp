// Directive lines: keyword recognition, operand words and the checks of each
// directive. Every directive reads the whole line into scratch values first
// and stores them only when the line is valid, so a refused line leaves the
// program context as the earlier lines set it.
#include "language/Directives.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "language/MachineSteps.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace kadex {

namespace {

using AxisValues = ProgramContext::AxisValues;

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// ASCII copy of a number text; false for anything outside ASCII.
bool toAscii(std::u16string_view s, std::string& out) {
  // The output is cleared first, so a refused text never leaves a partial copy; NUL is refused
  // along with non-ASCII.
  out.clear();
  for (char16_t c : s) {
    if (c == 0 || c > 0x7F) return false;
    out.push_back(char(c));
  }
  return true;
}

// The whole text is one finite decimal number (the "%lg" forms: sign,
// digits, point, fraction, exponent). Trailing characters make it unreadable,
// so "X1,5" is refused instead of being taken as 1.
std::optional<double> readNumber(std::u16string_view s) {
  std::string a;
  if (!toAscii(s, a) || a.empty()) return std::nullopt;
  bool negative = false;
  size_t p = 0;
  if (a[0] == '+' || a[0] == '-') {
    negative = a[0] == '-';
    p = 1;
  }
  // After the optional sign a digit or a point must follow, so words such as "inf", "nan" or a
  // second sign are refused before from_chars sees them.
  if (p >= a.size() || !(std::isdigit(static_cast<unsigned char>(a[p])) || a[p] == '.')) return std::nullopt;
  std::string body = a.substr(p);
  // A leading point gets a zero before it: "-.5" gives body ".5", then "0.5", then -0.5.
  if (body[0] == '.') body.insert(body.begin(), '0');
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  // Trailing characters, a parse error or an out-of-range value all make the text unreadable.
  if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(v)) return std::nullopt;
  return negative ? -v : v;
}

// The whole text is one decimal integer ("%d") within int32.
std::optional<int32_t> readInteger(std::u16string_view s) {
  std::string a;
  if (!toAscii(s, a) || a.empty()) return std::nullopt;
  // Only a leading "+" is skipped here; a "-" is left for from_chars, and p == size refuses a lone
  // "+"; values outside int32 fail with an error code.
  size_t p = a[0] == '+' ? 1 : 0;
  int32_t v = 0;
  auto [end, ec] = std::from_chars(a.data() + p, a.data() + a.size(), v);
  if (ec != std::errc() || end != a.data() + a.size() || p == a.size()) return std::nullopt;
  return v;
}

// Splits at the given separators, dropping empty words.
std::vector<std::u16string_view> splitWords(std::u16string_view s, bool tabsAndLineFeedsSeparate) {
  // Runs of separators give no empty words: "  x1  z2" gives "x1" and "z2".
  std::vector<std::u16string_view> words;
  size_t i = 0;
  auto sep = [&](char16_t c) {
    return c == u' ' || (tabsAndLineFeedsSeparate && (c == u'\t' || c == u'\n' || c == u'\r'));
  };
  while (i < s.size()) {
    while (i < s.size() && sep(s[i])) ++i;
    size_t b = i;
    while (i < s.size() && !sep(s[i])) ++i;
    if (i > b) words.push_back(s.substr(b, i - b));
  }
  return words;
}

// One reader serves one line; every check runs before any store into the context or the state, and
// every refusal goes through fail().
class DirectiveReader {
 public:
  DirectiveReader(MachineRecord& machine, DirectiveState& state, const ToolLibrary& library, int lineNumber,
                  const DirectiveOptions& options)
      : machine_(machine), ctx_(machine.context), state_(state), library_(library), line_(lineNumber),
        options_(options) {}

  // Set only by a TOOL line that stored an entry; stays -1 on other lines, on failure and when
  // TOOL lines are skipped.
  int toolIndexStored = -1;

  bool read(std::u16string_view line) {
    std::u16string t = trim(line);
    // After trimming, the line must begin with '#'.
    if (t.empty() || t[0] != u'#') return fail(directive_text::kUnknown);
    t = trim(std::u16string_view(t).substr(1));
    size_t semicolon = t.find(u';');
    // Everything from the first ';' on is dropped before the keyword is matched.
    if (semicolon != std::u16string::npos) t.resize(semicolon);
    raw_ = t;
    body_ = toLower(t);  // same length: quoted names are taken from raw_ at the same positions

    // Keywords are matched as prefixes, so "#TOOL2" and "#WZPX0" match; THREAD and CONST need a
    // blank after the keyword, so "#CONSTANT" is unknown.
    auto starts = [&](std::u16string_view k) { return std::u16string_view(body_).substr(0, k.size()) == k; };
    auto startsWithBlankAfter = [&](std::u16string_view k) {
      return starts(k) && body_.size() > k.size() && (body_[k.size()] == u' ' || body_[k.size()] == u'\t');
    };
    if (starts(u"tcp")) return readTcp();
    if (starts(u"wzp")) return readWzp();
    if (starts(u"wcp")) return readWcp();
    if (starts(u"rpt")) return readRpt();
    if (starts(u"tool")) return readTool();
    if (starts(u"ccr") || starts(u"ccl")) return readContourCorrection();
    if (starts(u"machine")) return readMachine();
    if (startsWithBlankAfter(u"thread")) return readThread();
    if (startsWithBlankAfter(u"const")) return readConst();
    return fail(directive_text::kUnknown);
  }

 private:
  MachineRecord& machine_;
  ProgramContext& ctx_;
  DirectiveState& state_;
  const ToolLibrary& library_;
  int line_;
  const DirectiveOptions& options_;
  std::u16string raw_;
  std::u16string body_;

  // Sets the operator text and returns false; nothing else is touched, so earlier values stay.
  bool fail(std::u16string_view text) {
    ctx_.errorText = std::u16string(text);
    return false;
  }
  bool syntaxError() { return fail(formatText(directive_text::kSyntaxError, {line_})); }

  int linearAxes() const { return machine_.linearAxisCount(); }
  char16_t letter(int axis) const { return toLowerChar(machine_.params.axisLetter(axis)); }
  // An axis whose letter is 0 never matches any word.
  int linearAxisOfLetter(char16_t c) const {
    for (int i = 0; i < linearAxes(); ++i)
      if (letter(i) != 0 && letter(i) == c) return i;
    return -1;
  }

  // Operand words of WZP, TCP, WCP and RPT: bit i for a value of linear
  // axis i, bits 8 and 9 for the counts of axes 0 and 1.
  struct Operands {
    uint32_t bits = 0;
    AxisValues values{};
    std::array<int32_t, 2> counts{};
  };

  // Tabs and line ends are removed, then words are split at spaces only. With letters x and z for
  // axes 0 and 1, "wzp x0 z12.5" gives values 0 and 12.5 with bits 0b11, and "nx3" gives count 3
  // for axis 0 with bit 8; a later word for the same axis overwrites an earlier one.
  std::optional<Operands> readOperands() {
    std::u16string rest;
    for (char16_t c : std::u16string_view(body_).substr(3))
      if (c != u'\t' && c != u'\n' && c != u'\r') rest.push_back(c);
    Operands ops;
    for (std::u16string_view w : splitWords(rest, false)) {
      // w is never empty, because splitWords drops empty words.
      int axis = linearAxisOfLetter(w[0]);
      if (axis >= 0) {
        auto v = readNumber(w.substr(1));
        if (!v) return std::nullopt;
        ops.values[size_t(axis)] = *v;
        ops.bits |= 1u << axis;
        continue;
      }
      // Count words exist only for axes 0 and 1: 'n' followed by that axis's letter and a
      // non-negative integer.
      if (w.size() >= 2 && w[0] == u'n') {
        int countAxis = -1;
        if (letter(0) != 0 && w[1] == letter(0)) countAxis = 0;
        else if (letter(1) != 0 && w[1] == letter(1)) countAxis = 1;
        if (countAxis >= 0) {
          auto n = readInteger(w.substr(2));
          // A negative number of runs has no meaning for the machine.
          if (!n || *n < 0) return std::nullopt;
          ops.counts[size_t(countAxis)] = *n;
          ops.bits |= 1u << (8 + countAxis);
        }
      }
      // Any other word is ignored.
    }
    return ops;
  }

  // For example, with three linear axes and freeAxes 0b010 the mask is 0b101.
  uint32_t linearMaskWithout(uint32_t freeAxes) const {
    uint32_t m = 0;
    for (int i = 0; i < linearAxes(); ++i)
      if (!(freeAxes & (1u << i))) m |= 1u << i;
    return m;
  }

  // WZP may also appear after the header; only in the header is a repeat refused. The bits must
  // equal the mask exactly, so every non-free linear axis must be given, and a free axis or a
  // count word is refused.
  bool readWzp() {
    if (options_.inHeader && (ctx_.directiveFlags & kDirectiveWzpSeen)) return fail(directive_text::kRepeated);
    auto ops = readOperands();
    if (!ops || ops->bits != linearMaskWithout(machine_.params.wzpFreeAxes())) return syntaxError();
    ctx_.workZero = ops->values;
    if (options_.inHeader) ctx_.directiveFlags |= kDirectiveWzpSeen;
    return true;
  }

  // TCP is allowed only in the header, once, with every linear axis except the free ones.
  bool readTcp() {
    if (!options_.inHeader) return syntaxError();
    if (ctx_.directiveFlags & kDirectiveTcpSeen) return fail(directive_text::kRepeated);
    auto ops = readOperands();
    if (!ops || ops->bits != linearMaskWithout(machine_.params.tcpFreeAxes())) return syntaxError();
    ctx_.toolChangePoint = ops->values;
    ctx_.directiveFlags |= kDirectiveTcpSeen;
    return true;
  }

  bool readWcp() {
    if (!options_.inHeader) return syntaxError();
    if (ctx_.directiveFlags & kDirectiveWcpSeen) return fail(directive_text::kRepeated);
    auto ops = readOperands();
    // WCP needs a value for every linear axis and no count words.
    if (!ops || ops->bits != linearMaskWithout(0)) return syntaxError();
    ctx_.workpieceChangePoint = ops->values;
    ctx_.directiveFlags |= kDirectiveWcpSeen;
    return true;
  }

  bool readRpt() {
    if (!options_.inHeader) return syntaxError();
    if (ctx_.directiveFlags & kDirectiveRptSeen) return fail(directive_text::kRepeated);
    auto ops = readOperands();
    if (!ops) return syntaxError();
    // Each constant is an axis's value bit together with its count bit.
    constexpr uint32_t kAxis0 = 1u << 0 | 1u << 8, kAxis1 = 1u << 1 | 1u << 9;
    bool axis1Allowed = linearAxes() >= 3;
    // With fewer than three linear axes only axis 0 may repeat; with three or more, axis 1 alone
    // or both axes are allowed too.
    bool valid = ops->bits == kAxis0 || (axis1Allowed && (ops->bits == kAxis1 || ops->bits == (kAxis0 | kAxis1)));
    if (!valid) return syntaxError();
    // The grid spans |step| x (count - 1) steps on its axis, as the machine
    // will place the copies; wider than the travel, no copy of any move can
    // fit, which is said here at the directive rather than later without
    // a line.
    for (int a = 0; a < 2; ++a) {
      const double stepSize = double(machine_.params.stepSize(a));
      // A count below 2 has no span, and an axis whose step size is not positive or not finite is
      // not checked.
      if (ops->counts[size_t(a)] < 2 || !(stepSize > 0) || !std::isfinite(stepSize)) continue;
      // The step is rounded to whole machine steps: 10 with step size 0.01 gives 1000, so count 5
      // gives a span of 4000, refused if the travel is 3000 steps.
      const double step = std::floor(std::fabs(ops->values[size_t(a)]) / stepSize + 0.5);
      const double span = step * double(ops->counts[size_t(a)] - 1);
      // Written as a negated <= so that a NaN span is refused too.
      if (!(span <= double(axisTravelSteps(machine_, a))))
        return fail(formatText(directive_text::kRptGridTooLarge, {line_, toUpper(machine_.axisName(a))}));
    }
    // Only axes 0 and 1 carry a step; an axis without a value word has 0 from the default of
    // values.
    ctx_.rptStep = {ops->values[0], ops->values[1]};
    ctx_.rptCount = ops->counts;
    ctx_.directiveFlags |= kDirectiveRptSeen;
    return true;
  }

  // A quoted name starting at `pos` (blanks allowed before the quote): the
  // text up to the closing quote, from the line as written. `end` receives
  // the position after the closing quote.
  std::optional<std::u16string> quotedName(size_t pos, size_t& end) const {
    while (pos < raw_.size() && isBlank(raw_[pos])) ++pos;
    // raw_ has the same positions as body_, so the name keeps its case as written.
    if (pos >= raw_.size() || raw_[pos] != u'"') return std::nullopt;
    size_t close = raw_.find(u'"', pos + 1);
    if (close == std::u16string::npos) return std::nullopt;
    size_t len = close - pos - 1;
    // Empty names and names longer than kMaxQuotedName are refused.
    if (len == 0 || len > kMaxQuotedName) return std::nullopt;
    end = close + 1;
    return raw_.substr(pos + 1, len);
  }

  bool readTool() {
    if (!options_.inHeader) return syntaxError();
    // Skipped TOOL lines are accepted but store nothing, so toolIndexStored stays -1.
    if (options_.skipToolsAndMachine) return true;
    // "tool" %d: blanks and a "+" may stand before the digits.
    size_t p = 4;
    while (p < body_.size() && isBlank(body_[p])) ++p;
    size_t digitsStart = p;
    // A '-' is taken into the number, so "tool-1" reads as -1 and is then refused by the check
    // below.
    if (p < body_.size() && (body_[p] == u'+' || body_[p] == u'-')) ++p;
    while (p < body_.size() && body_[p] >= u'0' && body_[p] <= u'9') ++p;
    auto number = readInteger(std::u16string_view(body_).substr(digitsStart, p - digitsStart));
    // Numbers start at 1: "tool0" is refused, and tool 2 gets index 1.
    if (!number || *number < 1) return syntaxError();
    size_t end = 0;
    auto name = quotedName(p, end);
    if (!name) return syntaxError();
    int32_t index = *number - 1;

    std::array<double, 8> corrections{};
    bool anyCorrection = false;
    if (options_.toolCorrections) {
      // Every word after the closing quote must be 'd', an axis letter and a number of at most 0.2
      // mm, such as "dx0.05"; since the body is lower-cased, "DX" also matches. Any other word is
      // a syntax error.
      for (std::u16string_view w : splitWords(std::u16string_view(body_).substr(end), true)) {
        int axis = w.size() >= 2 && w[0] == u'd' ? linearAxisOfLetter(w[1]) : -1;
        if (axis < 0) return syntaxError();
        auto v = readNumber(w.substr(2));
        if (!v || std::fabs(*v) > kMaxDirectiveCorrection_mm) return syntaxError();
        corrections[size_t(axis)] = *v;
        anyCorrection = true;
      }
    }

    // A repeated index is found only after the words have been checked, so a bad word reports a
    // syntax error first.
    if (ctx_.toolDirectives.count(index)) return fail(directive_text::kRepeated);
    std::u16string toolName = *name;
    if (!library_.contains(toolName)) {
      // A blank followed by kNoToolText marks an empty magazine position and is stored as an empty
      // name; any other unknown name is refused.
      if (toolName != std::u16string(u" ") + kNoToolText)
        return fail(formatText(directive_text::kToolNotFound, {toolName}));
      toolName.clear();  // what the magazine panel shows for an empty position: no tool
    }
    ctx_.toolDirectives[index] = toolName;
    // Corrections are written only when a d-word is present; otherwise an earlier entry for this
    // index stays.
    if (anyCorrection) (*options_.toolCorrections)[index] = corrections;
    toolIndexStored = index;
    return true;
  }

  bool readContourCorrection() {
    // body_ starts with "ccr" or "ccl", so index 2 tells the side.
    bool right = body_[2] == u'r';
    auto v = readNumber(trim(std::u16string_view(body_).substr(3)));
    // Contour correction is accepted only on a mill.
    if (!v || std::fabs(*v) > kMaxDirectiveCorrection_mm || !machine_.params.isMill()) return syntaxError();
    ContourCorrection cc;
    if (*v == 0) {
      cc.mode = ContourCorrection::kOff;
    } else {
      bool positive = *v > 0;
      // The sign reverses the side: CCR 0.1 gives right, CCR -0.1 gives left, CCL 0.1 gives left
      // and CCL -0.1 gives right; the magnitude goes to value_mm, and a zero turns correction off.
      cc.mode = (right == positive) ? ContourCorrection::kRight : ContourCorrection::kLeft;
    }
    cc.value_mm = *v == 0 ? 0 : std::fabs(*v);
    state_.contour = cc;
    return true;
  }

  bool readMachine() {
    if (!options_.inHeader) return syntaxError();
    if (options_.skipToolsAndMachine) return true;
    size_t end = 0;
    // The name is taken after the seven letters of "machine"; any text after the closing quote is
    // not looked at.
    auto name = quotedName(7, end);
    if (!name) return syntaxError();
    state_.programMachineName = *name;
    return true;
  }

  bool readThread() {
    ThreadSettings t;
    // Each THREAD line starts from default settings, so values it leaves out become 0 again. For
    // example "#THREAD P1.5 S200 LEADIN2" gives pitch 1.5, speed 200 and lead-in 2.
    for (std::u16string_view w : splitWords(std::u16string_view(body_).substr(6), true)) {
      auto valueAfter = [&](std::u16string_view key, double& target) {
        if (w.substr(0, key.size()) != key) return false;
        auto v = readNumber(w.substr(key.size()));
        if (!v) return false;
        target = *v;
        return true;
      };
      if (w.substr(0, 6) == u"leadin") {
        if (!valueAfter(u"leadin", t.leadIn_mm)) return syntaxError();
      } else if (w.substr(0, 7) == u"leadout") {
        if (!valueAfter(u"leadout", t.leadOut_mm)) return syntaxError();
      } else if (w[0] == u'p') {
        if (!valueAfter(u"p", t.pitch_mm)) return syntaxError();
      } else if (w[0] == u's') {
        if (!valueAfter(u"s", t.spindle_rpm)) return syntaxError();
      } else if (w == u"waitin") {
        t.waitFlags |= ThreadSettings::kWaitIn;
      } else if (w == u"waitout") {
        t.waitFlags |= ThreadSettings::kWaitOut;
      } else {
        return syntaxError();
      }
    }
    // A pitch must be given and positive, so a THREAD line without P is refused; negative lengths
    // or speeds are refused too.
    if (!(t.pitch_mm > 0) || t.leadIn_mm < 0 || t.leadOut_mm < 0 || t.spindle_rpm < 0) return syntaxError();
    state_.thread = t;
    return true;
  }

  // Letters a–z (the body is already lower-case), digits, '_' and the code points U+0410 to
  // U+044F.
  static bool isConstantNameChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || (c >= 0x0410 && c <= 0x044F);
  }

  bool readConst() {
    std::u16string_view rest = std::u16string_view(body_).substr(6);
    size_t eq = rest.find(u'=');
    // A CONST line without '=' is accepted and defines nothing.
    if (eq == std::u16string_view::npos) return true;  // nothing to define
    std::u16string name = trim(rest.substr(0, eq));
    std::u16string expression = trim(rest.substr(eq + 1));
    if (name.empty()) return syntaxError();
    char16_t first = name[0];
    if (!((first >= u'a' && first <= u'z') || (first >= 0x0410 && first <= 0x044F))) return syntaxError();
    // A name with other characters could never be found inside braces.
    for (char16_t c : name)
      if (!isConstantNameChar(c)) return syntaxError();
    // Redefining a name is refused even when the expression is the same.
    if (state_.constants.count(name)) return fail(formatText(directive_text::kConstantRedefined, {line_}));
    // The expression is stored inside parentheses: "#CONST d = 10+2" stores "(10+2)" under "d".
    state_.constants[name] = u"(" + expression + u")";
    return true;
  }
};

}  // namespace

// Thread settings and contour correction go back to their defaults: pitch 0 and correction off.
void resetDirectivesForTranslation(ProgramContext& context, DirectiveState& state, ToolCorrections* corrections) {
  context.toolDirectives.clear();
  context.directiveFlags = 0;
  context.errorText.clear();
  state.thread = {};
  state.contour = {};
  state.constants.clear();
  if (corrections) corrections->clear();
}

bool parseDirective(MachineRecord& machine, DirectiveState& state, const ToolLibrary& library,
                    std::u16string_view line, int lineNumber, const DirectiveOptions& options, int* toolIndexOut) {
  DirectiveReader reader(machine, state, library, lineNumber, options);
  bool ok = reader.read(line);
  // The index is reported only for a line that succeeded; on any failure it is -1.
  if (toolIndexOut) *toolIndexOut = ok ? reader.toolIndexStored : -1;
  return ok;
}

}  // namespace kadex
