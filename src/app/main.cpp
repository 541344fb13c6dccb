// kadex: the operator's window program. Reads its command line ("--help"
// and "--version" are answered before Qt needs a display), chooses the data
// folder (--data-dir DIR, else $KADEX_HOME, else the per-user folder of an
// installed program, else the executable's folder),
// loads Qt's Russian texts, makes the devices behind real machines' links,
// builds the main window, which reads its files in start-up order and
// connects the current machine, and opens the program file named on the
// command line. A termination signal closes the window as its close box does.
#include <QApplication>
#include <QDir>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/CDozED2Dlg.h"
#include "app/QuitOnSignal.h"
#include "app/WindowCommandLine.h"
#include "link/EthernetLink.h"
#include "machine/LinkDevices.h"
#include "platform/Clock.h"
#include "platform/DataDir.h"
#include "platform/FtdiDriver.h"
#include "platform/NetworkAdapters.h"
#include "ui/QtProfile.h"
#include "ui/QtTranslations.h"

namespace {

// Prints what --help, --version or a wrong command line asks for; the exit
// code, or -1 to go on and start the window.
int answerCommandLine(const kadex::WindowCommandLine& cl) {
  using Action = kadex::WindowCommandLine::Action;
  switch (cl.action) {
    case Action::Help: std::fputs(kadex::windowUsageText().c_str(), stdout); return 0;
    case Action::Version: std::fputs(kadex::windowVersionText().c_str(), stdout); return 0;
    case Action::Error:
      std::fprintf(stderr, "kadex: %s\n%s", cl.error.c_str(), kadex::windowUsageText().c_str());
      return 2;
    case Action::Run: break;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // Before Qt, so that no display is needed: help, the version, and a wrong
  // command line unless it may hold Qt's own options (one dash: -platform,
  // -style, ...), which QApplication takes out first.
  const std::vector<std::string> raw(argv + 1, argv + argc);
  const kadex::WindowCommandLine early = kadex::parseWindowCommandLine(raw);
  const bool qtOptions = std::any_of(raw.begin(), raw.end(),
                                     [](const std::string& a) { return a.size() > 1 && a[0] == '-' && a[1] != '-'; });
  if (early.action != kadex::WindowCommandLine::Action::Run &&
      (early.action != kadex::WindowCommandLine::Action::Error || !qtOptions))
    return answerCommandLine(early);

  QApplication app(argc, argv);
  kadex::catchTerminationSignals();
  QApplication::setOrganizationName(kadex::kProfileOrganization);
  QApplication::setApplicationName(kadex::kProfileApplication);

  std::vector<std::string> args;
  const QStringList qtArgs = QApplication::arguments();
  for (qsizetype i = 1; i < qtArgs.size(); ++i) args.push_back(qtArgs[i].toStdString());
  const kadex::WindowCommandLine cl = kadex::parseWindowCommandLine(args);
  if (int code = answerCommandLine(cl); code >= 0) return code;

  kadex::WindowEnvironment env;
  env.dataDir = kadex::resolveDataDir(cl.dataDir, "kadex");
  const QString dataDir = QString::fromStdU16String(env.dataDir.u16string());
  if (kadex::installQtTranslations({QDir(dataDir).filePath(QStringLiteral("translations"))}).isEmpty())
    std::fprintf(stderr,
                 "kadex: Qt's Russian texts (qtbase_ru.qm) were not found; standard dialogs stay English "
                 "(Debian: apt-get install qt6-translations-l10n)\n");

  kadex::QtProfile profile;
  env.profile = &profile;
  // The USB bridge and the network adapters of real machines; simulated
  // machines run their model in real time.
  kadex::SteadyClock linkClock;
  kadex::LinkDevices devices(linkClock, kadex::makeLibFtdiDriver());
  devices.allowedAdapters = kadex::adapterNamesFromEnvironment();
  devices.controllerPort = kadex::controllerPortFromEnvironment();
  env.devices = &devices;
  kadex::CDozED2Dlg window(env);
  window.initialise(QString::fromStdString(cl.program).toStdU16String());
  window.show();
  window.activateWindow();
  kadex::closeOnTerminationSignal(window);
  return app.exec();
}
