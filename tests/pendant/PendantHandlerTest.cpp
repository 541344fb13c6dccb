// The pendant's report rules: axis selection, wheel and lever, the step,
// spindle and tool modes, start and pause, zero points, questions, and what
// the pendant must never do (move while a program runs, beyond the travel).
#include <gtest/gtest.h>

#include <initializer_list>

#include "pendant/PendantDevices.h"
#include "pendant/PendantHandler.h"

using namespace kadex;
using namespace kadex::pendant_action;
using Notice = PendantRequests::Notice;

namespace {

// Buttons carry the data index of their action; the wheel and the lever
// are values beside them.
constexpr uint32_t kWheelIndex = 100;
constexpr uint32_t kLeverIndex = 101;

// Builds a taught pendant in which every action's control is its own action index, so a report
// item with index a presses action a; only the wheel and the lever get indices of their own. The
// default step of 0.01 mm is the amount the first wheel detent moves an axis (20 to 20.01), and
// analogAxisMax of 8 is the lever value that gives full speed.
PendantEntry taughtEntry() {
  PendantEntry e;
  e.product = u"Box";
  e.manufacturer = u"Shop";
  e.analogAxisMax = 8;
  e.defaultStep_mm = 0.01;
  for (int a = 0; a < kCount; ++a) e.controls[a] = uint32_t(a);
  e.controls[kWheel] = kWheelIndex;
  e.controls[kLever] = kLeverIndex;
  return e;
}

// Four axes, the last of them rotary. X starts at 10 with its high end at 10.02, two 0.01 detents
// away, which the end-of-travel test relies on. Z's 25 per second becomes 1500 per minute at full
// lever, and the magazine starts at position 7.
PendantView millView() {
  PendantView v;
  v.machine = true;
  v.axisCount = 4;
  v.rotaryCount = 1;
  v.position = {10, 20, -5, 90};
  v.rangeLow = {0, 0, -100, -1800};
  v.rangeHigh = {10.02, 200, 0, 1800};
  v.maxSpeed_per_s = {50, 50, 25, 360};
  v.statusFlags = 0x80000;
  v.magazinePosition = 7;
  v.spindleMinRpm = 100;
  v.spindleMaxRpm = 3000;
  return v;
}

class PendantHandlerTest : public testing::Test {
 protected:
  // The wheel's value info ends in true and the lever's in false; the report helper sends the
  // wheel as relative changes, and the absolute-counter test further down builds a handler whose
  // wheel info passes false.
  PendantHandlerTest()
      : handler(taughtEntry(), {{kWheelIndex, HidValueInfo{-127, 8, true}}, {kLeverIndex, HidValueInfo{-8, 8, false}}}) {}

  // One report: these actions pressed, a wheel change (relative) and the lever.
  void report(const std::vector<int>& actions, int wheel = 0, int lever = 0) {
    // Each pressed action is an item with value 1; an action that is left out counts as released.
    std::vector<HidDataItem> items;
    for (int a : actions) items.push_back({uint32_t(a), 1});
    // The wheel and the lever go into every report, even at zero, as a signed byte widened without
    // sign extension: -1 becomes 255 and +1 becomes 1.
    items.push_back({kWheelIndex, uint32_t(uint8_t(int8_t(wheel)))});
    items.push_back({kLeverIndex, uint32_t(uint8_t(int8_t(lever)))});
    // The handler adds its requests to shared, which keeps them across reports until take()
    // empties it.
    handler.handle(items, view, shared);
  }
  // The window's timer takes the requests.
  PendantRequests take() {
    // Moving out and then resetting means each take sees only what came after the previous one;
    // the tests rely on this to check which targets are dropped while a request is still untaken.
    PendantRequests r = std::move(shared);
    shared = {};
    return r;
  }

  PendantHandler handler;
  PendantView view = millView();
  PendantRequests shared;
};

TEST_F(PendantHandlerTest, SelectingAnAxisShowsItsPositionAndTheWheelStepsIt) {
  report({1});
  PendantRequests r = take();
  // State 3 accompanies showing or updating the popup, state 4 its hiding on release, and 0 means
  // nothing was requested.
  EXPECT_EQ(r.goTo.state, 3u);
  EXPECT_EQ(r.goTo.axis, 1);
  // With nothing moved yet, the move and the shown value are both axis 1's position, 20.
  EXPECT_EQ(r.goTo.move, 20);
  EXPECT_EQ(r.goTo.shown, 20);
  report({1}, +1);
  r = take();
  EXPECT_EQ(r.goTo.state, 3u);
  EXPECT_DOUBLE_EQ(r.goTo.move, 20.01);
  report({1}, -1);
  // The first -1 takes the untaken 20.01 back to 20.00; the second is dropped rather than giving
  // 19.99, because the earlier target is still in shared.
  report({1}, -1);  // the window has not taken the last target: dropped
  r = take();
  EXPECT_DOUBLE_EQ(r.goTo.move, 20.0);
  EXPECT_DOUBLE_EQ(handler.target(), 20.0);
  // Releasing the button hides the popup and stops any jog.
  report({});
  r = take();
  EXPECT_EQ(r.goTo.state, 4u);
  EXPECT_EQ(r.jog.state, 1u);
  EXPECT_EQ(r.jog.axis, 1);
  EXPECT_EQ(r.jog.speed_per_min, 0);
}

TEST_F(PendantHandlerTest, ReleaseKeepsADetentTheWindowHasNotTakenYet) {
  report({1});
  take();
  report({1}, +1);
  report({});
  const PendantRequests r = take();
  // A detent that is still untaken at release is not lost: the release turns it into state 1 with
  // the target 20.01.
  EXPECT_EQ(r.goTo.state, 1u);  // carried out, popup hidden
  EXPECT_DOUBLE_EQ(r.goTo.move, 20.01);
}

TEST_F(PendantHandlerTest, WheelPastTheEndOfALinearAxisStopsAtTheEnd) {
  report({0});
  take();
  // From 10 in steps of 0.01, the target reaches 10.02 after two detents and stays there through
  // the other three.
  for (int i = 0; i < 5; ++i) {
    report({0}, +1);
    take();
  }
  EXPECT_DOUBLE_EQ(handler.target(), 10.02);
  report({0}, +1);
  EXPECT_DOUBLE_EQ(take().goTo.move, 10.02);
}

// On the rotary axis, move is an increment that starts at 0, and shown is the position plus that
// increment (90 - 0.01 = 89.99).
TEST_F(PendantHandlerTest, RotaryAxisMovesByIncrements) {
  report({3});
  PendantRequests r = take();
  EXPECT_EQ(r.goTo.move, 0);
  EXPECT_EQ(r.goTo.shown, 90);
  report({3}, -1);
  r = take();
  EXPECT_DOUBLE_EQ(r.goTo.move, -0.01);
  EXPECT_DOUBLE_EQ(r.goTo.shown, 89.99);
}

TEST_F(PendantHandlerTest, LeverJogsUntilTheWheelIsUsedFirst) {
  report({2});
  take();
  report({2}, 0, 8);
  PendantRequests r = take();
  EXPECT_EQ(r.jog.state, 3u);
  EXPECT_EQ(r.jog.axis, 2);
  // A full lever (8 of analogAxisMax 8) jogs Z at its maximum, 25 per second times 60.
  EXPECT_DOUBLE_EQ(r.jog.speed_per_min, 25 * 60.0);
  report({2}, 0, -6);
  // -6 of 8 gives a quarter of full speed, not six eighths, so speed does not grow linearly with
  // the lever value.
  EXPECT_DOUBLE_EQ(take().jog.speed_per_min, -25 * 60.0 / 4);
  report({2}, +1, -6);  // the lever moved first in this press: the wheel does nothing
  EXPECT_EQ(take().goTo.state, 0u);
  report({2}, 0, 0);
  EXPECT_EQ(take().jog.speed_per_min, 0);
  // A new press: the wheel first, then the lever does nothing.
  report({});
  take();
  report({2});
  take();
  report({2}, +1);
  EXPECT_EQ(take().goTo.state, 3u);
  report({2}, 0, 5);
  EXPECT_EQ(take().jog.state, 0u);
}

TEST_F(PendantHandlerTest, NothingMovesWhileAProgramRunsOrAnAxisReportsAHardwareError) {
  // Both the 0x200 status bit (executing, as the start test reads it) and programRunning are set;
  // every mode, wheel, lever and zero button is then tried, and none of them leaves a request or a
  // notice.
  view.statusFlags |= 0x200;
  view.programRunning = true;
  report({1});
  report({1}, +1);
  report({1}, 0, 8);
  report({}, 0, 8);
  report({kMachineZero});
  report({});
  report({kToolChange});
  report({kToolChange}, +1);
  report({});
  report({kSpindle});
  report({kSpindle}, 0, 3);
  report({});
  PendantRequests r = take();
  EXPECT_EQ(r.goTo.state, 0u);
  EXPECT_EQ(r.jog.state, 0u);
  EXPECT_EQ(r.tool.state, 0u);
  EXPECT_EQ(r.spindle.state, 0u);
  EXPECT_TRUE(r.notices.empty());

  view = millView();
  view.statusFlags2 = 0x0400;  // hardware error on axis 2
  report({0});
  EXPECT_EQ(take().goTo.state, 0u);
}

TEST_F(PendantHandlerTest, StartNeedsBothButtonsPressedOneAfterTheOther) {
  // A then release then A and B together: both come down in the same report, so no start.
  report({kStartA});
  report({});
  report({kStartA, kStartB});  // both in the same report
  report({});
  EXPECT_TRUE(take().notices.empty());
  // B held first, then A added in a later report, starts; the opposite order, A then B, is tried
  // below while executing and gives Suspend.
  report({kStartB});
  report({kStartA, kStartB});
  EXPECT_EQ(take().notices, (std::vector<Notice>{{Notice::Start, -1, MessageAnswer::Yes}}));
  report({});
  view.statusFlags |= 0x200;  // executing: the same pair suspends
  report({kStartA});
  report({kStartA, kStartB});
  EXPECT_EQ(take().notices, (std::vector<Notice>{{Notice::Suspend, -1, MessageAnswer::Yes}}));
  // Another button held with them: nothing.
  report({});
  view.statusFlags &= ~0x200u;
  report({kStartA, kStep});
  report({kStartA, kStartB, kStep});
  EXPECT_TRUE(take().notices.empty());
}

TEST_F(PendantHandlerTest, ZeroPointsAndCalibrationOnAllAxesOrTheHeldOne) {
  // A zero button pressed alone gives axis -1 (all axes), and with an axis button held it gives
  // that axis. Calibration is ignored without a held axis.
  report({kMachineZero});
  report({});
  report({1});
  report({1, kMachineZero});
  report({});
  report({kWorkZero});
  report({});
  report({2});
  report({2, kWorkZero});
  report({});
  report({kCalibration});  // without an axis: nothing
  report({});
  report({3});
  report({3, kCalibration});
  report({});
  const std::vector<Notice> want = {{Notice::MachineZero, -1}, {Notice::MachineZero, 1}, {Notice::WorkZero, -1},
                                    {Notice::WorkZero, 2},      {Notice::CalibrationSearch, 3}};
  EXPECT_EQ(take().notices, want);
  // An editor open: zero points wait, calibration only while it shows.
  view.displayState = 1;
  report({kWorkZero});
  report({});
  report({0, kCalibration});
  report({});
  EXPECT_TRUE(take().notices.empty());
}

TEST_F(PendantHandlerTest, AnOpenQuestionIsOnlyAnsweredByItsButton) {
  struct Case {
    int question;
    std::vector<std::vector<int>> reports;
    std::optional<MessageAnswer> answer;
  };
  const std::vector<Case> cases = {
      {1, {{kStartA}, {kStartA, kStartB}}, MessageAnswer::Yes},
      {2, {{kMachineZero}}, MessageAnswer::Yes},
      {3, {{kWorkZero}}, MessageAnswer::Yes},
      {4, {{kCalibration}}, MessageAnswer::Yes},
      {5, {{kCalibration}}, MessageAnswer::Retry},
      {6, {{kToolChange}}, MessageAnswer::Yes},
      {2, {{kWorkZero}}, std::nullopt},
      {6, {{kMachineZero}}, std::nullopt},
      {3, {{kStartA}}, std::nullopt},
  };
  // Each case starts from a fresh view with the question open, and an empty report plus a take to
  // clear what earlier cases left behind.
  for (const Case& c : cases) {
    view = millView();
    view.pendingQuestion = c.question;
    view.messageBoxOpen = true;
    report({});
    take();
    for (const auto& r : c.reports) report(r);
    // Other buttons during the question start nothing.
    report({1});
    report({1}, +1);
    report({kSpindle});
    report({});
    PendantRequests r = take();
    // Question 5 is the one that calibration answers with Retry rather than Yes; a button that
    // does not belong to the open question answers nothing.
    if (c.answer)
      EXPECT_EQ(r.notices, (std::vector<Notice>{{Notice::Answer, -1, *c.answer}})) << c.question;
    else
      EXPECT_TRUE(r.notices.empty()) << c.question;
    EXPECT_EQ(r.goTo.state, 0u);
    EXPECT_EQ(r.spindle.state, 0u);
  }
}

// The wheel moves the step up the series 0.01, 0.02, 0.05, 0.1 and holds it at 0.1. nextSeriesStep
// is the same rule called directly, and 0.001 is its lowest value.
TEST_F(PendantHandlerTest, StepSeriesUpFromHundredthAndDownFromTwoThousandths) {
  report({kStep});
  PendantRequests r = take();
  EXPECT_EQ(r.step.state, 3u);
  EXPECT_EQ(r.step.step_mm, 0.01);
  std::vector<double> seen;
  for (int i = 0; i < 4; ++i) {
    report({kStep}, +1);
    seen.push_back(take().step.step_mm);
  }
  EXPECT_EQ(seen, (std::vector<double>{0.02, 0.05, 0.1, 0.1}));
  report({});
  EXPECT_EQ(take().step.state, 4u);

  EXPECT_EQ(nextSeriesStep(0.002, false), 0.001);
  EXPECT_EQ(nextSeriesStep(0.001, false), 0.001);
  // From values off the series: the nearest series value of the decade.
  EXPECT_EQ(nextSeriesStep(0.0045, true), 0.01);
  EXPECT_EQ(nextSeriesStep(0.03, false), 0.02);  // 0.03 is nearer 0.05 than 0.02
  EXPECT_EQ(nextSeriesStep(0.5, false), 0.1);
  EXPECT_EQ(nextSeriesStep(0.001, true), 0.002);
  // The step the wheel then moves an axis by.
  report({0});
  take();
  report({0}, -1);
  EXPECT_DOUBLE_EQ(take().goTo.move, 9.9);
}

TEST_F(PendantHandlerTest, SpindleDetentsAndLever) {
  struct Detent {
    int32_t from;
    bool up;
    int32_t to;
  };
  // Each case is a start value, a direction and the expected result. 0 goes up to the minimum of
  // 100, 30 jumps to 100 as well, 240 goes to 250 and then 300, 3000 stays at the maximum, and 100
  // goes down to 0. Negative values mirror positive ones.
  for (const Detent& d : std::vector<Detent>{{240, true, 250},
                                             {250, true, 300},
                                             {0, true, 100},
                                             {0, false, -100},
                                             {100, false, 0},
                                             {-100, true, 0},
                                             {-240, false, -250},
                                             {2990, true, 3000},
                                             {3000, true, 3000},
                                             {30, true, 100}})
    EXPECT_EQ(spindleDetent(d.from, d.up, 100, 3000), d.to) << d.from << (d.up ? " up" : " down");

  // 1 gives the minimum and 8 the maximum, the sign sets the direction, and 0 gives 0. With an
  // untaught lever (a maximum of 0), a value of 5 still gives the minimum.
  EXPECT_EQ(spindleFromLever(1, 8, 100, 3000), 100);
  EXPECT_EQ(spindleFromLever(8, 8, 100, 3000), 3000);
  EXPECT_EQ(spindleFromLever(-8, 8, 100, 3000), -3000);
  EXPECT_EQ(spindleFromLever(0, 8, 100, 3000), 0);
  EXPECT_EQ(spindleFromLever(5, 0, 100, 3000), 100);  // lever never taught

  // Through the reports: wheel detents, then the lever.
  report({kSpindle});
  EXPECT_EQ(take().spindle.state, 3u);
  report({kSpindle}, +1);
  EXPECT_EQ(take().spindle.speed_rpm, 100);
  report({kSpindle}, 0, 8);
  EXPECT_EQ(take().spindle.speed_rpm, 3000);
  report({kSpindle}, 0, -8);
  EXPECT_EQ(take().spindle.speed_rpm, -3000);
  report({kSpindle}, 0, 1);
  EXPECT_EQ(take().spindle.speed_rpm, 100);
  report({});
  PendantRequests r = take();
  EXPECT_EQ(r.spindle.state, 4u);
  EXPECT_EQ(r.spindle.speed_rpm, 100);
}

// With a speed already set, pressing and releasing the spindle button with no wheel or lever
// change gives state 1 and a speed of 0.
TEST_F(PendantHandlerTest, SpindleButtonPressedAndReleasedAloneStopsTheSpindle) {
  report({kSpindle});
  report({kSpindle}, +1);
  report({});
  take();
  report({kSpindle});
  report({});
  const PendantRequests r = take();
  EXPECT_EQ(r.spindle.state, 1u);
  EXPECT_EQ(r.spindle.speed_rpm, 0);
}

// The wheel takes the tool position from 7 to 0, back to 7 and then to 6; only the release asks
// for the change, as a ToolChange notice with position 6.
TEST_F(PendantHandlerTest, ToolModeWrapsAndChangesOnRelease) {
  report({kToolChange});
  PendantRequests r = take();
  EXPECT_EQ(r.tool.state, 3u);
  EXPECT_EQ(r.tool.position, 7);
  report({kToolChange}, +1);
  EXPECT_EQ(take().tool.position, 0);
  report({kToolChange}, -1);
  EXPECT_EQ(take().tool.position, 7);
  report({kToolChange}, -1);
  report({});
  r = take();
  EXPECT_EQ(r.tool.state, 4u);
  EXPECT_EQ(r.notices, (std::vector<Notice>{{Notice::ToolChange, 6}}));
  // Without the wheel: no change.
  report({kToolChange});
  report({});
  EXPECT_TRUE(take().notices.empty());
}

TEST_F(PendantHandlerTest, ModesAreExclusive) {
  report({kStep});
  // Step mode came first, so adding the axis button opens no goTo, and the wheel moves the step
  // from 0.01 to 0.02.
  report({kStep, 1}, +1);  // the axis button during step mode: the wheel steps the step
  PendantRequests r = take();
  EXPECT_EQ(r.goTo.state, 0u);
  EXPECT_EQ(r.step.step_mm, 0.02);
}

TEST(PendantWheel, AnAbsoluteCounterGivesItsDirectionAcrossTheWrap) {
  PendantEntry e = taughtEntry();
  PendantHandler h(e, {{kWheelIndex, HidValueInfo{0, 8, false}}, {kLeverIndex, HidValueInfo{-8, 8, false}}});
  PendantView v = millView();
  PendantRequests s;
  auto send = [&](std::initializer_list<int> actions, uint32_t wheel) {
    std::vector<HidDataItem> items;
    for (int a : actions) items.push_back({uint32_t(a), 1});
    items.push_back({kWheelIndex, wheel});
    h.handle(items, v, s);
  };
  // The first counter value only sets the reference. 254→255→0→1 are three forward detents across
  // the wrap (0.01→0.02→0.05→0.1), and 1→0 is one detent back (0.05).
  send({kStep}, 254);
  send({kStep}, 255);
  send({kStep}, 0);
  send({kStep}, 1);
  EXPECT_EQ(h.step(), 0.1);
  send({kStep}, 0);
  EXPECT_EQ(h.step(), 0.05);
}

TEST(PendantDevices, ButtonsAndValuesAreNumberedForTheOperator) {
  PendantDevice d;
  d.layout.buttons = {3, 4, 5, 6, 7, 8, 9, 10};
  d.layout.values = {{0, {}}, {12, {}}};
  // A button's number is its 1-based place in layout.buttons, and an index that is not listed
  // gives 0; values are numbered the same way from layout.values.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d.buttonNumber(uint32_t(3 + i)), i + 1);
  EXPECT_EQ(d.buttonNumber(11), 0);
  EXPECT_EQ(d.valueNumber(12), 2);
  EXPECT_EQ(d.valueNumber(3), 0);
}

}  // namespace
