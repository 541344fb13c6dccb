// The widgets of manual operations: the jog pads' key and focus events, the
// SVG state icons, the workpiece search dialog and the end-switch-not-found
// dialog, driven with QtTest offscreen.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "../QtTestApplication.h"
#include "data/SettingsFile.h"
#include "link/IncomingMessages.h"
#include "machine/StatusDisplay.h"
#include "ui/CFindWPDlg.h"
#include "ui/JogPad.h"
#include "ui/PanelIcons.h"

namespace kadex {
namespace {

struct RecordingPort final : ManualPort {
  std::array<uint32_t, 8> steps{};
  std::vector<std::u16string> lines;
  std::vector<std::vector<uint8_t>> lowLevel;
  uint32_t statusFlags() const override { return StatusFlag::Ready; }
  uint32_t axisSteps(int axis) const override { return steps[size_t(axis)]; }
  int magazinePosition() const override { return 0; }
  bool programRunning() const override { return false; }
  bool sendLine(const std::u16string& line) override {
    lines.push_back(line);
    return true;
  }
  void stopMotion() override {}
  bool sendLowLevel(std::span<const uint8_t> m) override {
    lowLevel.emplace_back(m.begin(), m.end());
    return true;
  }
  bool zeroRotaryAxis(int) override { return true; }
};

TEST(JogPadWidget, KeysBecomeJogEventsAndAutoRepeatReleasesAreDropped) {
  qttest::app();
  QWidget window;
  auto* pad = new JogPad(QStringLiteral("pad"), 1, &window);
  auto* other = new QLineEdit(&window);
  other->move(0, 100);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  pad->setFocus();
  QSignalSpy pressed(pad, &JogPad::jogPressed), released(pad, &JogPad::jogReleased),
      focus(pad, &JogPad::focusChanged);

  QTest::keyPress(pad, Qt::Key_Right, Qt::ShiftModifier);
  QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_Right, Qt::ShiftModifier, QString(), true);
  QApplication::sendEvent(pad, &repeatRelease);
  QKeyEvent repeatPress(QEvent::KeyPress, Qt::Key_Right, Qt::ShiftModifier, QString(), true);
  QApplication::sendEvent(pad, &repeatPress);
  QTest::keyRelease(pad, Qt::Key_Right);
  QTest::keyPress(pad, Qt::Key_PageUp, Qt::ControlModifier);
  QTest::keyPress(pad, Qt::Key_A);  // not a jog key

  ASSERT_EQ(pressed.count(), 3);
  EXPECT_EQ(pressed[0][0].toInt(), 1);
  EXPECT_EQ(pressed[0][1].value<JogKey>(), JogKey::Right);
  EXPECT_TRUE(pressed[0][2].toBool());
  EXPECT_FALSE(pressed[0][3].toBool());
  EXPECT_EQ(pressed[2][1].value<JogKey>(), JogKey::PageUp);
  EXPECT_TRUE(pressed[2][3].toBool());
  ASSERT_EQ(released.count(), 1);  // only the real release

  other->setFocus();
  QApplication::processEvents();
  ASSERT_GE(focus.count(), 1);
  EXPECT_FALSE(focus.back()[1].toBool());
}

TEST(PanelIconsTest, EveryStateIconRendersFromItsSvg) {
  qttest::app();
  for (int i = 0; i < 10; ++i) {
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
    ASSERT_TRUE(ReadSettings(std::filesystem::path(KADEX_DEMO_DIR) / "KadEX.cfg", settings).status ==
                SettingsReadStatus::Complete);
    machine = *settings.machines.find(u"Фрезерный ФС-300");
    machine.axisSign.fill(1);
    ops = std::make_unique<ManualOperations>(machine, settings.tools.of(machine.kind()), port, messages, clock);
    ops->setMachineMode(true);
    ops->insertDirective = [this](const std::u16string& l) { inserted.push_back(l); };
  }
};

TEST_F(GaugeDialog, RefusesABadLengthThenProbesAndTakesTheTouch) {
  profile.setString("Init", "SensorLen", u"abc");
  CFindWPDlg dlg(*ops, messages, &profile, [] { return false; });
  EXPECT_EQ(dlg.windowTitle(), qs(u"Поиск детали"));
  EXPECT_EQ(dlg.lengthField()->text(), qs(u"abc"));
  QTest::mouseClick(dlg.correctButton(), Qt::LeftButton);
  EXPECT_EQ(messages.asked, (std::vector<std::u16string>{manual_text::kBadValue}));
  EXPECT_TRUE(port.lowLevel.empty());
  EXPECT_FALSE(dlg.probing());

  dlg.lengthField()->setText(QStringLiteral("10"));
  QTest::mouseClick(dlg.correctButton(), Qt::LeftButton);
  ASSERT_EQ(port.lowLevel.size(), 1u);
  EXPECT_EQ(profile.getString("Init", "SensorLen"), u"10");
  EXPECT_TRUE(dlg.probing());
  dlg.sensorEvent(7, 0, 40000);  // another axis: not ours
  EXPECT_TRUE(inserted.empty());
  dlg.sensorEvent(7, 2, 40000);  // z -20: zero at -30
  EXPECT_EQ(inserted, (std::vector<std::u16string>{u"#WZP x0.000 y0.000 z-30.000"}));
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(GaugeDialog, TestWatchesTheSensorForFiveSeconds) {
  bool sensor = false;
  CFindWPDlg dlg(*ops, messages, nullptr, [&] { return sensor; });
  EXPECT_EQ(dlg.lengthField()->text(), QStringLiteral("0"));
  QTest::mouseClick(dlg.testButton(), Qt::LeftButton);
  for (int i = 0; i < 49; ++i) dlg.tick();
  EXPECT_TRUE(messages.asked.empty());
  dlg.tick();
  EXPECT_EQ(messages.asked, (std::vector<std::u16string>{manual_text::kSensorOff}));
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
  for (auto c : {CNoAxeEndFoundDlg::Repeat, CNoAxeEndFoundDlg::Cancel, CNoAxeEndFoundDlg::Search}) {
    CNoAxeEndFoundDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Kadex"));
    QTest::mouseClick(dlg.button(c), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), int(c));
  }
}

}  // namespace
}  // namespace kadex
