// Qt's own Russian texts: the standard file dialogs ("Папка", "Имя файла"),
// the message box buttons ("Да", "Нет", "Отмена") and the context menus of
// text fields. Qt ships them as "qtbase_ru.qm" (Debian: qt6-translations-l10n);
// without it those texts stay English, so the caller is told whether it loaded.
#pragma once

#include <QString>
#include <QStringList>

namespace kadex {

// The folders searched for "qtbase_ru.qm", in order: `extraFolders` (a
// "translations" folder beside the data, for a portable install), then Qt's
// own translations folder and the usual system folders.
QStringList qtTranslationFolders(const QStringList& extraFolders);

// Loads "qtbase_ru.qm" from the first folder that has it and installs it in
// the application (once; later calls only report). Returns the file that was
// loaded, or an empty text when none could be (the caller warns).
QString installQtTranslations(const QStringList& extraFolders = {});

}  // namespace kadex
