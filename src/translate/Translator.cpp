// The program translator: line by line from the program text to the records
// of the low-level program, then the end-of-program checks, the check run
// (TranslatorCheckRun.cpp) and the hand-off to the upload step.
// The machine's working tool, tool offsets and work zero are saved at the
// start and restored on every way out, so a translation (failed or not)
// leaves the machine as it found it, except for the directive results.
#include "translate/Translator.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>

#include "data/ToolState.h"
#include "language/BraceExpression.h"
#include "language/CommandParser.h"
#include "translate/ContourCorrection.h"
#include "translate/LibraryToolLookup.h"
#include "language/ProgramHeader.h"
#include "language/ProgramText.h"
#include "platform/Format.h"

namespace kadex {
namespace {

using namespace translator_text;

// Both centre offsets of an arc moved onto the perpendicular bisector of its
// start and end when the programmed centre lies within 2 µm of it (a centre
// written with rounded digits); farther off it is left for the motion core
// to judge. Returns the corrected record, or nullopt when nothing changes.
std::optional<CommandRecord> centreOnBisector(const CommandRecord& rec, const std::array<int32_t, 8>& pos, int n,
                                              double stepSize0_mm) {
  const int fi = 4 + n, fj = 5 + n;
  if (!rec.has(fi) || !rec.has(fj)) return std::nullopt;
  const double px = pos[0], py = pos[1];
  const double ex = rec.has(4) ? rec.valueI(4) : px;
  const double ey = rec.has(5) ? rec.valueI(5) : py;
  if (ex == px && ey == py) return std::nullopt;
  const double cx = px + rec.valueI(fi), cy = py + rec.valueI(fj);
  // Bisector: through the midpoint M along w = perpendicular of (E - P).
  const double mx = (px + ex) / 2, my = (py + ey) / 2;
  const double len = std::hypot(ex - px, ey - py);
  const double wx = -(ey - py) / len, wy = (ex - px) / len;
  const double along = (cx - mx) * wx + (cy - my) * wy;
  const double fx = mx + along * wx, fy = my + along * wy;
  const double distance = std::hypot(cx - fx, cy - fy);
  if (distance == 0 || distance * stepSize0_mm * 1000 > 2) return std::nullopt;
  const int64_t ni = int64_t(std::floor(fx - px + 0.5)), nj = int64_t(std::floor(fy - py + 0.5));
  std::vector<uint8_t> bytes(rec.bytes().begin(), rec.bytes().end());
  setRecordField(bytes, 0, fi, uint32_t(int32_t(ni)));
  setRecordField(bytes, 0, fj, uint32_t(int32_t(nj)));
  return CommandRecord::read(bytes);
}

std::u16string outOfRangeText(const MachineRecord& machine, int line, uint32_t axes) {
  std::u16string text = formatText(kOutOfRange, {line});
  text += u' ';
  bool first = true;
  for (int j = 0; j < machine.axisCount(); ++j) {
    if (!(axes & (1u << j))) continue;
    if (!first) text += u", ";
    text += machine.params.axisLetter(j);
    first = false;
  }
  return text;
}

// What one byte of a command line asks of the one-pass reading of a
// Windows-1251 line: kept as it is, an ASCII capital made small, a blank, or
// something only the full reading handles (control characters and tabs,
// NUL, bytes above ASCII, braces, directives, comments, ":fix").
enum ByteClass : uint8_t { kByteKeep, kByteCapital, kByteBlank, kByteOther };
struct ByteClasses {
  uint8_t of[256];
  char16_t small[256];  // the character the parser reads for the byte (capitals made small)
  constexpr ByteClasses() : of{}, small{} {
    for (int b = 0; b < 256; ++b) {
      if (b < 0x20 || b >= 0x7f || b == '{' || b == '#' || b == ';' || b == ':')
        of[b] = kByteOther;
      else if (b == ' ')
        of[b] = kByteBlank;
      else if (b >= 'A' && b <= 'Z')
        of[b] = kByteCapital;
      else
        of[b] = kByteKeep;
      small[b] = char16_t(b >= 'A' && b <= 'Z' ? b + 32 : b);
    }
  }
};
constexpr ByteClasses kByteClasses;

// A command word the one-pass reading may put in front of a continuation
// line: ASCII without anything the full reading would treat specially.
bool plainCommandWord(std::u16string_view word) {
  for (char16_t c : word)
    if (c >= 0x80 || kByteClasses.of[c] == kByteOther || kByteClasses.of[c] == kByteBlank) return false;
  return true;
}

bool isCommandLetterByte(char c) { return c == 'G' || c == 'g' || c == 'M' || c == 'm'; }

class Translation {
 public:
  Translation(ProgramLines lines, MachineRecord& machine, DirectiveState& directives,
              const ToolLibrary& library, LowLevelProgram& program, const TranslationRequest& request,
              TranslationOutput& out)
      : lines_(lines),
        machine_(machine),
        ctx_(machine.context),
        directives_(directives),
        library_(library),
        tools_(library),
        program_(program),
        request_(request),
        out_(out),
        corrector_(machine.params.stepSize(0), machine.axisCount()),
        axes_(axisTableOf(machine)) {}

  ~Translation() { stopAlongside(); }
  Translation(const Translation&) = delete;
  Translation& operator=(const Translation&) = delete;

  int run();

 private:
  // Hands the records settled so far to the feed, in batches of at least
  // kFeedBatch bytes unless `all`; `linesDone` lines are translated.
  void publish(size_t linesDone);
  // Aborts the feed and waits for the check run alongside, if any.
  void stopAlongside();
  int fail(int result, std::u16string text);
  void restoreMachine();
  void shiftOffsets(size_t currentLine, uint32_t recordOffset, uint32_t delta);
  // Translates one line; returns 0 or the failure's result.
  int translateLine(size_t index);
  // The one-pass reading of a line of the program buffer after the header:
  // Skip for a blank line; Command for a command line, left in fastLine_ as
  // the parser reads it (lower case, continuation completed) with its words
  // in fastWords_; Full when the line needs the full reading (which gives
  // the same result for every line this one takes).
  enum class FastLine { Full, Skip, Command };
  FastLine readFastLine(std::string_view bytes);
  // Parses a command line (continuation completed) and appends its records;
  // `words` are its words when the one-pass reading made them.
  int translateCommand(size_t index, std::u16string_view commandLine,
                       const std::vector<std::u16string_view>* words);
  int endOfProgram();

  ProgramLines lines_;
  std::u16string lineScratch_;     // the line being translated, when it had to be decoded
  std::u16string commandScratch_;  // the line as a command line (continuations completed)
  ParseContext::Scratch parseScratch_;
  MachineRecord& machine_;
  ProgramContext& ctx_;
  DirectiveState& directives_;
  const ToolLibrary& library_;
  LibraryToolLookup tools_;
  LowLevelProgram& program_;
  const TranslationRequest& request_;
  TranslationOutput& out_;
  ContourCorrector corrector_;
  const AxisTable axes_;
  ParseContext::KnownTool knownTool_;

  std::vector<uint8_t> bytes_;
  std::array<int32_t, 8> position_{};
  // Where the machine stands when the program starts: the check run starts
  // there, as the program will (with the tool of savedTool_).
  std::array<int32_t, 8> startPosition_{};
  std::array<int32_t, 2> modalArcCentre_{};
  std::array<double, 8> m6Corrections_{};
  ToolCorrections toolCorrections_;
  bool inHeader_ = true;
  std::u16string lastCommandWord_;
  bool lastCommandWordPlain_ = true;  // plainCommandWord(lastCommandWord_)
  // The program buffer of the lines when they are Windows-1251 bytes, which
  // the one-pass reading takes.
  const ProgramBuffer* fastBuffer_ = nullptr;
  std::u16string fastText_;  // room for the lines the one-pass reading makes
  std::u16string_view fastLine_;
  std::vector<std::u16string_view> fastWords_;
  int32_t savedTool_ = 0;
  ProgramContext::AxisValues savedWorkZero_{};
  std::vector<uint32_t> shuttleLines_;
  bool m30Seen_ = false;
  bool spindleStarted_ = false;
  bool restored_ = false;

  // The settled records handed on as they are made (see ProgramFeed.h): to
  // the caller's feed, or to the check run alongside on checkThread_.
  static constexpr size_t kFeedBatch = 16 * 1024;
  ProgramFeed* feed_ = nullptr;
  std::unique_ptr<ProgramFeed> ownFeed_;
  size_t feedSent_ = 0;   // bytes handed on
  size_t feedLines_ = 0;  // lines starting before feedSent_, all before the first that does not
  CheckRunInput alongsideInput_;
  CheckRunResult alongsideResult_;  // written by checkThread_, read after joining it
  std::thread checkThread_;
};

void Translation::restoreMachine() {
  if (restored_) return;
  restored_ = true;
  ctx_.currentToolIndex = savedTool_;
  if (!inHeader_) ctx_.workZero = savedWorkZero_;
  if (request_.translationRunning) request_.translationRunning->exchange(false);
  refreshToolOffset(machine_, library_);
}

void Translation::publish(size_t linesDone) {
  const size_t settled = corrector_.settledEnd(bytes_.size());
  if (settled < feedSent_ + kFeedBatch) return;
  while (feedLines_ < linesDone && out_.lineTable[feedLines_].offset < settled) ++feedLines_;
  feed_->append(std::span<const uint8_t>(bytes_).subspan(feedSent_, settled - feedSent_), feedLines_);
  feedSent_ = settled;
}

void Translation::stopAlongside() {
  if (feed_) feed_->abort();
  if (checkThread_.joinable()) checkThread_.join();
}

int Translation::fail(int result, std::u16string text) {
  // A check run alongside that did not get to the end leaves no marks: the
  // check run that follows a translation never starts after a failure.
  if (checkThread_.joinable()) {
    stopAlongside();
    for (LineEntry& e : out_.lineTable) e.flags = 0;
  }
  stopAlongside();
  restoreMachine();
  if (!bytes_.empty()) program_ = LowLevelProgram(std::move(bytes_));
  ctx_.errorText = text;
  out_.errorText = std::move(text);
  out_.result = result;
  return result;
}

void Translation::shiftOffsets(size_t currentLine, uint32_t recordOffset, uint32_t delta) {
  for (size_t k = currentLine + 1; k-- > 0;) {
    if (out_.lineTable[k].offset <= recordOffset) break;
    out_.lineTable[k].offset += delta;
  }
  auto from = out_.toolChanges.upper_bound(recordOffset);
  if (from == out_.toolChanges.end()) return;
  std::vector<std::pair<uint32_t, int32_t>> moved(from, out_.toolChanges.end());
  out_.toolChanges.erase(from, out_.toolChanges.end());
  for (auto& [offset, tool] : moved) out_.toolChanges.emplace(offset + delta, tool);
}

Translation::FastLine Translation::readFastLine(std::string_view bytes) {
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n && bytes[i] == ' ') ++i;
  if (i == n) return FastLine::Skip;
  // a line number is for the full reading
  if (bytes[i] == 'N' || bytes[i] == 'n') return FastLine::Full;
  const bool command = isCommandLetterByte(bytes[i]);
  if (!command && !lastCommandWordPlain_) return FastLine::Full;
  const size_t need = (command ? 0 : lastCommandWord_.size() + 1) + (n - i);
  if (fastText_.size() < need) fastText_.resize(std::max(need, size_t(4096)));
  char16_t* const text = fastText_.data();
  char16_t* o = text;
  fastWords_.clear();
  if (!command) {
    for (char16_t c : lastCommandWord_) *o++ = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
    if (o != text) fastWords_.emplace_back(text, size_t(o - text));
    *o++ = u' ';
  }
  // Word by word: the bytes of a word (kept or made small), then the blanks
  // after it; bytes[i] is no blank.
  const auto* const from = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* p = from + i;
  const unsigned char* const end = from + n;
  size_t firstBlank = 0;
  while (p < end) {
    const char16_t* const word = o;
    uint8_t byteClass = kByteKeep;
    while (p < end && (byteClass = kByteClasses.of[*p]) < kByteBlank) *o++ = kByteClasses.small[*p++];
    if (p < end && byteClass == kByteOther) return FastLine::Full;
    fastWords_.emplace_back(word, size_t(o - word));
    if (p < end && firstBlank == 0) firstBlank = size_t(p - from);
    while (p < end && *p == ' ') {
      *o++ = u' ';
      ++p;
    }
  }
  fastLine_ = std::u16string_view(text, size_t(o - text));
  if (command) {
    const std::string_view commandWord = bytes.substr(i, (firstBlank == 0 ? n : firstBlank) - i);
    lastCommandWord_.assign(commandWord.begin(), commandWord.end());
    lastCommandWordPlain_ = true;
  }
  return FastLine::Command;
}

int Translation::translateLine(size_t index) {
  const int lineNo = int(index + 1);
  out_.lineTable[index] = {uint32_t(bytes_.size()), 0};
  if (fastBuffer_ && !inHeader_) {
    switch (readFastLine(fastBuffer_->lineBytes(index))) {
      case FastLine::Skip: return 0;
      case FastLine::Command: return translateCommand(index, fastLine_, &fastWords_);
      case FastLine::Full: break;
    }
  }
  const std::u16string_view line = lines_.line(index, lineScratch_);
  if (line.find(u'\0') != std::u16string_view::npos) return fail(lineNo, formatText(kNulInProgram, {lineNo}));
  const std::u16string_view trimmed = skipLeadingBlanks(line);
  // Comment lines are passed over before braces are read: a comment may say
  // anything, even hold a lone "{".
  if (trimmed.empty() || trimmed[0] == u';') return 0;
  // Most lines hold no braces: they are read where they stand, uncopied.
  std::optional<std::u16string> expanded;
  if (trimmed.find(u'{') != std::u16string_view::npos) {
    expanded = expandBraces(trimmed, directives_.constants);
    if (!expanded) return fail(lineNo, formatText(kSyntaxError, {lineNo}));
  }
  const std::u16string_view text = expanded ? skipLeadingBlanks(*expanded) : trimmed;
  if (text.empty() || text[0] == u';') return 0;

  if (inHeader_ && startsCommandLine(text)) {
    inHeader_ = false;
    savedWorkZero_ = ctx_.workZero;
    completeToolDirectives(machine_, library_);
  }
  if (text[0] == u'#') {
    DirectiveOptions options;
    options.inHeader = inHeader_;
    options.toolCorrections = &toolCorrections_;
    if (!parseDirective(machine_, directives_, library_, text, lineNo, options))
      return fail(lineNo, ctx_.errorText);
    return 0;
  }

  completeContinuation(withoutLineNumber(text), lastCommandWord_, commandScratch_);
  lastCommandWordPlain_ = plainCommandWord(lastCommandWord_);
  return translateCommand(index, commandScratch_, nullptr);
}

int Translation::translateCommand(size_t index, std::u16string_view commandLine,
                                  const std::vector<std::u16string_view>* words) {
  const int lineNo = int(index + 1);
  ParseContext pc;
  pc.words = words;
  pc.modalArcCentre = &modalArcCentre_;
  pc.toolCorrections = &toolCorrections_;
  pc.m6Corrections = &m6Corrections_;
  pc.currentPosition = &position_;
  pc.thread = &directives_.thread;
  pc.scratch = &parseScratch_;
  pc.axes = &axes_;
  pc.knownTool = &knownTool_;
  ProgramCommand cmd;
  const ParseResult parsed = parseCommand(commandLine, machine_, tools_, cmd, &pc);
  if (!parsed.ok) {
    return fail(lineNo, parsed.errorText.empty() ? formatText(kSyntaxError, {lineNo})
                                                 : formatText(kLineError, {lineNo, parsed.errorText}));
  }
  if (parsed.outOfRangeAxes) return fail(lineNo, outOfRangeText(machine_, lineNo, parsed.outOfRangeAxes));
  switch (parsed.toolStatus) {
    case ToolStatus::Good: break;
    case ToolStatus::CurrentToolUndefined: return fail(lineNo, kNoCurrentTool);
    case ToolStatus::NoToolNamed: return fail(lineNo, formatText(kNoToolNamed, {lineNo}));
    case ToolStatus::ToolNotInLibrary: return fail(lineNo, formatText(kToolNotFound, {lineNo}));
    case ToolStatus::WrongPosition: return fail(lineNo, formatText(kWrongTool, {lineNo}));
  }

  const CommandKind kind = cmd.kind();
  if (kind == CommandKind::ToolChange) {
    out_.toolChanges[uint32_t(bytes_.size())] = parsed.toolIndexOut;
    directives_.contour = ContourCorrection{};
  }

  CommandRecord record = cmd.record;
  if (isArcKind(kind)) {
    const int n = machine_.axisCount();
    if (record.valueI(4 + n) == 0 && record.valueI(5 + n) == 0)
      return fail(lineNo, formatText(kLineError, {lineNo, std::u16string(kZeroRadius)}));
    if (auto moved = centreOnBisector(record, position_, n, machine_.params.stepSize(0))) record = *moved;
  }
  const CorrectionSetting setting{directives_.contour.value_mm, directives_.contour.mode};
  const CorrectionOutcome corrected =
      corrector_.add(record, setting, bytes_, position_,
                     [&](uint32_t at, uint32_t delta) { shiftOffsets(index, at, delta); });
  if (!corrected.ok) {
    return fail(lineNo, corrected.wrapInLineMessage ? formatText(kLineError, {lineNo, corrected.errorText})
                                                    : corrected.errorText);
  }

  if (kind == CommandKind::Spindle || kind == CommandKind::SpindleNoWait) {
    const SpindleModeWord mode = SpindleModeWord(record.value(1) >> 16);
    if ((mode == SpindleModeWord::Rpm || mode == SpindleModeWord::SurfaceSpeed) && record.value(0) != 0)
      spindleStarted_ = true;
  }
  if (kind == CommandKind::ProgramEnd) m30Seen_ = true;
  if (isShuttleKind(kind)) shuttleLines_.push_back(uint32_t(lineNo));
  return 0;
}

int Translation::endOfProgram() {
  // No command line at all (an empty, blank or directives-only file): that
  // is the one thing to say, before any missing directive.
  if (inHeader_) return fail(1, kEmptyProgram);
  if (!(ctx_.directiveFlags & kDirectiveWzpSeen)) return fail(1, kNoWzp);
  if (!inHeader_) ctx_.workZero = savedWorkZero_;
  out_.spindleStarted = spindleStarted_;
  if (!m30Seen_) return fail(int(lines_.size()) + 1, kNoM30);

  const size_t last = lines_.empty() ? 0 : lines_.size() - 1;
  corrector_.finish(bytes_, position_, [&](uint32_t at, uint32_t delta) { shiftOffsets(last, at, delta); });
  out_.finalPositions = position_;
  out_.finalTool = ctx_.currentToolIndex;

  restoreMachine();
  // The program's tools go into the magazine only when all of them are
  // still in the library, so a failure does not leave half a magazine.
  for (const auto& [index, name] : ctx_.toolDirectives) {
    if (index < 0 || index > 7) continue;
    if (!name.empty() && !library_.contains(name)) return fail(1, formatText(kToolNameNotFound, {name}));
  }
  for (const auto& [index, name] : ctx_.toolDirectives)
    if (index >= 0 && index <= 7) assignToPosition(machine_, library_, name, index);

  if (bytes_.empty()) return fail(1, kEmptyProgram);

  if (feed_) feed_->finish(bytes_, out_.lineTable.size());
  if (checkThread_.joinable()) {
    checkThread_.join();
    out_.checkRunDone = true;
    if (alongsideResult_.result != 0) return fail(alongsideResult_.result, alongsideResult_.errorText);
  } else if (!shuttleLines_.empty() || request_.modeStripShown || request_.pauseStripShown ||
             request_.forceCheckRun) {
    CheckRunInput input;
    input.shuttleLines = &shuttleLines_;
    // From where the program starts, not from where it ends: a first move
    // to the program's own end point would otherwise have no length, and
    // a shuttle or a feed move there no speed to judge.
    input.startPosition = startPosition_;
    input.turretPosition = uint32_t(std::max(savedTool_, 0));
    const CheckRunResult check = runTranslationCheck(machine_, bytes_, out_.lineTable, input);
    out_.checkRunDone = true;
    if (check.result != 0) return fail(check.result, check.errorText);
  }

  program_ = LowLevelProgram(std::move(bytes_));
  bytes_.clear();
  if (!request_.translateOnly && request_.upload) {
    const ProgramAnnounce announce = makeProgramAnnounce(program_.bytes());
    if (request_.upload(program_, announce) == UploadOutcome::NoAnswer) return fail(-1, kNoAnswer);
  }
  ctx_.errorText.clear();
  out_.result = 0;
  return 0;
}

int Translation::run() {
  out_ = TranslationOutput{};
  resetDirectivesForTranslation(ctx_, directives_, &toolCorrections_);
  program_.clear();
  out_.lineTable.assign(lines_.size(), LineEntry{});
  if (const ProgramBuffer* buffer = lines_.buffer(); buffer && buffer->encoding == ProgramEncoding::Cp1251)
    fastBuffer_ = buffer;
  // Room for about twice the records a line usually makes, so that a large
  // program is not copied while it grows: pages never written are not
  // resident, the reservation costs address space only.
  bytes_.reserve(lines_.size() * 32);
  if (request_.translationRunning) request_.translationRunning->exchange(true);
  savedTool_ = ctx_.currentToolIndex;
  for (int i = 0; i < 8; ++i) position_[size_t(i)] = int32_t(machine_.live.axisSteps[size_t(i)]);
  startPosition_ = position_;

  feed_ = request_.feed;
  const bool checkSure = request_.forceCheckRun || request_.modeStripShown || request_.pauseStripShown;
  if (checkSure && request_.checkRunAlongside && !feed_) {
    ownFeed_ = std::make_unique<ProgramFeed>(request_.alongsideWindowBytes);
    feed_ = ownFeed_.get();
    alongsideInput_.shuttleLines = &shuttleLines_;
    alongsideInput_.startPosition = startPosition_;
    alongsideInput_.turretPosition = uint32_t(std::max(savedTool_, 0));
    checkThread_ = std::thread([this] {
      alongsideResult_ = runTranslationCheck(machine_, *ownFeed_, out_.lineTable, alongsideInput_);
    });
  }

  for (size_t i = 0; i < lines_.size(); ++i) {
    if (int r = translateLine(i); r != 0) return r;
    if (feed_) publish(i + 1);
  }
  return endOfProgram();
}

}  // namespace

size_t lineIndexOfOffset(std::span<const LineEntry> lineTable, uint32_t offset) {
  auto it = std::upper_bound(lineTable.begin(), lineTable.end(), offset,
                             [](uint32_t o, const LineEntry& e) { return o < e.offset; });
  return it == lineTable.begin() ? 0 : size_t(it - lineTable.begin()) - 1;
}

int translateProgram(ProgramLines lines, MachineRecord& machine, DirectiveState& directives,
                     const ToolLibrary& library, LowLevelProgram& program, const TranslationRequest& request,
                     TranslationOutput& output) {
  Translation t(lines, machine, directives, library, program, request, output);
  return t.run();
}

}  // namespace kadex
