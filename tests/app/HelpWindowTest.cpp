// Help from the main window: "Помощь" in the context menus of the panel, the
// file buttons, the machine and tool lists and the editor, F1, the search in
// the window it opens, the remembered placement, the help file the program
// ships (a section for every topic a control names, pictures that load), and
// pictures of the window for review.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <set>

#include "MainWindowFixture.h"
#include "data/HelpFile.h"
#include "data/HelpPictureFile.h"
#include "data/HelpPlacement.h"
#include "data/HelpTopics.h"
#include "link/IncomingMessages.h"
#include "machine/ManualOperations.h"
#include "ui/CCustomEdit.h"
#include "ui/CEditToolDlg.h"
#include "ui/CHelpWindow.h"
#include "ui/MachinePanel.h"
#include "ui/QtText.h"

using namespace kadex;
using namespace kadex::apptest;

namespace {

// A machine that stands ready: the panel's controls that act on the machine
// are enabled (a disabled control gets no right click).
struct ReadyPort final : ManualPort {
  uint32_t statusFlags() const override { return StatusFlag::Ready; }
  uint32_t axisSteps(int) const override { return 0; }
  int magazinePosition() const override { return 0; }
  bool programRunning() const override { return false; }
  bool sendLine(const std::u16string&) override { return true; }
  void stopMotion() override {}
  bool sendLowLevel(std::span<const uint8_t>) override { return true; }
  bool zeroRotaryAxis(int) override { return true; }
};

class HelpFromWindow : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    const fs::path demo = KADEX_DEMO_DIR;
    for (const char* name : {"KadEX.txt", "lathe_axes.bmp", "mill_axes.jpg"}) {
      ASSERT_TRUE(fs::exists(demo / name)) << name;
      fs::copy_file(demo / name, dir / name, fs::copy_options::overwrite_existing);
    }
  }
  void TearDown() override {
    delete helpWindow();
    MainWindow::TearDown();
  }
  CHelpWindow* helpWindow() const { return window ? window->helpWindow() : nullptr; }
  // The help window shows the topic's section.
  ::testing::AssertionResult showing(std::u16string_view topic) const {
    const auto section = readHelpSection(dir / kHelpFileName, topic);
    if (!section) return ::testing::AssertionFailure() << "no section " << toUtf8(topic);
    CHelpWindow* w = helpWindow();
    if (!w || !w->isVisible()) return ::testing::AssertionFailure() << "no help window for " << toUtf8(topic);
    const auto& shown = w->document().source();
    if (shown.size() != section->size() || shown.front().text != section->front())
      return ::testing::AssertionFailure() << "another text than " << toUtf8(topic) << ": "
                                           << toUtf8(shown.empty() ? u"" : shown.front().text);
    if (w->document().position() != 0) return ::testing::AssertionFailure() << "not at the top";
    return ::testing::AssertionSuccess();
  }
  // Right-clicks `control` and chooses "Помощь" in the menu that opens.
  void askHelp(QWidget* control) { helpOffered = chooseHelpItem(control); }
  bool helpOffered = false;
};

// The tool editor's controls offer help as the window's do: every control
// with a topic, and the topic has its section in the help file.
TEST_F(HelpFromWindow, ToolEditorControlsOfferTheirTopics) {
  writeProgram("a.lth", {u"G0 X0"});
  start(path("a.lth"));
  int asked = 0;
  window->runToolEditor = [&](CEditToolDlgTemplate& dlg) {
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    for (QWidget* control : {static_cast<QWidget*>(dlg.nameField()), static_cast<QWidget*>(dlg.typeList())}) {
      const std::u16string topic = ws(control->property(kHelpTopicProperty).toString());
      ASSERT_FALSE(topic.empty());
      askHelp(control);
      EXPECT_TRUE(helpOffered) << toUtf8(topic);
      EXPECT_TRUE(showing(topic));
      ++asked;
    }
    dlg.reject();
  };
  std::unique_ptr<QMenu> menu = window->toolMenu(0);
  for (QAction* a : menu->actions())
    if (a->text() == QStringLiteral("Редактировать")) a->trigger();
  EXPECT_EQ(asked, 2);
}

TEST_F(HelpFromWindow, ContextHelpOpensTheTopicOfEachControl) {
  writeProgram("a.mll", {u"G0 X0"});
  start(path("a.mll"));
  // The editor, the file buttons (their menus list recent files first).
  askHelp(window->editor()->viewport());
  EXPECT_TRUE(showing(u"editor_field"));
  askHelp(window->fileButton(0));
  EXPECT_TRUE(showing(u"open_button"));
  askHelp(window->fileButton(3));
  EXPECT_TRUE(showing(u"update_content_button"));

  ReadyPort port;
  window->setManualPort(&port);
  ASSERT_TRUE(window->switchMode());
  ASSERT_EQ(window->currentMachine()->kind(), MachineKind::Mill);
  MachinePanel* panel = window->machinePanel();
  struct Case {
    QWidget* control;
    std::u16string topic;
  } cases[] = {
      {panel->axisButton(0), u"axis_button"},      {panel->axisField(1), u"axis_edit"},
      {panel->machineZeroButton(), u"MZP_button"}, {panel->zeroButton(0), u"MZX_button"},
      {panel->zeroButton(1), u"MZY_button"},       {panel->zeroButton(2), u"MZZ_button"},
      {panel->workZeroButton(), u"WZP_button"},    {panel->toolChangeButton(), u"TCP_button"},
      {panel->workChangeButton(), u"WCP_button"},  {panel->cuttingField(0), u"mode_group"},
      {window->countRunsBox(), u"start_counter_button"},
      {window->runCountField(), u"start_counter_button"},
      {window->startButton(), u"start_button"},    {window->magazineList(2), u"tool_box_button"},
      {window->workTimeField(5), u"tw_edit"},      {window->machineBox(), u"machine_box"},
  };
  QRect moved;
  for (const auto& c : cases) {
    ASSERT_TRUE(c.control->isEnabled()) << toUtf8(c.topic);
    askHelp(c.control);
    EXPECT_TRUE(helpOffered) << toUtf8(c.topic);
    EXPECT_TRUE(showing(c.topic));
    // The operator moves the window; the next topic opens where it was left.
    if (!moved.isNull()) {
      EXPECT_EQ(helpWindow()->geometry(), moved) << toUtf8(c.topic);
    }
    moved = QRect(200 + int(moved.isNull() ? 0 : 10), 150, 640, 420);
    helpWindow()->setGeometry(moved);
    QApplication::processEvents();
  }
  EXPECT_TRUE(messages.asked.empty()) << toUtf8(messages.asked.front());
  // The placement the profile holds is the last one the operator chose.
  delete helpWindow();
  const auto record = profile.getBinary("Init", "HelpWnpPlaceE");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->size(), 24u);
}

TEST_F(HelpFromWindow, F1OpensTheOverviewWhereCtrlFAndF3Search) {
  writeProgram("a.lth", {u"G0 X0", u"M30"});
  start(path("a.lth"));
  QTest::keyClick(window->editor(), Qt::Key_F1);
  ASSERT_TRUE(showing(u"help_f1"));
  CHelpWindow* help = helpWindow();
  ASSERT_TRUE(help->document().pictureCount() >= 10);  // the state icons
  help->activateWindow();
  help->setFocus();
  QApplication::processEvents();

  auto answer = [&](const QString& text) {
    QTimer::singleShot(0, [help, text] {
      if (CFindDlg* dlg = help->findDialog()) {
        dlg->field()->setText(text);
        dlg->accept();
      }
    });
  };
  // "ctrl" occurs in many lines of the key tables; the first one is found,
  // F3 goes on from the line after it.
  std::vector<size_t> found;
  answer(QStringLiteral("CTRL+"));
  QTest::keyClick(help, Qt::Key_F, Qt::ControlModifier);
  found.push_back(help->document().paintStart(help->document().position()).line);
  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(help, Qt::Key_F3);
    found.push_back(help->document().paintStart(help->document().position()).line);
  }
  for (size_t i = 0; i < found.size(); ++i) {
    const std::u16string& text = help->document().lines()[found[i]].text;
    EXPECT_NE(toLower(text).find(u"ctrl+"), std::u16string::npos) << toUtf8(text);
    if (i > 0) {
      EXPECT_GT(found[i], found[i - 1]);
    }
  }
  answer(QStringLiteral("нет такого текста"));
  QTest::keyClick(help, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(messages.asked, (Lines{u"Текст не найден"}));
  EXPECT_EQ(help->document().paintStart(help->document().position()).line, found.back());

  // Home goes to the top, Escape closes the window and keeps its placement.
  QTest::keyClick(help, Qt::Key_Home);
  EXPECT_EQ(help->document().position(), 0);
  QTest::keyClick(help, Qt::Key_Escape);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(helpWindow(), nullptr);
  EXPECT_TRUE(profile.getBinary("Init", "HelpWnpPlaceE"));

  // F1 answers in machine mode too, wherever the focus is in the window.
  ReadyPort port;
  window->setManualPort(&port);
  ASSERT_TRUE(window->switchMode());
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QWidget* field = window->machinePanel()->axisField(0);
  ASSERT_TRUE(field->isEnabled());
  field->setFocus();
  QTest::keyClick(field, Qt::Key_F1);
  EXPECT_TRUE(showing(u"help_f1"));
  delete helpWindow();
  window->setManualPort(nullptr);
}

TEST_F(HelpFromWindow, MissingFilesAndTopicsShowNothingAndSayNothing) {
  start();
  window->ShowHelp(u"help_f1");
  ASSERT_TRUE(showing(u"help_f1"));
  CHelpWindow* open = helpWindow();
  window->ShowHelp(u"no_such_topic");  // the open window stays as it is
  EXPECT_EQ(helpWindow(), open);
  EXPECT_TRUE(showing(u"help_f1"));
  delete open;

  fs::remove(dir / kHelpFileName);
  window->ShowHelp(u"help_f1");
  EXPECT_EQ(helpWindow(), nullptr);
  // A help file beside the data folder, in "../_kadex_cfg/", is found too.
  const fs::path shared = dir.parent_path() / "_kadex_cfg";
  fs::create_directories(shared);
  fs::copy_file(fs::path(KADEX_DEMO_DIR) / kHelpFileName, shared / kHelpFileName, fs::copy_options::overwrite_existing);
  window->ShowHelp(u"exit_button");
  const bool foundShared = helpWindow() != nullptr;
  fs::remove_all(shared);
  EXPECT_TRUE(foundShared);
  EXPECT_TRUE(messages.asked.empty());
}

// Every topic a control of the window names (as a property or in its own
// menu) is a known topic, and the help file the program ships has a section
// for each known topic whose pictures all load.
TEST_F(HelpFromWindow, TheShippedHelpFileHasASectionForEveryTopic) {
  start();
  std::set<std::u16string> used = {u"help_f1", u"editor_field", u"edit_console", u"open_button",
                                   u"update_content_button", u"machine_box", u"tool_box_button"};
  for (QWidget* w : window->findChildren<QWidget*>()) {
    const QString topic = w->property(kHelpTopicProperty).toString();
    if (!topic.isEmpty()) used.insert(ws(topic));
  }
  EXPECT_GE(used.size(), 20u);
  for (const auto& topic : used)
    EXPECT_NE(std::find(kHelpTopics.begin(), kHelpTopics.end(), topic), kHelpTopics.end()) << toUtf8(topic);

  const fs::path file = fs::path(KADEX_DEMO_DIR) / kHelpFileName;
  size_t pictures = 0;
  for (std::u16string_view topic : kHelpTopics) {
    const auto section = readHelpSection(file, topic);
    ASSERT_TRUE(section) << toUtf8(topic);
    EXPECT_GE(section->size(), 3u) << toUtf8(topic);
    for (const auto& line : *section) {
      const auto name = helpPictureName(line);
      if (!name) continue;
      ++pictures;
      EXPECT_TRUE(helpIconIndex(*name) || readHelpPicture(file.parent_path(), *name)) << toUtf8(*name);
    }
  }
  EXPECT_GE(pictures, 14u);
}

// The help window over the maximised main window on the 1920 × 1080 screen:
// the overview with its state icons, and a machine editor topic with a
// drawing. The pictures go to the screenshots folder for review.
TEST_F(HelpFromWindow, ScreenshotsOfTwoTopics) {
  const QString out = QStringLiteral(KADEX_SCREENSHOT_DIR);
  ASSERT_TRUE(QDir().mkpath(out));
  writeProgram("a.lth", {u"G0 X0", u"M30"});
  start(path("a.lth"));
  QScreen* screen = nullptr;
  for (QScreen* s : QGuiApplication::screens())
    if (s->geometry().size() == QSize(1920, 1080)) screen = s;
  ASSERT_NE(screen, nullptr);
  window->windowHandle()->setScreen(screen);
  window->showMaximized();
  QApplication::processEvents();
  const QPoint origin = screen->geometry().topLeft();
  HelpPlacement place{origin.x() + 1100, origin.y() + 120, origin.x() + 1820, origin.y() + 900, false};
  profile.setBinary("Init", "HelpWnpPlaceE", encodeHelpPlacement(place));

  struct Shot {
    const char* file;
    std::u16string topic;
    int scrollTo;  // a line to bring to the top
  } shots[] = {
      {"kadex_help_overview_icons.png", u"help_f1", 0},
      {"kadex_help_machine_plane.png", u"lathe_edit_machine_plane", -1},
  };
  for (const Shot& s : shots) {
    window->ShowHelp(s.topic);
    CHelpWindow* help = helpWindow();
    ASSERT_TRUE(showing(s.topic));
    help->windowHandle()->setScreen(screen);
    help->setGeometry(place.left, place.top, place.right - place.left, place.bottom - place.top);
    QApplication::processEvents();
    if (s.scrollTo == 0) {
      // Down to the state icons.
      QTimer::singleShot(0, [help] {
        if (CFindDlg* dlg = help->findDialog()) {
          dlg->field()->setText(QStringLiteral("ЗНАЧКИ СОСТОЯНИЯ"));
          dlg->accept();
        }
      });
      QTest::keyClick(help, Qt::Key_F, Qt::ControlModifier);
      EXPECT_GT(help->document().position(), 0);
    }
    QImage shot(screen->geometry().size(), QImage::Format_RGB32);
    shot.fill(Qt::darkGray);
    QPainter p(&shot);
    p.drawPixmap(window->geometry().topLeft() - origin, window->grab());
    p.drawPixmap(help->geometry().topLeft() - origin, help->grab());
    p.end();
    const QString file = out + QLatin1Char('/') + QLatin1String(s.file);
    QFile::remove(file);
    ASSERT_TRUE(shot.save(file)) << file.toStdString();
    EXPECT_EQ(QImage(file).size(), QSize(1920, 1080));
    // Pictures are drawn: the help area holds more colours than text alone.
    std::set<QRgb> colours;
    const QImage area = help->grab().toImage();
    for (int y = 0; y < area.height(); y += 2)
      for (int x = 0; x < area.width(); x += 2) colours.insert(area.pixel(x, y));
    EXPECT_GT(colours.size(), 30u) << s.file;
  }
  EXPECT_TRUE(messages.asked.empty()) << toUtf8(messages.asked.front());
}

}  // namespace
