// The translator: every failure with its text and result, the end-of-program
// rules, arcs, the work zero and tool bookkeeping, the tables it hands on.
#include <gtest/gtest.h>

#include "support/TranslatorTestSupport.h"
#include "translate/ContourCorrection.h"

namespace kadex {
namespace {

using namespace kadex::testing;

constexpr char16_t kMillHeader[] = u"#WZP X0 Y0 Z0\n";

// Chooses the test machine: Lathe gets translatorLathe, both others translatorMill, and
// MillEmptyMagazine also has its tool set cleared so that no working tool exists.
enum class On { Mill, Lathe, MillEmptyMagazine };

// One failing program with the result code and the exact message the translator must give for it.
struct FailureCase {
  const char* name;
  On machine;
  std::u16string program;
  int result;
  std::u16string text;
};

// Each failure is checked four ways: the returned result, the result in the output, the output's
// message and the message left in the machine context. The results often match the line in the
// message, but not always: a missing M30 after three lines gives 4, and a program with no command
// gives 1.
TEST(Translator, FailuresCarryTextAndResult) {
  const std::u16string h = kMillHeader;
  // The NUL case builds its line with an explicit length of 11 (5 characters, the NUL, 5 more),
  // because a string built from a pointer alone would stop at the NUL.
  const FailureCase cases[] = {
      {"unclosed brace", On::Mill, h + u"G1 X{1+2", 2, u"Синтаксическая ошибка в строке '2'"},
      {"continuation before any command", On::Mill, h + u"X5\nM30", 2, u"Ошибка в строке '2':\nневерный операнд: x5"},
      {"parser text wrapped", On::Mill, h + u"G1 X10 fa0\nM30", 2, u"Ошибка в строке '2':\nневерно задана подача"},
      {"unknown command", On::Mill, h + u"G77\nM30", 2, u"Ошибка в строке '2':\nнеизвестная команда"},
      {"one axis out of range", On::Mill, h + u"G0 X400\nM30", 2,
       u"Ошибка в строке 2: выход за допустимые координаты по оси x"},
      {"two axes out of range", On::Mill, h + u"G0 Z1\nG0 X400 Y-5\nM30", 3,
       u"Ошибка в строке 3: выход за допустимые координаты по оси x, y"},
      {"no working tool", On::MillEmptyMagazine, h + u"G0 X1\nM30", 2, u"Ошибка: не задан текущий инструмент"},
      {"tool change to an empty position", On::Mill, h + u"M6 T5\nM30", 2,
       u"Ошибка в строке 2: не задан инструмент"},
      {"tool change to an unknown tool", On::Mill, h + u"M6 T3\nM30", 2,
       u"Ошибка в строке 2: не найден заданный инструмент"},
      {"lathe tool at a position of the wrong parity", On::Lathe, u"#WZP Z0 X0\nG0 Z1\nM6 T2\nM30", 3,
       u"Ошибка в строке 3: задан неподходящий инструмент"},
      {"header directive after the header", On::Mill, h + u"G0 X1\n#TCP X0 Y0 Z0\nM30", 3,
       u"Синтаксическая ошибка в строке '3'"},
      {"unknown directive", On::Mill, h + u"#FOO\nG0 X1\nM30", 2, u"Ошибка: неизвестная директива"},
      {"tool directive naming no library tool", On::Mill, h + u"#TOOL2 \"Нет такого\"\nG0 X1\nM30", 2,
       u"Ошибка: инструмент с именем 'Нет такого' не найден"},
      {"zero radius", On::Lathe, u"#WZP Z0 X0\nG0 Z1 X1\nG2 X10 Z0 I0 K0\nM30", 3,
       u"Ошибка в строке '3':\nОшибка: дуга имеет нулевой радиус"},
      {"corrected arc radius below zero", On::Mill, h + u"#CCR 0.1\nG2 X0.1 Y0 I0.05 J0\nM30", 3,
       contour_text::kRadiusBelowZero},
      {"corrected moves reversing", On::Mill, h + u"#CCL 0.1\nG0 X0 Y0\nG1 X10 Y0 fa100\nG1 X0\nM30", 5,
       contour_text::kParallel},
      {"corrected arc end off the arc", On::Mill, h + u"#CCL 0.1\nG2 X10.01 Y0 I5 J0 fa100\nM30", 3,
       u"Ошибка в строке '3':\nконечная точка должна лежать на дуге"},
      {"no WZP", On::Mill, u"G0 X1\nM30", 1, u"Ошибка: наличие директивы WZP в программе обязательно"},
      {"last command G0", On::Mill, h + u"G0 X1\nG0 X2", 4, u"Ошибка: в конце программы должна быть команда M30"},
      // No command line at all says so, before any missing directive.
      {"only directives and comments", On::Mill, h + u"; nothing to do\n#CONST a = 1", 1, u"Ошибка: программа пуста"},
      {"empty file", On::Mill, u"", 1, u"Ошибка: программа пуста"},
      {"blank lines", On::Mill, u"  \n\t\n", 1, u"Ошибка: программа пуста"},
      {"NUL in a line", On::Mill, h + std::u16string(u"G0 X1\0 Y350", 11) + u"\nM30", 2,
       u"Ошибка: файл программы содержит нулевой байт (строка 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine m = c.machine == On::Lathe ? translatorLathe() : translatorMill();
    // Clearing the tool set leaves no current tool, which produces the "no working tool" message
    // even though the first move is valid.
    if (c.machine == On::MillEmptyMagazine) m.machine.toolSet = ToolSet{};
    auto r = translate(m, c.program);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.out.result, c.result);
    EXPECT_EQ(r.out.errorText, c.text);
    // The message must also reach the machine context, not only the returned output.
    EXPECT_EQ(m.machine.context.errorText, c.text);
  }
}

// The nine lines are: comment, WZP, G0, blank, M3, M6, G1, M30, comment. Only the five commands
// make records, so the line table holds nine entries for five records.
TEST(Translator, SucceedsWithTablesAndFinalState) {
  TestMachine m = translatorMill();
  auto r = translate(m, u"; demo\n#WZP X0 Y0 Z0\nG0 X10 Y20\n\nM3 S1000\nM6 T2\nG1 Z5 fa100\nM30\n; end");
  ASSERT_EQ(r.result, 0) << std::string(r.out.errorText.begin(), r.out.errorText.end());
  auto recs = recordsOf(r.program);
  ASSERT_EQ(recs.size(), 5u);
  const auto& lt = r.out.lineTable;
  ASSERT_EQ(lt.size(), 9u);
  // Comment, directive and empty lines begin where the next command begins.
  EXPECT_EQ(lt[0].offset, 0u);
  EXPECT_EQ(lt[1].offset, 0u);
  EXPECT_EQ(lt[2].offset, 0u);
  // The blank fourth line points at the second record, which is where the M3 on the next line
  // begins.
  EXPECT_EQ(lt[3].offset, recs[0].length() + 0u);
  EXPECT_EQ(lt[4].offset, lt[3].offset);
  // These checks read the leading byte of the record each line points at, so each line is tied to
  // the kind of record it produced.
  EXPECT_EQ(r.program.bytes()[lt[4].offset], 14);
  EXPECT_EQ(r.program.bytes()[lt[5].offset], 23);
  EXPECT_EQ(r.program.bytes()[lt[7].offset], 24);
  // The trailing comment has no command after it, so it points one past the last byte of the
  // program.
  EXPECT_EQ(lt[8].offset, r.program.size());
  ASSERT_EQ(r.out.toolChanges.size(), 1u);
  EXPECT_EQ(r.out.toolChanges.begin()->first, lt[5].offset);
  // Tool changes map a record offset to a 0-based magazine position: T2 is stored as 1.
  EXPECT_EQ(r.out.toolChanges.begin()->second, 1);
  EXPECT_TRUE(r.out.spindleStarted);
  EXPECT_EQ(r.out.finalTool, 1);
  // X10 and Y20 come out as 10000 and 20000 steps, that is, 1000 steps per millimetre.
  EXPECT_EQ(r.out.finalPositions[0], 10000);
  EXPECT_EQ(r.out.finalPositions[1], 20000);
  // The working tool is the one from before the translation.
  EXPECT_EQ(m.machine.context.currentToolIndex, 0);
  // Nothing in the request asks for the check run, so it is skipped.
  EXPECT_FALSE(r.out.checkRunDone);
}

// The program's tool lines decide the whole magazine: named positions get
// their tools, the others are made empty.
TEST(Translator, ToolDirectivesFillTheMagazine) {
  // Only position T2 is named, so of the positions checked, index 1 holds its tool and indexes 0
  // and 2 are emptied.
  TestMachine m = translatorMill();
  auto r = translate(m, std::u16string(kMillHeader) + u"#TOOL2 \"Фреза 6\"\nM6 T2\nG0 X1\nM30");
  ASSERT_EQ(r.result, 0) << std::string(r.out.errorText.begin(), r.out.errorText.end());
  EXPECT_EQ(m.machine.toolSet.positions[1], u"Фреза 6");
  EXPECT_EQ(m.machine.toolSet.positions[0], u"");
  EXPECT_EQ(m.machine.toolSet.positions[2], u"");
  EXPECT_EQ(r.out.finalTool, 1);
  EXPECT_EQ(m.machine.context.currentToolIndex, 0);
}

TEST(Translator, SpindleStartedOnlyForASpeedInRpmOrSurfaceMode) {
  struct Case {
    const char16_t* line;
    bool started;
  };
  // A nonzero S starts the spindle, with or without a wait word; S0 and a program with no M3 do
  // not.
  const Case cases[] = {{u"M3 S1000", true}, {u"M3 S0", false}, {u"M3 S500 wait0", true}, {u"G0 X1", false}};
  for (const auto& c : cases) {
    TestMachine m = translatorMill();
    auto r = translate(m, std::u16string(kMillHeader) + c.line + u"\nM30");
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.out.spindleStarted, c.started) << std::string(c.line, c.line + 4);
  }
}

// The work zero of a WZP inside the program acts on the lines after it;
// afterwards the header's value is in force again.
TEST(Translator, WorkZeroInsideTheProgram) {
  TestMachine m = translatorMill();
  // The second WZP moves X zero by 5 mm, so the same X10 becomes 15000 steps in the second record.
  // The header's zero is back in the context once translation ends.
  auto r = translate(m, u"#WZP X0 Y0 Z0\nG0 X10\n#WZP X5 Y0 Z0\nG0 X10\nM30");
  ASSERT_EQ(r.result, 0);
  auto recs = recordsOf(r.program);
  ASSERT_GE(recs.size(), 2u);
  EXPECT_EQ(recs[0].valueI(4), 10000);
  EXPECT_EQ(recs[1].valueI(4), 15000);
  EXPECT_EQ(m.machine.context.workZero[0], 0.0);
}

// A failed translation leaves the working tool, its offsets, the work zero
// and the translation mark as they were.
TEST(Translator, FailureRestoresTheMachine) {
  TestMachine m = translatorMill();
  m.machine.context.currentToolIndex = 0;
  m.machine.context.toolOffset = {};
  std::atomic<bool> running{false};
  TranslationRequest request;
  request.translationRunning = &running;
  auto r = translate(m, u"#WZP X0 Y0 Z0\nM6 T2\n#WZP X7 Y0 Z0\nG0 X999\nM30", request);
  EXPECT_EQ(r.result, 4);
  EXPECT_EQ(m.machine.context.currentToolIndex, 0);
  EXPECT_EQ(m.machine.context.workZero[0], 0.0);
  EXPECT_FALSE(running.load());
}

TEST(Translator, ArcCentreNearTheBisectorIsCorrected) {
  struct Case {
    const char16_t* i;
    int32_t centreX;
  };
  // Arc from (0, 0) to (10, 0): the bisector is x = 5 mm = 5000 steps.
  const Case cases[] = {{u"5.001", 5000}, {u"4.999", 5000}, {u"5.005", 5005}, {u"5", 5000}};
  for (const auto& c : cases) {
    TestMachine m = translatorMill();
    auto r = translate(m, std::u16string(kMillHeader) + u"G0 X0 Y0\nG2 X10 Y0 I" + c.i + u" J-3 fa100\nM30");
    ASSERT_EQ(r.result, 0);
    auto recs = recordsOf(r.program);
    ASSERT_GE(recs.size(), 2u);
    EXPECT_EQ(recs[1].kindByte(), 3);
    // The arc is the second record, and its centre is stored three fields after the end point, in
    // fields 7 and 8.
    EXPECT_EQ(recs[1].valueI(4 + 3), c.centreX) << std::string(c.i, c.i + 5);
    EXPECT_EQ(recs[1].valueI(5 + 3), -3000);
  }
}

// A tool change switches the correction off: the corrected move before it
// gets its offset end, the move after it is not offset.
TEST(Translator, ToolChangeEndsContourCorrection) {
  TestMachine m = translatorMill();
  // CCL 0.1 offsets the path by 100 steps. The M6 switches correction off, so the G1 before it
  // ends at Y100 while the G1 after it reaches the unoffset 10000, 10000.
  auto r = translate(m, std::u16string(kMillHeader) +
                            u"#CCL 0.1\nG0 X0 Y0\nG1 X10 Y0 fa100\nM6 T1\nG1 X10 Y10\nM30");
  ASSERT_EQ(r.result, 0);
  auto recs = recordsOf(r.program);
  ASSERT_EQ(recs.size(), 5u);
  EXPECT_EQ(recs[0].valueI(5), 100);  // the rapid ends at the offset start
  EXPECT_EQ(recs[1].valueI(4), 10000);
  EXPECT_EQ(recs[1].valueI(5), 100);
  EXPECT_EQ(recs[3].valueI(4), 10000);
  EXPECT_EQ(recs[3].valueI(5), 10000);
  // Correction stays off after the tool change right up to the end of the program.
  EXPECT_EQ(r.directives.contour.mode, 0);
}

// A patched move that gains a field pushes the records after it up; the line
// table still points every line at its own record.
TEST(Translator, LineTableFollowsPatchedRecords) {
  TestMachine m = translatorMill();
  auto r = translate(m, std::u16string(kMillHeader) +
                            u"#CCL 0.1\nG0 X0 Y0\nG1 X10 fa100\nM3 S1000\nM6 T1\nG1 Y10\nM30");
  ASSERT_EQ(r.result, 0);
  const auto& lt = r.out.lineTable;
  auto bytes = r.program.bytes();
  ASSERT_EQ(lt.size(), 8u);
  EXPECT_EQ(bytes[lt[3].offset], 1);
  EXPECT_EQ(bytes[lt[4].offset], 14);
  EXPECT_EQ(bytes[lt[5].offset], 23);
  // The tool-change key uses the shifted offset, so it matches the M6 line's entry.
  EXPECT_EQ(r.out.toolChanges.begin()->first, lt[5].offset);
  EXPECT_EQ(bytes[lt[6].offset], 1);
  EXPECT_EQ(bytes[lt[7].offset], 24);
}

TEST(Translator, UploadStepGetsTheAnnounceAndReportsNoAnswer) {
  // With translateOnly off, the upload step receives the program and its announce. Done gives
  // result 0; NoAnswer gives -1 and the "machine not answering" message.
  for (UploadOutcome outcome : {UploadOutcome::Done, UploadOutcome::NoAnswer}) {
    TestMachine m = translatorMill();
    ProgramAnnounce seen;
    TranslationRequest request;
    request.translateOnly = false;
    request.upload = [&](const LowLevelProgram& p, const ProgramAnnounce& a) {
      seen = a;
      EXPECT_EQ(a, makeProgramAnnounce(p.bytes()));
      return outcome;
    };
    auto r = translate(m, std::u16string(kMillHeader) + u"G0 X1\nM30", request);
    EXPECT_EQ(seen.length_bytes, r.program.size());
    if (outcome == UploadOutcome::Done) {
      EXPECT_EQ(r.result, 0);
    } else {
      EXPECT_EQ(r.result, -1);
      EXPECT_EQ(r.out.errorText, u"Ошибка: станок не отвечает");
    }
  }
  // Translate-only never calls the step.
  TestMachine m = translatorMill();
  TranslationRequest request;
  // A request left at its defaults does not upload, so calling this step would fail the test.
  request.upload = [](const LowLevelProgram&, const ProgramAnnounce&) {
    ADD_FAILURE() << "upload called for a translate-only run";
    return UploadOutcome::Done;
  };
  EXPECT_EQ(translate(m, std::u16string(kMillHeader) + u"G0 X1\nM30", request).result, 0);
}

TEST(Translator, BadInputGivesAMessage) {
  struct Case {
    const char* name;
    std::u16string program;
    int result;
  };
  std::u16string binary = kMillHeader;
  for (char16_t c : {u'\x01', u'\xff', u'\x7f', u'\0', u'G', u'\x1b'}) binary += c;
  binary += u"\nM30";
  const Case cases[] = {
      {"binary bytes", binary, 2},
      {"100000 characters", std::u16string(kMillHeader) + u"G1 X" + std::u16string(100000, u'1') + u"\nM30", 2},
      {"100000 characters of comment", std::u16string(kMillHeader) + u";" + std::u16string(100000, u'{') +
                                           u"\nG0 X1\nM30", 0},
      {"empty program", u"", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine m = translatorMill();
    auto r = translate(m, c.program);
    EXPECT_EQ(r.result, c.result);
    if (c.result != 0) {
      EXPECT_FALSE(r.out.errorText.empty());
    }
  }
}

TEST(Translator, LineIndexOfOffset) {
  // Entries are {offset, flags}. The function returns the index of the last entry whose offset is
  // at or below the given one. Offset 8 gives 2, offset 0 gives 1 (the later of the two zero
  // entries), and 20 or any larger offset gives 4.
  const std::vector<LineEntry> table = {{0, 0}, {0, 0}, {8, 0}, {20, 0}, {20, 0}};
  struct Case {
    uint32_t offset;
    size_t line;
  };
  for (auto [offset, line] : {Case{0, 1}, Case{7, 1}, Case{8, 2}, Case{19, 2}, Case{20, 4}, Case{99, 4}})
    EXPECT_EQ(lineIndexOfOffset(table, offset), line) << offset;
}

}  // namespace
}  // namespace kadex
