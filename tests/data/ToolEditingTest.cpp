// Creating, copying, editing and deleting tools; closing the tool editor;
// gauge defaults; calibration arithmetic.
#include <gtest/gtest.h>

#include <cmath>

#include "data/ToolCalibration.h"
#include "data/ToolEditing.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "support/ParamBlockBuilder.h"

using namespace kadex;

namespace {

// Fixture holding a library with one tool (usage 600, calibration 1, 2, 0, 0) assigned to magazine
// position 0. It also holds a scripted message box whose answers the tests set and whose asked
// texts they read.
struct Magazine {
  ToolLibrary lib;
  MachineRecord link;
  ScriptedOperatorMessage msg;

  Magazine() {
    ToolRecord t;
    t.name = u"Резец";
    t.usage_ds = 600;
    t.calibration = {1, 2, 0, 0};
    lib.insert(t);
    // Position 0 is the working position here, so the context offsets pick up this tool's
    // calibration; the edit test later reads offset 1 back as 2.0.
    assignToPosition(link, lib, u"Резец", 0);
  }
};

// An editor that sets the name (and optionally a field) and accepts.
ToolEditorRun renamer(std::vector<std::u16string> names, int* opened = nullptr) {
  // The queue is held by shared_ptr, so every copy of the returned callable pops from the same
  // list. Each call takes the front name and accepts; an empty queue makes the editor report a
  // cancel.
  auto queue = std::make_shared<std::vector<std::u16string>>(std::move(names));
  return [queue, opened](ToolEditStart& s) {
    // opened counts every opening, including the last one that finds the queue empty.
    if (opened) ++*opened;
    if (queue->empty()) return false;
    s.record.name = queue->front();
    queue->erase(queue->begin());
    return true;
  };
}

TEST(ToolEdit, CopyProposesCopyNameWithZeroUsageAndRefusesSecondCopy) {
  Magazine m;
  auto start = beginToolEdit(ToolEditMode::Copy, 0, m.link, m.lib);
  ASSERT_TRUE(start);
  // A copy proposes the name with the copy prefix, a zero usage counter and the changed mark
  // already set.
  EXPECT_EQ(start->record.name, u"Копия Резец");
  EXPECT_EQ(start->record.usage_ds, 0u);
  EXPECT_TRUE(start->changedMark);
  EXPECT_TRUE(start->inWorkingPosition);

  // Accepting the proposed name stores the copy at position 3.
  auto keep = [](ToolEditStart&) { return true; };
  // keep accepts whatever was proposed, so the copy is stored under the proposed name and takes
  // over position 0.
  ASSERT_TRUE(editToolAtPosition(ToolEditMode::Copy, 0, m.lib, m.link, m.msg, keep));
  EXPECT_TRUE(m.lib.contains(u"Копия Резец"));
  EXPECT_EQ(m.link.toolSet.positions[0], u"Копия Резец");

  // Position 1 names the original again; a second copy has the same name and
  // is refused, the editor reopening until the operator gives up.
  assignToPosition(m.link, m.lib, u"Резец", 1);
  int opened = 0;
  auto acceptTwiceThenQuit = [&opened](ToolEditStart&) { return ++opened <= 2; };
  // Each accept is refused with the uniqueness message because the copy name already exists, and
  // the editor reopens. The third opening returns false, so the whole edit fails and the library
  // keeps its two tools.
  EXPECT_FALSE(editToolAtPosition(ToolEditMode::Copy, 1, m.lib, m.link, m.msg, acceptTwiceThenQuit));
  EXPECT_EQ(opened, 3);
  EXPECT_EQ(m.msg.asked, (std::vector<std::u16string>(2, u"Имя инструмента должно быть уникальным")));
  EXPECT_EQ(m.lib.size(), 2u);
}

TEST(ToolEdit, NameRulesForCreateAndEdit) {
  struct Case {
    ToolEditMode mode;
    std::u16string name;
    bool accepted;
  };
  // Create refuses an empty name and a name already in the library. Edit accepts the tool's own
  // name and a new name but refuses the name of another tool.
  const Case cases[] = {
      {ToolEditMode::Create, u"", false},        {ToolEditMode::Create, u"Резец", false},
      {ToolEditMode::Create, u"Резец 2", true},  {ToolEditMode::Edit, u"Резец", true},
      {ToolEditMode::Edit, u"Другой", false},    {ToolEditMode::Edit, u"Новое имя", true},
  };
  for (const Case& c : cases) {
    Magazine m;
    ToolRecord other;
    other.name = u"Другой";
    m.lib.insert(other);
    auto start = beginToolEdit(c.mode, 0, m.link, m.lib);
    ASSERT_TRUE(start);
    ToolRecord result = start->record;
    result.name = c.name;
    EXPECT_EQ(toolNameAcceptable(*start, result, m.lib), c.accepted) << int(c.mode);
  }
}

TEST(ToolEdit, CreateTakesParityFromPositionAndEditRenames) {
  Magazine m;
  auto start = beginToolEdit(ToolEditMode::Create, 5, m.link, m.lib);
  ASSERT_TRUE(start);
  // A new record's parity is the position index mod 2: position 5 gives 1 and position 4 gives 0;
  // position 5 is also not the working position.
  EXPECT_EQ(start->record.positionParity, 1);
  EXPECT_FALSE(start->inWorkingPosition);
  EXPECT_EQ(beginToolEdit(ToolEditMode::Create, 4, m.link, m.lib)->record.positionParity, 0);
  // Editing an empty position does nothing.
  EXPECT_FALSE(beginToolEdit(ToolEditMode::Edit, 5, m.link, m.lib));
  // Position 8 refuses even a create, because it lies outside the magazine.
  EXPECT_FALSE(beginToolEdit(ToolEditMode::Create, 8, m.link, m.lib));

  // Renaming keeps the record's other fields: usage stays 600, the position follows the new name,
  // and the working offsets stay as they were.
  ASSERT_TRUE(editToolAtPosition(ToolEditMode::Edit, 0, m.lib, m.link, m.msg, renamer({u"Проходной"})));
  EXPECT_FALSE(m.lib.contains(u"Резец"));
  ASSERT_TRUE(m.lib.contains(u"Проходной"));
  EXPECT_EQ(m.lib.find(u"Проходной")->usage_ds, 600u);
  EXPECT_EQ(m.link.toolSet.positions[0], u"Проходной");
  EXPECT_DOUBLE_EQ(m.link.context.toolOffset[1], 2.0);  // still the working tool
}

TEST(ToolEdit, DeleteAsksAndEmptiesPosition) {
  Magazine m;
  // Answers are used in order: the first call meets No and changes nothing, the second meets Yes
  // and deletes. Both calls ask the same question, naming the tool.
  m.msg.answers = {MessageAnswer::No, MessageAnswer::Yes};
  EXPECT_FALSE(deleteToolAtPosition(0, m.lib, m.link, m.msg));
  EXPECT_TRUE(m.lib.contains(u"Резец"));
  EXPECT_TRUE(deleteToolAtPosition(0, m.lib, m.link, m.msg));
  EXPECT_EQ(m.msg.asked, (std::vector<std::u16string>(2, u"Удалить инструмент 'Резец'?")));
  EXPECT_FALSE(m.lib.contains(u"Резец"));
  EXPECT_EQ(m.link.toolSet.positions[0], u"");
  // Position 0 was the working position, so emptying it zeroes every working offset.
  for (double v : m.link.context.toolOffset) EXPECT_EQ(v, 0.0);
}

// Fills the editor's text fields from a record the way the editor presents them. Geometry is
// printed with %.17g so it reads back to the same double, corrections go through
// formatHandCorrection, and the life period is given in shown minutes.
ToolEditorFields fieldsOf(const ToolRecord& r, MachineKind kind) {
  ToolEditorFields f;
  f.name = r.name;
  f.type = r.type;
  f.positionParity = r.positionParity;
  for (int i = 0; i < 5; ++i) f.geometry[size_t(i)] = u16(formatNumber("%.17g", r.geometry[size_t(i)]));
  // The Z correction field maps to hand correction axis 2 on a mill and axis 0 on a lathe; X is
  // axis 1 on both.
  f.correctionZ = formatHandCorrection(r.handCorrection[kind == MachineKind::Mill ? 2 : 0]);
  f.correctionX = formatHandCorrection(r.handCorrection[1]);
  f.lifePeriodMinutes = u16(std::to_string(toolTimeMinutesShown(r.lifePeriod_ds)));
  f.lifeTracking = r.lifeTracking != 0;
  f.referenceMachine = r.referenceMachine;
  return f;
}

TEST(ToolEditorClose, CorrectionsAreNegatedCutAndRangeChecked) {
  struct Case {
    std::u16string entered;
    double stored;
    bool param, range;
  };
  // Entered corrections are stored negated and kept to three decimals, 0.0125 becoming -0.012. A
  // value beyond 0.2 is stored clamped to -0.2 and raises the range error. Text that does not read
  // as a number, including empty text and "nan", raises the parameter error and stores 0.
  const Case cases[] = {
      {u"0.0125", -0.012, false, false}, {u"-0.2", 0.2, false, false},    {u"0.2001", -0.2, false, true},
      {u"  0.1", -0.1, false, false},    {u"abc", 0.0, true, false},      {u"", 0.0, true, false},
      {u"-0.0004", 0.001, false, false}, {u"nan", 0.0, true, false},
  };
  for (const Case& c : cases) {
    ToolRecord r;
    r.name = u"Резец";
    ToolEditorFields f = fieldsOf(r, MachineKind::Lathe);
    f.correctionX = c.entered;
    ToolEditorResult res = buildToolEditorResult(r, MachineKind::Lathe, f);
    EXPECT_NEAR(res.record.handCorrection[1], c.stored, 1e-12) << toUtf8(c.entered);
    EXPECT_EQ(res.parameterError, c.param) << toUtf8(c.entered);
    EXPECT_EQ(res.rangeError, c.range) << toUtf8(c.entered);
  }
  // Mill: dZ goes to axis 2.
  ToolRecord r;
  r.name = u"Фреза";
  ToolEditorFields f = fieldsOf(r, MachineKind::Mill);
  f.correctionZ = u"0.05";
  EXPECT_NEAR(buildToolEditorResult(r, MachineKind::Mill, f).record.handCorrection[2], -0.05, 1e-12);
  // Shown with the opposite sign, no "-0.000".
  EXPECT_EQ(formatHandCorrection(0.1), u"-0.100");
  EXPECT_EQ(formatHandCorrection(-0.2), u"0.200");
  EXPECT_EQ(formatHandCorrection(0.0), u"0.000");
}

TEST(ToolEditorClose, FieldErrors) {
  struct Case {
    const char* what;
    void (*edit)(ToolEditorFields&);
    bool param;
  };
  // The base record is lathe type 1, which uses two geometry values, so only geometry[0] and [1]
  // are checked. The type must lie inside the eleven-entry lathe table, 0..10, and the life period
  // must read as a non-negative number.
  const Case cases[] = {
      {"negative used geometry", [](ToolEditorFields& f) { f.geometry[1] = u"-1"; }, true},
      {"unreadable used geometry", [](ToolEditorFields& f) { f.geometry[0] = u"x"; }, true},
      {"unused geometry ignored", [](ToolEditorFields& f) { f.geometry[2] = u"x"; }, false},
      {"no type", [](ToolEditorFields& f) { f.type = -1; }, true},
      {"type beyond table", [](ToolEditorFields& f) { f.type = 11; }, true},
      {"negative life", [](ToolEditorFields& f) { f.lifePeriodMinutes = u"-5"; }, true},
      {"unreadable life", [](ToolEditorFields& f) { f.lifePeriodMinutes = u"много"; }, true},
      {"valid", [](ToolEditorFields& f) { f.name = u"  Резец 2 "; }, false},
  };
  for (const Case& c : cases) {
    ToolRecord r;
    r.name = u"Резец";
    r.type = 1;  // two geometry values
    r.geometry = {10, 2, 0, 0, 0};
    ToolEditorFields f = fieldsOf(r, MachineKind::Lathe);
    c.edit(f);
    EXPECT_EQ(buildToolEditorResult(r, MachineKind::Lathe, f).parameterError, c.param) << c.what;
  }
  // The accepted record takes the name with surrounding spaces trimmed and the life period in
  // tenths of a second: 90 minutes becomes 54000.
  ToolRecord r;
  ToolEditorFields f = fieldsOf(r, MachineKind::Lathe);
  f.name = u"  Резец 2 ";
  f.lifePeriodMinutes = u"90";
  ToolEditorResult res = buildToolEditorResult(r, MachineKind::Lathe, f);
  EXPECT_EQ(res.record.name, u"Резец 2");
  EXPECT_EQ(res.record.lifePeriod_ds, 54000u);
}

TEST(ToolEditorClose, QuestionAndMessagesInOrder) {
  ToolRecord opened;
  opened.name = u"Резец";
  opened.usage_ds = 1200;
  opened.lifePeriod_ds = 54000;
  struct Case {
    const char* what;
    void (*edit)(ToolEditorFields&);
    bool changedMark;
    std::vector<MessageAnswer> answers;
    ToolEditorExit exit;
    std::vector<std::u16string> asked;
  };
  // The cases compare asked lists element by element, so q must equal the question text exactly.
  const std::u16string q = u"Иструмент был изменен. Сохранить изменения?";
  // Closing asks only when the fields differ from the opened record or the changed mark is set. A
  // change to geometry[4], unused by the opened record's type, counts as no change. Yes then
  // validates and reports one error, the parameter error taking precedence over the range error.
  // Cancel keeps the editor open; No closes without saving.
  const Case cases[] = {
      {"unchanged closes", [](ToolEditorFields&) {}, false, {}, ToolEditorExit::Close, {}},
      {"marked asks", [](ToolEditorFields&) {}, true, {MessageAnswer::Yes}, ToolEditorExit::Accept, {q}},
      {"cancel keeps open", [](ToolEditorFields& f) { f.usageReset = true; }, false, {MessageAnswer::Cancel},
       ToolEditorExit::KeepOpen, {q}},
      {"no closes", [](ToolEditorFields& f) { f.name = u"X"; }, false, {MessageAnswer::No},
       ToolEditorExit::Close, {q}},
      {"yes with bad parameter", [](ToolEditorFields& f) { f.geometry[0] = u"-1"; }, false,
       {MessageAnswer::Yes}, ToolEditorExit::KeepOpen, {q, u"Ошибка: неверный параметр"}},
      {"yes with range error", [](ToolEditorFields& f) { f.correctionZ = u"0.3"; }, false, {MessageAnswer::Yes},
       ToolEditorExit::KeepOpen, {q, u"Ошибка: поправки вне допустимого диапазона"}},
      {"parameter error wins over range", [](ToolEditorFields& f) { f.correctionZ = u"0.3"; f.type = -1; },
       false, {MessageAnswer::Yes}, ToolEditorExit::KeepOpen, {q, u"Ошибка: неверный параметр"}},
      // The text typed over a value that does not read is no silent no-op:
      // closing asks and then says why the record cannot be taken.
      {"unreadable text alone asks and says why", [](ToolEditorFields& f) { f.geometry[0] = u"много"; }, false,
       {MessageAnswer::Yes}, ToolEditorExit::KeepOpen, {q, u"Ошибка: неверный параметр"}},
      {"unused geometry change is no change", [](ToolEditorFields& f) { f.geometry[4] = u"5"; }, false, {},
       ToolEditorExit::Close, {}},
  };
  for (const Case& c : cases) {
    ToolEditorFields f = fieldsOf(opened, MachineKind::Lathe);
    c.edit(f);
    ScriptedOperatorMessage msg;
    msg.answers.assign(c.answers.begin(), c.answers.end());
    // Both record arguments are the opened record, so any difference seen comes from the edited
    // fields or the changed mark.
    ToolEditorOutcome out = closeToolEditor(opened, opened, c.changedMark, MachineKind::Lathe, f, msg);
    EXPECT_EQ(out.exit, c.exit) << c.what;
    EXPECT_EQ(msg.asked, c.asked) << c.what;
  }
  // The usage reset reaches the accepted record.
  ToolEditorFields f = fieldsOf(opened, MachineKind::Lathe);
  f.usageReset = true;
  ScriptedOperatorMessage msg;
  msg.answers = {MessageAnswer::Yes};
  // The usage reset alone counts as a change: Yes accepts it, and the returned record has usage 0
  // while its life period of 54000 stays.
  ToolEditorOutcome out = closeToolEditor(opened, opened, false, MachineKind::Lathe, f, msg);
  ASSERT_EQ(out.exit, ToolEditorExit::Accept);
  EXPECT_EQ(out.record.usage_ds, 0u);
  EXPECT_EQ(out.record.lifePeriod_ds, 54000u);
}

TEST(GaugeDefaults, KeysByKindAndType) {
  struct Case {
    MachineKind kind;
    int32_t type;
    const char* lengthKey;
    bool radius;
  };
  // Lathe types 2, 3 and 4 store their gauge length under LeftCalibrL; the other lathe types and
  // mills use CalibrL. The radius goes to CalibrR only on a lathe, so a mill reads its radius back
  // as "0".
  const Case cases[] = {
      {MachineKind::Lathe, 0, "CalibrL", true},     {MachineKind::Lathe, 2, "LeftCalibrL", true},
      {MachineKind::Lathe, 3, "LeftCalibrL", true}, {MachineKind::Lathe, 4, "LeftCalibrL", true},
      {MachineKind::Lathe, 5, "CalibrL", true},     {MachineKind::Mill, 2, "CalibrL", false},
  };
  for (const Case& c : cases) {
    MemoryProfile p;
    // An empty profile gives "0" as the default gauge length.
    EXPECT_EQ(loadGaugeDefaults(p, c.kind, c.type).length, u"0");
    storeGaugeDefaults(p, c.kind, c.type, {u"12.5", u"3"});
    EXPECT_EQ(p.getString("Init", c.lengthKey), u"12.5") << c.lengthKey;
    EXPECT_EQ(p.getString("Init", "CalibrR").has_value(), c.radius);
    GaugeTexts back = loadGaugeDefaults(p, c.kind, c.type);
    EXPECT_EQ(back.length, u"12.5");
    EXPECT_EQ(back.radius, c.radius ? u"3" : u"0");
  }
}

TEST(Calibration, ManualAndSensorArithmetic) {
  // Lathe type 1 (g0 = 8 on X, g1 = 3 on Z); step 0.01 mm, sign -1 on X.
  ToolRecord t;
  t.type = 1;
  t.geometry = {8, 3, 0, 0, 0};
  CalibrationInput in;
  in.kind = MachineKind::Lathe;
  in.inWorkingPosition = true;
  in.axis = 0;
  in.gaugeText = u" 50";
  // Position is steps × step size × axis sign: 12000 × 0.01 = 120 mm. The result is gauge + g1 -
  // (position - surface) = 50 + 3 - 20 = 33, and the leading space in the gauge text is accepted.
  in.steps = 12000;  // 120 mm
  in.stepSize_mm = 0.01;
  in.surface_mm = 100;
  ASSERT_TRUE(calibrateTool(t, in).ok);
  EXPECT_NEAR(t.calibration[0], 50 + 3 - (120 - 100), 1e-9);

  in.axis = 1;
  in.axisSign = -1;
  in.gaugeText = u"5";
  // With sign -1, 4000 steps give -40 mm; axis 1 uses g0, so the result is 5 + 8 - (-40 + 60) =
  // -7.
  in.steps = 4000;  // -40 mm
  in.surface_mm = -60;
  ASSERT_TRUE(calibrateTool(t, in).ok);
  EXPECT_NEAR(t.calibration[1], 5 + 8 - (-40 - -60), 1e-9);

  // Steps are unsigned as reported: the top bit is not a sign.
  EXPECT_DOUBLE_EQ(machinePosition_mm(0x80000000u, 1, 1.0), 2147483648.0);
}

TEST(Calibration, RefusalsKeepTheRecord) {
  struct Case {
    MachineKind kind;
    int axis;
    bool working;
    std::u16string gauge;
    std::u16string error;
  };
  // The rows cover a tool outside the working position, a negative gauge length, an unreadable
  // gauge on lathe axis 1 (reported as a radius) and an empty length on mill axis 2. In each case
  // the calibration must stay all 7.
  const Case cases[] = {
      {MachineKind::Lathe, 0, false, u"5", u"Калибровка возможна только для инструмента в рабочем положении"},
      {MachineKind::Lathe, 0, true, u"-1", u"Ошибка: неверная длина калибра"},
      {MachineKind::Lathe, 1, true, u"abc", u"Ошибка: неверный радиус калибра"},
      {MachineKind::Mill, 2, true, u"", u"Ошибка: неверная длина калибра"},
  };
  for (const Case& c : cases) {
    ToolRecord t;
    t.calibration = {7, 7, 7, 7};
    CalibrationInput in;
    in.kind = c.kind;
    in.axis = c.axis;
    in.inWorkingPosition = c.working;
    in.gaugeText = c.gauge;
    CalibrationOutcome out = calibrateTool(t, in);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, c.error) << toUtf8(c.gauge);
    EXPECT_EQ(t.calibration, (std::array<double, 4>{7, 7, 7, 7}));
  }
}

TEST(Calibration, ReferenceSurfaceFallsBackToSelectedMachine) {
  std::array<double, 8> benchZero{}, selected{};
  benchZero[0] = 11;
  selected[0] = 22;
  // The lookup matches both the name, case included, and the kind; anything else gives nullopt,
  // and referenceSurface then falls back to selected.
  MachineZeroLookup lookup = [&](std::u16string_view name, MachineKind kind) -> std::optional<std::array<double, 8>> {
    if (name == u"Стенд" && kind == MachineKind::Lathe) return benchZero;
    return std::nullopt;
  };
  ToolRecord t;
  t.referenceMachine = u"Стенд";
  EXPECT_EQ(referenceSurface(t, MachineKind::Lathe, 0, lookup, selected), 11);
  EXPECT_EQ(referenceSurface(t, MachineKind::Mill, 0, lookup, selected), 22);  // not a machine of the mill kind
  t.referenceMachine = u"стенд";
  // The lowercase name misses the lookup, so the selected machine's 22 is used.
  EXPECT_EQ(referenceSurface(t, MachineKind::Lathe, 0, lookup, selected), 22);

  // The same rule over a machine list: the named machine counts only when it
  // is of the tool's kind.
  MachineList list;
  MachineRecord mill;
  mill.name = u"Стенд";
  mill.applyParams(test::ParamBlockBuilder().mill());
  mill.machineZeroShift[2] = 33;
  list.put(mill);
  t.referenceMachine = u"Стенд";
  // machineZeroLookup turns the list into the same kind of lookup. The mill named Стенд supplies
  // its zero shift of 33 on axis 2 for a mill tool but is passed over for a lathe tool.
  EXPECT_EQ(referenceSurface(t, MachineKind::Mill, 2, machineZeroLookup(list), selected), 33);
  EXPECT_EQ(referenceSurface(t, MachineKind::Lathe, 2, machineZeroLookup(list), selected), selected[2]);

  // Among these cases only lathe type 3 on axis 0 searches left-hand.
  EXPECT_TRUE(calibrationSearchIsLeftHand(MachineKind::Lathe, 3, 0));
  EXPECT_FALSE(calibrationSearchIsLeftHand(MachineKind::Lathe, 3, 1));
  EXPECT_FALSE(calibrationSearchIsLeftHand(MachineKind::Lathe, 1, 0));
  EXPECT_FALSE(calibrationSearchIsLeftHand(MachineKind::Mill, 3, 2));
}

}  // namespace
