// The estimate run: the whole program goes through the motion core once on a
// private HLevelTypeM, the ring drained after every call. Every segment adds
// its time to the total and, for the profile, to its line's sum; segments of
// the selected line are described and their figures collected.
// A segment names its command by program offset (word 22); the line owning
// an offset is the last line whose first record lies at or before it, found
// through a cached range because segments arrive in program order.
// A program stop (M0) does not end the estimate: the operator resumes the
// program there, so its remaining time belongs to the run.
#include <algorithm>
#include <cmath>

#include "controller/CoreErrorText.h"
#include "controller/HLevelTypeM.h"
#include "controller/MotionCore.h"
#include "estimate/RunEstimate.h"

namespace kadex {

namespace {

// Calls of the core in a row that neither emit nor move on before the run is
// given up as stuck (on a sound program the core always makes progress).
constexpr int kStuckCalls = 1000;

SpindleSnapshot snapshot(const InterpreterState& s) {
  SpindleSnapshot k;
  k.state = s.spindleState;
  k.speed = s.spindleSpeed;
  k.mode = s.spindleMode;
  k.axis1Position = s.position[1];
  k.reference = s.surfaceReference;
  k.feedMultiplier = s.feedMultiplier;
  return k;
}

// Program offset -> 0-based line index, for offsets arriving mostly in order.
class LineLookup {
 public:
  LineLookup(const std::vector<uint32_t>& offsets, uint32_t programSize)
      : offsets_(offsets), size_(programSize) {}

  // Index of the line owning `offset`; offsets_.size() when there is none.
  size_t lineOf(uint32_t offset) {
    if (offsets_.empty()) return 0;
    if (offset >= lo_ && offset < hi_) return cached_;
    auto it = std::upper_bound(offsets_.begin(), offsets_.end(), offset);
    if (it == offsets_.begin()) return offsets_.size();
    cached_ = size_t(it - offsets_.begin()) - 1;
    lo_ = offsets_[cached_];
    hi_ = it == offsets_.end() ? size_ : *it;
    return cached_;
  }

 private:
  const std::vector<uint32_t>& offsets_;
  uint32_t size_;
  size_t cached_ = 0;
  uint32_t lo_ = 1, hi_ = 0;  // empty until the first lookup
};

class EstimateRun {
 public:
  explicit EstimateRun(EstimateRequest& r)
      : req_(r),
        programSize_(r.feed ? 0 : uint32_t(r.program.size())),
        lookup_(r.lineOffsets, programSize_),
        h_(r.params, makeContext(r)) {
    if (req_.profile) {
      lineSums_.assign(req_.lineOffsets.size(), LineSum{});
    }
    const int sel = req_.selectedLine;
    if (req_.feed) {
      selected_ = sel >= 1;
      selLo_ = selHi_ = UINT32_MAX;
    } else if (sel >= 1 && size_t(sel) <= req_.lineOffsets.size()) {
      selLo_ = req_.lineOffsets[size_t(sel) - 1];
      selHi_ = size_t(sel) < req_.lineOffsets.size() ? req_.lineOffsets[size_t(sel)] : programSize_;
      selected_ = selLo_ < selHi_;
    }
  }

  EstimateResult run();

 private:
  static HLevelTypeM::Context makeContext(EstimateRequest& r) {
    HLevelTypeM::Context c;
    for (int i = 0; i < kCoreAxes; ++i) c.axisPosition[size_t(i)] = r.startPosition[size_t(i)];
    c.turretPosition = r.turretPosition;
    c.program = std::move(r.program);
    c.feed = r.feed;
    return c;
  }
  void take(const Segment& seg, const CompanionPair& companions, const SpindleSnapshot& before);
  int lineOfOffset(int64_t offset) {
    if (programSize_ == 0 || offset < 0) return req_.lineOffsets.empty() ? 0 : 1;
    const size_t i = LineLookup(req_.lineOffsets, programSize_).lineOf(uint32_t(offset % programSize_));
    return i < req_.lineOffsets.size() ? int(i) + 1 : 1;
  }
  // With a feed: the selected line's range as far as the settled lines tell
  // it. A bound not known yet lies at or past the settled bytes, beyond
  // every segment's offset so far.
  void followSelection();
  // With a feed: waits for the end of the translation and takes the final
  // program size and selection (and the line offsets when `failing`); false
  // when the translation failed.
  bool reachEnd(bool failing);
  EstimateResult fail(int line, std::vector<std::u16string> texts) {
    EstimateResult r;
    r.ok = false;
    r.errorLine = line;
    r.errorTexts = std::move(texts);
    r.total_s = total_;
    return r;
  }

  EstimateRequest& req_;
  uint32_t programSize_;  // with a feed: known once it finished
  LineLookup lookup_;
  HLevelTypeM h_;
  double total_ = 0.0;
  // The profile: one entry per program line, nothing per segment.
  struct LineSum {
    double time_s = 0.0, end_s = 0.0;
  };
  std::vector<LineSum> lineSums_;
  // The selected command: its range and what was collected.
  bool selected_ = false;
  uint32_t selLo_ = 0, selHi_ = 0;
  bool pauseJudged_ = false;
  CommandFacts facts_;
};

void EstimateRun::take(const Segment& seg, const CompanionPair& companions, const SpindleSnapshot& before) {
  const uint32_t offset = seg.u(Segment::kProgramOffset);
  const bool inRange = selected_ && offset >= selLo_ && offset < selHi_;
  double t;
  if (inRange) {
    const SegmentView v = describeSegment(seg, h_.params());
    t = v.time_s;
    if (!facts_.hasSegments) facts_.before = before;
    facts_.hasSegments = true;
    facts_.after = snapshot(h_.state());
    facts_.hasMotion = facts_.hasMotion || v.motion;
    facts_.description.push_back(v.text);
    if (v.uniform) {
      if (++facts_.uniformPieces == 1) {
        facts_.uniformInSpindleTime = v.spindleTime;
        facts_.uniformSpeed_mm_s = v.uniformSpeed_mm_s;
        facts_.uniformMmPerRev = v.mmPerRev;
      }
    }
    if (v.motion) {
      double& peak = v.spindleTime ? facts_.peakSpeed_mm_count : facts_.peakSpeed_mm_tick;
      peak = std::max(peak, v.peakSpeed);
    }
    if (v.limit_rpm != 0.0 && (facts_.smallestLimit_rpm == 0.0 || v.limit_rpm < facts_.smallestLimit_rpm))
      facts_.smallestLimit_rpm = v.limit_rpm;
  } else {
    t = segmentSeconds(seg, h_.params());
    if (facts_.hasSegments && !pauseJudged_) {
      pauseJudged_ = true;
      facts_.pauseGouges = companions[0].u(0) != 0;
    }
  }
  total_ += t;
  if (inRange) {
    facts_.time_s += t;
    facts_.end_s = total_;
  }
  if (req_.profile && programSize_ != 0) {
    const size_t i = lookup_.lineOf(offset % programSize_);
    if (i < lineSums_.size()) {
      lineSums_[i].time_s += t;
      lineSums_[i].end_s = total_;
    }
  }
}

void EstimateRun::followSelection() {
  const std::vector<LineEntry>& table = *req_.lineTable;
  const size_t known = h_.feedEnded() ? table.size() : std::min(h_.feedLines(), table.size());
  const size_t sel = size_t(req_.selectedLine);
  if (!selected_ || sel > table.size()) return;
  selLo_ = known >= sel ? table[sel - 1].offset : UINT32_MAX;
  selHi_ = known > sel ? table[sel].offset : h_.feedEnded() ? uint32_t(h_.state().copySize) : UINT32_MAX;
}

bool EstimateRun::reachEnd(bool failing) {
  if (!req_.feed) return true;
  if (!h_.feedFinished()) return false;
  const std::vector<LineEntry>& table = *req_.lineTable;
  // Only a failure looks lines up by offset.
  if (failing) {
    req_.lineOffsets.reserve(table.size());
    for (const LineEntry& e : table) req_.lineOffsets.push_back(e.offset);
  }
  programSize_ = uint32_t(h_.state().copySize);
  const size_t sel = size_t(std::max(req_.selectedLine, 0));
  if (sel >= 1 && sel <= table.size()) {
    selLo_ = table[sel - 1].offset;
    selHi_ = sel < table.size() ? table[sel].offset : programSize_;
    selected_ = selLo_ < selHi_;
  } else {
    selected_ = false;
  }
  return true;
}

EstimateResult EstimateRun::run() {
  if (!h_.startTranslation()) return {};
  int idle = 0;
  while (!h_.errorReported()) {
    if (!h_.followFeed()) return {};
    if (req_.feed) followSelection();
    InterpreterState& st = h_.state();
    if (!st.hasCommand() && !continueAfterStop(h_)) break;
    const SpindleSnapshot before = snapshot(st);
    const int32_t offsetBefore = st.programOffset;
    const uint32_t subBefore = st.subState;
    ExecuteCommand(h_);
    bool emitted = false;
    SegmentRing& ring = h_.ring();
    while (!ring.empty()) {
      emitted = true;
      take(ring.front(), ring.frontCompanions(), before);
      ring.pop();
    }
    if (emitted || st.programOffset != offsetBefore || st.subState != subBefore) {
      idle = 0;
    } else if (++idle >= kStuckCalls) {
      if (!reachEnd(true)) return {};
      return fail(lineOfOffset(st.programOffset), {estimate_text::kInternalError});
    }
  }
  if (!reachEnd(h_.errorReported())) return {};
  if (h_.errorReported()) {
    auto texts = coreErrorTexts(h_.ErrorWord(), h_.lastErrorCode(), h_.lastErrorValue(), h_.params().stepSize(0));
    if (texts.empty()) texts.push_back(estimate_text::kInternalError);
    return fail(lineOfOffset(h_.state().programOffset), std::move(texts));
  }

  EstimateResult r;
  r.total_s = total_;
  if (selected_) r.info = makeCommandInfo(req_.selectedLine, facts_, total_, h_.params());
  for (size_t i = 0; i < lineSums_.size(); ++i)
    if (lineSums_[i].time_s > 0.0) r.profile.push_back({uint32_t(i + 1), lineSums_[i].time_s, lineSums_[i].end_s});
  return r;
}

}  // namespace

EstimateResult runEstimate(EstimateRequest request) {
  EstimateRun run(request);
  EstimateResult result = run.run();
  if (request.feed) request.feed->stopReading();
  return result;
}

}  // namespace kadex
