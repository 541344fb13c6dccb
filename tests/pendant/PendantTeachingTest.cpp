// Teaching a pendant by pressing its controls: the field texts, one action
// per button, the wheel and lever exchanging a value, the lever maximum,
// and the checks before the settings are stored.
#include <gtest/gtest.h>

#include "pendant/PendantTeaching.h"
#include "support/HidDescriptors.h"

using namespace kadex;
using namespace kadex::hidtest;
using namespace kadex::pendant_action;

namespace {

// Builds the device from the layout parsed from kJogBox. Every test here therefore teaches against
// the same buttons 0..7, relative wheel at item 8 and lever at item 9 that the HID descriptor
// tests check.
PendantDevice jogBox() {
  PendantDevice d;
  d.path = "/dev/hidraw2";
  d.product = u"Jog box";
  d.manufacturer = u"Shop";
  d.layout = *parseHidDescriptor(kJogBox).layout;
  return d;
}

// Items of one jog box report.
std::vector<HidDataItem> items(const PendantDevice& d, uint8_t buttons, int8_t dial = 0, int8_t lever = 0) {
  // Decodes through the device's own layout, so teaching sees the same data items a live report
  // gives. Bit b of buttons becomes item b, dial becomes item 8 and lever becomes item 9; for
  // example (0x84, 1, -8) gives {2,1}, {7,1}, {8,1}, {9,0xF8}.
  return *d.layout.decode(jogBoxReport(buttons, dial, lever));
}

// Each pass arms field b and feeds an all-released report, which teaches nothing. It then presses
// only bit b, which teaches button b. The field text is 1-based, so b = 3 (mask 0x08) shows
// "кнопка 4", and armed() returns to -1 once a button is taught.
TEST(PendantTeaching, EightButtonRangeIsTaughtAsButtonsOneToEight) {
  const PendantDevice d = jogBox();
  PendantTeaching t(PendantEntry{}, &d);
  for (int b = 0; b < 8; ++b) {
    t.click(b);
    EXPECT_EQ(t.fieldText(b), u"нажмите кнопку");
    // A report with nothing pressed is not a press, so the armed field keeps waiting and feed
    // returns no changed actions.
    EXPECT_EQ(t.feed(items(d, 0)), std::vector<int>{});
    EXPECT_EQ(t.feed(items(d, uint8_t(1u << b))), std::vector<int>{b});
    EXPECT_EQ(t.fieldText(b), u"кнопка " + std::u16string(1, char16_t(u'1' + b)));
    EXPECT_EQ(t.armed(), -1);
  }
}

TEST(PendantTeaching, AButtonBelongsToOneAction) {
  const PendantDevice d = jogBox();
  PendantTeaching t(PendantEntry{}, &d);
  t.click(kStep);
  // Mask 0x10 is bit 4, so button index 4 goes to kStep; its text would read "кнопка 5".
  t.feed(items(d, 0x10));
  t.click(kSpindle);
  // The button moves to the newly armed action. feed returns both the action that lost it (kStep,
  // now empty) and the one that took it, so both fields can be redrawn.
  EXPECT_EQ(t.feed(items(d, 0x10)), (std::vector<int>{kStep, kSpindle}));
  EXPECT_EQ(t.fieldText(kStep), u"");
  EXPECT_EQ(t.fieldText(kSpindle), u"кнопка 5");
  // Clicking the armed field again disarms it.
  t.click(kToolChange);
  t.click(kToolChange);
  EXPECT_EQ(t.armed(), -1);
  // Once disarmed, a press of button 0 teaches nothing and the field stays empty.
  EXPECT_TRUE(t.feed(items(d, 0x01)).empty());
  EXPECT_EQ(t.fieldText(kToolChange), u"");
}

TEST(PendantTeaching, ValuesAreTaughtByMovingThemAndTheLeverMaximumGrows) {
  const PendantDevice d = jogBox();
  PendantTeaching t(PendantEntry{}, &d);
  // Values are taught by moving away from a resting position, so this first feed records the rest
  // of every value before anything is armed. A report equal to it (217) then teaches nothing.
  t.feed(items(d, 0));  // every value's resting position
  t.click(kLever);
  EXPECT_EQ(t.fieldText(kLever), u"сместите ось");
  EXPECT_TRUE(t.feed(items(d, 0)).empty());
  // Moving item 9 to 3 teaches the lever as the second value, "ось 2". The report that teaches it
  // leaves the maximum at 0.
  EXPECT_EQ(t.feed(items(d, 0, 0, 3)), std::vector<int>{kLever});
  EXPECT_EQ(t.fieldText(kLever), u"ось 2 [макс=0]");
  // The next report, at -6, raises the maximum to its magnitude 6. A later 5 does not lower it, so
  // analogAxisMax stays 6.
  EXPECT_EQ(t.feed(items(d, 0, 0, -6)), std::vector<int>{kLever});
  EXPECT_EQ(t.fieldText(kLever), u"ось 2 [max=6]");
  t.feed(items(d, 0, 0, 5));
  EXPECT_EQ(t.entry().analogAxisMax, 6);
  // The relative dial as the wheel.
  t.click(kWheel);
  // A dial step of 1 on item 8, the first value, teaches the wheel as "ось 1".
  EXPECT_EQ(t.feed(items(d, 0, 1)), std::vector<int>{kWheel});
  EXPECT_EQ(t.fieldText(kWheel), u"ось 1");
}

TEST(PendantTeaching, ReteachingTheLeverAsTheWheelTakesItFromTheLever) {
  const PendantDevice d = jogBox();
  PendantEntry e;
  e.controls = {{kLever, 9}};
  e.analogAxisMax = 8;
  // A lever already in the entry shows its axis and stored maximum before any report is fed.
  PendantTeaching t(e, &d);
  EXPECT_EQ(t.fieldText(kLever), u"ось 2 [макс=8]");
  t.feed(items(d, 0));
  t.click(kWheel);
  // Moving item 9 while the wheel is armed takes it from the lever. The returned list names the
  // lever first, then the wheel, and the lever's control is erased from the entry.
  EXPECT_EQ(t.feed(items(d, 0, 0, 2)), (std::vector<int>{kLever, kWheel}));
  EXPECT_EQ(t.fieldText(kWheel), u"ось 2");
  EXPECT_EQ(t.fieldText(kLever), u"");
  EXPECT_FALSE(t.entry().controls.count(kLever));
}

TEST(PendantTeaching, AcceptChecksTheStepAndSharedButtons) {
  const PendantDevice d = jogBox();
  PendantEntry e;
  // Button 1 is given to both action 0 and kStep, so only the step text decides which error accept
  // reports first.
  e.controls = {{0, 1}, {kStep, 1}, {kWheel, 8}};
  PendantTeaching t(e, &d);
  for (const char16_t* bad : {u"", u"0", u"-1", u"abc", u"nan", u"inf"})
    EXPECT_EQ(t.accept(bad), u"Ошибка: шаг по умолчанию должен быть положительным числом");
  EXPECT_EQ(t.accept(u"0.05"), u"Ошибка: одна кнопка назначена двум или более действиям");
  PendantEntry ok;
  ok.controls = {{0, 1}, {kStep, 2}, {kWheel, 8}, {kLever, 9}};
  PendantTeaching good(ok, &d);
  // With distinct buttons accept returns no error and stores the parsed step in the entry.
  EXPECT_EQ(good.accept(u"0.05"), std::nullopt);
  EXPECT_EQ(good.entry().defaultStep_mm, 0.05);
}

}  // namespace
