// The command parser; see CommandParser.h.
//
// One pass over the words of the line with a scratch state: twenty 32-bit
// fields with presence bits, the command kind, the set of operand classes
// the last command word allows, the thread angle and copies of the context
// values the line may change. Every word either fills fields or ends the
// parse with an operator text. After the last word the kind's completion
// runs (modal arc centre, M16, shuttle depths, G32 thread values, the tool
// fields of M3 and M6), then the fields are encoded. Only then are the
// machine (tool change) and the context values written, so a failed line
// changes nothing.
//
// Field layout for n axes: 0..3 command parameters, 4+j axis j target,
// 4+n+j arc centre offset of axis j, 4+2n / 5+2n DIG depths, 6+2n ANGLE,
// 7+2n TWIST, 8+2n FLAT/SKIP.
#include "language/CommandParser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>

#include "language/Directives.h"
#include "language/MachineSteps.h"
#include "language/ProgramText.h"
#include "language/ScanFormat.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace kadex {

namespace {

using namespace parser_text;

// Operand classes a command word allows; word() checks these bits in classes_ before it reads an
// operand.
enum OperandClass : uint32_t {
  kTime = 1u << 0,
  kFeed = 1u << 1,
  kAxisValue = 1u << 2,
  kSpindleValue = 1u << 3,
  kCorrection = 1u << 4,
  kDiv = 1u << 5,
  kThreadAngle = 1u << 6,
  kDig = 1u << 7,
  kAngle = 1u << 8,
  kTwist = 1u << 9,
  kFlatSkip = 1u << 10,
  kArcCentre = 1u << 11,
  kOnOff = 1u << 12,
  kWait = 1u << 13,
};

// A row of the command table; swappedKind is used instead of kind when the parameter block sets
// the arc swap, which exchanges G2 and G3.
struct CommandWord {
  char16_t letter;
  int number;
  CommandKind kind;
  CommandKind swappedKind;  // with the arc swap flag
  uint32_t classes;
};

constexpr uint32_t kMoveClasses = kAxisValue | kCorrection;
constexpr uint32_t kFeedMoveClasses = kMoveClasses | kFeed | kDiv;

// Looked up by letter and number. M6 and M600 give the same kind, but only number 6 sends the tool
// to the tool change point (see commandWord).
constexpr CommandWord kCommandWords[] = {
    {u'g', 0, CommandKind::RapidMove, CommandKind::RapidMove, kMoveClasses},
    {u'g', 1, CommandKind::FeedMove, CommandKind::FeedMove, kFeedMoveClasses},
    {u'g', 2, CommandKind::ArcCw, CommandKind::ArcCcw, kFeedMoveClasses | kArcCentre},
    {u'g', 3, CommandKind::ArcCcw, CommandKind::ArcCw, kFeedMoveClasses | kArcCentre},
    {u'g', 4, CommandKind::Dwell, CommandKind::Dwell, kTime},
    {u'g', 9, CommandKind::SpindleTurn, CommandKind::SpindleTurn, 0},
    {u'g', 32, CommandKind::Thread, CommandKind::Thread, kAxisValue | kThreadAngle},
    {u'm', 0, CommandKind::Stop, CommandKind::Stop, kAxisValue | kSpindleValue},
    {u'm', 3, CommandKind::Spindle, CommandKind::Spindle, kAxisValue | kSpindleValue | kWait},
    {u'm', 6, CommandKind::ToolChange, CommandKind::ToolChange, kTime | kCorrection},
    {u'm', 600, CommandKind::ToolChange, CommandKind::ToolChange, kTime | kCorrection},
    {u'm', 8, CommandKind::Output, CommandKind::Output, kOnOff},
    {u'm', 16, CommandKind::Rotation, CommandKind::Rotation, kSpindleValue},
    {u'm', 30, CommandKind::ProgramEnd, CommandKind::ProgramEnd, 0},
    {u'm', 60, CommandKind::EndSwitchSearch, CommandKind::EndSwitchSearch, kAxisValue | kFeed},
};

// Both shuttle arcs add kArcCentre, and the shuttle move adds kFlatSkip.
constexpr uint32_t kShuttleClasses = kFeed | kAxisValue | kDig | kAngle | kTwist;

bool startsWith(std::u16string_view s, std::u16string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A coordinate whose magnitude reaches kPointNotSet counts as not set.
bool isPointSet(double v) { return std::fabs(v) < kPointNotSet; }

// floor(x + 0.5) as a 32-bit value; nullopt when it does not fit.
std::optional<int32_t> roundToI32(double x) {
  // The negated range test also rejects NaN; 2.5 rounds to 3 and -2.5 to -2.
  double r = std::floor(x + 0.5);
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return std::nullopt;
  return int32_t(r);
}

// floor(x + 0.5) limited to the 32-bit range, for values derived from the
// machine's own data rather than from the line.
int32_t roundSaturated(double x) {
  // NaN becomes 0 and out-of-range values clamp to the int32 limits instead of failing the line.
  double r = std::floor(x + 0.5);
  if (std::isnan(r)) return 0;
  if (r > 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (r < -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(r);
}

// A finite float, or nullopt.
std::optional<float> toFloat(double v) {
  // Also rejects finite doubles that would overflow to infinity as a float.
  if (!std::isfinite(v) || std::fabs(v) > double(std::numeric_limits<float>::max())) return std::nullopt;
  return float(v);
}

// The number of a command word written as one to nine plain digits, which
// is all "%d%1s" reads from such a word; anything else goes to the scanner.
bool plainCommandNumber(std::u16string_view digits, int32_t& number) {
  // Nine digits at most, so n * 10 cannot overflow: 999999999 still fits. "01" reads as 1.
  if (digits.empty() || digits.size() > 9) return false;
  int32_t n = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return false;
    n = n * 10 + int32_t(c - u'0');
  }
  number = n;
  return true;
}

// "%lg%1s" with a finite value.
std::optional<double> readNumber(std::u16string_view text) {
  // The scan must convert exactly one item; any trailing text fills `rest` and makes the count 2,
  // so "12.5x" is refused.
  if (auto plain = plainDecimalNumber(text)) return plain;
  double v = 0;
  std::u16string rest;
  if (scan(text, "%lg%1s", &v, &rest) != 1 || !std::isfinite(v)) return std::nullopt;
  return v;
}

class Parser {
 public:
  // ownAxes_ is declared before axes_, so it is built first and axes_ may refer to it. With a
  // context axis table, ownAxes_ stays empty and axes_ refers to the caller's table. n_ and
  // linear_ are declared after axes_ and read from it.
  Parser(MachineRecord& machine, const ToolLookup& tools, ParseContext* ctx)
      : m_(machine),
        tools_(tools),
        ctx_(ctx),
        ownAxes_(ctx && ctx->axes ? AxisTable{} : axisTableOf(machine)),
        axes_(ctx && ctx->axes ? *ctx->axes : ownAxes_),
        n_(axes_.axisCount),
        linear_(axes_.linearAxisCount) {
    // Working copies of the modal arc centre and the M6 corrections; run() writes them back only
    // after the line is accepted.
    if (ctx_ && ctx_->modalArcCentre) modalArc_ = *ctx_->modalArcCentre;
    if (ctx_ && ctx_->m6Corrections) m6Corrections_ = *ctx_->m6Corrections;
  }

  ParseResult run(std::u16string_view line, ProgramCommand& out);

 private:
  // --- fields ---
  void set(int f, uint32_t v) {
    fields_[size_t(f)] = v;
    present_ |= 1u << f;
    if (f >= int(CommandRecord::kMaskBits) && overflowField_ < 0) overflowField_ = f;
  }
  void setI(int f, int32_t v) { set(f, uint32_t(v)); }
  void setF(int f, float v) { set(f, CommandRecord::floatBits(v)); }
  bool has(int f) const { return (present_ >> f) & 1; }
  uint32_t get(int f) const { return fields_[size_t(f)]; }

  // Keeps the text and returns false, so each check can end with `return fail(...)`.
  bool fail(std::u16string text) {
    error_ = std::move(text);
    return false;
  }
  bool badOperand(std::u16string_view word) { return fail(formatText(kBadOperand, {word})); }

  bool is(CommandKind k) const { return kind_ == k; }
  bool isToolChange() const { return is(CommandKind::ToolChange); }
  bool isSpindleCommand() const { return is(CommandKind::Spindle) || is(CommandKind::SpindleNoWait); }

  // Motion axes occupy letter slots 0 to n - 1 and spindle axes occupy slots n to 7.
  int motionAxisOf(char16_t letter) const {
    for (int j = 0; j < n_; ++j)
      if (axes_.letter[size_t(j)] == letter) return j;
    return -1;
  }
  int spindleAxisOf(char16_t letter) const {
    for (int k = n_; k < 8; ++k)
      if (axes_.letter[size_t(k)] == letter) return k;
    return -1;
  }
  // Axes at or beyond linear_ are rejected; a letter that is no motion axis already gives -1.
  int linearAxisOf(char16_t letter) const {
    int j = motionAxisOf(letter);
    return j < linear_ ? j : -1;
  }
  double stepSize(int j) const { return axes_.stepSize[size_t(j)]; }
  double sign(int j) const { return axes_.sign[size_t(j)]; }
  MachineSteps machineSteps(double value, int j, bool withoutToolOffset) const {
    return toMachineSteps(axes_, m_, value, j, withoutToolOffset);
  }

  std::u16string toolNameAt(int32_t index) const;
  bool checkCurrentTool() const;

  bool word(std::u16string_view w);
  bool commandWord(std::u16string_view w);
  void setCommand(CommandKind kind, uint32_t classes) {
    kind_ = kind;
    classes_ = classes;
    sawCommand_ = true;
  }
  bool angleWord(std::u16string_view w);
  bool divWord(std::u16string_view w);
  bool digWord(std::u16string_view w);
  bool correctionWord(std::u16string_view w);
  bool flatWord(std::u16string_view w);
  bool skipWord(std::u16string_view w);
  bool feedWord(std::u16string_view w);
  bool timeWord(std::u16string_view w);
  bool waitWord(std::u16string_view w);
  bool axisWord(std::u16string_view w);
  bool speedCheck(int k, double v, SpindleModeWord mode);
  bool spindleSpeed(int k, double v, SpindleModeWord mode);

  bool complete();
  bool completeShuttleDepths();
  void completeThread();
  void completeToolFields(int32_t toolIndex);
  void changeTool(int32_t toolIndex, ParseResult& result);

  MachineRecord& m_;
  const ToolLookup& tools_;
  ParseContext* ctx_;
  const AxisTable ownAxes_;
  const AxisTable& axes_;
  const int n_;
  const int linear_;

  std::array<uint32_t, CommandRecord::kSlots> fields_{};
  uint32_t present_ = 0;
  int overflowField_ = -1;  // first field above the mask, -1 when none
  CommandKind kind_ = CommandKind::None;
  uint32_t classes_ = 0;
  bool sawCommand_ = false;
  double threadAngle_ = 0;
  uint32_t outOfRange_ = 0;
  std::array<int32_t, 2> modalArc_{};
  std::array<double, 8> m6Corrections_{};
  std::u16string error_;
};

// A tool directive for the index overrides the turret table. An index outside the turret gives an
// empty name.
std::u16string Parser::toolNameAt(int32_t index) const {
  auto it = m_.context.toolDirectives.find(index);
  if (it != m_.context.toolDirectives.end()) return it->second;
  if (index >= 0 && index < ToolSet::kPositions) return m_.toolSet.positions[size_t(index)];
  return {};
}

// With a context, the last name looked up and its result are cached in knownTool, so consecutive
// lines with the same current tool query the library only once.
bool Parser::checkCurrentTool() const {
  const int32_t index = m_.context.currentToolIndex;
  if (m_.context.toolDirectives.count(index)) return true;
  if (index < 0 || index >= ToolSet::kPositions) return false;
  const std::u16string& name = m_.toolSet.positions[size_t(index)];
  if (name.empty()) return false;
  if (!ctx_ || !ctx_->knownTool) return tools_.find(name).has_value();
  ParseContext::KnownTool& last = *ctx_->knownTool;
  if (!last.valid || last.name != name) {
    last.name = name;
    last.known = tools_.find(name).has_value();
    last.valid = true;
  }
  return last.known;
}

// Words come pre-split from the context when given; otherwise the line is normalised and split
// into the scratch buffers. The tool check runs only with a context and a non-empty line, and only
// sets a status without failing the line.
ParseResult Parser::run(std::u16string_view line, ProgramCommand& out) {
  ParseResult result;
  ParseContext::Scratch own;
  ParseContext::Scratch& scratch = ctx_ && ctx_->scratch ? *ctx_->scratch : own;
  const std::vector<std::u16string_view>* given = ctx_ ? ctx_->words : nullptr;
  if (!given) {
    normalizeCommandText(line, scratch.text);
    commandWords(scratch.text, scratch.words);
  }
  const std::vector<std::u16string_view>& words = given ? *given : scratch.words;
  if (ctx_ && !words.empty() && !checkCurrentTool()) result.toolStatus = ToolStatus::CurrentToolUndefined;
  for (std::u16string_view w : words) {
    // A field that the 16-bit mask cannot mark ends the parse at the word
    // that needed it rather than dropping the value.
    // The first failing word ends the parse with its text, also before any
    // command word (an axis word then finds an empty operand set). Only a
    // line that ends without error and without a command word fails with
    // the empty text.
    if (!word(w) || (overflowField_ >= 0 && !fail(formatText(kTooManyFields, {overflowField_})))) {
      result.errorText = error_;
      return result;
    }
  }
  // A line without a command word returns without ok and with an empty error text.
  if (!sawCommand_) return result;
  if (!complete()) {
    result.errorText = error_;
    return result;
  }
  // complete() can also set fields, so the overflow check is repeated here.
  if (overflowField_ >= 0) {
    result.errorText = formatText(kTooManyFields, {overflowField_});
    return result;
  }
  auto record = CommandRecord::build(uint8_t(kind_), fields_, present_);
  if (!record) {
    result.errorText = kInternalError;
    return result;
  }
  out.marker = 0;
  out.record = *record;
  out.byteLength = record->length();
  result.ok = true;
  result.outOfRangeAxes = outOfRange_;
  // After complete(), field 1 holds the turret index × 65536: T3 becomes 196608, then 131072, so
  // index 2. Without a T word the index is 0.
  if (isToolChange()) changeTool(has(1) ? int32_t(get(1)) / 65536 : 0, result);
  if (ctx_ && ctx_->modalArcCentre) *ctx_->modalArcCentre = modalArc_;
  if (ctx_ && ctx_->m6Corrections) *ctx_->m6Corrections = m6Corrections_;
  return result;
}

bool Parser::word(std::u16string_view w) {
  // The first letter selects the operand. A word matching none of the special forms falls through
  // to axisWord, so a letter that is also an axis letter (for example "a" not followed by "angle")
  // is read as an axis value.
  switch (w[0]) {
    case u'g':
    case u'm':
      return commandWord(w);
    case u'a':
      if (startsWith(w, u"angle")) return angleWord(w);
      break;
    case u'd':
      // DIV counts only where allowed. DIG where not allowed is an error. Any other "d" word is a
      // correction when the command allows corrections.
      if (startsWith(w, u"div") && (classes_ & kDiv)) return divWord(w);
      if (startsWith(w, u"dig")) return (classes_ & kDig) ? digWord(w) : badOperand(w);
      if (classes_ & kCorrection) return correctionWord(w);
      break;
    case u'f':
      if (startsWith(w, u"flat") && (classes_ & kFlatSkip)) return flatWord(w);
      if (classes_ & kFeed) {
        // For the end switch search, an F word only sets field 1 to 0; its text is not read.
        if (is(CommandKind::EndSwitchSearch)) {
          setI(1, 0);
          return true;
        }
        // Only the "fa" and "fr" forms are feeds. A plain "f100" goes on to axisWord.
        if (startsWith(w, u"fa") || startsWith(w, u"fr")) return feedWord(w);
      }
      break;
    case u'o':
      if (w == u"on" || w == u"off") {
        if (!(classes_ & kOnOff)) return badOperand(w);
        // ON and OFF set field 0 to 65535 and field 1 to 1 or 0.
        setI(0, 65535);
        setI(1, w == u"on" ? 1 : 0);
        return true;
      }
      break;
    case u's': {
      struct Shuttle {
        std::u16string_view word;
        CommandKind kind, swapped;
        uint32_t extraClasses;
        int fieldsAbove;  // highest field is 2n + this
      } const shuttles[] = {
          {u"shuttle_move", CommandKind::ShuttleMove, CommandKind::ShuttleMove, kFlatSkip, 9},
          {u"shuttle_cw_arc", CommandKind::ShuttleArcCw, CommandKind::ShuttleArcCcw, kArcCentre, 8},
          {u"shuttle_ccw_arc", CommandKind::ShuttleArcCcw, CommandKind::ShuttleArcCw, kArcCentre, 8},
      };
      for (const auto& s : shuttles) {
        if (w != s.word) continue;
        // The shuttle's highest field, 2n + fieldsAbove, must not pass 20. With 3 axes a shuttle
        // move reaches field 15; with 6 axes it would need field 21 and is refused.
        if (!m_.params.spindleHasEncoder() || 2 * n_ + s.fieldsAbove > 20) return badOperand(w);
        setCommand(m_.params.arcSwap() ? s.swapped : s.kind, kShuttleClasses | s.extraClasses);
        return true;
      }
      if (startsWith(w, u"skip")) return (classes_ & kFlatSkip) ? skipWord(w) : badOperand(w);
      break;
    }
    case u't':
      if (startsWith(w, u"twist")) {
        if (!(classes_ & kTwist)) return badOperand(w);
        double v = 0;
        std::u16string rest;
        std::optional<float> f;
        if (scan(w.substr(5), "%lg%1s", &v, &rest) == 1) f = toFloat(v);
        if (!f) return fail(formatText(kBadModifier, {u"TWIST"}));
        setF(7 + 2 * n_, *f);
        return true;
      }
      // A "t" word is a time value for commands allowing it (G4, M6, M600); "twist" is checked
      // first.
      if (classes_ & kTime) return timeWord(w);
      break;
    case u'w':
      if (startsWith(w, u"wait")) return waitWord(w);
      break;
    default:
      break;
  }
  return axisWord(w);
}

bool Parser::commandWord(std::u16string_view w) {
  int32_t number = 0;
  std::u16string rest;
  const CommandWord* found = nullptr;
  // The plain-digit path covers the common case. The scanner fallback must convert exactly one
  // number with nothing after it.
  if (plainCommandNumber(w.substr(1), number) || scan(w.substr(1), "%d%1s", &number, &rest) == 1) {
    for (const auto& c : kCommandWords)
      if (c.letter == w[0] && c.number == number) found = &c;
  }
  if (!found) return fail(kUnknownCommand);
  setCommand(m_.params.arcSwap() ? found->swappedKind : found->kind, found->classes);

  switch (kind_) {
    case CommandKind::ToolChange:
      // Each tool change starts with zero corrections and a feed multiplier of 1 in field 2.
      m6Corrections_.fill(0);
      setI(2, 1);
      // Only M6, and only when at least one linear coordinate of the tool change point is set,
      // writes axis targets. Axes marked free in the parameter block get round(1 / step size)
      // steps, 1000 for a step of 0.001. The others are converted without the tool offset except
      // on a mill. A target below 10 steps, or one that could not be converted, is flagged out of
      // range.
      if (number == 6) {
        bool anySet = false;
        for (int j = 0; j < linear_; ++j) anySet = anySet || isPointSet(m_.context.toolChangePoint[size_t(j)]);
        if (!anySet) break;
        for (int j = 0; j < linear_; ++j) {
          if ((m_.params.tcpFreeAxes() >> j) & 1) {
            setI(4 + j, roundSaturated(1.0 / stepSize(j)));
            continue;
          }
          MachineSteps s = machineSteps(m_.context.toolChangePoint[size_t(j)], j, !m_.params.isMill());
          set(4 + j, s.steps);
          if (!s.valid || s.steps < 10) outOfRange_ |= 1u << j;
        }
      }
      break;
    // The workpiece change point is written only when at least one linear coordinate is set.
    case CommandKind::ProgramEnd: {
      bool anySet = false;
      for (int j = 0; j < linear_; ++j) anySet = anySet || isPointSet(m_.context.workpieceChangePoint[size_t(j)]);
      if (anySet) {
        for (int j = 0; j < linear_; ++j) {
          MachineSteps s = machineSteps(m_.context.workpieceChangePoint[size_t(j)], j, false);
          set(4 + j, s.steps);
          if (!s.valid || s.steps < 10) outOfRange_ |= 1u << j;
        }
      }
      const auto& step = m_.context.rptStep;
      const auto& count = m_.context.rptCount;
      // Repeat step and count fill fields 0 and 1; the second pair fills fields 2 and 3 and needs
      // at least three linear axes. A step of 0.5 with step size 0.001 and sign -1 gives -500.
      if (count[0] != 0) {
        setI(0, roundSaturated(sign(0) * step[0] / stepSize(0)));
        setI(1, count[0]);
      }
      if (count[1] != 0 && linear_ >= 3) {
        setI(2, roundSaturated(sign(1) * step[1] / stepSize(1)));
        setI(3, count[1]);
      }
      break;
    }
    // Field 0 stays -1 until an axis word names the axis. Each axis gets its touch error in steps
    // and its end switch mode in fields 2 + 2i and 3 + 2i.
    case CommandKind::EndSwitchSearch:
      setI(0, -1);
      for (int i = 0; i < n_; ++i) {
        float perStep = float(m_.maxTouchError[size_t(i)]) / m_.params.stepSize(i);
        setI(2 + 2 * i, roundSaturated(double(perStep)));
        setI(3 + 2 * i, m_.endSwitchMode[size_t(i)]);
      }
      break;
    default:
      break;
  }
  return true;
}

// Under G32 the angle is kept for completeThread, read as a float in [0, 360). For a shuttle it is
// stored in quarter turns: 135 degrees gives 1.5. Any other command rejects the word.
bool Parser::angleWord(std::u16string_view w) {
  const std::u16string_view text = w.substr(5);
  if (classes_ & kThreadAngle) {
    float v = 0;
    if (scan(text, "%f", &v) != 1 || !std::isfinite(v) || v < 0 || v >= 360)
      return fail(formatText(kBadModifier, {u"ANGLE"}));
    threadAngle_ = double(v);
    return true;
  }
  if (classes_ & kAngle) {
    auto v = readNumber(text);
    if (!v || *v < 0 || *v >= 360) return fail(formatText(kBadModifier, {u"ANGLE"}));
    setF(6 + 2 * n_, float(*v / 90));
    return true;
  }
  return badOperand(w);
}

bool Parser::divWord(std::u16string_view w) {
  int32_t parts = 0;
  // At least two parts.
  if (scan(w.substr(3), "%d", &parts) != 1 || parts < 2) return fail(kBadDiv);
  setI(3, parts);
  return true;
}

// "a-b" gives two depths, both non-negative and not both zero; a single value must be positive and
// serves as both depths. Each depth is rounded to steps of axis 1 and stored as a float:
// "dig0.2-0.1" with a step of 0.001 gives 200 and 100.
bool Parser::digWord(std::u16string_view w) {
  const std::u16string_view text = w.substr(3);
  double a = 0, b = 0;
  std::u16string rest;
  bool ok = false;
  if (scan(text, "%lg-%lg%1s", &a, &b, &rest) == 2) {
    ok = std::isfinite(a) && std::isfinite(b) && a >= 0 && b >= 0 && !(a == 0 && b == 0);
  } else if (auto v = readNumber(text)) {
    a = b = *v;
    ok = *v > 0;
  }
  std::optional<float> first, second;
  if (ok) {
    first = toFloat(std::floor(a / stepSize(1) + 0.5));
    second = toFloat(std::floor(b / stepSize(1) + 0.5));
  }
  if (!first || !second) return fail(formatText(kBadModifier, {u"DIG"}));
  setF(4 + 2 * n_, *first);
  setF(5 + 2 * n_, *second);
  return true;
}

// The letter after "d" picks a linear axis, and the value must lie within ±0.2. Under M6 it is
// stored for later axis words. Otherwise it must follow that axis's value on the line and is added
// in signed steps: a negative correction larger than the target clamps to 0, and a sum beyond the
// travel is flagged. The flag clamps at the uint32 maximum only when the sum overflows.
bool Parser::correctionWord(std::u16string_view w) {
  const int j = w.size() >= 2 ? linearAxisOf(w[1]) : -1;
  if (j < 0) return badOperand(w);
  auto v = readNumber(w.substr(2));
  if (!v) return fail(kBadCorrection);
  if (*v < -0.2 || *v > 0.2) return fail(kCorrectionTooLarge);
  if (isToolChange()) {
    m6Corrections_[size_t(j)] = *v;
    return true;
  }
  const int f = 4 + j;
  if (!has(f)) return fail(kCorrectionBeforeValue);
  const double cd = std::floor(*v * sign(j) / stepSize(j) + 0.5);
  const uint64_t target = get(f);
  const uint64_t max = axes_.travelSteps[size_t(j)];
  if (std::isnan(cd)) return fail(kBadCorrection);
  if (cd < 0) {
    const double magnitude = -cd;
    if (magnitude > double(target)) {
      set(f, 0);
      outOfRange_ |= 1u << j;
    } else {
      set(f, uint32_t(target - uint64_t(magnitude)));
    }
  } else {
    const double sum = double(target) + cd;
    if (sum > double(max)) outOfRange_ |= 1u << j;
    set(f, sum > 4294967295.0 ? 4294967295u : uint32_t(target + uint64_t(cd)));
  }
  return true;
}

bool Parser::flatWord(std::u16string_view w) {
  uint32_t v = 0;
  std::u16string rest;
  if (scan(w.substr(4), "%u%1s", &v, &rest) != 1 || v < 1 || v > 360) return badOperand(w);
  const int f = 8 + 2 * n_;
  set(f, ((has(f) ? get(f) : (1u << 16)) & 0xFFFF0000u) | v);
  return true;
}

bool Parser::skipWord(std::u16string_view w) {
  uint32_t v = 0;
  std::u16string rest;
  if (scan(w.substr(4), "%u%1s", &v, &rest) != 1 || v > 360) return badOperand(w);
  const int f = 8 + 2 * n_;
  set(f, ((has(f) ? get(f) : 1u) & 0xFFFFu) | ((v + 1) << 16));
  return true;
}

bool Parser::feedWord(std::u16string_view w) {
  auto v = readNumber(w.substr(2));
  std::optional<float> feed;
  // "fa" gives a positive value per second and "fr" a negative one, which marks a per-revolution
  // feed: fa600 gives 10, fr0.3 gives -0.005.
  if (v && *v > 0) feed = toFloat(w[1] == u'a' ? *v / 60 : -*v / 60);
  // A feed so small that it reads as 0 in single precision is no feed either.
  if (!feed || *feed == 0) return fail(kBadFeed);
  setF(2, *feed);
  return true;
}

bool Parser::timeWord(std::u16string_view w) {
  auto v = readNumber(w.substr(1));
  std::optional<int32_t> ticks;
  // Times are fixed point with 16 fraction bits: 1.5 s is 98304, and T3 is 196608.
  if (v && *v > 0) ticks = roundToI32(*v * 65536);
  if (isToolChange()) {
    // Tool numbers are whole numbers 1..256: the turret position travels in
    // bits 16..23 of the field, and any fraction would land below them.
    if (!ticks || *v != std::floor(*v) || *v < 1 || *v > 256) return fail(kBadToolNumber);
  } else if (!ticks) {
    return fail(kBadTime);
  }
  setI(1, *ticks);
  return true;
}

// WAIT0 changes the kind to the no-wait spindle command without touching the allowed classes.
// Other values are revolutions converted to counts in field 4: wait2 with 4096 counts per
// revolution gives 8192.
bool Parser::waitWord(std::u16string_view w) {
  if (!(classes_ & kWait)) return badOperand(w);
  double t = 0;
  if (scan(w.substr(4), "%lg", &t) != 1 || !std::isfinite(t) || t < 0) return badOperand(w);
  if (t == 0) {
    kind_ = CommandKind::SpindleNoWait;
    return true;
  }
  auto counts = roundToI32(double(m_.params.spindleCountsPerRev()) * t);
  if (!counts) return badOperand(w);
  setI(4, *counts);
  return true;
}

// Kind codes of 80 and up are checked against the spindle's min and max rpm, code 6 against max
// velocity over step factor, and any other code is refused. A zero speed or a non-rpm mode passes
// the range checks.
bool Parser::speedCheck(int k, double v, SpindleModeWord mode) {
  const uint32_t code = m_.params.axisKindCode(k);
  if (code >= 80) {
    if (mode != SpindleModeWord::Rpm || v == 0) return true;
    if (std::fabs(v) < double(m_.params.spindleMinRpm())) return fail(kSpeedTooLow);
    if (std::fabs(v) > double(m_.params.spindleMaxRpm())) return fail(kSpeedTooHigh);
    return true;
  }
  if (code == 6) {
    if (mode != SpindleModeWord::Rpm || v == 0) return true;
    const double limit = double(m_.params.maxVelocity(k)) / double(m_.params.stepFactor(k));
    if (std::fabs(v) > limit) return fail(kSpeedTooHigh);
    return true;
  }
  return fail(kNotForAxis);
}

// Fields 0 and 1 of M3 after its checks: speed x 1024 and mode:axis.
bool Parser::spindleSpeed(int k, double v, SpindleModeWord mode) {
  if (!speedCheck(k, v, mode)) return false;
  auto speed = roundToI32(v * 1024);
  if (!speed) return fail(kSpeedTooHigh);
  setI(0, *speed);
  setI(1, int32_t(mode) * 65536 + k);
  return true;
}

// On a motion axis, M3 accepts rpm, css or step: css needs kind code 80 or above, and step needs
// code 81 or 82 with value 0. M0 stores speed × 1024 and the axis. Other commands add the current
// tool's correction and, with a context, the M6 corrections on linear axes, then convert to
// machine steps. A value that does not convert is still stored but flagged.
bool Parser::axisWord(std::u16string_view w) {
  const char16_t letter = w[0];
  const std::u16string_view text = w.substr(1);
  if (int j = motionAxisOf(letter); j >= 0) {
    if (!(classes_ & kAxisValue)) return badOperand(w);
    if (is(CommandKind::EndSwitchSearch)) {
      setI(0, j);
      return true;
    }
    if (isSpindleCommand()) {
      double v = 0;
      std::u16string modeWord;
      int got = scan(text, "%lg%8s", &v, &modeWord);
      if (got < 1 || !std::isfinite(v)) return badOperand(w);
      SpindleModeWord mode = SpindleModeWord::Rpm;
      if (got == 2) {
        if (modeWord == u"rpm") mode = SpindleModeWord::Rpm;
        else if (modeWord == u"css") mode = SpindleModeWord::SurfaceSpeed;
        else if (modeWord == u"step") mode = SpindleModeWord::Positioning;
        else return fail(formatText(kBadMode, {modeWord}));
      }
      if (mode == SpindleModeWord::Positioning && v != 0) return fail(kOnlyZero);
      const uint32_t code = m_.params.axisKindCode(j);
      if ((mode == SpindleModeWord::SurfaceSpeed && code < 80) ||
          (mode == SpindleModeWord::Positioning && code != 81 && code != 82))
        return fail(kNotForAxis);
      return spindleSpeed(j, v, mode);
    }
    auto v = readNumber(text);
    if (!v) return badOperand(w);
    if (is(CommandKind::Stop)) {
      auto speed = roundToI32(*v * 1024);
      if (!speed) return badOperand(w);
      setI(0, *speed);
      setI(1, j);
      return true;
    }
    double value = *v;
    if (j < linear_) {
      const int32_t tool = m_.context.currentToolIndex;
      if (ctx_ && ctx_->toolCorrections) {
        auto it = ctx_->toolCorrections->find(tool);
        if (it != ctx_->toolCorrections->end()) value += it->second[size_t(j)];
      }
      if (ctx_ && ctx_->m6Corrections) value += m6Corrections_[size_t(j)];
    }
    MachineSteps s = machineSteps(value, j, false);
    set(4 + j, s.steps);
    if (!s.valid) outOfRange_ |= 1u << j;
    return true;
  }

  // On a spindle axis, M3 accepts the modes listed below, and the three calibration modes require
  // 0. M16 takes a plain number. M0 accepts only the rpm mode word.
  if (classes_ & kSpindleValue) {
    if (int k = spindleAxisOf(letter); k >= 0) {
      double v = 0;
      std::u16string modeWord;
      if (isSpindleCommand()) {
        int got = scan(text, "%lg%16s", &v, &modeWord);
        if (got < 1 || !std::isfinite(v)) return badOperand(w);
        SpindleModeWord mode = SpindleModeWord::Rpm;
        if (got == 2) {
          struct Mode {
            std::u16string_view word;
            SpindleModeWord mode;
          } const modes[] = {{u"rpm", SpindleModeWord::Rpm},
                             {u"css", SpindleModeWord::SurfaceSpeed},
                             {u"calibr_clear", SpindleModeWord::CalibrationClear},
                             {u"calibr_set", SpindleModeWord::CalibrationSet},
                             {u"calibr_get", SpindleModeWord::CalibrationGet},
                             {u"simple", SpindleModeWord::Simple}};
          const Mode* found = nullptr;
          for (const auto& m : modes)
            if (modeWord == m.word) found = &m;
          if (!found) return fail(formatText(kBadMode, {modeWord}));
          mode = found->mode;
        }
        const bool calibration = mode == SpindleModeWord::CalibrationClear || mode == SpindleModeWord::CalibrationSet ||
                                 mode == SpindleModeWord::CalibrationGet;
        if (calibration && v != 0) return fail(kOnlyZero);
        if (mode == SpindleModeWord::SurfaceSpeed && m_.params.axisKindCode(k) < 80) return fail(kNotForAxis);
        return spindleSpeed(k, v, mode);
      }
      if (is(CommandKind::Rotation)) {
        auto r = readNumber(text);
        if (!r) return badOperand(w);
        v = *r;
      } else {  // M0
        int got = scan(text, "%lg%8s", &v, &modeWord);
        if (got < 1 || !std::isfinite(v)) return badOperand(w);
        if (got == 2 && modeWord != u"rpm") return fail(formatText(kBadMode, {modeWord}));
      }
      auto speed = roundToI32(v * 1024);
      if (!speed) return badOperand(w);
      setI(0, *speed);
      setI(1, k);
      return true;
    }
  }

  // I, J and K map to the axis letters fifteen places later (x, y, z) and are stored as signed
  // step offsets in fields 4 + n + a.
  if ((classes_ & kArcCentre) && (letter == u'i' || letter == u'j' || letter == u'k')) {
    const int a = motionAxisOf(char16_t(letter + 15));
    if (a < 0) return badOperand(w);
    auto v = readNumber(text);
    std::optional<int32_t> offset;
    if (v) offset = roundToI32(*v * sign(a) / stepSize(a));
    if (!offset) return badOperand(w);
    setI(4 + n_ + a, *offset);
    return true;
  }
  return badOperand(w);
}

// With a context, the arc centre of the first two axes is modal: a given offset updates the stored
// one, and a missing one is filled from it.
bool Parser::complete() {
  switch (kind_) {
    case CommandKind::ArcCw:
    case CommandKind::ArcCcw:
    case CommandKind::ShuttleArcCw:
    case CommandKind::ShuttleArcCcw:
      if (ctx_ && ctx_->modalArcCentre) {
        for (int a = 0; a < 2 && a < n_; ++a) {
          const int f = 4 + n_ + a;
          if (has(f))
            modalArc_[size_t(a)] = int32_t(get(f));
          else
            setI(f, modalArc_[size_t(a)]);
        }
      }
      break;
    case CommandKind::Rotation:
      if (!has(0) || !has(1)) return fail(kTooFewOperands);
      break;
    case CommandKind::Thread:
      completeThread();
      // G32 allows no feed word, so field 2 can only come from a positive pitch in the thread
      // settings.
      if (!has(2)) return fail(kTooFewOperands);
      break;
    case CommandKind::ToolChange: {
      // Subtracting 65536 turns the tool number into a turret index (T3 gives index 2) before the
      // tool fields are looked up.
      if (has(1)) setI(1, int32_t(get(1)) - 65536);
      completeToolFields(has(1) ? int32_t(get(1)) / 65536 : 0);
      break;
    }
    case CommandKind::Spindle:
      // M3 uses the tool in work now, M6 the tool it changes to.
      completeToolFields(m_.context.currentToolIndex);
      break;
    default:
      break;
  }
  // Shuttle depths become angles only when FLAT or SKIP was given; otherwise they stay in steps.
  if ((is(CommandKind::ShuttleMove) || is(CommandKind::ShuttleArcCw) || is(CommandKind::ShuttleArcCcw)) &&
      has(8 + 2 * n_))
    return completeShuttleDepths();
  return true;
}

// With FLAT/SKIP the two depths become spindle angles (quarter turns): the
// depth d against the distance r of axis 1 from the spindle axis gives
// 4 * acos(1 - d / r) / pi. A depth that reaches the radius has no angle.
bool Parser::completeShuttleDepths() {
  // The radius needs the current position, so a caller without one gets the internal error.
  if (!ctx_ || !ctx_->currentPosition) return fail(kInternalError);
  const int f1 = 4 + 2 * n_, f2 = 5 + 2 * n_;
  if (!has(f1) || !has(f2)) return fail(formatText(kValueRequired, {u"DIG"}));
  // z is the machine step position of coordinate 0 on axis 1. The first radius uses the current
  // position; the second uses the target in field 5 when given. A depth of 100 steps at radius 200
  // gives 4·acos(0.5)/π, about 1.333 quarter turns.
  const double z = double(machineSteps(0, 1, false).steps);
  const double r1 = std::fabs(double((*ctx_->currentPosition)[1]) - z);
  const double r2 = has(5) ? std::fabs(double(get(5)) - z) : r1;
  float angles[2];
  const double radii[2] = {r1, r2};
  const int depthFields[2] = {f1, f2};
  for (int i = 0; i < 2; ++i) {
    float depth;
    uint32_t bits = get(depthFields[i]);
    std::memcpy(&depth, &bits, 4);
    // depth >= r is the same test as 1 - depth / r <= 0, and also refuses a
    // zero depth at a zero radius.
    if (double(depth) >= radii[i]) return fail(kDepthReachesRadius);
    angles[i] = float(4 * std::acos(1 - double(depth) / radii[i]) / std::numbers::pi);
  }
  setF(f1, angles[0]);
  setF(f2, angles[1]);
  return true;
}

void Parser::completeThread() {
  if (!ctx_ || !ctx_->thread) return;
  const ThreadSettings& t = *ctx_->thread;
  // Lengths in 1/256 mm units clamped to 16 bits: 2 mm gives 512.
  auto half = [](double v) { return uint32_t(std::clamp(roundSaturated(v * 256), 0, 0xFFFF)); };
  // A pitch sets field 0 to 0 and a negative feed of pitch / 60, the per-revolution form that "fr"
  // gives.
  if (t.pitch_mm > 0) {
    if (auto feed = toFloat(-t.pitch_mm / 60)) {
      setI(0, 0);
      setF(2, *feed);
    }
  }
  // Lead-in fills the low half of field 3 and lead-out the high half, each keeping the other.
  if (t.leadIn_mm > 0) set(3, (has(3) ? get(3) & 0xFFFF0000u : 0) | half(t.leadIn_mm));
  if (t.leadOut_mm > 0) set(3, (has(3) ? get(3) & 0xFFFFu : 0) | (half(t.leadOut_mm) << 16));
  // A thread spindle speed overrides the 0 written for the pitch.
  if (t.spindle_rpm > 0) setI(0, roundSaturated(t.spindle_rpm * 1024));
  if (t.waitFlags != 0) set(1, t.waitFlags);
  if (threadAngle_ > 0) {
    // The angle is stored as a fraction of 2^22 shifted to bits 8 and up: 90 degrees gives 1048576
    // before the shift.
    const uint32_t angle = uint32_t(std::floor(threadAngle_ / 360 * 4194304 + 0.5));
    set(1, (has(1) ? get(1) : 0) | (angle << 8));
  }
}

// Fields 2 (cutting edges as the feed multiplier) and 3 (surface speed
// reference of axis 1) of M3 and M6 from the tool at `toolIndex`.
void Parser::completeToolFields(int32_t toolIndex) {
  // Defaults are multiplier 1 and axis 1's zero as the reference. On a mill, a drill gives
  // multiplier 2 and types 0 and 1 take their rounded first geometry value. On a lathe only a
  // drill changes anything. The reference then moves by half the first geometry value of the tool
  // in work, still the old one under M6, since changeTool runs later.
  setI(2, 1);
  set(3, machineSteps(0, 1, false).steps);
  const std::u16string name = toolNameAt(toolIndex);
  if (name.empty()) return;
  auto tool = tools_.find(name);
  if (!tool) return;
  if (m_.params.isMill()) {
    if (tool->type == kMillDrillType)
      setI(2, 2);
    else if (tool->type == 0 || tool->type == 1)
      setI(2, roundSaturated(tool->geometry[0]));
    return;
  }
  if (tool->type != kLatheDrillType) return;
  setI(2, 2);
  double r = 0;
  const std::u16string working = toolNameAt(m_.context.currentToolIndex);
  if (!working.empty()) {
    auto w = tools_.find(working);
    if (w && w->type == kLatheDrillType) r = w->geometry[0] / 2;
  }
  set(3, machineSteps(-r, 1, false).steps);
}

// Runs only after the record is built. The offsets are zeroed first, so an unnamed or unknown tool
// leaves them at 0. On a lathe, the index parity must match the tool's position parity, else the
// status reports the wrong position.
void Parser::changeTool(int32_t toolIndex, ParseResult& result) {
  result.toolIndexOut = toolIndex;
  m_.context.currentToolIndex = toolIndex;
  auto& offset = m_.context.toolOffset;
  offset.fill(0);
  const std::u16string name = toolNameAt(toolIndex);
  if (name.empty()) {
    result.toolStatus = ToolStatus::NoToolNamed;
    return;
  }
  auto tool = tools_.find(name);
  if (!tool) {
    result.toolStatus = ToolStatus::ToolNotInLibrary;
    return;
  }
  for (size_t i = 0; i < 4; ++i) offset[i] = tool->calibration[i] + tool->handCorrection[i];
  if (!m_.params.isMill() && (toolIndex & 1) != (tool->positionParity != 0 ? 1 : 0))
    result.toolStatus = ToolStatus::WrongPosition;
}

}  // namespace

// A fresh Parser per line, so nothing of one line's scratch state reaches the next; modal values
// carry over only through the context.
ParseResult parseCommand(std::u16string_view line, MachineRecord& machine, const ToolLookup& tools,
                         ProgramCommand& out, ParseContext* context) {
  Parser parser(machine, tools, context);
  return parser.run(line, out);
}

}  // namespace kadex
