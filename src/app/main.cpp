// kadex: the operator's window program. Chooses the data folder
// (--data-dir DIR, else $KADEX_HOME, else the executable's folder), builds
// the main window, which reads its files in start-up order, and opens the
// program file named on the command line.
#include <QApplication>
#include <cstdio>
#include <string>

#include "app/CDozED2Dlg.h"
#include "platform/DataDir.h"
#include "ui/QtProfile.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(kadex::kProfileOrganization);
  QApplication::setApplicationName(kadex::kProfileApplication);

  std::string dataDir;
  QString program;
  const QStringList args = QApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--data-dir")) {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "kadex: --data-dir needs a folder\n");
        return 2;
      }
      dataDir = args[++i].toStdString();
    } else if (program.isEmpty()) {
      program = args[i];
    } else {
      std::fprintf(stderr, "usage: kadex [--data-dir DIR] [PROGRAM]\n");
      return 2;
    }
  }

  kadex::QtProfile profile;
  kadex::WindowEnvironment env;
  env.dataDir = kadex::resolveDataDir(dataDir);
  env.profile = &profile;
  kadex::CDozED2Dlg window(env);
  window.initialise(program.toStdU16String());
  window.show();
  window.activateWindow();
  return app.exec();
}
