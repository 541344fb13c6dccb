// Machine list operations and the machine editor's OK path.
#include <gtest/gtest.h>

#include "data/MachineEditCheck.h"
#include "data/MachineList.h"
#include "platform/OperatorMessage.h"
#include "support/TestMachines.h"

using namespace kadex;

namespace {

// Z and X linear, C rotary; Z: 100000 steps of 0.0025 mm, X: 60000 of 0.001 mm.
MachineRecord machine(std::u16string name) {
  MachineRecord m;
  m.name = std::move(name);
  // Travel is steps times step: 100000 × 0.0025 gives 250 mm for Z and 60000 × 0.001 gives 60 mm
  // for X, which matches the axisTravel set below.
  m.applyParams(test::rotaryCLatheParams().travelSteps(0, 100000).travelSteps(1, 60000));
  m.axisTravel = {250, 60};
  m.maxTouchError = {0.05, 0.05};
  m.nominalGap = {0.3, 0.3};
  return m;
}

// Every name goes in through put with the same parameters, so the entries differ only by name, and
// vin keeps its default of 0.
MachineList listOf(std::initializer_list<const char16_t*> names) {
  MachineList list;
  for (auto n : names) list.put(machine(n));
  return list;
}

}  // namespace

TEST(MachineList, CopyEditAndLookUp) {
  MachineList list = listOf({u"Alpha", u"Beta"});
  // copyForCopy returns a copy with a prefix before the name and the same parameters, while
  // copyForEdit keeps the name; both give no value for a missing name.
  auto copy = list.copyForCopy(u"Alpha");
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->name, u"Копия Alpha");
  EXPECT_TRUE(copy->params == list.find(u"Alpha")->params);
  EXPECT_EQ(list.copyForEdit(u"Beta")->name, u"Beta");
  EXPECT_FALSE(list.copyForCopy(u"Gamma").has_value());
  EXPECT_EQ(list.find(u"Gamma"), nullptr);
  EXPECT_EQ(MachineList::notFoundText(u"Gamma"), u"Ошибка: станок не найден (Gamma)");
  EXPECT_EQ(MachineList::machineDirectiveText(u"Beta"), u"#MACHINE \"Beta\"");
}

TEST(MachineList, StoreNeedsUniqueTrimmedName) {
  struct Case {
    const char16_t* name;
    const char16_t* edited;  // entry being edited, empty for a new one
    bool stored;
    std::vector<std::u16string> after;
  };
  const Case cases[] = {
      {u"  Gamma ", u"", true, {u"Alpha", u"Beta", u"Gamma"}},
      {u"Beta", u"", false, {u"Alpha", u"Beta"}},
      {u" Beta\t", u"Alpha", false, {u"Alpha", u"Beta"}},
      {u"   ", u"", false, {u"Alpha", u"Beta"}},
      {u"", u"Alpha", false, {u"Alpha", u"Beta"}},
      {u"Alpha", u"Alpha", true, {u"Alpha", u"Beta"}},
      {u"Delta", u"Alpha", true, {u"Beta", u"Delta"}},
  };
  // A fresh Alpha and Beta list for each case lets a refused store be checked for leaving both
  // entries untouched.
  for (const auto& c : cases) {
    MachineList list = listOf({u"Alpha", u"Beta"});
    ScriptedOperatorMessage msg;
    MachineRecord rec = machine(c.name);
    rec.vin = 0x777;
    // store trims blanks and tabs from the name and refuses an empty result or a name held by an
    // entry other than the edited one. It renames the edited entry when the name changes, as when
    // Alpha becomes Delta, and returns the stored name.
    auto stored = list.store(rec, c.edited, &msg);
    EXPECT_EQ(stored.has_value(), c.stored) << "case " << int(&c - cases);
    std::vector<std::u16string> names;
    // Names come back ordered by name, so Delta follows Beta after the rename.
    for (const auto& [n, m] : list.machines()) names.push_back(n);
    EXPECT_EQ(names, c.after) << "case " << int(&c - cases);
    if (c.stored) {
      EXPECT_TRUE(msg.asked.empty());
      EXPECT_EQ(list.find(*stored)->vin, 0x777u);
      EXPECT_EQ(list.find(*stored)->name, *stored);
    } else {
      EXPECT_EQ(msg.asked, std::vector<std::u16string>{u"Имя станка должно быть уникальным"});
      // Every refusal shows the same uniqueness message once, a blank name included, and Alpha
      // keeps its vin of 0.
      EXPECT_EQ(list.find(u"Alpha")->vin, 0u);
    }
  }
}

TEST(MachineList, DeleteAsksFirst) {
  MachineList list = listOf({u"Alpha", u"Beta"});
  ScriptedOperatorMessage msg;
  // Each removeAsked call takes the next scripted answer: No keeps the entry and Yes removes it.
  msg.answers = {MessageAnswer::No, MessageAnswer::Yes};
  EXPECT_FALSE(list.removeAsked(u"Alpha", msg));
  EXPECT_NE(list.find(u"Alpha"), nullptr);
  EXPECT_TRUE(list.removeAsked(u"Alpha", msg));
  EXPECT_EQ(list.find(u"Alpha"), nullptr);
  EXPECT_EQ(msg.asked, (std::vector<std::u16string>{u"Удалить станок 'Alpha'?", u"Удалить станок 'Alpha'?"}));
  // A name that is no longer in the list is refused without a question, so exactly two questions
  // were asked.
  EXPECT_FALSE(list.removeAsked(u"Alpha", msg));
  EXPECT_EQ(list.size(), 1u);
}

TEST(MachineEditCheck, MessagesPerAxisLastFailureWins) {
  // This is 100002 steps of Z's float step. 250.005 is accepted although it lies above this
  // product, while 250.0051 is refused.
  const double zLimit = 100002 * double(0.0025f);
  struct Case {
    const char* what;
    void (*edit)(MachineEditTexts&);
    bool ok;
    std::u16string message;
  };
  const Case cases[] = {
      {"all valid", [](MachineEditTexts&) {}, true, u""},
      {"%lg takes the leading number", [](MachineEditTexts& t) { t.axisTravel[1] = u" 59.5mm"; }, true, u""},
      {"size at the limit", [](MachineEditTexts& t) { t.axisTravel[0] = u"250.005"; }, true, u""},
      {"size above the limit", [](MachineEditTexts& t) { t.axisTravel[0] = u"250.0051"; }, false,
       u"Ошибка: неверно заполнен размер оси Z"},
      {"size zero", [](MachineEditTexts& t) { t.axisTravel[1] = u"0"; }, false, u"Ошибка: неверно заполнен размер оси X"},
      {"size text", [](MachineEditTexts& t) { t.axisTravel[1] = u"abc"; }, false, u"Ошибка: неверно заполнен размер оси X"},
      {"touch error negative", [](MachineEditTexts& t) { t.maxTouchError[0] = u"-0.1"; }, false,
       u"Ошибка: неверно заполнена максимальная ошибка касания у оси Z"},
      {"gap nan", [](MachineEditTexts& t) { t.nominalGap[1] = u"nan"; }, false,
       u"Ошибка: неверно заполнен номинальный зазор срабатывание-отпускание у оси X"},
      {"deviation inf", [](MachineEditTexts& t) { t.gapDeviation[0] = u"inf"; }, false,
       u"Ошибка: неверно заполнено допустимое отклонение зазора у оси Z"},
      {"deviation empty", [](MachineEditTexts& t) { t.gapDeviation[1] = u""; }, false,
       u"Ошибка: неверно заполнено допустимое отклонение зазора у оси X"},
      {"later axis wins", [](MachineEditTexts& t) { t.axisTravel[0] = u"-1", t.maxTouchError[1] = u"x"; }, false,
       u"Ошибка: неверно заполнена максимальная ошибка касания у оси X"},
      {"size after touch error on one axis", [](MachineEditTexts& t) { t.maxTouchError[1] = u"x", t.axisTravel[1] = u"0"; },
       false, u"Ошибка: неверно заполнен размер оси X"},
      {"rotary axis not checked", [](MachineEditTexts& t) { t.axisTravel[2] = t.maxTouchError[2] = u"bad"; }, true, u""},
  };
  // Each case edits one or two texts of an otherwise valid state and expects a single message. On
  // one axis a bad size replaces a bad touch error, and a failure on X replaces one on Z.
  for (const auto& c : cases) {
    MachineRecord m = machine(u"M");
    MachineEditTexts texts = MachineEditTexts::fromRecord(m);
    c.edit(texts);
    MachineEditCheck r = checkMachineEdit(m, texts);
    EXPECT_EQ(r.ok, c.ok) << c.what;
    EXPECT_EQ(r.message, c.message) << c.what;
  }
  // On success checkMachineEdit writes the parsed figures back into the record, here 250.005 for
  // Z's size and 0.75 for X's gap.
  MachineRecord m = machine(u"M");
  MachineEditTexts texts = MachineEditTexts::fromRecord(m);
  texts.axisTravel[0] = u"250.005";
  texts.nominalGap[1] = u"0.75";
  ASSERT_TRUE(checkMachineEdit(m, texts).ok);
  EXPECT_DOUBLE_EQ(m.axisTravel[0], 250.005);
  EXPECT_GT(m.axisTravel[0], zLimit);  // the decimal figure lies above the float product
  EXPECT_EQ(m.nominalGap[1], 0.75);

  // A default record has no machine type, and the type message comes back rather than any field
  // message, even though every text is empty.
  MachineRecord none;
  EXPECT_EQ(checkMachineEdit(none, MachineEditTexts{}).message, u"Необходимо задать тип станка");
}

TEST(MachineEditCheck, EditorTextsOfARecord) {
  MachineRecord m = machine(u"M");
  m.axisTravel[0] = 123.456;
  m.nominalGap[1] = -0.0001;
  m.gapDeviation[0] = 0.0126;
  MachineEditTexts t = MachineEditTexts::fromRecord(m);
  EXPECT_EQ(t.axisTravel[0], u"123.46");
  EXPECT_EQ(t.nominalGap[1], u"0.000");
  EXPECT_EQ(t.gapDeviation[0], u"0.013");
  EXPECT_EQ(t.maxTouchError[1], u"0.050");
}

TEST(MachineEditCheck, CloseFlowAsksOnlyWhenChanged) {
  struct Case {
    const char* what;
    bool changeName, badText, isNew;
    std::vector<MessageAnswer> answers;
    MachineEditOutcome outcome;
    std::vector<std::u16string> asked;
  };
  // Only a change asks this question; an unchanged existing record closes without one.
  const std::u16string q = u"Станок был изменен. Сохранить изменения?";
  const Case cases[] = {
      {"unchanged", false, false, false, {}, MachineEditOutcome::Discard, {}},
      {"changed, cancel", true, false, false, {MessageAnswer::Cancel}, MachineEditOutcome::StayOpen, {q}},
      {"changed, no", true, false, false, {MessageAnswer::No}, MachineEditOutcome::Discard, {q}},
      {"changed, yes", true, false, false, {MessageAnswer::Yes}, MachineEditOutcome::Save, {q}},
      {"new, yes", false, false, true, {MessageAnswer::Yes}, MachineEditOutcome::Save, {q}},
      {"bad text, yes", false, true, false, {MessageAnswer::Yes}, MachineEditOutcome::StayOpen,
       {q, u"Ошибка: неверно заполнен размер оси X"}},
      {"bad text, no", false, true, false, {MessageAnswer::No}, MachineEditOutcome::Discard, {q}},
  };
  // A changed name, a text that no longer matches the record and a new record each count as a
  // change. After Yes, a failing text check adds its message and keeps the editor open; No
  // discards the edit without checking.
  for (const auto& c : cases) {
    const MachineRecord opened = machine(u"M");
    MachineRecord edited = opened;
    MachineEditTexts texts = MachineEditTexts::fromRecord(opened);
    if (c.changeName) edited.name = u"N";
    if (c.badText) texts.axisTravel[1] = u"-";
    ScriptedOperatorMessage msg;
    msg.answers.assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(closeMachineEditor(opened, edited, texts, c.isNew, msg), c.outcome) << c.what;
    EXPECT_EQ(msg.asked, c.asked) << c.what;
  }
}

// Saving a simulated machine puts USB in place of Ethernet, and closeMachineEditor writes this
// into the edited record.
TEST(MachineEditCheck, SimulatedMachineIsSavedWithUsb) {
  const MachineRecord opened = machine(u"M");
  MachineRecord edited = opened;
  edited.simulated = 1;
  edited.linkInterface = kLinkEthernet;
  ScriptedOperatorMessage msg;
  msg.answers = {MessageAnswer::Yes};
  ASSERT_EQ(closeMachineEditor(opened, edited, MachineEditTexts::fromRecord(opened), false, msg),
            MachineEditOutcome::Save);
  EXPECT_EQ(edited.linkInterface, kLinkUsb);
}
