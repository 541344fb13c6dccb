// The pendant settings dialog on a scripted HID backend: the device combo
// with a stored device that is not plugged in, teaching by pressing, the
// refusals of OK and the result handed back to the window.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "support/HidDescriptors.h"
#include "support/QtTestApplication.h"
#include "ui/CJoystickSettingsDlg.h"
#include "ui/QtText.h"

using namespace kadex;
using namespace kadex::hidtest;
using namespace kadex::pendant_action;

namespace {

using qttest::app;

// Returns two stored entries keyed by product and manufacturer. The jog box maps action 0 to index
// 0 and the lever to 9; the wheel maps the step to index 3, which the dialog shows as "кнопка 4".
PendantTable storedTable() {
  PendantEntry box;
  box.product = u"Jog box";
  box.manufacturer = u"Shop";
  box.analogAxisMax = 8;
  box.defaultStep_mm = 0.05;
  box.controls = {{0, 0}, {kLever, 9}};
  // The wheel sets no default step; the dialog shows "0.1" for it.
  PendantEntry old;
  old.product = u"Wheel";
  old.manufacturer = u"Old";
  old.controls = {{kStep, 3}};
  return {{PendantKey{box.product, box.manufacturer}, box},
          {PendantKey{old.product, old.manufacturer}, old}};
}

// Two devices are plugged in: the game pad and the jog box. `box` keeps the jog box so that tests
// can feed it reports.
class JoystickDialog : public testing::Test {
 protected:
  JoystickDialog() {
    app();
    backend.add("/dev/hidraw0", u"Game maker", u"Game pad", kGamePad);
    box = &backend.add("/dev/hidraw1", u"Shop", u"Jog box", kJogBox);
  }
  QString text(int action) { return dlg->field(action)->text(); }
  // A report of the jog box, read and handed to the dialog.
  void press(uint8_t buttons, int8_t dial = 0, int8_t lever = 0) {
    box->push(jogBoxReport(buttons, dial, lever));
    box->drain();
    dlg->pollDevice();
  }

  ScriptedHidBackend backend;
  ScriptedDevice* box = nullptr;
  std::unique_ptr<CJoystickSettingsDlg> dlg;
  // Collects what the dialog tells the user through `tell`.
  std::vector<std::u16string> told;
};

TEST_F(JoystickDialog, StoredDeviceNotPluggedInIsListedAndChosen) {
  // The stored wheel is not plugged in, yet it is listed after the plugged devices as
  // "manufacturer, product" and chosen.
  dlg = std::make_unique<CJoystickSettingsDlg>(backend, u"Wheel", u"Old", storedTable());
  QComboBox* c = dlg->deviceBox();
  ASSERT_EQ(c->count(), 4);
  EXPECT_EQ(c->itemText(0), QStringLiteral("нет"));
  EXPECT_EQ(c->itemText(1), QStringLiteral("Game maker, Game pad"));
  EXPECT_EQ(c->itemText(2), QStringLiteral("Shop, Jog box"));
  EXPECT_EQ(c->itemText(3), QStringLiteral("Old, Wheel"));
  EXPECT_EQ(c->currentIndex(), 3);
  EXPECT_EQ(text(kStep), QStringLiteral("кнопка 4"));  // numbered by its data index
  EXPECT_EQ(dlg->stepField()->text(), QStringLiteral("0.1"));
  // Choosing the wheel leaves the jog box unopened.
  EXPECT_EQ(box->opened, 0);
  EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Настройки пульта"));
}

TEST_F(JoystickDialog, TeachesByPressingAndStoresOnOk) {
  dlg = std::make_unique<CJoystickSettingsDlg>(backend, u"Jog box", u"Shop", storedTable());
  ASSERT_EQ(dlg->deviceBox()->currentIndex(), 2);
  EXPECT_EQ(box->opened, 1);
  EXPECT_EQ(text(0), QStringLiteral("кнопка 1"));
  EXPECT_EQ(text(kLever), QStringLiteral("ось 2 [макс=8]"));
  EXPECT_EQ(dlg->stepField()->text(), QStringLiteral("0.05"));

  // An all-released report is sent first, before any field is armed.
  press(0);
  QTest::mouseClick(dlg->field(kSpindle), Qt::LeftButton);
  EXPECT_EQ(text(kSpindle), QStringLiteral("нажмите кнопку"));
  // 0x20 sets bit 5, shown as "кнопка 6" and stored as 5.
  press(0x20);
  EXPECT_EQ(text(kSpindle), QStringLiteral("кнопка 6"));
  QTest::mouseClick(dlg->field(kWheel), Qt::LeftButton);
  EXPECT_EQ(text(kWheel), QStringLiteral("сместите ось"));
  press(0, 1);
  EXPECT_EQ(text(kWheel), QStringLiteral("ось 1"));

  dlg->tell = [this](const std::u16string& t) { told.push_back(t); };
  // A negative step makes accept() refuse: the error goes through `tell`, the result stays
  // Rejected and no entry is chosen.
  dlg->stepField()->setText(QStringLiteral("-2"));
  dlg->accept();
  EXPECT_EQ(told, (std::vector<std::u16string>{u"Ошибка: шаг по умолчанию должен быть положительным числом"}));
  EXPECT_EQ(dlg->result(), QDialog::Rejected);
  EXPECT_FALSE(dlg->chosenEntry());
  dlg->stepField()->setText(QStringLiteral("0.02"));
  dlg->accept();
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
  ASSERT_TRUE(dlg->chosenEntry());
  EXPECT_EQ(dlg->chosen(), (PendantKey{u"Jog box", u"Shop"}));
  const PendantEntry& e = *dlg->chosenEntry();
  EXPECT_EQ(e.defaultStep_mm, 0.02);
  // The taught spindle and wheel are added to the stored controls; action 0 and the lever keep
  // their values.
  EXPECT_EQ(e.controls, (std::map<int32_t, uint32_t>{{0, 0}, {kSpindle, 5}, {kWheel, 8}, {kLever, 9}}));
  EXPECT_EQ(e.analogAxisMax, 8);
}

TEST_F(JoystickDialog, NoneClearsTheDeviceAndTeachesNothing) {
  dlg = std::make_unique<CJoystickSettingsDlg>(backend, u"Jog box", u"Shop", storedTable());
  dlg->deviceBox()->setCurrentIndex(0);
  // With "нет" chosen there is no device, so clicking a field arms nothing and leaves it empty.
  QTest::mouseClick(dlg->field(0), Qt::LeftButton);  // no device: nothing to arm
  EXPECT_EQ(text(0), QString());
  dlg->accept();
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
  // Accepting with no device gives an empty key and no entry.
  EXPECT_EQ(dlg->chosen(), PendantKey{});
  EXPECT_FALSE(dlg->chosenEntry());
}

TEST_F(JoystickDialog, AnotherDeviceStartsFromItsOwnSettings) {
  dlg = std::make_unique<CJoystickSettingsDlg>(backend, u"", u"", storedTable());
  // Only plugged devices follow "нет"; the stored wheel is listed only when it is the device
  // passed in.
  EXPECT_EQ(dlg->deviceBox()->count(), 3);
  EXPECT_EQ(dlg->deviceBox()->currentIndex(), 0);
  // The game pad has no stored entry, so every field is empty and the step shows 0.1.
  dlg->deviceBox()->setCurrentIndex(1);  // the game pad: no settings yet
  for (int a = 0; a < kCount; ++a) EXPECT_EQ(text(a), QString()) << a;
  EXPECT_EQ(dlg->stepField()->text(), QStringLiteral("0.1"));
  // Switching to the jog box loads its stored mapping.
  dlg->deviceBox()->setCurrentIndex(2);
  EXPECT_EQ(text(0), QStringLiteral("кнопка 1"));
}

}  // namespace
