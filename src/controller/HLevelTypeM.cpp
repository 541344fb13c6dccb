// Translation-side surroundings of the motion core: in-memory program,
// in-object ring, recorded errors, machine actions as no-ops.
#include "controller/HLevelTypeM.h"

#include <algorithm>
#include <cmath>

#include "controller/MotionCore.h"

namespace kadex {

HLevelTypeM::HLevelTypeM(const ControllerParams& params, Context context)
    : HLevelType(params), context_(std::move(context)) {}

bool HLevelTypeM::startTranslation() {
  clearError();
  stopEvents_ = 0;
  ring_.clear();
  InterpreterState& s = state();
  s = InterpreterState{};
  resetModalState(*this);
  for (int i = 0; i < kCoreAxes; ++i) {
    float p = std::trunc(context_.axisPosition[size_t(i)]);
    s.position[size_t(i)] = std::isfinite(p) && std::fabs(p) < 2147483520.0f ? int32_t(p) : 0;
  }
  s.turretPosition = uint8_t(context_.turretPosition);
  s.copySize = uint32_t(context_.program.size());
  s.cardBase = 0;
  s.copies = 1;
  s.programOffset = 0;
  feedEnded_ = false;
  feedSeen_ = 0;
  feedReleased_ = 0;
  if (!followFeed()) return false;
  loadCommand(*this);
  return true;
}

bool HLevelTypeM::followFeed() {
  if (!context_.feed || feedEnded_) return true;
  InterpreterState& s = state();
  const uint64_t offset = uint64_t(std::max(s.programOffset, 0));
  // A program end repeats the program in a grid by the final size.
  const bool end = s.hasCommand() && s.commandKind() == CommandKind::ProgramEnd;
  const uint64_t need = end ? UINT64_MAX : offset + kFeedWindow;
  // The sector the core holds and the records just behind it stay readable;
  // what lies before is given back in steps (and always before waiting, so
  // that the writer is never left waiting for room this reader could make).
  const uint64_t keep = offset > 2 * kSectorSize ? offset - 2 * kSectorSize : 0;
  const bool wait = need > feedSeen_;
  if (keep >= feedReleased_ + (wait ? 1 : kFeedReleaseStep)) {
    context_.feed->release(keep);
    feedReleased_ = keep;
  }
  if (!wait) return true;
  const ProgramFeed::State state = context_.feed->waitFor(need, feedSeen_, feedLines_);
  if (state == ProgramFeed::State::Aborted) return false;
  // Before the end the core sees the settled bytes as the whole program: it
  // never reads as far as their end, so it judges every record as it would
  // in the final program.
  s.copySize = uint32_t(feedSeen_);
  feedEnded_ = state == ProgramFeed::State::Finished;
  return true;
}

bool HLevelTypeM::feedFinished() {
  if (!context_.feed) return true;
  if (!feedEnded_) {
    if (context_.feed->waitFor(UINT64_MAX, feedSeen_, feedLines_) != ProgramFeed::State::Finished) return false;
    feedEnded_ = true;
    state().copySize = uint32_t(feedSeen_);
  }
  return true;
}

uint8_t HLevelTypeM::programByte(uint64_t offset) {
  if (!context_.feed) return offset < context_.program.size() ? context_.program[size_t(offset)] : 0;
  uint8_t b = 0;
  return context_.feed->read(offset, 1, &b) ? b : 0;
}

float HLevelTypeM::AxisPosition(int axis) {
  if (axis < 0 || axis >= kCoreAxes) return 0.0f;
  return context_.axisPosition[size_t(axis)];
}

void HLevelTypeM::ReportError(uint32_t classBits, uint32_t*, uint32_t code, float value) {
  errorWord_ |= classBits;
  lastErrorCode_ = code;
  lastErrorValue_ = value;
  errorReported_ = true;
}

void HLevelTypeM::ReadSector(uint32_t sector, uint32_t, uint8_t* buffer512) {
  const size_t from = size_t(sector) * kSectorSize;
  if (context_.feed) {
    const InterpreterState& s = state();
    if (from >= s.copySize) return;
    context_.feed->read(from, std::min<size_t>(kSectorSize, s.copySize - from), buffer512);
    return;
  }
  if (from >= context_.program.size()) return;
  const size_t n = std::min<size_t>(kSectorSize, context_.program.size() - from);
  std::copy_n(context_.program.begin() + ptrdiff_t(from), n, buffer512);
}

}  // namespace kadex
