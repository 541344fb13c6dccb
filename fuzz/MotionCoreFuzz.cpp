// Fuzz target: arbitrary bytes as a low-level program, interpreted by the
// motion core on a translation-only HLevelTypeM the way an estimate drives it
// (ring drained after every call, a program stop continued past).
//
// Input: byte 0 chooses the machine (bit 0: 3-axis mill, else 2-axis lathe
// with spindle encoder; bit 1: start at the origin instead of mid-travel), the
// rest is the program. The run is bounded to a fixed number of interpreter
// calls, so an endless program is not a fault; a crash, a read outside the
// program or the sector buffer, or a move piece whose duration or end
// position is NaN or infinite is.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "controller/HLevelTypeM.h"
#include "controller/MotionCore.h"
#include "data/ControllerParams.h"

using namespace kadex;

namespace {

constexpr int kMaxCalls = 10000;

using P = ControllerParams;

// Axes X and Z at 1 µm per step; index 2 the main spindle, index 3 a drive
// that can turn as spindle; a six-position turret.
ControllerParams lathe() {
  ControllerParams p;
  p.setU32(P::kAxisCount, 2);
  p.setU32(P::kArcAxisCount, 2);
  p.setU32(P::kSpindleHasEncoder, 1);
  p.setF32(P::kRapidFactor, 0.5f);
  p.setU32(P::kSpindleMaxRpm, 3000);
  p.setU32(P::kSpindleMinRpm, 50);
  p.setU32(P::kSpindleCountsPerRev, 4096);
  p.setU32(P::kTurretPositions, 6);
  for (size_t i = 0; i < 8; ++i) {
    p.setF32(P::kStepSize + 4 * i, 0.001f);
    p.setU32(P::kTravelSteps + 4 * i, 300000);
    p.setF32(P::kMaxVelocity + 4 * i, 40000.0f);
    p.setF32(P::kAcceleration + 4 * i, 200000.0f);
    p.setF32(P::kVelocityJump + 4 * i, 500.0f);
    p.setF32(P::kStepFactor + 4 * i, 4.0f);
  }
  p.setF32(P::kStepSize + 4 * 3, 0.1f);
  p.setU8(P::kAxisRoleBits + 2, 0x80);
  p.setU8(P::kAxisRoleBits + 3, 0x01);
  p.setU32(P::kTurretTiming + 0, 1200);
  p.setU32(P::kTurretTiming + 4, 300);
  p.setU32(P::kTurretTiming + 8, 900);
  p.setF32(P::kTurretRate, 2000.0f);
  p.setU32(P::kEndSwitchAxisMask, 0x3);
  return p;
}

// Axes X, Y and Z (Z slower), helices on all three, the main spindle at
// index 3, an eight-tool magazine.
ControllerParams mill() {
  ControllerParams p = lathe();
  p.setU32(P::kAxisCount, 3);
  p.setU32(P::kArcAxisCount, 3);
  p.setU32(P::kSpindleHasEncoder, 0);
  p.setU32(P::kTurretPositions, 8);
  p.setF32(P::kMaxVelocity + 8, 20000.0f);
  p.setF32(P::kAcceleration + 8, 100000.0f);
  p.setU8(P::kAxisRoleBits + 2, 0x00);
  p.setU8(P::kAxisRoleBits + 3, 0x80);
  p.setU16(P::kMachineKindWord, 1);
  p.setU32(P::kEndSwitchAxisMask, 0x7);
  return p;
}

void checkSegment(const Segment& s, int axes) {
  if (s.type() > kSegShuttleArc) return;
  if (!std::isfinite(s.duration())) std::abort();
  for (int i = 0; i < axes; ++i)
    if (!std::isfinite(s.f(2 + i))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const ControllerParams kLathe = lathe();
  static const ControllerParams kMill = mill();
  const bool isMill = (data[0] & 1) != 0;
  const ControllerParams& params = isMill ? kMill : kLathe;
  const int axes = isMill ? 3 : 2;

  HLevelTypeM::Context context;
  context.program.assign(data + 1, data + size);
  if ((data[0] & 2) == 0)
    for (int i = 0; i < axes; ++i) context.axisPosition[size_t(i)] = 50000.0f;
  HLevelTypeM h(params, std::move(context));
  h.startTranslation();

  for (int call = 0; call < kMaxCalls && !h.errorReported(); ++call) {
    InterpreterState& st = h.state();
    if (!st.hasCommand() && !continueAfterStop(h)) break;
    ExecuteCommand(h);
    SegmentRing& ring = h.ring();
    while (!ring.empty()) {
      checkSegment(ring.front(), axes);
      ring.pop();
    }
  }
  return 0;
}
