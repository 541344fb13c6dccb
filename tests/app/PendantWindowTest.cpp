// The pendant through the main window: the stored pendant is opened at
// start, its reports reach the window's timer as requests and notices, a
// question open in the window is answered from the pendant, and the settings
// dialog closes and reopens it. The devices are scripted; no real device is
// read.
#include "MainWindowFixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>

#include "pendant/PendantDevices.h"
#include "support/HidDescriptors.h"

namespace kadex::apptest {
namespace {

using namespace kadex::hidtest;
using namespace kadex::pendant_action;

struct PortForPendant final : ManualPort {
  std::array<uint32_t, 8> steps{};
  std::vector<std::u16string> lines;
  uint32_t statusFlags() const override { return 0x80000; }  // ready
  uint32_t axisSteps(int axis) const override { return steps[size_t(axis)]; }
  int magazinePosition() const override { return 0; }
  bool programRunning() const override { return false; }
  bool sendLine(const std::u16string& line) override {
    lines.push_back(line);
    return true;
  }
  void stopMotion() override {}
  bool sendLowLevel(std::span<const uint8_t>) override { return true; }
  bool zeroRotaryAxis(int) override { return true; }
};

class PendantWindow : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    Settings s;
    ASSERT_TRUE(readSettings(dir / "KadEX.cfg", s).status == SettingsReadStatus::Complete);
    MachineRecord lathe = *s.machines.find(u"Токарный");
    lathe.axisTravel = {200, 200};
    s.machines.put(lathe);
    PendantEntry e;
    e.product = u"Jog box";
    e.manufacturer = u"Shop";
    e.analogAxisMax = 8;
    e.defaultStep_mm = 0.01;
    e.controls = {{0, 0}, {1, 1}, {kStartA, 4}, {kStartB, 5}, {kToolChange, 6}, {kWheel, 8}, {kLever, 9}};
    s.pendantProduct = e.product;
    s.pendantManufacturer = e.manufacturer;
    s.pendants[PendantKey{e.product, e.manufacturer}] = e;
    ASSERT_TRUE(writeSettings(dir / "KadEX.cfg", s));
    box = &backend.add("/dev/hidraw3", u"Shop", u"Jog box", kJogBox);
    hid = &backend;
  }
  void startLathe() {
    writeProgram("part.lth", {u"G0 Z1", u"M30"});
    start();
    ASSERT_TRUE(window->openProgram(path("part.lth")));
    window->setManualClock(clock);
    window->setManualPort(&port);
    ASSERT_EQ(machineName(), u"Токарный");
  }
  void tick() {
    clock.advanceTicks(100 * (kClockTicksPerSecond / 1000));
    window->onTimer();
  }
  // Reports of the jog box, read and handled, then one timer tick.
  void reports(const std::vector<Bytes>& list) {
    for (const Bytes& r : list) box->push(r);
    box->drain();
    tick();
  }

  ScriptedHidBackend backend;
  ScriptedDevice* box = nullptr;
  PortForPendant port;
  SimulatedClock clock;
};

TEST_F(PendantWindow, WheelMovesTheSelectedAxisOneStepPerDetent) {
  startLathe();
  ASSERT_NE(window->pendantReader(), nullptr);
  EXPECT_TRUE(window->pendantReader()->reading());
  EXPECT_EQ(box->opened, 1);
  ASSERT_TRUE(window->switchMode());
  port.steps = {100000, 50000};
  tick();  // the reader learns the machine
  port.lines.clear();
  reports({jogBoxReport(0x01)});
  EXPECT_EQ(port.lines, (Lines{u"G0 z100.00000"}));
  EXPECT_TRUE(window->valuePopupShown());
  EXPECT_EQ(window->valuePopupText(), QStringLiteral("Z100.000"));
  reports({jogBoxReport(0x01, 1)});
  reports({jogBoxReport(0x01, 1)});
  reports({jogBoxReport(0x01, -1)});
  EXPECT_EQ(port.lines, (Lines{u"G0 z100.00000", u"G0 z100.01000", u"G0 z100.02000", u"G0 z100.01000"}));
  reports({jogBoxReport(0x00)});
  EXPECT_FALSE(window->valuePopupShown());

  // Tool mode: one detent up from position 1, then the change on release.
  messages.answers = {MessageAnswer::Yes, MessageAnswer::Yes};
  port.lines.clear();
  reports({jogBoxReport(0x40), jogBoxReport(0x40, 1), jogBoxReport(0x00)});
  ASSERT_FALSE(port.lines.empty());
  EXPECT_EQ(port.lines.back().substr(0, 3), u"M06");
  EXPECT_EQ(port.lines.back().substr(port.lines.back().size() - 3), u" T2");
}

TEST_F(PendantWindow, AnOpenQuestionIsAnsweredFromThePendantAndNothingElseHappens) {
  startLathe();
  ASSERT_TRUE(window->switchMode());
  port.steps = {100000, 50000};
  QMessageBox question(QMessageBox::Question, QStringLiteral("KadEX"), QStringLiteral("Запустить?"),
                       QMessageBox::Yes | QMessageBox::No, window.get());
  question.open();
  ASSERT_EQ(QApplication::activeModalWidget(), &question);
  window->pendingQuestion = 1;
  tick();
  port.lines.clear();
  reports({jogBoxReport(0x01), jogBoxReport(0x01, 1), jogBoxReport(0x00)});  // an axis: nothing
  EXPECT_TRUE(port.lines.empty());
  EXPECT_TRUE(question.isVisible());
  reports({jogBoxReport(0x10)});  // one start button: nothing yet
  EXPECT_TRUE(question.isVisible());
  reports({jogBoxReport(0x30)});  // the second while the first is held: Yes
  EXPECT_FALSE(question.isVisible());
  EXPECT_EQ(question.result(), QMessageBox::Yes);
  EXPECT_TRUE(port.lines.empty());
}

TEST_F(PendantWindow, UnpluggedPendantIsReopenedThroughItsSettings) {
  startLathe();
  ASSERT_TRUE(window->pendantReader()->reading());
  box->unplug();
  window->stopPendant();
  EXPECT_FALSE(window->pendantReader()->reading());
  {
    std::lock_guard lock(box->mutex);
    box->unplugged = false;
    box->ready.reset();
  }
  window->showPendantSettings();
  QPointer<CJoystickSettingsDlg> dlg = window->pendantSettingsDialog();
  ASSERT_FALSE(dlg.isNull());
  EXPECT_FALSE(window->pendantReader()->reading());  // the dialog reads the device itself
  EXPECT_EQ(dlg->deviceBox()->currentText(), QStringLiteral("Shop, Jog box"));
  dlg->stepField()->setText(QStringLiteral("0.2"));
  dlg->accept();
  QApplication::processEvents();
  EXPECT_TRUE(window->pendantReader()->reading());
  EXPECT_EQ(window->settings().pendants.at(PendantKey{u"Jog box", u"Shop"}).defaultStep_mm, 0.2);

  // "нет": the pendant is no longer read.
  window->showPendantSettings();
  dlg = window->pendantSettingsDialog();
  ASSERT_FALSE(dlg.isNull());
  dlg->deviceBox()->setCurrentIndex(0);
  dlg->accept();
  QApplication::processEvents();
  EXPECT_FALSE(window->pendantReader()->reading());
  EXPECT_EQ(window->settings().pendantProduct, u"");
}

}  // namespace
}  // namespace kadex::apptest
