// The machine editor opened from the main window's machine list: a new
// machine from a model stored in the list and in "KadEX.cfg" and made
// current; a copy under a taken name refused and the editor opened again
// with what was entered; renaming the current machine replaces its entry.
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include "MainWindowFixture.h"
#include "ui/ExtControls.h"

namespace kadex::apptest {
namespace {

using MachineEditorWindow = MainWindow;

// The window hands each editor it opens to runMachineEditor, so this lambda plays the operator;
// rounds counts the openings, and exactly one means the first exit was accepted.
TEST_F(MachineEditorWindow, NewMachineFromAModelIsStoredWrittenAndCurrent) {
  start();
  int rounds = 0;
  window->runMachineEditor = [&](CEditMachineDlg& dlg) {
    ++rounds;
    EXPECT_EQ(dlg.core().isNew(), true);
    // The editor offers the stored models through choose; returning index 0 picks "ТК-200", whose
    // axis 0 travel the size field then shows as "200.00".
    dlg.choose = [](const std::vector<std::u16string>& names) {
      EXPECT_EQ(names, (std::vector<std::u16string>{u"ТК-200", u"ФС-300"}));
      return 0;
    };
    dlg.nameField()->setText(QStringLiteral("Новый токарный"));
    dlg.modelBox()->click();
    ASSERT_TRUE(dlg.modelBox()->isChecked());
    EXPECT_EQ(dlg.sizeField(0)->text(), QStringLiteral("200.00"));
    dlg.sizeField(1)->setText(QStringLiteral("120"));
    // Exiting a changed editor asks whether to save, and this queued Yes is the answer that the
    // check on the last question confirms.
    messages.answers = {MessageAnswer::Yes};
    dlg.exitButton()->click();
  };
  auto menu = window->machineMenu();
  triggerMenuItem(*menu, QStringLiteral("Создать"));
  EXPECT_EQ(rounds, 1);
  EXPECT_EQ(messages.asked.back(), u"Станок был изменен. Сохранить изменения?");
  // The new machine has to appear in three places: the window's settings, the machine list and the
  // current machine.
  const MachineRecord* stored = window->settings().machines.find(u"Новый токарный");
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(window->machineBox()->findText(QStringLiteral("Новый токарный")), -1);
  EXPECT_EQ(machineName(), u"Новый токарный");
  // Reading "KadEX.cfg" back proves that the save reached the file and not just memory.
  Settings written;
  readSettings(dir / "KadEX.cfg", written);
  const MachineRecord* file = written.machines.find(u"Новый токарный");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->simulated, 1);
  EXPECT_EQ(file->linkInterface, kLinkUsb);
  EXPECT_EQ(file->params.modelName(), u"ТК-200");
  EXPECT_DOUBLE_EQ(file->axisTravel[0], 200);
  EXPECT_DOUBLE_EQ(file->axisTravel[1], 120);
  EXPECT_EQ(written.machines.size(), 5u);
}

TEST_F(MachineEditorWindow, CopyUnderATakenNameOpensAgainWithTheEnteredValues) {
  start();
  // The copy starts from the machine selected in the list, so its proposed name is "Копия
  // Фрезерный" and its model is "ФС-300".
  window->machineBox()->setCurrentIndex(window->machineBox()->findText(QStringLiteral("Фрезерный")));
  // The fixture's machines have no axis sizes: the editor asks for them.
  std::vector<QString> names;
  window->runMachineEditor = [&](CEditMachineDlg& dlg) {
    names.push_back(dlg.nameField()->text());
    // Each exit asks again whether to save, so the answer is queued anew on every round.
    messages.answers = {MessageAnswer::Yes};
    // The first round enters a taken name and is refused with the uniqueness message. The second
    // round sees the editor reopened with the typed sizes kept, now shown with two decimals, and
    // gives it a free name.
    if (names.size() == 1) {
      dlg.nameField()->setText(QStringLiteral("Токарный"));  // taken
      for (int r = 0; r < 3; ++r) dlg.sizeField(r)->setText(QStringLiteral("50"));
    } else {
      EXPECT_EQ(dlg.sizeField(2)->text(), QStringLiteral("50.00"));  // what was entered
      dlg.nameField()->setText(QStringLiteral("Фрезерный копия"));
    }
    dlg.exitButton()->click();
  };
  triggerMenuItem(*window->machineMenu(), QStringLiteral("Копировать"));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], QStringLiteral("Копия Фрезерный"));
  EXPECT_EQ(names[1], QStringLiteral("Токарный"));
  EXPECT_NE(std::find(messages.asked.begin(), messages.asked.end(), u"Имя станка должно быть уникальным"),
            messages.asked.end());
  const MachineRecord* copy = window->settings().machines.find(u"Фрезерный копия");
  ASSERT_NE(copy, nullptr);
  EXPECT_DOUBLE_EQ(copy->axisTravel[2], 50);
  EXPECT_EQ(copy->params.modelName(), u"ФС-300");
  // The copy leaves its source in place and does not touch the machine whose name it first tried.
  EXPECT_NE(window->settings().machines.find(u"Фрезерный"), nullptr);  // the original stays
  EXPECT_EQ(window->settings().machines.find(u"Токарный")->kind(), MachineKind::Lathe);
}

TEST_F(MachineEditorWindow, RenamingTheCurrentMachineReplacesItsEntryAndEscapeKeepsTheEditor) {
  start();
  const int index = window->machineBox()->findText(QStringLiteral("Токарный 2"));
  window->machineBox()->setCurrentIndex(index);
  // setCurrentIndex does not emit activated, and only that signal makes the window switch its
  // current machine.
  emit window->machineBox()->activated(index);
  ASSERT_EQ(machineName(), u"Токарный 2");
  window->runMachineEditor = [&](CEditMachineDlg& dlg) {
    dlg.show();
    // Escape must not close the editor; only the exit button ends it.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());
    dlg.nameField()->setText(QStringLiteral("Токарный Б"));
    dlg.sizeField(0)->setText(QStringLiteral("100"));
    dlg.sizeField(1)->setText(QStringLiteral("60"));
    messages.answers = {MessageAnswer::Yes};
    dlg.exitButton()->click();
  };
  triggerMenuItem(*window->machineMenu(), QStringLiteral("Редактировать"));
  // Renaming replaces the entry rather than adding one, both in memory and in the written file.
  EXPECT_EQ(window->settings().machines.find(u"Токарный 2"), nullptr);
  EXPECT_NE(window->settings().machines.find(u"Токарный Б"), nullptr);
  EXPECT_EQ(machineName(), u"Токарный Б");
  EXPECT_EQ(window->editorDisplayState, 0);
  Settings written;
  readSettings(dir / "KadEX.cfg", written);
  EXPECT_EQ(written.machines.find(u"Токарный 2"), nullptr);
  EXPECT_NE(written.machines.find(u"Токарный Б"), nullptr);
}

}  // namespace
}  // namespace kadex::apptest
