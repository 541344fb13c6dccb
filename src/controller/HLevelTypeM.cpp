// Translation-side surroundings of the motion core: in-memory program,
// in-object ring, recorded errors, machine actions as no-ops.
#include "controller/HLevelTypeM.h"

#include <algorithm>
#include <cmath>

#include "controller/MotionCore.h"

namespace kadex {

HLevelTypeM::HLevelTypeM(const ControllerParams& params, Context context)
    : HLevelType(params), context_(std::move(context)) {}

void HLevelTypeM::startTranslation() {
  clearError();
  stopEvents_ = 0;
  ring_.clear();
  InterpreterState& s = state();
  s = InterpreterState{};
  ResetModalState(*this);
  for (int i = 0; i < kCoreAxes; ++i) {
    float p = std::trunc(context_.axisPosition[size_t(i)]);
    s.position[size_t(i)] = std::isfinite(p) && std::fabs(p) < 2147483520.0f ? int32_t(p) : 0;
  }
  s.turretPosition = uint8_t(context_.turretPosition);
  s.copySize = uint32_t(context_.program.size());
  s.cardBase = 0;
  s.copies = 1;
  s.programOffset = 0;
  LoadCommand(*this);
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
  if (from >= context_.program.size()) return;
  const size_t n = std::min<size_t>(kSectorSize, context_.program.size() - from);
  std::copy_n(context_.program.begin() + ptrdiff_t(from), n, buffer512);
}

}  // namespace kadex
