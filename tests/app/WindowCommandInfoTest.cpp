// Ctrl+I in the main window on the demo data: the dialog of the caret line
// carries exactly what the estimate computes for that line, a line without
// commands opens nothing, and a run that stops with an error tells its text
// and puts the caret on the failing line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <filesystem>

#include "app/CDozED2Dlg.h"
#include "estimate/EstimateProgram.h"
#include "platform/OperatorMessage.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "ui/CCmdInfoDlg.h"
#include "support/QtTestApplication.h"
#include "ui/QtText.h"
#include "support/ScratchDir.h"

using namespace kadex;
namespace fs = std::filesystem;

namespace {

using qttest::app;

class WindowCommandInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    const fs::path demo = KADEX_DEMO_DIR;
    ASSERT_TRUE(fs::exists(demo / "KadEX.cfg"));
    for (const auto& e : fs::directory_iterator(demo))
      if (e.path().filename() != "Kadex.log") fs::copy(e.path(), dir / e.path().filename());
    WindowEnvironment env;
    env.dataDir = dir;
    env.profile = &profile;
    env.messages = &messages;
    window = std::make_unique<CDozED2Dlg>(env);
    window->showCommandInfo = [this](CCmdInfoDlg& d) {
      // The estimate has ended: the dialog has the usual cursor.
      EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
      shown.push_back(capture(d));
    };
    window->initialise(u"");
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    QApplication::processEvents();
    ASSERT_TRUE(window->openProgram((dir / "turning_thread.lth").u16string()));
    ASSERT_NE(window->currentMachine(), nullptr);
    window->editor()->setFocus();
  }
  void TearDown() override {
    window.reset();
  }

  // What the dialog the window built shows.
  struct Shown {
    QString title;
    QStringList description;
    std::array<QString, CommandInfo::kFieldCount> fields;
    std::array<bool, CommandInfo::kFieldCount> bold{};
    bool icons[2] = {false, false};
  };
  static Shown capture(const CCmdInfoDlg& d) {
    Shown s;
    s.title = d.windowTitle();
    for (int i = 0; i < d.descriptionList()->count(); ++i) s.description << d.descriptionList()->item(i)->text();
    for (int f = 0; f < CommandInfo::kFieldCount; ++f) {
      s.fields[size_t(f)] = d.field(CommandInfo::Field(f))->text();
      s.bold[size_t(f)] = d.field(CommandInfo::Field(f))->font().bold();
    }
    for (int i = 0; i < 2; ++i) s.icons[i] = !d.warningIcon(i)->isHidden();
    return s;
  }

  // Ctrl+I with the caret on `line` (0-based).
  void pressCtrlI(int line) {
    window->editor()->goToLine(line);
    QTest::keyClick(window->editor(), Qt::Key_I, Qt::ControlModifier);
  }

  MemoryProfile profile;
  ScriptedOperatorMessage messages;
  const test::ScratchDir scratch{"cmdinfo"};
  const fs::path dir = scratch.path;
  std::unique_ptr<CDozED2Dlg> window;
  std::vector<Shown> shown;
};

int lineOf(const std::vector<std::u16string>& lines, std::u16string_view text) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == text) return int(i);
  return -1;
}

}  // namespace

TEST_F(WindowCommandInfo, DialogOfALineShowsWhatTheEstimateComputes) {
  const std::vector<std::u16string> lines = window->editor()->model().lines();
  // Which feed field is bold and whether the feed shows maxima (icon 2).
  constexpr int kNone = -1;
  struct Case {
    std::u16string text;  // the line the caret stands on
    bool dialog;
    int boldFeed;
    bool maxima;
  } cases[] = {
      {u"G1 X{r} fr0.15", true, CommandInfo::kFeedPerRev, false},  // feed per revolution
      {u"G0 X{r+2} Z2", true, CommandInfo::kFeedPerMin, false},    // a rapid
      {u"M3 S1200", true, kNone, false},                           // the spindle starts
      {u"G32 Z-30", true, CommandInfo::kFeedPerRev, false},        // a thread pass
      {u"X{r-0.4}", true, kNone, true},                            // a short rapid, never uniform
      {u"; черновой проход", false, kNone, false},                 // a comment has no commands
      {u"", false, kNone, false},
  };
  for (const Case& c : cases) {
    const int line = lineOf(lines, c.text);
    ASSERT_GE(line, 0) << toUtf8(c.text);
    shown.clear();
    pressCtrlI(line);
    EXPECT_TRUE(messages.asked.empty()) << toUtf8(c.text) << ": " << toUtf8(messages.asked.front());
    ASSERT_EQ(shown.size(), c.dialog ? 1u : 0u) << toUtf8(c.text);
    EXPECT_EQ(window->editor()->currentLine(), line);
    if (!c.dialog) continue;

    MachineRecord machine = *window->currentMachine();
    const ProgramEstimate e =
        estimateProgram(lines, machine, window->settings().tools.inUse(), {.selectedLine = line + 1});
    ASSERT_EQ(e.failure, ProgramEstimate::Failure::None);
    ASSERT_TRUE(e.result.info.has_value());
    const CommandInfo& info = *e.result.info;
    const Shown& s = shown.front();
    EXPECT_FALSE(info.removed) << toUtf8(c.text);
    if (c.text == u"G1 X{r} fr0.15") {
      EXPECT_EQ(s.fields[CommandInfo::kFeedPerRev], QStringLiteral("0.15 мм/об"));
    }
    EXPECT_EQ(s.title, qs(info.title)) << toUtf8(c.text);
    ASSERT_EQ(s.description.size(), qsizetype(info.description.size())) << toUtf8(c.text);
    for (size_t i = 0; i < info.description.size(); ++i) EXPECT_EQ(s.description[qsizetype(i)], qs(info.description[i]));
    for (size_t f = 0; f < CommandInfo::kFieldCount; ++f) {
      EXPECT_EQ(s.fields[f], qs(info.fields[f])) << toUtf8(c.text) << " field " << f;
      EXPECT_EQ(s.bold[f], info.bold[f]) << toUtf8(c.text) << " field " << f;
    }
    EXPECT_EQ(s.icons[0], info.limitWarning) << toUtf8(c.text);
    EXPECT_EQ(s.icons[1], info.noUniformWarning) << toUtf8(c.text);
    if (c.boldFeed != kNone) {
      EXPECT_TRUE(s.bold[size_t(c.boldFeed)]) << toUtf8(c.text);
    }
    EXPECT_EQ(s.icons[1], c.maxima) << toUtf8(c.text);
    EXPECT_TRUE(s.bold[CommandInfo::kSpindleRpm]) << toUtf8(c.text);  // the demo runs in rpm mode
  }
}

// A feed that was never given stops the run: its text is told, the caret
// goes to the failing line wherever it stood, the editor keeps the focus and
// no dialog opens. A program that does not translate tells the translator's
// error at the translator's line (a missing end: the last line).
TEST_F(WindowCommandInfo, FailureTellsItsTextAndMovesTheCaret) {
  std::vector<std::u16string> lines = window->editor()->model().lines();
  const int feedLine = lineOf(lines, u"G1 X{r} fr0.15");
  const int endLine = lineOf(lines, u"M30");
  ASSERT_GE(feedLine, 0);
  ASSERT_GE(endLine, 0);
  struct Case {
    const char* name;
    int changedLine;
    std::u16string changedTo;
    int caretLine;
    int failingLine;
    const char* text;
  } cases[] = {
      {"move without a feed", feedLine, u"G1 X{r}", 1, feedLine, "Ошибка: превышена (или некорректная) подача"},
      {"no M30", endLine, u"G0 Z5", 2, endLine, "Ошибка: в конце программы должна быть команда M30"},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> changed = lines;
    changed[size_t(c.changedLine)] = c.changedTo;
    window->editor()->setLines(changed);
    messages.asked.clear();
    shown.clear();
    pressCtrlI(c.caretLine);
    EXPECT_TRUE(shown.empty()) << c.name;
    ASSERT_EQ(messages.asked.size(), 1u) << c.name;
    EXPECT_EQ(toUtf8(messages.asked[0]), c.text) << c.name;
    EXPECT_EQ(window->editor()->currentLine(), c.failingLine) << c.name;
    EXPECT_TRUE(window->editor()->hasFocus()) << c.name;
  }
}
