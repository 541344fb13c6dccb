// Loading Qt's Russian texts; see QtTranslations.h.
#include "ui/QtTranslations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

namespace kadex {

namespace {

constexpr char kCatalogue[] = "qtbase_ru";

}  // namespace

QStringList qtTranslationFolders(const QStringList& extraFolders) {
  QStringList folders = extraFolders;
  folders << QLibraryInfo::path(QLibraryInfo::TranslationsPath) << QStringLiteral("/usr/share/qt6/translations")
          << QStringLiteral("/usr/local/share/qt6/translations");
  folders.removeDuplicates();
  return folders;
}

QString installQtTranslations(const QStringList& extraFolders) {
  // One translator for the life of the application; it must outlive every
  // window, so it is owned by the application object.
  static QTranslator* installed = nullptr;
  static QString loadedFrom;
  if (installed) return loadedFrom;
  auto* translator = new QTranslator(QCoreApplication::instance());
  for (const QString& folder : qtTranslationFolders(extraFolders)) {
    if (folder.isEmpty() || !translator->load(QLatin1String(kCatalogue), folder)) continue;
    if (!QCoreApplication::installTranslator(translator)) break;
    installed = translator;
    loadedFrom = QFileInfo(QDir(folder), QLatin1String(kCatalogue) + QStringLiteral(".qm")).absoluteFilePath();
    return loadedFrom;
  }
  delete translator;
  return {};
}

}  // namespace kadex
