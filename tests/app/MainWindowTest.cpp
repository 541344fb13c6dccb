// The main window on the offscreen platform with a data folder of its own:
// start-up and the log, choosing the machine for a program, the two modes and
// the enable rules, editing and saving with the question on exit (answered
// from a script), updating a program, the recent lists, the tool and machine
// menus, and a layout in which no two controls overlap.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "MainWindowFixture.h"
#include "ui/CCustomEdit.h"

using namespace kadex;
using namespace kadex::apptest;

namespace {

TEST_F(MainWindow, StartsInEditorModeWithVersionTitleAndLogsTheStart) {
  start();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("KadEX версия 2.08"));
  EXPECT_EQ(window->mode(), WindowMode::Editor);
  EXPECT_TRUE(window->editor()->isEnabled());
  EXPECT_TRUE(window->fileButton(0)->isEnabled());
  EXPECT_FALSE(window->machineBox()->isEnabled());
  EXPECT_FALSE(window->magazineList(0)->isEnabled());
  // The last session's machine and magazine.
  EXPECT_EQ(machineName(), u"Токарный");
  EXPECT_EQ(window->magazineList(0)->currentText(), QStringLiteral("Резец"));
  EXPECT_EQ(window->magazineList(3)->currentText(), QStringLiteral("Сверло"));
  EXPECT_EQ(window->magazineList(1)->currentText(), QStringLiteral(" ОТСУТСТВУЕТ"));
  EXPECT_EQ(window->workTimeField(0)->text(), QStringLiteral("10.0"));
  EXPECT_NE(logUtf8().find("user interface started"), std::string::npos);
  EXPECT_TRUE(messages.asked.empty());
}

// A settings file the window cannot read whole is copied aside before the
// first write replaces it: the operator is told once, the log says where
// the copy is, and the copy keeps every byte of the damaged file.
TEST_F(MainWindow, ASettingsFileNotReadWholeIsKeptBeforeItIsWritten) {
  struct FixedCalendar final : LogCalendar {
    LocalDateTime now() const override { return {2026, 12, 13, 20, 15, 0}; }
    std::optional<LocalDateTime> lastWrite(const fs::path&) const override { return now(); }
  } fixed;
  calendar = &fixed;
  const std::string image = readAll(dir / "KadEX.cfg");
  struct Case {
    const char* what;
    std::string bytes;
    std::string problem;
  };
  const Case cases[] = {
      {"unknown version", "\x07" + image.substr(1), "неизвестная версия файла 7"},
      {"empty", "", "файл пуст"},
      {"cut short", image.substr(0, image.size() - 3), "файл поврежден, чтение остановлено на байте "},
  };
  const fs::path copy = dir / "KadEX.cfg.bad-20261213-201500";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir / "KadEX.cfg", std::ios::binary | std::ios::trunc) << c.bytes;
    messages.asked.clear();
    start();
    ASSERT_EQ(messages.asked.size(), 1u);
    const std::string said = toUtf8(messages.asked[0]);
    EXPECT_EQ(said.rfind("Файл настроек '" + (dir / "KadEX.cfg").string() + "' не прочитан (" + c.problem, 0), 0u)
        << said;
    EXPECT_NE(said.find("Он сохранён как '" + copy.string() + "'."), std::string::npos) << said;
    EXPECT_NE(logUtf8().find("kept as '" + copy.string() + "'"), std::string::npos) << logUtf8();
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_TRUE(readAll(copy) == c.bytes);
    // The window's save replaces the file; the copy stays as it was.
    window->close();
    window.reset();
    Settings written;
    EXPECT_EQ(readSettings(dir / "KadEX.cfg", written).status, SettingsReadStatus::Complete);
    EXPECT_TRUE(readAll(copy) == c.bytes);
    EXPECT_EQ(messages.asked.size(), 1u);  // told once
    fs::remove(copy);
  }
}

TEST_F(MainWindow, AltAAndAltOneToFiveToggleTheSimulatedMachine) {
  start();
  std::vector<int> bits;
  window->modelToggle = [&](int bit) { bits.push_back(bit); };
  QTest::keyClick(window.get(), Qt::Key_A, Qt::AltModifier);
  for (int k = 1; k <= 5; ++k) QTest::keyClick(window.get(), Qt::Key(Qt::Key_0 + k), Qt::AltModifier);
  QTest::keyClick(window.get(), Qt::Key_6, Qt::AltModifier);  // not a toggle
  EXPECT_EQ(bits, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(MainWindow, QuotedCommandLineOpensTheProgramAndItsMachine) {
  writeProgram("part one.mll", {u"#MACHINE \"Фрезерный 4\"", u"G0 X0"});
  start(u" \"" + path("part one.mll") + u"\" ");
  EXPECT_EQ(window->programPath(), path("part one.mll"));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("KadEX part one.mll"));
  EXPECT_EQ(machineName(), u"Фрезерный 4");
  EXPECT_EQ(window->settings().recentPrograms.front(), path("part one.mll"));
}

TEST_F(MainWindow, MachineForTheProgramByDirectiveAndByExtension) {
  start();
  struct Case {
    std::string file;
    Lines lines;
    std::u16string machine;
    FileKind kind;
    int listed;
  } cases[] = {
      {"a.mll", {u"G0 X0"}, u"Фрезерный", FileKind::Mill, 2},          // last used mill machine
      {"b.lth", {u"G0 X0"}, u"Токарный", FileKind::Lathe, 2},          // last used lathe machine
      {"c.mll", {u"#machine \"фрезерный 4\"", u"G0 X0"}, u"Фрезерный 4", FileKind::Mill, 2},
      {"d.txt", {u"G0 X0"}, u"Фрезерный 4", FileKind::None, 4},        // other kinds keep the machine
  };
  for (const auto& c : cases) {
    writeProgram(c.file, c.lines);
    ASSERT_TRUE(window->openProgram(path(c.file))) << c.file;
    EXPECT_EQ(machineName(), c.machine) << c.file;
    EXPECT_EQ(window->fileKind(), c.kind) << c.file;
    EXPECT_EQ(window->machineBox()->count(), c.listed) << c.file;
  }
  EXPECT_TRUE(messages.asked.empty());

  // A file that cannot be read: message 102 with the error icon; nothing is
  // open, so neither the title nor a later Save names the file.
  EXPECT_FALSE(window->openProgram(path("missing.mll")));
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0], u"Не могу открыть файл '" + path("missing.mll") + u"'");
  EXPECT_EQ(messages.icons.back(), MessageIcon::Error);
  EXPECT_EQ(window->programPath(), u"");
  EXPECT_EQ(window->windowTitle(), QStringLiteral("KadEX версия 2.08"));
  QTest::keyClicks(window->editor(), "G0");
  window->onTimer();
  EXPECT_EQ(window->windowTitle().indexOf(QStringLiteral("missing")), -1) << window->windowTitle().toStdString();
  messages.asked.clear();

  // A program naming an unknown machine: message 209 with the name as the
  // program writes it (letter case kept), nothing else changes.
  writeProgram("e.mll", {u"#MACHINE \"Токарный ТК-200\"", u"G0 X0"});
  messages.answers = {MessageAnswer::No};  // do not save the typed text
  ASSERT_TRUE(window->openProgram(path("e.mll")));
  ASSERT_EQ(messages.asked.size(), 2u);
  EXPECT_EQ(messages.asked[1], u"Ошибка: станок не найден (Токарный ТК-200)");
  EXPECT_EQ(messages.icons.back(), MessageIcon::Error);
  EXPECT_EQ(machineName(), u"Фрезерный 4");
  messages.asked.clear();

  // A NUL byte is refused with the loader's text; a split long line loads
  // with one warning.
  std::ofstream(dir / "nul.mll", std::ios::binary) << std::string("G0 X0\r\nG0 X10\0 Y350\r\n", 21);
  EXPECT_FALSE(window->openProgram(path("nul.mll")));
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0], u"Ошибка: файл программы содержит нулевой байт (строка 2)");
  messages.asked.clear();
  std::ofstream(dir / "long.txt", std::ios::binary) << "G0 X0\r\n; " + std::string(5000, '-') + "\r\n";
  EXPECT_TRUE(window->openProgram(path("long.txt")));  // another kind keeps the machine
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0],
            u"Предупреждение: строка 2 файла длиннее 4095 байт и разбита на несколько строк программы");
  messages.asked.clear();
}

TEST_F(MainWindow, LatheFileWithoutTheLastUsedLatheTriesLathesInNameOrder) {
  Settings s;
  readSettings(dir / "KadEX.cfg", s);
  s.lastLatheMachine = u"Удалённый";
  ASSERT_TRUE(writeSettings(dir / "KadEX.cfg", s));
  start();
  writeProgram("a.lth", {u"G0 X0"});
  std::vector<std::u16string> tried;
  window->connectMachine = [&](const MachineRecord& m) {
    tried.push_back(m.name);
    return m.name == u"Токарный 2";
  };
  ASSERT_TRUE(window->openProgram(path("a.lth")));
  EXPECT_EQ(tried, (Lines{u"Токарный", u"Токарный 2"}));
  EXPECT_EQ(machineName(), u"Токарный 2");
  EXPECT_EQ(window->settings().lastLatheMachine, u"Токарный 2");  // remembered once its link came up
}

TEST_F(MainWindow, ModesEnableRulesAndAxisLabels) {
  writeProgram("a.txt", {u"G0 X0"});  // no file kind: every machine is listed
  start(path("a.txt"));
  ASSERT_EQ(machineName(), u"Токарный");
  QTest::keyClick(window->editor(), Qt::Key_F5);
  ASSERT_EQ(window->mode(), WindowMode::Machine);
  EXPECT_FALSE(window->editor()->isEnabled());
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(window->fileButton(i)->isEnabled());
  EXPECT_TRUE(window->machineBox()->isEnabled());
  EXPECT_TRUE(window->magazineList(0)->isEnabled());
  EXPECT_TRUE(window->countRunsBox()->isEnabled());
  EXPECT_EQ(window->axisButton(0)->text(), QStringLiteral("Z="));
  EXPECT_EQ(window->axisButton(1)->text(), QStringLiteral("X="));
  EXPECT_EQ(window->axisButton(2)->text(), QString());
  EXPECT_TRUE(window->zeroButton(1)->isVisibleTo(window.get()));
  EXPECT_EQ(window->zeroButton(1)->text(), QStringLiteral("MZX Shift+X"));
  EXPECT_FALSE(window->zeroButton(2)->isVisibleTo(window.get()));
  // Manual operations need the machine connection, which these machines
  // do not get here (no controller answers); the start button says so.
  EXPECT_FALSE(window->startButton()->isEnabled());
  EXPECT_FALSE(window->axisButton(0)->isEnabled());
  EXPECT_FALSE(window->startButton()->toolTip().isEmpty());

  // The count-runs switch disables the run count field.
  EXPECT_TRUE(window->runCountField()->isEnabled());
  window->countRunsBox()->setChecked(true);
  EXPECT_FALSE(window->runCountField()->isEnabled());
  window->countRunsBox()->setChecked(false);
  EXPECT_TRUE(window->runCountField()->isEnabled());

  // Ctrl+O does nothing in machine mode; Escape never closes the window.
  files = {path("a.txt")};
  QTest::keyClick(window->machineBox(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(files.size(), 1u);  // no file dialog
  QTest::keyClick(window->machineBox(), Qt::Key_Escape);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(messages.asked.empty());

  // A double click on the background left of the editor's right edge: editor mode.
  QPoint leftOfEditor(window->editor()->geometry().right() - 10, window->editor()->geometry().bottom() + 15);
  QTest::mouseDClick(window.get(), Qt::LeftButton, Qt::NoModifier, leftOfEditor);
  EXPECT_EQ(window->mode(), WindowMode::Editor);
  EXPECT_TRUE(window->editor()->isEnabled());
  EXPECT_FALSE(window->machineBox()->isEnabled());
  QPoint rightOfEditor(window->editor()->geometry().right() + 4, window->editor()->geometry().top() + 5);
  QTest::mouseDClick(window.get(), Qt::LeftButton, Qt::NoModifier, rightOfEditor);
  EXPECT_EQ(window->mode(), WindowMode::Machine);

  // A four-axis mill labels all four axis buttons.
  window->machineBox()->setCurrentIndex(window->machineBox()->findText(QStringLiteral("Фрезерный 4")));
  window->applySelectedMachine(false);
  EXPECT_EQ(window->axisButton(3)->text(), QStringLiteral("A="));
  EXPECT_TRUE(window->zeroButton(3)->isVisibleTo(window.get()));
}

TEST_F(MainWindow, HeaderErrorOnTheModeSwitchMovesTheCursorAndTells) {
  writeProgram("a.lth", {u"; шапка", u"#НЕТ 1", u"G0 X0"});
  start(path("a.lth"));
  EXPECT_FALSE(window->switchMode());
  EXPECT_EQ(window->mode(), WindowMode::Machine);
  EXPECT_EQ(window->editor()->currentLine(), 1);
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_FALSE(messages.asked[0].empty());
}

TEST_F(MainWindow, ExitQuestionCancelNoAndYes) {
  writeProgram("a.lth", {u"G0 X0"});
  const std::string original = readAll(dir / "a.lth");
  start(path("a.lth"));
  window->editor()->setFocus();
  QTest::keyClick(window->editor(), Qt::Key_End);
  QTest::keyClicks(window->editor(), " Z5");
  ASSERT_EQ(window->editor()->model().lines()[0], u"G0 X0 Z5");
  window->onTimer();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("KadEX a.lth (*) "));
  window->setTitleSuffix(u"[повтор 2]");
  window->onTimer();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("KadEX a.lth (*) [повтор 2]"));
  window->setTitleSuffix(u"");
  window->onTimer();

  messages.answers = {MessageAnswer::Cancel};
  window->close();
  EXPECT_TRUE(window->isVisible());
  fs::remove(dir / "KadEX.cfg");
  messages.answers = {MessageAnswer::No};
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(readAll(dir / "a.lth"), original);
  EXPECT_TRUE(fs::exists(dir / "KadEX.cfg"));  // the settings are still written
  std::string text = logUtf8();
  size_t cancel = text.find("message: Файл программы изменен. Сохранить?, answer: Cancel");
  size_t no = text.find("message: Файл программы изменен. Сохранить?, answer: No");
  size_t quit = text.find("quit from user interface");
  ASSERT_NE(cancel, std::string::npos);
  ASSERT_NE(no, std::string::npos);
  ASSERT_NE(quit, std::string::npos);
  EXPECT_LT(cancel, no);
  EXPECT_LT(no, quit);

  // Second run: Yes saves the edited text; the placement was kept.
  window.reset();
  messages.asked.clear();
  start(path("a.lth"));
  QTest::keyClick(window->editor(), Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClicks(window->editor(), "N1 ");
  messages.answers = {MessageAnswer::Yes};
  window->close();
  EXPECT_FALSE(window->isVisible());
  ControlProgram saved;
  ASSERT_TRUE(saved.load(dir / "a.lth").ok);
  EXPECT_EQ(saved.lines, Lines{u"N1 G0 X0"});
  EXPECT_EQ(profile.getInt("KadexDlg", "ShowCmd"), 1);
  EXPECT_GE(profile.intOr("KadexDlg", "Right", 0) - profile.intOr("KadexDlg", "Left", 0), 1011);
}

TEST_F(MainWindow, SaveAsAsksBeforeOverwritingAndSaveOfUnnamedAsks) {
  start();
  QTest::keyClicks(window->editor(), "G0 X1");
  files = {path("new.lth")};
  EXPECT_TRUE(window->saveCommand());
  EXPECT_EQ(window->programPath(), path("new.lth"));
  EXPECT_EQ(window->settings().recentPrograms.front(), path("new.lth"));
  EXPECT_FALSE(window->editor()->isModified());

  writeProgram("other.lth", {u"M30"});
  files = {path("other.lth")};
  messages.answers = {MessageAnswer::No};
  EXPECT_FALSE(window->saveAsCommand());
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0], u"Файл '" + path("other.lth") + u"' существует.\nПерезаписать?");
  ControlProgram kept;
  ASSERT_TRUE(kept.load(dir / "other.lth").ok);
  EXPECT_EQ(kept.lines, Lines{u"M30"});
  files = {path("other.lth")};
  messages.answers = {MessageAnswer::Yes};
  EXPECT_TRUE(window->saveAsCommand());
  ASSERT_TRUE(kept.load(dir / "other.lth").ok);
  EXPECT_EQ(kept.lines, Lines{u"G0 X1"});
  EXPECT_EQ(window->programPath(), path("other.lth"));

  // A file that cannot be created: the operator is told, the text stays modified.
  QTest::keyClicks(window->editor(), "M30");
  messages.asked.clear();
  files = {path("no such folder/x.lth")};
  EXPECT_FALSE(window->saveAsCommand());
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0], u"Ошибка: не удалось записать файл '" + path("no such folder/x.lth") + u"'");
  EXPECT_TRUE(window->editor()->isModified());
  EXPECT_EQ(window->programPath(), path("other.lth"));
}

TEST_F(MainWindow, UpdateProgramKeepsFixLinesAndFillsItsRecentList) {
  writeProgram("a.lth", {u"G0:fix X0 Z5", u"// проверить", u"G1 X10:fix Z-20 F0.1", u"M30"});
  writeProgram("cam.lth", {u"G0 X1 Z6", u"G1 X12 Z-25 F0.2", u"M30"});
  start(path("a.lth"));
  files = {path("cam.lth")};
  window->updateProgramCommand();
  EXPECT_EQ(window->editor()->model().lines(),
            (Lines{u"G0:fix X0 Z5", u"// проверить", u"G1 X10:fix Z-25 F0.2", u"M30"}));
  EXPECT_TRUE(window->editor()->isModified());
  EXPECT_EQ(window->editor()->model().topLine(), 0);
  EXPECT_EQ(window->settings().recentUpdateSources, Lines{path("cam.lth")});

  EXPECT_FALSE(window->updateProgramFrom(path("missing.lth")));
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0], u"Не могу открыть файл '" + path("missing.lth") + u"'");
}

TEST_F(MainWindow, RecentListsFollowTheListLengthAndTheMachineKind) {
  std::ofstream(dir / "KadEX.ini") << "global_reclistlen: 3\n";
  for (const char* f : {"1.lth", "2.lth", "3.mll", "4.lth"}) writeProgram(f, {u"G0 X0"});
  start();
  for (const char* f : {"1.lth", "2.lth", "3.mll", "4.lth"}) ASSERT_TRUE(window->openProgram(path(f)));
  EXPECT_EQ(window->settings().recentPrograms, (Lines{path("4.lth"), path("3.mll"), path("2.lth")}));
  ASSERT_TRUE(window->openProgram(path("2.lth")));
  EXPECT_EQ(window->settings().recentPrograms, (Lines{path("2.lth"), path("4.lth"), path("3.mll")}));

  // With a lathe selected the menu lists lathe programs only, then "Помощь".
  ASSERT_EQ(window->currentMachine()->kind(), MachineKind::Lathe);
  auto menu = window->recentMenu(false);
  QStringList items;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) items << a->text();
  EXPECT_EQ(items, (QStringList{QString::fromStdU16String(path("2.lth")), QString::fromStdU16String(path("4.lth")),
                                QStringLiteral("Помощь")}));
  triggerMenuItem(*menu, QString::fromStdU16String(path("4.lth")));
  EXPECT_EQ(window->programPath(), path("4.lth"));
  EXPECT_TRUE(messages.asked.empty());
}

// No control promises what the program cannot do: the menus offer no item
// that would do nothing, an item that needs something says what, and no text
// of the window speaks of a later version or of something not implemented.
TEST_F(MainWindow, NoControlPromisesWhatDoesNotExist) {
  writeProgram("a.lth", {u"; деталь", u"G0 X0"});
  start(path("a.lth"));
  auto promises = [](const QString& text) {
    for (const char* phrase : {"следующей версии", "не реализован", "появятся", "not implemented"})
      if (text.contains(QString::fromUtf8(phrase), Qt::CaseInsensitive)) return true;
    return false;
  };
  std::vector<std::unique_ptr<QMenu>> menus;
  for (int p = 0; p < 8; ++p) menus.push_back(window->toolMenu(p));
  menus.push_back(window->machineMenu());
  // The editing items of the tool menus and of the machine menu open the
  // tool editor and the machine editor.
  int editorsOpened = 0, machineEditorsOpened = 0;
  window->runToolEditor = [&](CEditToolDlgTemplate&) { ++editorsOpened; };
  window->runMachineEditor = [&](CEditMachineDlg&) { ++machineEditorsOpened; };
  for (const auto& menu : menus)
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      for (const char* editing : {"Редактировать", "Копировать", "Создать"}) {
        if (a->text() != QString::fromUtf8(editing)) continue;
        if (!a->isEnabled()) continue;
        int& opened = menu == menus.back() ? machineEditorsOpened : editorsOpened;
        const int before = opened;
        a->trigger();
        EXPECT_EQ(opened, before + 1) << editing;
      }
      EXPECT_FALSE(promises(a->text()) || promises(a->toolTip())) << a->toolTip().toStdString();
      if (!a->isEnabled() && a->text() == QStringLiteral("В рабочем положении")) {
        EXPECT_FALSE(a->toolTip().isEmpty());
      }
    }
  EXPECT_GE(editorsOpened, 3);  // edit, copy and create on the first position
  EXPECT_EQ(machineEditorsOpened, 3);
  for (QWidget* w : window->findChildren<QWidget*>()) {
    EXPECT_FALSE(promises(w->toolTip())) << w->metaObject()->className() << " " << w->toolTip().toStdString();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      EXPECT_FALSE(promises(b->text())) << b->text().toStdString();
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
      EXPECT_FALSE(promises(l->text())) << l->text().toStdString();
    }
  }
}

TEST_F(MainWindow, ToolMenuInsertsAndDeletesToolsAndMachineMenuInserts) {
  writeProgram("a.lth", {u"; деталь", u"G0 X0"});
  start(path("a.lth"));
  auto menu = window->toolMenu(0);
  triggerMenuItem(*menu, QStringLiteral("Вставить все в УП"));
  EXPECT_EQ(window->editor()->model().lines(),
            (Lines{u"; деталь", u"#TOOL1 \"Резец\"", u"#TOOL4 \"Сверло\"", u"G0 X0"}));
  triggerMenuItem(*window->machineMenu(), QStringLiteral("Вставить в УП"));
  EXPECT_EQ(window->editor()->model().lines()[3], u"#MACHINE \"Токарный\"");

  messages.answers = {MessageAnswer::Yes};
  triggerMenuItem(*window->toolMenu(3), QStringLiteral("Удалить"));
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0], u"Удалить инструмент 'Сверло'?");
  EXPECT_EQ(window->magazineList(3)->currentText(), QStringLiteral(" ОТСУТСТВУЕТ"));
  EXPECT_EQ(window->settings().tools.lathe.find(u"Сверло"), nullptr);
  Settings written;
  readSettings(dir / "KadEX.cfg", written);
  EXPECT_EQ(written.tools.lathe.find(u"Сверло"), nullptr);
  EXPECT_NE(written.tools.lathe.find(u"Резец"), nullptr);

  // Deleting the current machine leaves no machine selected.
  messages.asked.clear();
  messages.answers = {MessageAnswer::Yes};
  triggerMenuItem(*window->machineMenu(), QStringLiteral("Удалить"));
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0], u"Удалить станок 'Токарный'?");
  EXPECT_EQ(window->currentMachine(), nullptr);
  EXPECT_EQ(window->machineBox()->findText(QStringLiteral("Токарный")), -1);
  Settings afterDelete;
  readSettings(dir / "KadEX.cfg", afterDelete);
  EXPECT_EQ(afterDelete.machines.find(u"Токарный"), nullptr);
  EXPECT_NE(afterDelete.machines.find(u"Токарный 2"), nullptr);
}

TEST_F(MainWindow, ClearingTheCountRunsSwitchReportsTheRunsDone) {
  writeProgram("a.lth", {u"G0 X0"});
  start(path("a.lth"));
  ASSERT_TRUE(window->switchMode());
  window->runCountField()->setText(QStringLiteral("3"));
  window->countRunsBox()->setChecked(true);
  window->runCountField()->setText(QStringLiteral("1"));  // two runs were counted down
  ASSERT_TRUE(window->switchMode());
  ASSERT_TRUE(window->openProgram(path("a.lth")));  // Open clears the switch
  EXPECT_FALSE(window->countRunsBox()->isChecked());
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0], u"Повторение программы завершено.\nУспешных запусков 2.");
  // Nothing was counted: switching off says nothing.
  ASSERT_TRUE(window->switchMode());
  window->countRunsBox()->setChecked(true);
  window->countRunsBox()->setChecked(false);
  EXPECT_EQ(messages.asked.size(), 1u);
}

TEST_F(MainWindow, EditorModeKeysHelpToolChangeAndCommandInformation) {
  writeProgram("a.lth", {u"#WZP X0 Z0", u"G0 X0 Z0", u"G1 X10 Q5 ЖЖ", u"M30"});
  start(path("a.lth"));
  window->editor()->setFocus();
  QTest::keyClick(window->editor(), Qt::Key_F1);
  QTest::keyClick(window->editor(), Qt::Key_1, Qt::ControlModifier);
  QTest::keyClick(window->editor(), Qt::Key_I, Qt::ControlModifier);
  // Ctrl+1 starts a tool change, which needs an idle machine: without a
  // connection nothing is ready, so it does nothing and says nothing.
  // F1 finds no help file in this data folder: no window, no message.
  ASSERT_EQ(messages.asked.size(), 1u);
  // The translation error of the program, never a made-up estimate.
  EXPECT_TRUE(messages.asked[0].starts_with(u"Ошибка")) << toUtf8(messages.asked[0]);
  EXPECT_EQ(window->editor()->currentLine(), 2);
  EXPECT_EQ(window->mode(), WindowMode::Editor);
}

// The demo data folder: its programs name their machines, and the one with
// a travel error is caught by the translation behind Ctrl+I.
TEST_F(MainWindow, DemoProgramsChooseTheirMachinesAndShowTranslationErrors) {
  const fs::path demo = KADEX_DEMO_DIR;
  ASSERT_TRUE(fs::exists(demo / "KadEX.cfg"));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(demo))
    if (e.path().filename() != "Kadex.log") fs::copy(e.path(), dir / e.path().filename());
  start();
  // The magazine shows the program's TOOL lines as soon as it is opened:
  // the named positions hold their tools, every other position is empty.
  const QString none = QStringLiteral(" ОТСУТСТВУЕТ");
  struct Case {
    std::string file;
    std::u16string machine;
    std::array<QString, 4> magazine;  // positions 1 to 4
  } cases[] = {
      {"pocket_arcs.mll", u"Фрезерный ФС-300", {QStringLiteral("Фреза 6"), none, none, none}},
      {"turning_thread.lth", u"Токарный ТК-200", {QStringLiteral("Проходной"), none, QStringLiteral("Отрезной 3"), none}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(window->openProgram(path(c.file))) << c.file;
    EXPECT_EQ(machineName(), c.machine) << c.file;
    EXPECT_EQ(window->mode(), WindowMode::Editor);
    for (int p = 0; p < 4; ++p)
      EXPECT_EQ(window->magazineList(p)->currentText(), c.magazine[size_t(p)]) << c.file << " position " << p + 1;
    ASSERT_TRUE(window->switchMode()) << c.file;  // reads the header again: the same tools
    for (int p = 0; p < 4; ++p)
      EXPECT_EQ(window->magazineList(p)->currentText(), c.magazine[size_t(p)]) << c.file << " position " << p + 1;
    ASSERT_TRUE(window->switchMode());
  }
  EXPECT_TRUE(messages.asked.empty());

  ASSERT_TRUE(window->openProgram(path("travel_error.mll")));
  EXPECT_EQ(machineName(), u"Фрезерный ФС-300");
  QTest::keyClick(window->editor(), Qt::Key_I, Qt::ControlModifier);
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_NE(messages.asked[0].find(u"7"), std::u16string::npos) << toUtf8(messages.asked[0]);
  EXPECT_EQ(window->editor()->currentLine(), 6);
}

// Every panel control with a help topic offers "Помощь" (after its own
// items where it has a menu); without a help file in the data folder the
// item opens nothing and says nothing.
TEST_F(MainWindow, HelpItemWithoutAHelpFileShowsNothing) {
  writeProgram("a.lth", {u"G0 X0"});
  start(path("a.lth"));
  ASSERT_TRUE(window->switchMode());
  QWidget* controls[] = {window->machineBox(), window->countRunsBox(), window->runCountField(),
                         window->magazineList(2), window->workTimeField(5)};
  for (QWidget* control : controls) {
    ASSERT_TRUE(control->isEnabled());
    EXPECT_TRUE(chooseHelpItem(control)) << control->metaObject()->className();
    EXPECT_EQ(window->helpWindow(), nullptr);
    EXPECT_TRUE(messages.asked.empty());
  }
}

TEST_F(MainWindow, NegativeSavedPlacementOpensAtTheScreenEdge) {
  profile.setInt("KadexDlg", "Left", -20);
  profile.setInt("KadexDlg", "Top", -5);
  profile.setInt("KadexDlg", "Right", 1200);
  profile.setInt("KadexDlg", "Bottom", 700);
  start();
  EXPECT_EQ(window->x(), 0);
  EXPECT_EQ(window->y(), 0);
  EXPECT_EQ(window->width(), 1200);  // the right edge stays where it was
}

TEST_F(MainWindow, DiagnosticsWindowComesBackOntoTheDesktopAndKeepsItsPlace) {
  std::ofstream(dir / "KadEX.ini") << "info_window: 1\n";
  profile.setInt("KadEX", "InfoX", -5000);
  profile.setInt("KadEX", "InfoY", 40);
  start();
  QWidget* info = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle() == QStringLiteral("Info") && w->isVisible()) info = w;
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->size(), QSize(195, 280));
  QRect desk = info->screen()->availableGeometry();
  EXPECT_TRUE(desk.contains(info->pos()));
  info->move(desk.left() + 30, desk.top() + 50);
  window->close();
  EXPECT_EQ(profile.getInt("KadEX", "InfoX"), desk.left() + 30);
  EXPECT_EQ(profile.getInt("KadEX", "InfoY"), desk.top() + 50);
}

// Every visible control inside the window, with its rectangle in window coordinates.
std::vector<std::pair<QWidget*, QRect>> leafControls(QWidget* window) {
  std::vector<std::pair<QWidget*, QRect>> out;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window) || w->isWindow()) continue;
    if (!qobject_cast<QPushButton*>(w) && !qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w) &&
        !qobject_cast<QCheckBox*>(w) && !qobject_cast<CCustomEdit*>(w))
      continue;
    if (qobject_cast<QLineEdit*>(w) && qobject_cast<QComboBox*>(w->parentWidget())) continue;
    out.emplace_back(w, QRect(w->mapTo(window, QPoint(0, 0)), w->size()));
  }
  return out;
}

TEST_F(MainWindow, LayoutHasNoOverlapsAtMinimumAndLargeSizes) {
  writeProgram("a.mll", {u"#MACHINE \"Фрезерный 4\"", u"G0 X0"});
  start(path("a.mll"));
  ASSERT_TRUE(window->switchMode());
  EXPECT_EQ(machineName(), u"Фрезерный 4");  // the program's machine stays on the mode switch
  for (QSize size : {QSize(1011, 596), QSize(1600, 1000)}) {
    window->resize(size);
    QApplication::processEvents();
    ASSERT_EQ(window->size(), size);
    auto controls = leafControls(window.get());
    ASSERT_GT(controls.size(), 40u);
    for (size_t i = 0; i < controls.size(); ++i) {
      EXPECT_TRUE(window->rect().contains(controls[i].second))
          << controls[i].first->metaObject()->className() << " outside at " << size.width();
      if (auto* c = qobject_cast<QComboBox*>(controls[i].first)) {
        for (int k = 0; k < c->count(); ++k)
          EXPECT_LE(c->fontMetrics().horizontalAdvance(c->itemText(k)) + 24, c->width()) << c->itemText(k).toStdString();
      }
      if (auto* b = qobject_cast<QPushButton*>(controls[i].first)) {
        EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + (b->icon().isNull() ? 0 : 16), b->width())
            << b->text().toStdString();
      }
      for (size_t j = i + 1; j < controls.size(); ++j)
        EXPECT_FALSE(controls[i].second.intersects(controls[j].second))
            << controls[i].first->metaObject()->className() << " " << controls[j].first->metaObject()->className()
            << " at " << size.width();
    }
    if (QByteArray out = qgetenv("KADEX_SCREENSHOT_DIR"); !out.isEmpty())
      window->grab().save(QString::fromUtf8(out) + QStringLiteral("/kadex_%1x%2.png").arg(size.width()).arg(size.height()));
  }
  // The editor grows with the window; the panel keeps its width.
  EXPECT_GT(window->editor()->width(), 900);
}

}  // namespace
