// Qt's own texts in Russian: the translations are found and loaded (the
// test fails when they are not installed), the message box buttons and the
// standard file dialog speak Russian, and the window's message boxes carry
// the error icon for errors and the usual pointer inside a busy step.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCursor>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "ui/BusyCursor.h"
#include "ui/QtOperatorMessage.h"
#include "ui/QtTranslations.h"
#include "support/QtTestApplication.h"

using namespace kadex;

namespace {

using qttest::app;

TEST(QtTranslations, StandardDialogsSpeakRussian) {
  app();
  const QString loaded = installQtTranslations();
  ASSERT_FALSE(loaded.isEmpty()) << "qtbase_ru.qm not found in "
                                 << qtTranslationFolders({}).join(QStringLiteral(", ")).toStdString()
                                 << " (Debian: qt6-translations-l10n)";
  EXPECT_TRUE(loaded.endsWith(QStringLiteral("qtbase_ru.qm"))) << loaded.toStdString();
  EXPECT_EQ(installQtTranslations(), loaded);  // installed once

  QMessageBox box(QMessageBox::Question, QString(), QStringLiteral("?"),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel | QMessageBox::Ok);
  auto text = [&](QMessageBox::StandardButton b) { return box.button(b)->text().remove(QLatin1Char('&')); };
  EXPECT_EQ(text(QMessageBox::Yes), QStringLiteral("Да"));
  EXPECT_EQ(text(QMessageBox::No), QStringLiteral("Нет"));
  EXPECT_EQ(text(QMessageBox::Cancel), QStringLiteral("Отмена"));

  QFileDialog dialog(nullptr, QString(), QString(), QStringLiteral("Mill files (*.mll)"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  for (auto label : {QFileDialog::LookIn, QFileDialog::FileName, QFileDialog::FileType, QFileDialog::Reject}) {
    const QString t = dialog.labelText(label);
    EXPECT_FALSE(t.isEmpty());
    EXPECT_TRUE(std::any_of(t.begin(), t.end(), [](QChar c) { return c.unicode() >= 0x0410 && c.unicode() <= 0x044F; }))
        << int(label) << " " << t.toStdString();
  }
}

// Answers the next message box after looking at it.
void answerNextBox(std::function<void(QMessageBox&)> look) {
  QTimer::singleShot(10, [look] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return answerNextBox(look);
    look(*box);
    box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
  });
}

TEST(QtOperatorMessageBox, IconCaptionParentAndCursor) {
  app();
  QWidget window;
  QtOperatorMessage messages(&window);
  struct Seen {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    QWidget* parent = nullptr;
    int cursor = -1;  // the override cursor while the box is open; -1 none
  } seen;
  auto look = [&seen](QMessageBox& box) {
    seen.icon = box.icon();
    seen.caption = box.windowTitle();
    seen.parent = box.parentWidget();
    const QCursor* c = QGuiApplication::overrideCursor();
    seen.cursor = c ? int(c->shape()) : -1;
  };

  // Before the window is shown the box stands on its own.
  answerNextBox(look);
  EXPECT_EQ(messages.ask(u"Ошибка: проверка", MessageButtons::Ok, MessageIcon::Error), MessageAnswer::Ok);
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(seen.caption, QStringLiteral("KadEX"));
  EXPECT_EQ(seen.parent, nullptr);
  EXPECT_EQ(seen.cursor, -1);

  window.show();
  answerNextBox(look);
  {
    BusyCursor busy;
    messages.tell(u"Сообщение");
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);  // busy again after the box
  }
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(seen.icon, QMessageBox::Information);
  EXPECT_EQ(seen.parent, &window);
  EXPECT_EQ(seen.cursor, int(Qt::ArrowCursor));
}

}  // namespace
