// Every demo program that translates runs on the model machine in virtual
// time through the host messages (announce, data blocks, start), and the
// model's report is held against the translator's final positions and the
// run-time estimate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "ModelTestSupport.h"
#include "controller/HLevelTypeM.h"
#include "controller/MotionCore.h"
#include "estimate/RunEstimate.h"
#include "data/SettingsFile.h"
#include "language/ControlProgram.h"
#include "language/Directives.h"
#include "translate/Translator.h"

namespace kadex {
namespace {

namespace fs = std::filesystem;
using modeltest::Host;
using modeltest::ScratchDir;

// What the simulated spindle saves against the core's 3 s for every spindle
// start that waits until the spindle is at speed: the simulated speed f
// follows the command b with f += (b − f) × 0.003 per millisecond, and the
// segment ends once f is within 0.8 … 1.2 × b (at least 3 ms), so a change
// from a to b takes ln(0.2 b ÷ |a − b|) ÷ ln(0.997) ms instead of 3 s.
double spindleRunUpSaving_s(const ControllerParams& params, const std::vector<uint8_t>& program) {
  if (!params.spindleHasEncoder()) return 0.0;
  HLevelTypeM h(params, HLevelTypeM::Context{{}, 0, program});
  h.startTranslation();
  double saving = 0.0, speed = 0.0;
  for (int guard = 0; guard < 1000000 && h.state().hasCommand() && !h.errorReported(); ++guard) {
    ExecuteCommand(h);
    while (!h.ring().empty()) {
      const Segment& seg = h.ring().front();
      if (seg.type() == kSegSpindle) {
        const bool on = (seg.u(2) & 0xFF) != 0;
        const double target = on ? std::fabs(double(seg.i(3))) : 0.0;
        if (on && !(seg.u(2) & 0x100) && seg.i(6) == -1) {
          const double gap = std::fabs(target - speed);
          const double ms = gap > 0.2 * target ? std::log(0.2 * target / gap) / std::log(0.997) : 3.0;
          saving += seg.duration() / 200000.0 - std::max(ms, 3.0) / 1000.0;
        }
        speed = target;
      }
      h.ring().pop();
    }
  }
  return saving;
}

struct Translated {
  MachineRecord machine;
  std::vector<uint8_t> program;
  TranslationOutput out;
};

// What the machine connection does with the parameter block of a simulated
// machine: it takes the fields of axes 0 and 1 that the model brought to a
// common resolution.
void adoptModelAxes(ControllerParams& machine, const ControllerParams& model) {
  for (size_t off : {ControllerParams::kStepSize, ControllerParams::kTravelSteps, ControllerParams::kMaxVelocity,
                     ControllerParams::kAcceleration, ControllerParams::kVelocityJump, ControllerParams::kStepFactor})
    for (size_t axis = 0; axis < 2; ++axis) machine.setU32(off + 4 * axis, model.u32(off + 4 * axis));
}

std::optional<Translated> translateDemo(const fs::path& file, const Settings& settings) {
  ControlProgram text;
  if (!text.load(file).ok) return std::nullopt;
  const bool mill = file.extension() == ".mll";
  const MachineRecord* m = settings.machines.find(mill ? settings.lastMillMachine : settings.lastLatheMachine);
  if (!m) return std::nullopt;
  Translated t;
  t.machine = *m;
  {
    // The parameter block as the simulated machine answers it.
    SimulatedClock clock;
    modeltest::ScratchDir dir("params");
    ModelMachine model(clock, dir.path);
    model.start(m->params, false);
    model.sendToModel(*encodeSimple(MessageCode::RequestParams));
    model.advanceMs(2);
    std::optional<ControllerParams> answered;
    while (auto c = model.takeFromModel())
      if (auto p = decodeParams(*c)) answered = p;
    if (!answered) return std::nullopt;
    adoptModelAxes(t.machine.params, *answered);
  }
  DirectiveState directives;
  LowLevelProgram program;
  TranslationRequest request;
  request.translateOnly = true;
  if (translateProgram(text.lines, t.machine, directives, settings.tools.of(t.machine.kind()), program, request,
                       t.out) != 0)
    return std::nullopt;
  t.program = program.vector();
  return t;
}

TEST(ModelDemoPrograms, RunFromUploadToCompletionAsTheTranslatorAndEstimateSay) {
  const fs::path demo = KADEX_DEMO_DIR;
  Settings settings;
  ASSERT_EQ(readSettings(demo / "KadEX.cfg", settings).status, SettingsReadStatus::Complete);
  int ran = 0;
  for (const auto& entry : fs::directory_iterator(demo)) {
    const auto ext = entry.path().extension();
    if (ext != ".mll" && ext != ".lth") continue;
    auto t = translateDemo(entry.path(), settings);
    if (!t) continue;  // a demo of a translation error
    SCOPED_TRACE(entry.path().filename().string());
    ++ran;

    EstimateRequest est;
    est.params = t->machine.params;
    est.program = t->program;
    const EstimateResult estimate = runEstimate(est);
    ASSERT_TRUE(estimate.ok);

    ScratchDir dir("demo");
    Host host(dir.path);
    host.start(t->machine.params);
    ASSERT_TRUE(host.runUntil([&] { return host.status && host.status->has(StatusFlag::Ready); }, 2000));
    const uint16_t before = host.status->completedProgramCounter;
    EXPECT_LT(host.upload(t->program), 0);  // a fresh card: the program is sent
    host.send(encodeStart(0));
    // Runs until the program has completed and the machine is ready again.
    const double limit_s = estimate.total_s * 3 + 30;
    ASSERT_TRUE(host.runUntil(
        [&] {
          return host.status->completedProgramCounter != before && host.status->programAddress < 0 &&
                 host.status->has(StatusFlag::Ready);
        },
        uint32_t(limit_s * 1000), 50));
    const ControllerStatus& st = *host.status;
    EXPECT_EQ(st.completedProgramCounter, uint16_t(before + 1));
    for (uint32_t a = 0; a < t->machine.params.axisCount(); ++a)
      EXPECT_EQ(int32_t(st.axisPositions_steps[a]), t->out.finalPositions[a]) << "axis " << a;
    std::printf("%s: estimate %.3f s, model expected %.3f s, elapsed %.3f s\n",
                entry.path().filename().string().c_str(), estimate.total_s, st.expectedRunTime_s,
                st.elapsedRunTime_s);
    EXPECT_NEAR(st.expectedRunTime_s, estimate.total_s, 0.01 * estimate.total_s + 0.05);
    // Shorter only by what the simulated spindle saves on its run-ups.
    const double runUpSaving_s = spindleRunUpSaving_s(t->machine.params, t->program);
    std::printf("  simulated spindle run-ups save %.2f s\n", runUpSaving_s);
    EXPECT_GE(st.elapsedRunTime_s, estimate.total_s - runUpSaving_s - 0.2);
    EXPECT_LE(st.elapsedRunTime_s, estimate.total_s - runUpSaving_s + 0.02 * estimate.total_s + 0.2);
    if (runUpSaving_s == 0.0) {
      EXPECT_LE(st.elapsedRunTime_s, estimate.total_s * 1.02 + 0.2);
    }
    EXPECT_EQ(st.flags & StatusFlag::ClearableErrors, 0u);
  }
  EXPECT_GE(ran, 2);
}

}  // namespace
}  // namespace kadex
