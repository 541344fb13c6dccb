// The help window: pictures in place of their tags, the scroll bar and the
// scroll keys, the wheel, the search with Ctrl+F and F3, Escape, the help
// font and colours, and the placement kept in the profile.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <fstream>

#include "data/HelpPictureFile.h"
#include "data/HelpPlacement.h"
#include "platform/OperatorMessage.h"
#include "platform/Profile.h"
#include "support/QtTestApplication.h"
#include "ui/CHelpWindow.h"
#include "ui/CRememDlg.h"
#include "ui/HelpMenu.h"
#include "ui/MachinePanel.h"
#include "ui/QtText.h"

using namespace kadex;

namespace {

using qttest::app;
using Lines = std::vector<std::u16string>;
namespace fs = std::filesystem;

class HelpWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    dir = fs::path(::testing::TempDir()) / "help_window_test";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A 10 × 40 bitmap: red on top, blue below.
    HelpImage image{10, 40, {}};
    for (int i = 0; i < 400; ++i) image.pixels.push_back(i < 200 ? 0xFFFF0000u : 0xFF0000FFu);
    const auto bmp = encodeBmp(image);
    std::ofstream(dir / "band.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(bmp.data()), std::streamsize(bmp.size()));
  }
  void TearDown() override {
    delete help.data();
    fs::remove_all(dir);
  }

  CHelpWindow* open(const Lines& lines) {
    help = new CHelpWindow(lines, dir, display, &profile, &messages, nullptr);
    help->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(help.data()));
    help->activateWindow();
    help->setFocus();
    QApplication::processEvents();
    return help.data();
  }
  // Answers the search dialog that Ctrl+F opens with `text`.
  void answerSearch(const QString& text, bool ok = true) {
    QTimer::singleShot(0, [this, text, ok] {
      CFindDlg* dlg = help ? help->findDialog() : nullptr;
      if (!dlg) return;
      dialogTitle = dlg->windowTitle();
      dialogText = dlg->text();
      dlg->field()->setText(text);
      ok ? dlg->accept() : dlg->reject();
    });
  }
  static Lines numbered(int n) {
    Lines lines;
    for (int i = 0; i < n; ++i) lines.push_back(u"line " + ws(QString::number(i)));
    return lines;
  }

  fs::path dir;
  DisplaySettings display;
  MemoryProfile profile;
  ScriptedOperatorMessage messages;
  QPointer<CHelpWindow> help;
  QString dialogTitle, dialogText;
};

TEST_F(HelpWindow, PicturesReplaceTheirTagsAndUnknownPicturesStayText) {
  CHelpWindow* w = open({u"Значки:", u"<img src=\"pict_stop\">", u"<img src=\"band.bmp\">", u"<img src=\"nothing.jpg\">",
                         u"<img src=\"pict_soff\">"});
  EXPECT_EQ(w->windowTitle(), QStringLiteral("KadEX Help"));
  const auto& lines = w->document().lines();
  ASSERT_EQ(w->document().pictureCount(), 3);
  EXPECT_EQ(lines[1].picture, 0);
  EXPECT_EQ(lines[2].picture, 1);
  EXPECT_EQ(lines[2].text, u"<_img001>");
  EXPECT_EQ(w->document().source()[3].text, u"<img src=\"nothing.jpg\">");
  EXPECT_EQ(w->document().source()[4].picture, 2);
  const int lh = w->lineHeight();
  EXPECT_EQ(w->document().unitsOf(1), (32 + lh - 1) / lh);  // icons are 32 × 32
  EXPECT_EQ(w->document().unitsOf(2), (40 + lh - 1) / lh);

  // Drawn where the layout puts them: the bitmap's rows from its top.
  const QImage shot = w->grab().toImage();
  const int y = display.helpYOffset + (1 + w->document().unitsOf(1)) * lh;
  EXPECT_EQ(shot.pixelColor(display.helpXOffset + 5, y + 2), QColor(255, 0, 0));
  EXPECT_EQ(shot.pixelColor(display.helpXOffset + 5, y + 30), QColor(0, 0, 255));
  EXPECT_EQ(shot.pixelColor(display.helpXOffset + 40, y + 2), QColor(211, 229, 239));  // help_backcolor
}

TEST_F(HelpWindow, FontAndColoursComeFromTheDisplaySettings) {
  display.helpFontName = u"dejavu sans";  // the settings file keeps names in lower case
  display.helpFontSize = 14;
  display.helpBackColor = makeColour(10, 20, 30);
  display.helpTextColor = makeColour(250, 250, 0);
  display.helpXOffset = 30;
  CHelpWindow* w = open({u"MMMMMMMM"});
  const QImage shot = w->grab().toImage();
  EXPECT_EQ(shot.pixelColor(5, 5), QColor(10, 20, 30));
  bool textSeen = false;
  for (int x = 30; x < 120 && !textSeen; ++x)
    for (int y = display.helpYOffset; y < display.helpYOffset + w->lineHeight(); ++y)
      if (shot.pixelColor(x, y) == QColor(250, 250, 0)) textSeen = true;
  EXPECT_TRUE(textSeen);
  bool textLeftOfOffset = false;
  for (int x = 0; x < 28; ++x)
    for (int y = 0; y < 40; ++y)
      if (shot.pixelColor(x, y) != QColor(10, 20, 30)) textLeftOfOffset = true;
  EXPECT_FALSE(textLeftOfOffset);
  EXPECT_EQ(w->lineHeight(), QFontMetrics(QFont(QStringLiteral("dejavu sans"), 14)).height());
}

TEST_F(HelpWindow, ScrollBarKeysAndWheel) {
  CHelpWindow* w = open({u"short", u"text"});
  EXPECT_FALSE(w->scrollBar()->isVisible());  // the text fits
  // Where the bar would stand, the help background shows.
  EXPECT_EQ(w->grab().toImage().pixelColor(w->width() - 3, w->height() / 2), QColor(211, 229, 239));

  delete w;
  w = open(numbered(200));
  QScrollBar* bar = w->scrollBar();
  ASSERT_TRUE(bar->isVisible());
  const int lh = w->lineHeight();
  EXPECT_EQ(bar->maximum(), (display.helpYOffset + 200 * lh - w->height()) / lh + 1);
  EXPECT_EQ(bar->geometry().right(), w->width() - 1);
  EXPECT_EQ(bar->height(), w->height());
  const int page = (w->height() - display.helpYOffset) / lh;

  struct Step {
    std::function<void()> input;
    int position;
  } steps[] = {
      {[&] { QTest::keyClick(w, Qt::Key_PageDown); }, page},
      {[&] { QTest::keyClick(w, Qt::Key_PageDown); }, 2 * page},
      {[&] { QTest::keyClick(w, Qt::Key_PageUp); }, page},
      {[&] { QTest::keyClick(w, Qt::Key_Home); }, 0},
      {[&] { QTest::keyClick(w, Qt::Key_PageUp); }, 0},  // stops at the top
      {[&] {
         QWheelEvent e(QPointF(20, 20), w->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, -240), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
         QApplication::sendEvent(w, &e);
       },
       6},  // two notches towards the operator: six lines down
      {[&] {
         QWheelEvent e(QPointF(20, 20), w->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
         QApplication::sendEvent(w, &e);
       },
       3},
      {[&] { bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); }, 4},
      {[&] { bar->triggerAction(QAbstractSlider::SliderToMaximum); }, bar->maximum()},
      {[&] { QTest::keyClick(w, Qt::Key_PageDown); }, bar->maximum()},  // stops at the end
      {[&] { QTest::keyClick(w, Qt::Key_Home, Qt::ControlModifier); }, 0},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    steps[i].input();
    EXPECT_EQ(w->document().position(), steps[i].position) << i;
    EXPECT_EQ(bar->value(), steps[i].position) << i;
  }
  // The top line drawn follows the position.
  QTest::keyClick(w, Qt::Key_PageDown);
  EXPECT_EQ(w->document().paintStart(w->document().position()).line, size_t(page));

  // A new size is a new layout: the text starts at the top again.
  w->resize(w->width() + 40, w->height() + 60);
  QApplication::processEvents();
  EXPECT_EQ(w->document().position(), 0);
  EXPECT_EQ(bar->height(), w->height());
}

TEST_F(HelpWindow, SearchWithCtrlFAndF3) {
  Lines lines = numbered(120);
  lines[50] = u"The spindle STARTS here";
  lines[90] = u"it starts again";
  CHelpWindow* w = open(lines);

  QTest::keyClick(w, Qt::Key_F3);  // no search text yet: nothing happens
  EXPECT_EQ(w->document().position(), 0);
  EXPECT_TRUE(messages.asked.empty());

  answerSearch(QStringLiteral("sTaRtS"));
  QTest::keyClick(w, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(dialogTitle, QStringLiteral("Введите строку для поиска"));
  EXPECT_EQ(dialogText, QString());
  EXPECT_EQ(w->document().position(), 50);
  EXPECT_EQ(w->document().paintStart(w->document().position()).line, 50u);

  QTest::keyClick(w, Qt::Key_F3);
  EXPECT_EQ(w->document().position(), 90);  // beyond the bar's end: the line is still on top
  EXPECT_EQ(w->scrollBar()->value(), std::min(90, w->scrollBar()->maximum()));
  EXPECT_TRUE(messages.asked.empty());

  QTest::keyClick(w, Qt::Key_F3);  // nothing after line 90
  ASSERT_EQ(messages.asked, (Lines{u"Текст не найден"}));
  EXPECT_EQ(w->document().position(), 90);

  // The dialog offers the last search text; Cancel changes nothing.
  answerSearch(QStringLiteral("line 7"), false);
  QTest::keyClick(w, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(dialogText, QStringLiteral("sTaRtS"));
  EXPECT_EQ(w->document().position(), 90);
  EXPECT_EQ(w->document().searchText(), u"sTaRtS");

  answerSearch(QStringLiteral("LINE 7"));  // a new search starts at the first line
  QTest::keyClick(w, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(w->document().position(), 7);
  QTest::keyClick(w, Qt::Key_F3);
  EXPECT_EQ(w->document().position(), 70);
}

TEST_F(HelpWindow, EscapeClosesAndThePlacementIsKept) {
  CHelpWindow* w = open({u"text"});
  // No saved placement: (10, 10)–(512, 256).
  EXPECT_EQ(w->geometry(), QRect(10, 10, 502, 246));
  w->setGeometry(120, 140, 600, 400);
  QApplication::processEvents();
  QTest::keyClick(w, Qt::Key_Escape);
  QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(help.isNull());  // closed and gone
  const auto record = profile.getBinary("Init", "HelpWnpPlaceE");
  ASSERT_TRUE(record);
  ASSERT_EQ(record->size(), kHelpPlacementBytes);
  const auto saved = decodeHelpPlacement(*record);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (HelpPlacement{120, 140, 720, 540, false}));

  w = open(numbered(100));
  EXPECT_EQ(w->geometry(), QRect(120, 140, 600, 400));
  EXPECT_EQ(w->document().position(), 0);
  delete w;

  // A record of another size (a foreign placement) is not used.
  profile.setBinary("Init", "HelpWnpPlaceE", std::vector<uint8_t>(44, 1));
  w = open({u"text"});
  EXPECT_EQ(w->geometry(), QRect(10, 10, 502, 246));
}

// Chooses "Помощь" in the menu a right click on `control` opens; false when
// no menu or no such item came up.
bool chooseHelpItem(QWidget* control) {
  bool offered = false;
  QTimer::singleShot(0, [&offered] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* a : menu->actions())
      if (a->text() == QStringLiteral("Помощь")) {
        offered = true;
        a->trigger();
      }
    menu->close();
  });
  QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(3, 3), control->mapToGlobal(QPoint(3, 3)));
  QApplication::sendEvent(control, &e);
  QApplication::processEvents();
  return offered;
}

// The dialogs' one-item help menus: controls that name a topic offer it,
// others keep their own behaviour; the service dialog offers "edit_console".
TEST(HelpMenus, ControlsWithATopicOfferHelp) {
  app();
  QWidget dialog;
  auto* named = new QPushButton(QStringLiteral("a"), &dialog);
  named->setProperty(kHelpTopicProperty, QStringLiteral("tool_name"));
  auto* inner = new QWidget(&dialog);
  auto* deep = new QLineEdit(inner);
  deep->setProperty(kHelpTopicProperty, QStringLiteral("tool_lifetime"));
  auto* plain = new QPushButton(QStringLiteral("b"), &dialog);
  std::vector<std::u16string> asked;
  offerHelpMenus(&dialog, [&asked](const std::u16string& topic) { asked.push_back(topic); });
  dialog.show();
  EXPECT_TRUE(chooseHelpItem(named));
  EXPECT_TRUE(chooseHelpItem(deep));
  EXPECT_FALSE(chooseHelpItem(plain));
  EXPECT_EQ(asked, (Lines{u"tool_name", u"tool_lifetime"}));

  CRememDlg service(36000);
  int helpAsked = 0;
  service.showHelp = [&helpAsked] { ++helpAsked; };
  service.show();
  EXPECT_TRUE(chooseHelpItem(&service));
  EXPECT_EQ(helpAsked, 1);
}

}  // namespace
