// The command information dialog presents a CommandInfo: the time line in the
// title bar, the description lines, each field in its own box, the bold
// field of the active mode and the two warning icons; a removed command shows
// its one line and empty fields.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include "ui/CCmdInfoDlg.h"
#include "support/QtTestApplication.h"
#include "ui/QtText.h"

using namespace kadex;

namespace {

using qttest::app;

CommandInfo removedCommand() {
  CommandInfo i;
  i.title = u"Время исполнения: 0сек (выполнено: 0сек, всего: 4сек)";
  i.description = {estimate_text::kRemoved};
  i.removed = true;
  return i;
}

CommandInfo info(std::array<std::u16string, CommandInfo::kFieldCount> fields, std::array<bool, CommandInfo::kFieldCount> bold,
                 bool limit, bool noUniform) {
  CommandInfo i;
  i.title = u"Время исполнения: 2сек (выполнено: 5сек, всего: 1мин3сек)";
  i.description = {u"управление шпинделем", u"по прямой: 1.90 сек, 19.000 мм, равномерно, 10.000 мм/сек"};
  i.fields = std::move(fields);
  i.bold = bold;
  i.limitWarning = limit;
  i.noUniformWarning = noUniform;
  return i;
}

}  // namespace

TEST(CommandInfoDialog, ShowsFieldsBoldFieldAndWarningIcons) {
  app();
  struct Case {
    const char* name;
    CommandInfo info;
  } cases[] = {
      {"rpm mode, uniform feed per revolution",
       info({u"1000 об/мин", u"62.8 м/мин", u"0.6 мм/об", u"600 мм/мин", u"10.0 мм/сек", u"возможна без зарезания"},
            {true, false, true, false, false, false}, false, false)},
      {"surface speed held by a limit, feed maxima",
       info({u"1200 -> 950 об/мин", u"150.0 м/мин", u"макс.=0.2 мм/об", u"макс.=300мм/мин", u"макс.=5.0 мм/сек",
             u"возможна с зарезанием по траектории"},
            {false, true, false, false, false, false}, true, true)},
      {"mill feed per minute, only the limit icon",
       info({u"откл. -> 3000 об/мин", u"", u"0.1 мм/об", u"300 мм/мин", u"5.0 мм/сек", u"возможна без зарезания"},
            {true, false, false, true, false, false}, true, false)},
      {"removed by the optimisation: one line, empty fields", removedCommand()},
  };
  for (const Case& c : cases) {
    CCmdInfoDlg dialog(c.info);
    EXPECT_EQ(dialog.windowTitle(), qs(c.info.title)) << c.name;
    ASSERT_EQ(dialog.descriptionList()->count(), int(c.info.description.size())) << c.name;
    for (int i = 0; i < dialog.descriptionList()->count(); ++i)
      EXPECT_EQ(dialog.descriptionList()->item(i)->text(), qs(c.info.description[size_t(i)])) << c.name;
    for (int f = 0; f < CommandInfo::kFieldCount; ++f) {
      const QLineEdit* field = dialog.field(CommandInfo::Field(f));
      EXPECT_EQ(field->text(), qs(c.info.fields[size_t(f)])) << c.name << " field " << f;
      EXPECT_EQ(field->font().bold(), c.info.bold[size_t(f)]) << c.name << " field " << f;
      EXPECT_TRUE(field->isReadOnly());
    }
    EXPECT_EQ(dialog.warningIcon(0)->isHidden(), !c.info.limitWarning) << c.name;
    EXPECT_EQ(dialog.warningIcon(1)->isHidden(), !c.info.noUniformWarning) << c.name;
    dialog.show();
    EXPECT_EQ(dialog.warningIcon(0)->isVisible(), c.info.limitWarning) << c.name;
    EXPECT_EQ(dialog.warningIcon(1)->isVisible(), c.info.noUniformWarning) << c.name;
    EXPECT_FALSE(dialog.warningIcon(0)->pixmap().isNull());
  }
}

// A long time line (a program of many hours) can be read whole: it stands in
// the dialog too, and the dialog is wide enough for the title.
TEST(CommandInfoDialog, LongTimeLineIsShownWhole) {
  app();
  CommandInfo i = removedCommand();
  i.title = u"Время исполнения: 0сек (выполнено: 3час59мин59сек, всего: 10час1мин44сек)";
  CCmdInfoDlg dialog(i);
  dialog.show();
  ASSERT_NE(dialog.timeLine(), nullptr);
  EXPECT_EQ(dialog.timeLine()->text(), qs(i.title));
  EXPECT_TRUE(dialog.timeLine()->isVisible());
  EXPECT_GE(dialog.timeLine()->width(), dialog.timeLine()->sizeHint().width());
  QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
  titleFont.setBold(true);
  EXPECT_GT(dialog.width(), QFontMetrics(titleFont).horizontalAdvance(qs(i.title)) + 100);
  // Without times (nothing ran) there is no time line.
  CommandInfo none = removedCommand();
  none.title.clear();
  EXPECT_EQ(CCmdInfoDlg(none).timeLine(), nullptr);
}
