// The widgets of manual operations: the jog pads' key and focus events, the
// SVG state icons, the workpiece search dialog and the end-switch-not-found
// dialog, driven with QtTest offscreen.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "support/QtTestApplication.h"
#include "data/SettingsFile.h"
#include "link/IncomingMessages.h"
#include "machine/StatusDisplay.h"
#include "ui/CFindWPDlg.h"
#include "ui/JogPad.h"
#include "ui/ManualControls.h"
#include "ui/PanelIcons.h"
#include "ui/QtText.h"

namespace kadex {
namespace {

// A ManualPort that reports Ready, no running program and magazine position 0, and records each
// sent line and low-level message. Tests set steps to place the axes.
struct RecordingPort final : ManualPort {
  std::array<uint32_t, 8> steps{};
  std::vector<std::u16string> lines;
  std::vector<std::vector<uint8_t>> lowLevel;
  uint32_t statusFlags() const override { return StatusFlag::Ready; }
  // axis indexes the eight-entry array, so it must lie in 0..7.
  uint32_t axisSteps(int axis) const override { return steps[size_t(axis)]; }
  int magazinePosition() const override { return 0; }
  bool programRunning() const override { return false; }
  bool sendLine(const std::u16string& line) override {
    lines.push_back(line);
    return true;
  }
  void stopMotion() override {}
  bool sendLowLevel(std::span<const uint8_t> m) override {
    // Keeps a copy of each message, one entry per call.
    lowLevel.emplace_back(m.begin(), m.end());
    return true;
  }
  bool zeroRotaryAxis(int) override { return true; }
};

TEST(JogPadWidget, KeysBecomeJogEventsAndAutoRepeatReleasesAreDropped) {
  qttest::app();
  QWidget window;
  // The second argument, 1, comes back as the first argument of jogPressed.
  auto* pad = new JogPad(QStringLiteral("pad"), 1, &window);
  // A second focus target, moved below the pad, used to take the focus away at the end.
  auto* other = new QLineEdit(&window);
  other->move(0, 100);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  pad->setFocus();
  QSignalSpy pressed(pad, &JogPad::jogPressed), released(pad, &JogPad::jogReleased),
      focus(pad, &JogPad::focusChanged);

  QTest::keyPress(pad, Qt::Key_Right, Qt::ShiftModifier);
  // The auto-repeat release between the press and its repeat is dropped. The auto-repeat press
  // still counts as a press, so Right gives two presses but only the real release below is
  // reported.
  QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_Right, Qt::ShiftModifier, QString(), true);
  QApplication::sendEvent(pad, &repeatRelease);
  QKeyEvent repeatPress(QEvent::KeyPress, Qt::Key_Right, Qt::ShiftModifier, QString(), true);
  QApplication::sendEvent(pad, &repeatPress);
  QTest::keyRelease(pad, Qt::Key_Right);
  QTest::keyPress(pad, Qt::Key_PageUp, Qt::ControlModifier);
  // Three presses in all: Right, its repeat and Ctrl+PageUp. The A key emits nothing.
  QTest::keyPress(pad, Qt::Key_A);  // not a jog key

  ASSERT_EQ(pressed.count(), 3);
  EXPECT_EQ(pressed[0][0].toInt(), 1);
  EXPECT_EQ(pressed[0][1].value<JogKey>(), JogKey::Right);
  // The Shift+Right press has true in its third argument and false in its fourth; the Ctrl+PageUp
  // press has true in its fourth.
  EXPECT_TRUE(pressed[0][2].toBool());
  EXPECT_FALSE(pressed[0][3].toBool());
  EXPECT_EQ(pressed[2][1].value<JogKey>(), JogKey::PageUp);
  EXPECT_TRUE(pressed[2][3].toBool());
  ASSERT_EQ(released.count(), 1);  // only the real release

  other->setFocus();
  QApplication::processEvents();
  ASSERT_GE(focus.count(), 1);
  // Losing the focus emits focusChanged with false as its second argument.
  EXPECT_FALSE(focus.back()[1].toBool());
}

TEST(PanelIconsTest, EveryStateIconRendersFromItsSvg) {
  qttest::app();
  for (int i = 0; i < 10; ++i) {
    // The state is a bit mask: bits 0 to 9 each have an icon, rendered here at 32 pixels, while
    // bit 12 gives a null pixmap.
    const QImage img = stateIconPixmap(1u << i, 32).toImage();
    ASSERT_FALSE(img.isNull()) << i;
    int painted = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) painted += qAlpha(img.pixel(x, y)) > 0;
    EXPECT_GT(painted, 60) << i;  // a visible picture, not an empty square
  }
  EXPECT_TRUE(stateIconPixmap(1u << 12, 32).isNull());
  EXPECT_FALSE(toolMarkerIcon().isNull());
}

// Loads the demo configuration, takes one mill from it and builds ManualOperations on the
// recording port, with inserted directives collected in inserted.
struct GaugeDialog : ::testing::Test {
  Settings settings;
  MachineRecord machine;
  RecordingPort port;
  ScriptedOperatorMessage messages;
  SimulatedClock clock;
  MemoryProfile profile;
  std::unique_ptr<ManualOperations> ops;
  std::vector<std::u16string> inserted;

  void SetUp() override {
    qttest::app();
    // The demo file must read completely; its folder comes from KADEX_DEMO_DIR.
    ASSERT_TRUE(readSettings(std::filesystem::path(KADEX_DEMO_DIR) / "KadEX.cfg", settings).status ==
                SettingsReadStatus::Complete);
    machine = *settings.machines.find(u"Фрезерный ФС-300");
    // Every axis sign is set to 1, so the expected coordinates below do not depend on the signs
    // stored in the file.
    machine.axisSign.fill(1);
    ops = std::make_unique<ManualOperations>(machine, settings.tools.of(machine.kind()), port, messages, clock);
    ops->setMachineMode(true);
    ops->insertDirective = [this](const std::u16string& l) { inserted.push_back(l); };
  }
};

TEST_F(GaugeDialog, RefusesABadLengthThenProbesAndTakesTheTouch) {
  profile.setString("Init", "SensorLen", u"abc");
  // The length field starts from SensorLen in the profile, even when that text is not a number.
  CFindWPDlg dlg(*ops, messages, &profile, [] { return false; });
  EXPECT_EQ(dlg.windowTitle(), qs(u"Поиск детали"));
  EXPECT_EQ(dlg.lengthField()->text(), qs(u"abc"));
  // The bad length is refused with kBadValue before anything is sent to the port.
  QTest::mouseClick(dlg.correctButton(), Qt::LeftButton);
  EXPECT_EQ(messages.asked, (std::vector<std::u16string>{manual_text::kBadValue}));
  EXPECT_TRUE(port.lowLevel.empty());
  EXPECT_FALSE(dlg.probing());

  dlg.lengthField()->setText(QStringLiteral("10"));
  // A valid length sends one low-level message, saves "10" to the profile and starts probing.
  QTest::mouseClick(dlg.correctButton(), Qt::LeftButton);
  ASSERT_EQ(port.lowLevel.size(), 1u);
  EXPECT_EQ(profile.getString("Init", "SensorLen"), u"10");
  EXPECT_TRUE(dlg.probing());
  dlg.sensorEvent(7, 0, 40000);  // another axis: not ours
  EXPECT_TRUE(inserted.empty());
  // -20 − 10, the sensor length, gives -30 as the z zero in the #WZP directive, after which the
  // dialog is accepted.
  dlg.sensorEvent(7, 2, 40000);  // z -20: zero at -30
  EXPECT_EQ(inserted, (std::vector<std::u16string>{u"#WZP x0.000 y0.000 z-30.000"}));
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(GaugeDialog, TestWatchesTheSensorForFiveSeconds) {
  bool sensor = false;
  // No profile: the length field starts at "0".
  CFindWPDlg dlg(*ops, messages, nullptr, [&] { return sensor; });
  EXPECT_EQ(dlg.lengthField()->text(), QStringLiteral("0"));
  QTest::mouseClick(dlg.testButton(), Qt::LeftButton);
  // With the sensor off, 49 ticks pass silently and the 50th reports kSensorOff.
  for (int i = 0; i < 49; ++i) dlg.tick();
  EXPECT_TRUE(messages.asked.empty());
  dlg.tick();
  EXPECT_EQ(messages.asked, (std::vector<std::u16string>{manual_text::kSensorOff}));
  // A second Test starts a new watch. Once the sensor reads on, kSensorOn is asked once over the
  // two ticks, bringing the questions to two.
  QTest::mouseClick(dlg.testButton(), Qt::LeftButton);
  dlg.tick();
  sensor = true;
  dlg.tick();
  dlg.tick();
  EXPECT_EQ(messages.asked.back(), manual_text::kSensorOn);
  EXPECT_EQ(messages.asked.size(), 2u);
}

TEST(NotFoundDialog, ButtonsAnswerRepeatCancelOrSearch) {
  qttest::app();
  // Each button closes the dialog with its own enum value as the result.
  for (auto c : {CNoAxeEndFoundDlg::Repeat, CNoAxeEndFoundDlg::Cancel, CNoAxeEndFoundDlg::Search}) {
    CNoAxeEndFoundDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Kadex"));
    QTest::mouseClick(dlg.button(c), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), int(c));
  }
}

}  // namespace
}  // namespace kadex

// --- the panel controls on real widgets


namespace kadex {
namespace {

struct PanelFixture : GaugeDialog {
  // The application exists before the fixture's widgets are built, also
  // when this test runs alone.
  QApplication& app = qttest::app();
  QWidget window;
  // Holds raw pointers to widgets parented to window, which deletes them. controls, declared
  // after, is destroyed before them.
  PanelWidgets w;
  std::unique_ptr<ManualControls> controls;
  std::vector<int> gaugeOpened;

  void SetUp() override {
    GaugeDialog::SetUp();
    w.window = &window;
    // Four axes, each with a name button, an entry field, a live field and an MZ button titled MZ0
    // to MZ3. That title is what returns after an end-switch gap.
    for (size_t i = 0; i < 4; ++i) {
      w.axisButtons[i] = new QPushButton(QStringLiteral("X="), &window);
      w.axisFields[i] = new CExtEdit(int(i), &window);
      w.axisLive[i] = new QLineEdit(&window);
      w.mz[i] = new QPushButton(QStringLiteral("MZ%1").arg(i), &window);
    }
    for (size_t p = 0; p < 8; ++p) {
      w.magazineButtons[p] = new QPushButton(QString::number(p + 1), &window);
      // Work times start at "7.0", which a work time of -1 leaves in place.
      w.workTimes[p] = new QLineEdit(QStringLiteral("7.0"), &window);
    }
    for (int i = 0; i < 2; ++i) w.pads[size_t(i)] = new JogPad(QString(), i, &window);
    for (auto& c : w.cutting) c = new QLineEdit(&window);
    w.speedLabel = new QLabel(&window);
    w.feedLabel = new QLabel(&window);
    w.icons = new StateIconStrip(&window);
    w.hardwareErrors = new QLabel(&window);
    w.wzp = new QPushButton(QStringLiteral("WZP"), &window);
    // Built only after every widget pointer in w is set.
    controls = std::make_unique<ManualControls>(*ops, w);
    // Records each request to open the gauge dialog instead of opening it.
    controls->openGaugeDialog = [this] { gaugeOpened.push_back(1); };
  }
  // Converts milliseconds to clock ticks: 100 ms is 100 · (kClockTicksPerSecond / 1000) ticks.
  void advance(uint64_t ms) { clock.advanceTicks(ms * (kClockTicksPerSecond / 1000)); }
  // One tick per 100 ms, rounding up: tickFor(1200) runs 12 ticks, and tickFor(250) would run 3.
  void tickFor(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 100) {
      advance(100);
      controls->tick();
    }
  }
};

TEST_F(PanelFixture, LongPressEnterKeysAndPads) {
  port.steps[0] = 20000;  // x 100
  messages.answers = {MessageAnswer::Yes};
  QTest::mousePress(w.axisButtons[0], Qt::LeftButton);
  // Held 500 ms and then released: no question follows in the next second, and nothing is
  // inserted.
  tickFor(500);
  QTest::mouseRelease(w.axisButtons[0], Qt::LeftButton);
  tickFor(1000);
  EXPECT_TRUE(messages.asked.empty());
  QTest::mousePress(w.axisButtons[0], Qt::LeftButton);
  // Held 1200 ms, the long press asks once, answered Yes, and inserts #WZP with x at the current
  // 100.
  tickFor(1200);
  QTest::mouseRelease(w.axisButtons[0], Qt::LeftButton);
  EXPECT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(inserted, (std::vector<std::u16string>{u"#WZP x100.000 y0.000 z0.000"}));

  w.axisFields[1]->setText(QStringLiteral("12.5"));
  // Return in the Y field sends a G0 rapid move to the typed value, written with five decimals.
  QTest::keyClick(w.axisFields[1], Qt::Key_Return);
  EXPECT_EQ(port.lines, (std::vector<std::u16string>{u"G0 y12.50000"}));

  // Ctrl+1 from the keyboard table changes the tool; Ctrl+O is not a manual command.
  QKeyEvent ctrl1(QEvent::KeyPress, Qt::Key_1, Qt::ControlModifier);
  // keyOf turns the key event into the pair that windowKeyCommand takes, here with its first
  // argument true.
  auto key = ManualControls::keyOf(ctrl1);
  ASSERT_TRUE(key);
  messages.answers = {MessageAnswer::Yes};
  EXPECT_TRUE(controls->runCommand(windowKeyCommand(true, key->first, key->second)));
  EXPECT_EQ(port.lines.back(), u"M06 T1");
  QKeyEvent ctrlO(QEvent::KeyPress, Qt::Key_O, Qt::ControlModifier);
  key = ManualControls::keyOf(ctrlO);
  // Ctrl+O yields no manual command, so runCommand returns false. GaugeZero calls the
  // openGaugeDialog hook.
  EXPECT_FALSE(controls->runCommand(windowKeyCommand(true, key->first, key->second)));
  EXPECT_TRUE(controls->runCommand({WindowCommand::GaugeZero}));
  EXPECT_EQ(gaugeOpened.size(), 1u);

  // A pad: held key, then the pad loses the focus: the jog stops.
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // The window is shown and active first, so switchPadFocus can give pad 0 the focus.
  controls->switchPadFocus();
  ASSERT_TRUE(w.pads[0]->hasFocus());
  // The "F12" mark follows the focus inside the pad; the title stays.
  EXPECT_TRUE(w.pads[0]->hintLabel()->text().startsWith(QStringLiteral("F12")));
  EXPECT_FALSE(w.pads[1]->hintLabel()->text().startsWith(QStringLiteral("F12")));
  port.lines.clear();
  QTest::keyPress(w.pads[0], Qt::Key_Right);
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(w.pads[0], &repeat);
  // The press and its auto-repeat send two lines and start a jog. Moving the focus to an axis
  // field stops it, sets jogCode back to 0 and takes the F12 mark off pad 0.
  ASSERT_EQ(port.lines.size(), 2u);
  EXPECT_NE(ops->jogCode(), 0);
  w.axisFields[0]->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(ops->jogCode(), 0);
  EXPECT_FALSE(w.pads[0]->hintLabel()->text().startsWith(QStringLiteral("F12")));
}

TEST_F(PanelFixture, StatusDisplayOnTheWidgets) {
  // 20000 and 10000 steps show as 100.000 and 50.000, 200 steps to the unit on x and y.
  port.steps = {20000, 10000, 40000};
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // Axis 2's field has the focus and typed text, so its value appears only in the live field.
  w.axisFields[2]->setFocus();
  w.axisFields[2]->setText(QStringLiteral("5"));
  PanelStatus s;
  s.magazinePosition = 1;
  // 6000 in the slot of magazine position 1 shows as "10.0", a division by 600.
  s.workTime_ds = 6000;
  s.cutting.kind = MachineKind::Lathe;
  const ToolRecord turning;  // lathe type 0: r is the position of axis 2
  s.cutting.tool = &turning;
  // Cutting speed on the lathe: 2π · 25 · 1000 / 1000 = 157.08, shown as "157.1".
  s.cutting.axis2Position = 25;
  s.cutting.spindle_rpm = 1000;
  // These two bits of flags2 light exactly the stop and spindle-forward icons.
  s.flags2 = (1u << 16) | 0x8000;
  s.hardwareText = u"Аппаратная ошибка на оси X\n";
  controls->showStatus(s);
  EXPECT_EQ(w.axisFields[0]->text(), QStringLiteral("100.000"));
  EXPECT_EQ(w.axisFields[1]->text(), QStringLiteral("50.000"));
  EXPECT_EQ(w.axisFields[2]->text(), QStringLiteral("5"));  // typing is not overwritten
  EXPECT_EQ(w.axisLive[2]->text(), QStringLiteral("-20.000"));
  EXPECT_GE(w.axisFields[0]->font().pointSize(), 14);
  // The magazine marker icon goes on button 1, the position's own index.
  EXPECT_FALSE(w.magazineButtons[1]->icon().isNull());
  EXPECT_TRUE(w.magazineButtons[0]->icon().isNull());
  EXPECT_EQ(w.workTimes[1]->text(), QStringLiteral("10.0"));
  EXPECT_EQ(w.cutting[1]->text(), QStringLiteral("157.1"));
  EXPECT_EQ(w.speedLabel->text(), qs(status_text::kSpeedLabel));
  EXPECT_EQ(w.icons->icons(), uint32_t(kIconStop | kIconSpindleForward));
  EXPECT_TRUE(w.hardwareErrors->isVisible());

  // Work time -1 leaves the field; the marker moves; the panel hides again.
  s.workTime_ds = -1;
  s.magazinePosition = 9;  // counts as 0
  s.hardwareText.clear();
  controls->showStatus(s);
  // Position 9 moves the marker to button 0, and the cleared hardware text hides the error label.
  EXPECT_EQ(w.workTimes[0]->text(), QStringLiteral("7.0"));
  EXPECT_TRUE(w.magazineButtons[1]->icon().isNull());
  EXPECT_FALSE(w.magazineButtons[0]->icon().isNull());
  EXPECT_FALSE(w.hardwareErrors->isVisible());

  // An end-switch gap replaces the MZ text for 50 status updates.
  machine.nominalGap[0] = 1.0;
  machine.gapDeviation[0] = 0.1;
  // A measured gap of 200 steps on axis 0 shows as "1.000", the same 200 steps to the unit as the
  // x field above.
  ops->endSwitchGapMeasured(0, 200);
  controls->showStatus(s);
  EXPECT_EQ(w.mz[0]->text(), QStringLiteral("1.000"));
  // The first update shows the gap; after fifty more, the MZ0 title is back.
  for (int i = 0; i < 50; ++i) controls->showStatus(s);
  EXPECT_EQ(w.mz[0]->text(), QStringLiteral("MZ0"));
}

}  // namespace
}  // namespace kadex
