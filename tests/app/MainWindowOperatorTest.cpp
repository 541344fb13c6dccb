// What a new operator meets in the main window: "Сохранить как" gives the
// program its kind's extension and asks in Russian before overwriting, long
// steps show the busy cursor (and never over a question or a dialog), the
// editor takes the keyboard back after message boxes and file buttons, the
// magazine shows long tool names cut with "…" and whole in a tooltip, and
// the about box tells the same name and version as the title.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <memory>

#include "MainWindowFixture.h"
#include "ui/CCmdInfoDlg.h"
#include "ui/CCustomEdit.h"
#include "ui/ElidedComboBox.h"
#include "ui/QtOperatorMessage.h"
#include "ui/QtText.h"

using namespace kadex;
using namespace kadex::apptest;

namespace {

using OperatorWindow = MainWindow;

// Answers the real message boxes and popup menus that open while it lives:
// a box with its default button (or its escape button), a menu by choosing
// the item `menuItem`. Remembers the texts of the boxes.
// Each look is a timer of its own, so a box that opens inside the handling
// of a menu (a nested event loop) is still answered.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(QString menuItem = {}) : menuItem_(std::move(menuItem)) { schedule(); }
  ~BoxAnswerer() { *alive_ = false; }
  BoxAnswerer(const BoxAnswerer&) = delete;
  BoxAnswerer& operator=(const BoxAnswerer&) = delete;
  std::vector<QString> texts;

 private:
  void schedule() {
    QTimer::singleShot(10, [this, alive = alive_] {
      if (!*alive) return;
      schedule();
      answer();
    });
  }
  void answer() {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      for (QAction* a : menu->actions())
        if (a->text() == menuItem_) {
          menu->close();
          a->trigger();
          return;
        }
      menu->close();
      return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      texts.push_back(box->text());
      QAbstractButton* b = box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok) : box->defaultButton();
      if (b)
        b->click();
      else
        box->reject();
    }
  }
  QString menuItem_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

TEST_F(OperatorWindow, SaveAsAddsTheKindsExtensionAndAsksBeforeOverwriting) {
  writeProgram("pocket_arcs.mll", {u"G0 X0"});
  writeProgram("turn.lth", {u"G0 X0"});
  writeProgram("taken.mll", {u"M30"});
  start(path("pocket_arcs.mll"));

  // Enter on the offered name: the program keeps its kind's extension (and
  // the operator is asked before the file is written over).
  files = {path("pocket_arcs")};
  messages.answers = {MessageAnswer::Yes};
  ASSERT_TRUE(window->saveAsCommand());
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0], u"Файл '" + path("pocket_arcs.mll") + u"' существует.\nПерезаписать?");
  messages.asked.clear();
  EXPECT_FALSE(fs::exists(dir / "pocket_arcs"));
  EXPECT_EQ(window->programPath(), path("pocket_arcs.mll"));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("KadEX pocket_arcs.mll"));
  ASSERT_FALSE(filters.empty());
  EXPECT_TRUE(filters.back().startsWith(QStringLiteral("Mill files (*.mll)"))) << filters.back().toStdString();
  // Ctrl+S afterwards saves without asking for a name.
  QTest::keyClicks(window->editor(), "N1 ");
  const size_t dialogs = filters.size();
  QTest::keyClick(window->editor(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(filters.size(), dialogs);
  EXPECT_FALSE(window->editor()->isModified());

  // The name without extension is an existing program: asked in Russian,
  // with the whole name; No keeps the file.
  files = {path("taken")};
  messages.answers = {MessageAnswer::No};
  EXPECT_FALSE(window->saveAsCommand());
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0], u"Файл '" + path("taken.mll") + u"' существует.\nПерезаписать?");
  ControlProgram kept;
  ASSERT_TRUE(kept.load(dir / "taken.mll").ok);
  EXPECT_EQ(kept.lines, Lines{u"M30"});
  EXPECT_EQ(window->programPath(), path("pocket_arcs.mll"));
  files = {path("taken")};
  messages.answers = {MessageAnswer::Yes};
  ASSERT_TRUE(window->saveAsCommand());
  ASSERT_TRUE(kept.load(dir / "taken.mll").ok);
  EXPECT_EQ(kept.lines, Lines{u"N1 G0 X0"});

  // A typed extension stays; a lathe program gets ".lth" and a lathe filter.
  files = {path("notes.txt")};
  ASSERT_TRUE(window->saveAsCommand());
  EXPECT_EQ(window->programPath(), path("notes.txt"));
  ASSERT_TRUE(window->openProgram(path("turn.lth")));
  files = {path("turn copy")};
  ASSERT_TRUE(window->saveAsCommand());
  EXPECT_EQ(window->programPath(), path("turn copy.lth"));
  EXPECT_TRUE(filters.back().startsWith(QStringLiteral("Lathe files (*.lth)"))) << filters.back().toStdString();
  EXPECT_TRUE(fs::exists(dir / "turn copy.lth"));
}

TEST_F(OperatorWindow, UnnamedProgramIsSavedWithTheMachinesKind) {
  start();
  ASSERT_EQ(window->currentMachine()->kind(), MachineKind::Lathe);
  QTest::keyClicks(window->editor(), "G0 X1");
  files = {path("new")};
  ASSERT_TRUE(window->saveCommand());
  EXPECT_EQ(window->programPath(), path("new.lth"));
  EXPECT_TRUE(fs::exists(dir / "new.lth"));
  EXPECT_TRUE(messages.asked.empty());
}

// The busy cursor stands while a long step works: opening (the file, the
// machine, the header that fills the magazine), the mode switch that reads
// the header, and Ctrl+I (translation and estimate). Every step refills the
// magazine lists while it works, which is where the cursor is looked at.
// The dialog and the questions that follow have the usual cursor.
TEST_F(OperatorWindow, LongStepsShowTheBusyCursor) {
  writeProgram("a.lth", {u"#TOOL1 \"Резец\"", u"G0 X0 Z5", u"G0 X10", u"M30"});
  writeProgram("bad.lth", {u"#TOOL1 \"Резец\"", u"G0 X0 Z5", u"G1 X10 Q5 ЖЖ", u"M30"});
  start();
  std::vector<int> shapes;  // the override cursor while the magazine is refilled; -1: none
  QObject::connect(window->magazineList(0)->model(), &QAbstractItemModel::rowsInserted, [&] {
    const QCursor* c = QGuiApplication::overrideCursor();
    shapes.push_back(c ? int(c->shape()) : -1);
  });
  auto sawBusy = [&] {
    bool busy = !shapes.empty() && std::all_of(shapes.begin(), shapes.end(), [](int s) { return s == Qt::WaitCursor; });
    shapes.clear();
    return busy;
  };
  ASSERT_TRUE(window->openProgram(path("a.lth")));
  EXPECT_TRUE(sawBusy()) << "opening";
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  // (The dialog that follows has the usual cursor: WindowCommandInfo.)
  window->showCommandInfo = [&](CCmdInfoDlg&) {
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the dialog has the usual cursor";
  };
  window->editor()->setFocus();
  QTest::keyClick(window->editor(), Qt::Key_Down);
  QTest::keyClick(window->editor(), Qt::Key_I, Qt::ControlModifier);
  EXPECT_TRUE(sawBusy()) << "Ctrl+I";
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  ASSERT_TRUE(window->switchMode());
  EXPECT_TRUE(sawBusy()) << "mode switch";
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  ASSERT_TRUE(window->switchMode());

  // A translation error is told with the error icon, after the busy cursor ended.
  ASSERT_TRUE(window->openProgram(path("bad.lth")));
  shapes.clear();
  messages.asked.clear();
  QTest::keyClick(window->editor(), Qt::Key_I, Qt::ControlModifier);
  EXPECT_TRUE(sawBusy()) << "Ctrl+I with an error";
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_TRUE(messages.asked[0].starts_with(u"Ошибка")) << toUtf8(messages.asked[0]);
  EXPECT_EQ(messages.icons.back(), MessageIcon::Error);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// F1 opens no box (this data folder has no help file); after the about box and
// "Обновить УП" the editor has the keyboard again (and is drawn in colour,
// not grey).
TEST_F(OperatorWindow, EditorGetsTheFocusBackAfterBoxesAndFileButtons) {
  writeProgram("a.lth", {u"G0 X0", u"M30"});
  writeProgram("cam.lth", {u"G0 X1", u"M30"});
  realBoxes = true;
  start(path("a.lth"));
  window->editor()->setFocus();
  ASSERT_TRUE(window->editor()->hasFocus());
  {
    BoxAnswerer answerer;
    QTest::keyClick(window->editor(), Qt::Key_F1);
    EXPECT_TRUE(answerer.texts.empty());
  }
  QApplication::processEvents();
  EXPECT_TRUE(window->editor()->hasFocus()) << "after F1";

  {
    BoxAnswerer answerer(QStringLiteral("О программе..."));
    const QPoint background(window->width() - 5, window->height() - 3);
    QContextMenuEvent e(QContextMenuEvent::Mouse, background, window->mapToGlobal(background));
    QApplication::sendEvent(window.get(), &e);
    ASSERT_EQ(answerer.texts.size(), 1u);
    EXPECT_EQ(answerer.texts[0], QStringLiteral("KadEX версия 2.08"));  // the title's name and version
  }
  QApplication::processEvents();
  EXPECT_TRUE(window->editor()->hasFocus()) << "after the about box";

  files = {path("cam.lth")};
  QTest::mouseClick(window->fileButton(3), Qt::LeftButton);
  ASSERT_TRUE(files.empty());
  EXPECT_EQ(window->editor()->model().lines(), (Lines{u"G0 X1", u"M30"}));
  QApplication::processEvents();
  EXPECT_TRUE(window->editor()->hasFocus()) << "after Обновить УП";
  QTest::keyClicks(window->editor(), "N5 ");
  EXPECT_EQ(window->editor()->model().lines()[0], u"N5 G0 X1");
}

TEST_F(OperatorWindow, AboutBoxTellsTheTitlesNameAndVersion) {
  start();
  QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(window->width() - 5, window->height() - 3),
                      window->mapToGlobal(QPoint(window->width() - 5, window->height() - 3)));
  QTimer::singleShot(0, [] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions())
      if (a->text() == QStringLiteral("О программе...")) a->trigger();
    menu->close();
  });
  QApplication::sendEvent(window.get(), &e);
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(qs(messages.asked[0]), window->windowTitle());
  EXPECT_EQ(messages.asked[0], u"KadEX версия 2.08");
  EXPECT_EQ(std::u16string(kMessageCaption), u"KadEX");
}

// A tool name longer than its magazine list at the minimum window size is
// cut with "…" and shown whole in the tooltip and in the opened list.
TEST_F(OperatorWindow, LongToolNamesAreElidedWithATooltip) {
  const std::u16string longName = u"Фреза сферическая 4 мм, длинная";
  Settings s;
  readSettings(dir / "KadEX.cfg", s);
  s.tools.mill.insert(tool(longName));
  ASSERT_TRUE(writeSettings(dir / "KadEX.cfg", s));
  writeProgram("a.mll", {u"#MACHINE \"Фрезерный\"", u"#TOOL1 \"Фреза 6\"", u"#TOOL2 \"" + longName + u"\"", u"G0 X0"});
  start(path("a.mll"));
  window->resize(window->minimumSize());
  QApplication::processEvents();
  auto* list = qobject_cast<ElidedComboBox*>(window->magazineList(1));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->currentText(), qs(longName));
  // Hovering shows the whole name.
  QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), list->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(list, &hover);
  EXPECT_EQ(list->toolTip(), qs(longName));
  EXPECT_EQ(QToolTip::text(), qs(longName));
  QToolTip::hideText();
  const QString shown = list->shownText();
  ASSERT_NE(shown, list->currentText()) << "the name fits: the test needs a longer one";
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_LT(list->fontMetrics().horizontalAdvance(shown), list->width());
  // A short name is shown whole.
  auto* first = qobject_cast<ElidedComboBox*>(window->magazineList(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->shownText(), QStringLiteral("Фреза 6"));
  // The opened list is wide enough for the whole name.
  list->showPopup();
  EXPECT_GE(list->view()->width(), list->fontMetrics().horizontalAdvance(qs(longName)));
  list->hidePopup();
}

}  // namespace
