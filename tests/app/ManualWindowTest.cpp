// Manual operations through the main window: keys of the machine table, the
// jog pads, the long press on an axis button and the directive lines in the
// program, on a recording machine port and a simulated clock.
#include "MainWindowFixture.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include "link/IncomingMessages.h"
#include "machine/PendantRequests.h"
#include "ui/JogPad.h"

namespace kadex::apptest {
namespace {

struct RecordingPort final : ManualPort {
  uint32_t flags = StatusFlag::Ready;
  std::array<uint32_t, 8> steps{};
  std::vector<std::u16string> lines;
  int stops = 0;
  uint32_t statusFlags() const override { return flags; }
  uint32_t axisSteps(int axis) const override { return steps[size_t(axis)]; }
  int magazinePosition() const override { return 0; }
  bool programRunning() const override { return false; }
  bool sendLine(const std::u16string& line) override {
    lines.push_back(line);
    return true;
  }
  void stopMotion() override { ++stops; }
  bool sendLowLevel(std::span<const uint8_t>) override { return true; }
  bool zeroRotaryAxis(int) override { return true; }
};

class ManualWindow : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    // The lathe gets its axis travel (200 mm each), so jogging has a range.
    Settings s;
    ASSERT_TRUE(readSettings(dir / "KadEX.cfg", s).status == SettingsReadStatus::Complete);
    MachineRecord lathe = *s.machines.find(u"Токарный");
    lathe.axisTravel = {200, 200};
    s.machines.put(lathe);
    ASSERT_TRUE(writeSettings(dir / "KadEX.cfg", s));
  }
  void startLathe() {
    writeProgram("part.lth", {u"G0 Z1", u"M30"});
    start();
    ASSERT_TRUE(window->openProgram(path("part.lth")));
    window->setManualClock(clock);
    window->setManualPort(&port);
    ASSERT_EQ(machineName(), u"Токарный");
  }
  void advance(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 100) {
      clock.advanceTicks(100 * (kClockTicksPerSecond / 1000));
      window->onTimer();
    }
  }
  QWidget* focused() { return QApplication::focusWidget() ? QApplication::focusWidget() : window.get(); }
  bool programHas(const std::u16string& line) {
    for (const auto& l : window->editor()->model().lines())
      if (l == line) return true;
    return false;
  }

  RecordingPort port;
  SimulatedClock clock;
};

TEST_F(ManualWindow, MachineKeysJogAndDirectiveLines) {
  startLathe();
  // Ctrl+1 in editor mode starts a tool change (no change point: message 163).
  messages.answers = {MessageAnswer::Yes};
  QTest::keyClick(focused(), Qt::Key_1, Qt::ControlModifier);
  ASSERT_EQ(port.lines, (Lines{u"M06 T1"}));
  EXPECT_EQ(messages.asked.back(), manual_text::kChangeHere);

  ASSERT_TRUE(window->switchMode());
  ASSERT_EQ(window->mode(), WindowMode::Machine);
  // Ctrl+O does nothing in machine mode.
  QTest::keyClick(focused(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_TRUE(filters.empty());

  // F12 gives the first pad the focus; Right held: one step, then one feed move.
  port.lines.clear();
  // z 100, x 50 (no machine zero, 0.001 mm/step as a float: 200 mm read 200.00001).
  port.steps = {100000, 50000};
  QTest::keyClick(focused(), Qt::Key_F12);
  JogPad* pad = window->machinePanel()->jogPad(0);
  ASSERT_TRUE(pad->hasFocus());
  QTest::keyPress(pad, Qt::Key_Right);
  for (int i = 0; i < 5; ++i) {
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(pad, &repeat);
  }
  QTest::keyRelease(pad, Qt::Key_Right);
  EXPECT_EQ(port.lines, (Lines{u"G0 z100.01000", u"G1 z200.00001 FA60"}));
  EXPECT_EQ(port.stops, 1);
  // Up on a lathe moves x the negative way.
  QTest::keyClick(pad, Qt::Key_Up);
  EXPECT_EQ(port.lines.back(), u"G0 x49.99000");

  // Alt+Z takes the workpiece zero; the line goes into the program.
  messages.answers = {MessageAnswer::Yes};
  QTest::keyClick(focused(), Qt::Key_Z, Qt::AltModifier);
  EXPECT_EQ(messages.asked.back(), manual_text::kTakeWzp);
  EXPECT_TRUE(programHas(u"#WZP z100.000 x50.000"));

  // A 0.5 s press on the first axis button does nothing, a 1.2 s press asks.
  const size_t asked = messages.asked.size();
  QPushButton* axis = window->axisButton(0);
  QTest::mousePress(axis, Qt::LeftButton);
  advance(500);
  QTest::mouseRelease(axis, Qt::LeftButton);
  advance(1000);
  EXPECT_EQ(messages.asked.size(), asked);
  QTest::mousePress(axis, Qt::LeftButton);
  advance(1200);
  QTest::mouseRelease(axis, Qt::LeftButton);
  ASSERT_EQ(messages.asked.size(), asked + 1);
  EXPECT_EQ(messages.asked.back(), u"Принять текущее положение оси Z как нуль этой оси в системе координат детали?");

  // Enter in a position field moves the axis there.
  QLineEdit* field = window->axisField(1);
  field->setFocus();
  field->setText(QStringLiteral("12.5"));
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(port.lines.back(), u"G0 x12.50000");
}

// A pendant whose reader left one set of requests per timer tick.
struct QueuedPendant final : PendantSource {
  std::deque<PendantRequests> queue;
  int taken = 0;
  PendantRequests takeRequests() override {
    ++taken;
    if (queue.empty()) return {};
    PendantRequests r = queue.front();
    queue.pop_front();
    return r;
  }
};

TEST_F(ManualWindow, TimerTakesThePendantRequestsAndShowsTheValuePopup) {
  startLathe();
  ASSERT_TRUE(window->switchMode());
  port.steps = {100000, 50000};
  QueuedPendant pendant;
  window->setPendant(&pendant);
  PendantRequests spindle, jog, stop;
  spindle.spindle = {3, 800};
  jog.jog = {3, 1, -300};
  stop.jog = {1, 1, 0};
  pendant.queue = {spindle, {}, jog, {}, stop};
  port.lines.clear();
  advance(100);
  EXPECT_EQ(pendant.taken, 1);
  EXPECT_EQ(port.lines, (Lines{u"M03 S800 wait0"}));
  EXPECT_TRUE(window->valuePopupShown());
  EXPECT_EQ(window->valuePopupText(), QStringLiteral("S800"));
  advance(100);  // nothing new: the popup stays as it is
  EXPECT_EQ(window->valuePopupText(), QStringLiteral("S800"));
  // The jog shows x live, tick by tick, until its stop comes without the popup.
  advance(100);
  EXPECT_EQ(port.lines.back(), u"G1 x0.0 fa300.00000");
  EXPECT_EQ(window->valuePopupText(), QStringLiteral("X50.000"));
  port.steps[1] = 40000;
  advance(100);
  EXPECT_EQ(window->valuePopupText(), QStringLiteral("X40.000"));
  advance(100);
  EXPECT_FALSE(window->valuePopupShown());
  EXPECT_EQ(pendant.taken, 5);
  // Without a pendant the timer asks nobody.
  window->setPendant(nullptr);
  advance(300);
  EXPECT_EQ(pendant.taken, 5);
}

}  // namespace
}  // namespace kadex::apptest
