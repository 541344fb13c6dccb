// Directive lines: stored values, every operator message, header-only
// directives, and that a refused line changes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/TestMachines.h"
#include "language/Directives.h"
#include "platform/Text.h"

namespace kadex {
namespace {

using test::directiveLibrary;
using test::directiveMachine;

constexpr double kUnset = kPointNotSet;

// Bundles everything parseDirective reads or writes. Each case builds a fresh Fixture, so no case
// sees another's stored values, seen-flags or corrections.
struct Fixture {
  MachineRecord machine;
  DirectiveState state;
  ToolLibrary library = directiveLibrary();
  ToolCorrections corrections;

  explicit Fixture(MachineRecord m) : machine(std::move(m)) {}

  bool run(const char* line, bool inHeader = true, bool skip = false, bool withCorrections = true,
           int lineNumber = 7) {
    DirectiveOptions o;
    o.inHeader = inHeader;
    o.skipToolsAndMachine = skip;
    // A null corrections pointer means correction words are not requested.
    // ToolDirectivesBindNamesAndCorrections shows that the words after a tool name are then not
    // read at all.
    o.toolCorrections = withCorrections ? &corrections : nullptr;
    return parseDirective(machine, state, library, fromUtf8(line), lineNumber, o);
  }
  // The error is read back from the machine context and converted to UTF-8, so it can be compared
  // with the narrow message literals.
  std::string error() const { return toUtf8(machine.context.errorText); }
};

// tcpFree and wzpFree are passed straight to directiveMachine. check runs only after the line has
// been accepted.
struct StoreCase {
  const char* name;
  bool mill;
  uint16_t tcpFree, wzpFree;
  const char* line;
  std::function<void(const Fixture&)> check;
};

TEST(DirectiveTest, StoresOperandDirectives) {
  using A = ProgramContext::AxisValues;
  // Slots follow the machine's axis order, not the word order. On the lathe "#WZP X0 Z12.5" puts
  // Z's 12.5 in slot 0 and X's 0 in slot 1. With wzpFree set to 1, "#WZP X3" is accepted, while
  // the refused cases reject "#WZP X0" under the default machine.
  const StoreCase cases[] = {
      {"wzp any order", false, 0, 0, "#WZP X0 Z12.5",
       [](const Fixture& f) { EXPECT_EQ(f.machine.context.workZero, (A{12.5, 0, 0, 0, 0, 0, 0, 0})); }},
      {"wzp lower case", false, 0, 0, "  #wzp z-1e1 x+2.5 ; note",
       [](const Fixture& f) { EXPECT_EQ(f.machine.context.workZero, (A{-10, 2.5, 0, 0, 0, 0, 0, 0})); }},
      {"wzp free axis", false, 0, 1, "#WZP X3",
       [](const Fixture& f) { EXPECT_EQ(f.machine.context.workZero, (A{0, 3, 0, 0, 0, 0, 0, 0})); }},
      {"tcp without blank", true, 0, 0, "#TCPX10 Y10 Z50",
       [](const Fixture& f) {
         // The keyword may run straight into the first operand. The flags hold exactly the TCP
         // bit, so a directive sets only its own seen-bit.
         EXPECT_EQ(f.machine.context.toolChangePoint, (A{10, 10, 50, 0, 0, 0, 0, 0}));
         EXPECT_EQ(f.machine.context.directiveFlags, uint32_t(kDirectiveTcpSeen));
       }},
      {"tcp free axis", true, 4, 0, "#TCP X1 Y2 other words",
       [](const Fixture& f) { EXPECT_EQ(f.machine.context.toolChangePoint, (A{1, 2, 0, 0, 0, 0, 0, 0})); }},
      {"wcp", true, 0, 0, "#WCP X1 Y2 Z3",
       [](const Fixture& f) {
         EXPECT_EQ(f.machine.context.workpieceChangePoint, (A{1, 2, 3, 0, 0, 0, 0, 0}));
         EXPECT_EQ(f.machine.context.directiveFlags, uint32_t(kDirectiveWcpSeen));
       }},
      {"rpt axis 0", true, 0, 0, "#RPT X20 nX3",
       [](const Fixture& f) {
         // Step 20 and count 3 go to grid axis 0. Axis 1, not named in the line, stays at step 0
         // and count 0.
         EXPECT_EQ(f.machine.context.rptStep, (std::array<double, 2>{20, 0}));
         EXPECT_EQ(f.machine.context.rptCount, (std::array<int32_t, 2>{3, 0}));
         EXPECT_EQ(f.machine.context.directiveFlags, uint32_t(kDirectiveRptSeen));
       }},
      {"rpt both axes", true, 0, 0, "#RPT nY2 Y-5 X20 nX3",
       [](const Fixture& f) {
         // Operands may come in any order and a step may be negative: nY2 Y-5 X20 nX3 gives steps
         // {20, -5} and counts {3, 2}.
         EXPECT_EQ(f.machine.context.rptStep, (std::array<double, 2>{20, -5}));
         EXPECT_EQ(f.machine.context.rptCount, (std::array<int32_t, 2>{3, 2}));
       }},
      {"rpt lathe axis 0", false, 0, 0, "#RPT Z-30 nZ4",
       [](const Fixture& f) { EXPECT_EQ(f.machine.context.rptCount, (std::array<int32_t, 2>{4, 0})); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(directiveMachine(c.mill, c.tcpFree, c.wzpFree));
    // An accepted line must also leave errorText empty.
    ASSERT_TRUE(f.run(c.line)) << f.error();
    EXPECT_TRUE(f.machine.context.errorText.empty());
    c.check(f);
  }
}

TEST(DirectiveTest, WorkZeroInHeaderOnceElsewhereAnyTime) {
  Fixture f(directiveMachine(false));
  ASSERT_TRUE(f.run("#WZP X0 Z1"));
  EXPECT_EQ(f.machine.context.directiveFlags, uint32_t(kDirectiveWzpSeen));
  // A second WZP while still in the header is refused. workZero[0] keeps the 1 from the first
  // line.
  EXPECT_FALSE(f.run("#WZP X0 Z2"));
  EXPECT_EQ(f.error(), "Ошибка: повторная директива");
  EXPECT_EQ(f.machine.context.workZero[0], 1);
  // Outside the header, the same directive is accepted every time and the latest value wins (Z3
  // gives 3).
  ASSERT_TRUE(f.run("#WZP X0 Z2", false));
  ASSERT_TRUE(f.run("#WZP X0 Z3", false));
  EXPECT_EQ(f.machine.context.workZero[0], 3);
}

TEST(DirectiveTest, SecondHeaderDirectiveIsRepeated) {
  // The repeat is refused even in these cases: the keyword changes case (tcp), the operands are
  // identical (WCP), a different grid axis is used (RPT X, then Y), or the tool number is the same
  // with another name.
  const char* pairs[][2] = {
      {"#TCP X1 Y1 Z1", "#tcp x2 y2 z2"},
      {"#WCP X1 Y1 Z1", "#WCP X1 Y1 Z1"},
      {"#RPT X1 nX2", "#RPT Y1 nY2"},
      {"#TOOL2 \"Резец\"", "#TOOL2 \"Проходной\""},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p[0]);
    Fixture f(directiveMachine(true));
    ASSERT_TRUE(f.run(p[0])) << f.error();
    EXPECT_FALSE(f.run(p[1]));
    EXPECT_EQ(f.error(), "Ошибка: повторная директива");
  }
}

struct RefusedCase {
  bool mill;
  const char* line;
  bool inHeader;
  const char* message;
};

TEST(DirectiveTest, RefusedLinesGiveTheirMessageAndChangeNothing) {
  const char* syntax = "Синтаксическая ошибка в строке '7'";
  const char* unknown = "Ошибка: неизвестная директива";
  const RefusedCase cases[] = {
      // operand sets and values
      {false, "#WZP X0", true, syntax},
      {false, "#WZP X0 Z1,5", true, syntax},
      {false, "#WZP Xinf Z0", true, syntax},  // what a division by zero in braces leaves
      {false, "#WZP X0 Z", true, syntax},
      {true, "#TCP X1 Y1", true, syntax},
      {true, "#WCP X1 Y1", true, syntax},
      {true, "#RPT X20", true, syntax},
      {true, "#RPT nX3", true, syntax},
      {true, "#RPT X20 nX3 Z1", true, syntax},
      {true, "#RPT X20 nX-1", true, syntax},
      {true, "#RPT X20 nX3.5", true, syntax},
      {false, "#RPT X20 nX3", true, syntax},  // axis 1 of a lathe: needs three linear axes
      // header only
      {true, "#TCP X1 Y1 Z1", false, syntax},
      {true, "#WCP X1 Y1 Z1", false, syntax},
      {true, "#RPT X1 nX2", false, syntax},
      {true, "#TOOL1 \"Резец\"", false, syntax},
      {true, "#MACHINE \"Фрезер\"", false, syntax},
      // TOOL and MACHINE forms
      {true, "#TOOL0 \"Резец\"", true, syntax},
      {true, "#TOOL-1 \"Резец\"", true, syntax},
      {true, "#TOOL \"Резец\"", true, syntax},
      {true, "#TOOL1 \"\"", true, syntax},
      {true, "#TOOL1 Резец", true, syntax},
      {true, "#TOOL1 \"Резец", true, syntax},
      {true, "#TOOL1 \"Резец\" dx0.3", true, syntax},
      {true, "#TOOL1 \"Резец\" dx", true, syntax},
      {true, "#TOOL1 \"Резец\" dq0.1", true, syntax},
      {true, "#TOOL1 \"Резец\" 0.1", true, syntax},
      {true, "#TOOL3 \"резец\"", true, "Ошибка: инструмент с именем 'резец' не найден"},
      {true, "#TOOL3 \"Нет такого\"", true, "Ошибка: инструмент с именем 'Нет такого' не найден"},
      {true, "#TOOL3 \"ОТСУТСТВУЕТ\"", true, "Ошибка: инструмент с именем 'ОТСУТСТВУЕТ' не найден"},
      {true, "#MACHINE \"\"", true, syntax},
      {true, "#MACHINE Фрезер", true, syntax},
      {true, "#MACHINEX \"Фрезер\"", true, syntax},
      // THREAD
      {false, "#THREAD s300", false, syntax},
      {false, "#THREAD p0", false, syntax},
      {false, "#THREAD p1 leadin-1", false, syntax},
      {false, "#THREAD p1 leadout-1", false, syntax},
      {false, "#THREAD p1 s-5", false, syntax},
      {false, "#THREAD p1 x2", false, syntax},
      {false, "#THREAD p1 waitinx", false, syntax},
      {false, "#THREAD pabc", false, syntax},
      // CCR and CCL
      {false, "#CCR 0.1", false, syntax},
      {true, "#CCR 0.3", false, syntax},
      {true, "#CCL -0.21", false, syntax},
      {true, "#CCL abc", false, syntax},
      {true, "#CCR", false, syntax},
      // CONST names
      {true, "#CONST 1a = 3", false, syntax},
      {true, "#CONST _a = 3", false, syntax},
      {true, "#CONST = 3", false, syntax},
      {true, "#CONST ширина детали = 3", false, syntax},
      // keywords
      {true, "#FOO", false, unknown},
      {true, "#", false, unknown},
      {true, "#THREAD", false, unknown},
      {true, "#THREADp1", false, unknown},
      {true, "#CONSTa=1", false, unknown},
      {true, "#WZ X0", false, unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Fixture f(directiveMachine(c.mill));
    // Non-default values are planted before the call. This way a refused line that reset or
    // cleared state is caught, not only one that wrote new values.
    f.machine.context.toolChangePoint[0] = 5;
    f.state.thread.pitch_mm = 2;
    f.state.contour.mode = ContourCorrection::kLeft;
    f.state.constants[u"k"] = u"(1)";
    // These copies are taken before the parse and compared field by field afterwards. The
    // correction map must also stay empty.
    ProgramContext before = f.machine.context;
    DirectiveState stateBefore = f.state;
    EXPECT_FALSE(f.run(c.line, c.inHeader));
    EXPECT_EQ(f.error(), c.message);
    const ProgramContext& now = f.machine.context;
    EXPECT_EQ(now.workZero, before.workZero);
    EXPECT_EQ(now.toolChangePoint, before.toolChangePoint);
    EXPECT_EQ(now.workpieceChangePoint, before.workpieceChangePoint);
    EXPECT_EQ(now.rptStep, before.rptStep);
    EXPECT_EQ(now.rptCount, before.rptCount);
    EXPECT_EQ(now.directiveFlags, before.directiveFlags);
    EXPECT_EQ(now.toolDirectives, before.toolDirectives);
    EXPECT_EQ(f.state.thread, stateBefore.thread);
    EXPECT_EQ(f.state.contour, stateBefore.contour);
    EXPECT_EQ(f.state.constants, stateBefore.constants);
    EXPECT_EQ(f.state.programMachineName, stateBefore.programMachineName);
    EXPECT_TRUE(f.corrections.empty());
  }
}

TEST(DirectiveTest, ToolDirectivesBindNamesAndCorrections) {
  Fixture f(directiveMachine(true));
  // Tool number 2 is stored under key 1, and #tool 10 under key 9. The correction letters are read
  // in any case and order, with a tab allowed as a separator. dx, dy and dz fill slots 0, 1 and 2,
  // which gives {0.05, 0.1, -0.2}.
  ASSERT_TRUE(f.run("#TOOL2 \"Резец\" dx0.05 DZ-0.2\tdy.1"));
  ASSERT_TRUE(f.run("#tool 10 \"Сверло 5\""));
  // This line stores an empty name under key 0, as the expected map shows.
  ASSERT_TRUE(f.run("#TOOL1 \" ОТСУТСТВУЕТ\""));
  EXPECT_EQ(f.machine.context.toolDirectives,
            (std::map<int32_t, std::u16string>{{0, u""}, {1, fromUtf8("Резец")}, {9, fromUtf8("Сверло 5")}}));
  // Only the TOOL2 line carried correction words, so exactly one entry exists.
  ASSERT_EQ(f.corrections.size(), 1u);
  EXPECT_EQ(f.corrections.at(1), (std::array<double, 8>{0.05, 0.1, -0.2, 0, 0, 0, 0, 0}));

  // Without a corrections request the words after the name are not read.
  ASSERT_TRUE(f.run("#TOOL3 \"Проходной\" anything", true, false, false));
  EXPECT_EQ(f.machine.context.toolDirectives.at(2), fromUtf8("Проходной"));
  // The skip flag accepts TOOL and MACHINE lines without reading them.
  ASSERT_TRUE(f.run("#TOOL4 \"Нет такого\"", true, true));
  ASSERT_TRUE(f.run("#MACHINE \"Другой\"", true, true));
  EXPECT_EQ(f.machine.context.toolDirectives.count(3), 0u);
  EXPECT_TRUE(f.state.programMachineName.empty());
  // A comment after the closing quote is dropped from the stored machine name.
  ASSERT_TRUE(f.run("#MACHINE \"Фрезер №2\" ; comment"));
  EXPECT_EQ(f.state.programMachineName, fromUtf8("Фрезер №2"));
}

TEST(DirectiveTest, ThreadSettingsAreResetByEachLine) {
  Fixture f(directiveMachine(false));
  // The fields are pitch, s, leadin, leadout and a final field, in that order.
  ASSERT_TRUE(f.run("#THREAD p1.5 s300 leadin2", false));
  EXPECT_EQ(f.state.thread, (ThreadSettings{1.5, 300, 2, 0, 0}));
  // The keyword is read in any case. Fields not named in a line go back to zero, so s300 and
  // leadin2 from the previous line vanish. Giving waitout and waitin together leaves 3 in the last
  // field.
  ASSERT_TRUE(f.run("#Thread leadout0.5\twaitout p2 waitin", false));
  EXPECT_EQ(f.state.thread, (ThreadSettings{2, 0, 0, 0.5, 3}));
}

TEST(DirectiveTest, ContourCorrectionModeFollowsSideAndSign) {
  struct {
    const char* line;
    int32_t mode;
    double value;
  } cases[] = {
      {"#CCR 0.1", ContourCorrection::kRight, 0.1}, {"#CCL -0.05", ContourCorrection::kRight, 0.05},
      {"#CCL 0.2", ContourCorrection::kLeft, 0.2},  {"#ccr-0.15", ContourCorrection::kLeft, 0.15},
      {"#CCR0", ContourCorrection::kOff, 0},        {"#CCL -0", ContourCorrection::kOff, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Fixture f(directiveMachine(true));
    f.state.contour = {0.01, ContourCorrection::kLeft};
    ASSERT_TRUE(f.run(c.line, false)) << f.error();
    EXPECT_EQ(f.state.contour.mode, c.mode);
    EXPECT_DOUBLE_EQ(f.state.contour.value_mm, c.value);
  }
}

TEST(DirectiveTest, ConstantsFeedBracedExpressions) {
  Fixture f(directiveMachine(true));
  // Names are lowered ("D" is stored as "d"), and the value is kept wrapped in parentheses as
  // "(10)".
  ASSERT_TRUE(f.run("#CONST D = 10", false));
  ASSERT_TRUE(f.run("#const Ширина=d*2 ; mm", false));
  // The count stays at 2 because this line defines nothing.
  ASSERT_TRUE(f.run("#CONST nothing here", false));  // no "=": accepted, defines nothing
  EXPECT_EQ(f.state.constants.size(), 2u);
  EXPECT_EQ(f.state.constants.at(u"d"), u"(10)");
  // d/2+1 with d = 10 gives 6. ширина refers to d and gives 10*2 = 20.
  auto line = expandBraces(fromUtf8("G1 X{d/2+1} Y{ширина}"), f.state.constants);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(toUtf8(*line), "G1 X6 Y20");

  // Line number 9 is passed so the message quotes it. "d" clashes with the earlier "D" because
  // names are lowered, and the stored "(10)" is untouched.
  EXPECT_FALSE(f.run("#CONST d = 3", false, false, true, 9));
  EXPECT_EQ(f.error(), "Ошибка: повторное определение константы (строка '9')");
  EXPECT_EQ(f.state.constants.at(u"d"), u"(10)");
}

TEST(DirectiveTest, TranslationResetKeepsZeroPointsAndGrid) {
  Fixture f(directiveMachine(true));
  for (const char* line : {"#WZP X1 Y2 Z3", "#TCP X1 Y1 Z1", "#RPT X5 nX2", "#TOOL1 \"Резец\" dz0.1",
                           "#MACHINE \"Фрезер\"", "#THREAD p1", "#CCR 0.1", "#CONST a = 1"})
    ASSERT_TRUE(f.run(line)) << line;
  // A stale error is planted to show that the reset clears it.
  f.machine.context.errorText = u"old";
  // The reset clears the tool bindings, seen-flags, error, corrections, thread, contour and
  // constants. It keeps the zero points, the change point, the grid and the machine name. Since
  // the flags are cleared, a header TCP is accepted again.
  resetDirectivesForTranslation(f.machine.context, f.state, &f.corrections);
  EXPECT_TRUE(f.machine.context.toolDirectives.empty());
  EXPECT_EQ(f.machine.context.directiveFlags, 0u);
  EXPECT_TRUE(f.machine.context.errorText.empty());
  EXPECT_TRUE(f.corrections.empty());
  EXPECT_EQ(f.state.thread, ThreadSettings{});
  EXPECT_EQ(f.state.contour, ContourCorrection{});
  EXPECT_TRUE(f.state.constants.empty());
  EXPECT_EQ(f.machine.context.workZero[2], 3);
  EXPECT_EQ(f.machine.context.toolChangePoint[0], 1);
  EXPECT_EQ(f.machine.context.rptCount[0], 2);
  EXPECT_EQ(f.state.programMachineName, fromUtf8("Фрезер"));
  // The header may now be read again.
  EXPECT_TRUE(f.run("#TCP X2 Y2 Z2"));
}

TEST(DirectiveTest, RptGridWiderThanTheTravelIsRefusedAtItsLine) {
  // A mill of 100 mm on each axis at 0.01 mm per step: a grid spans
  // |step| x (count - 1) on its axis.
  MachineRecord m = directiveMachine(true);
  // Axes 0 to 2 get 0.01 mm per step and 100 mm of travel each.
  m.applyParams(test::ParamBlockBuilder(m.params).axes(3, {.stepSize = 0.01f}));
  m.axisTravel = {100, 100, 100};
  struct Case {
    const char* line;
    const char* message;  // empty: accepted
  } cases[] = {
      {"#RPT X50 nX3", ""},    // 100 mm: the copies can still lie inside
      {"#RPT X-20 nX6", ""},
      {"#RPT X1e9 nX1", ""},   // one copy: no grid at all
      {"#RPT X50.01 nX3", "Ошибка в строке 7: сетка директивы RPT не помещается в ход оси X"},
      {"#RPT X1e30 nX2", "Ошибка в строке 7: сетка директивы RPT не помещается в ход оси X"},
      {"#RPT X1 nX2 Y-40 nY4", "Ошибка в строке 7: сетка директивы RPT не помещается в ход оси Y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Fixture f(m);
    // An empty expected message means the line must be accepted, and a non-empty one that it is
    // refused.
    EXPECT_EQ(f.run(c.line), *c.message == 0);
    EXPECT_EQ(f.error(), c.message);
    if (*c.message) {
      // A refused grid sets no RPT flag, so a later RPT in the header is not taken as a repeat.
      EXPECT_EQ(f.machine.context.directiveFlags, 0u);
    }
  }
}

}  // namespace
}  // namespace kadex
