// The window program's command line: "--help" and "--version" print and end
// (the real program, before it needs a display), "--data-dir" takes its
// folder, one program file, "--" before a file that begins with "-", and
// wrong lines are refused instead of opening a file named like an option.
#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/WindowCommandLine.h"
#include "data/SettingsFile.h"
#include "support/ScratchDir.h"

using namespace kadex;

namespace {

using Action = WindowCommandLine::Action;

TEST(WindowCommandLine, Parsing) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::string dataDir;
    std::string program;
  } cases[] = {
      {{}, Action::Run, "", ""},
      {{"part.mll"}, Action::Run, "", "part.mll"},
      {{"--data-dir", "/d", "/p/my part.lth"}, Action::Run, "/d", "/p/my part.lth"},
      {{"/p/a.mll", "--data-dir", "/d"}, Action::Run, "/d", "/p/a.mll"},
      {{"--help"}, Action::Help, "", ""},
      {{"-h"}, Action::Help, "", ""},
      {{"part.mll", "--help"}, Action::Help, "", ""},
      {{"--version"}, Action::Version, "", ""},
      {{"--", "--help"}, Action::Run, "", "--help"},
      {{"--", "-x.mll"}, Action::Run, "", "-x.mll"},
      {{"--verbose"}, Action::Error, "", ""},
      {{"--data-dir"}, Action::Error, "", ""},
      {{"a.mll", "b.mll"}, Action::Error, "", ""},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    WindowCommandLine cl = parseWindowCommandLine(c.args);
    EXPECT_EQ(cl.action, c.action) << line;
    if (c.action == Action::Run) {
      EXPECT_EQ(cl.dataDir, c.dataDir) << line;
      EXPECT_EQ(cl.program, c.program) << line;
    }
    if (c.action == Action::Error) {
      EXPECT_FALSE(cl.error.empty()) << line;
    }
  }
  EXPECT_EQ(windowVersionText(), "kadex (KadEX) 2.08\n");
  EXPECT_NE(windowUsageText().find("usage: kadex [--data-dir DIR] [PROGRAM]"), std::string::npos);
}

// The real program answers without a display: no platform is given, so a
// window could not even be created.
TEST(WindowCommandLine, ProgramPrintsHelpAndVersion) {
  struct Case {
    QStringList args;
    int exitCode;
    QString out;  // the start of standard output
    QString err;  // part of standard error
  } cases[] = {
      {{QStringLiteral("--help")}, 0, QStringLiteral("usage: kadex"), {}},
      {{QStringLiteral("--version")}, 0, QStringLiteral("kadex (KadEX) 2.08\n"), {}},
      {{QStringLiteral("--nonsense")}, 2, {}, QStringLiteral("unknown option --nonsense")},
  };
  for (const Case& c : cases) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KADEX_WINDOW_EXE), c.args);
    ASSERT_TRUE(p.waitForFinished(60000)) << c.args.join(' ').toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), c.exitCode) << c.args.join(' ').toStdString();
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(out.startsWith(c.out)) << out.toStdString();
    EXPECT_TRUE(err.contains(c.err)) << err.toStdString();
  }
}

// A termination signal (a desktop logout) closes the window as its close box
// does: the log's quit line and the settings file with the program opened on
// the command line in its recent list are written, and the program ends
// normally. The program is started as the desktop entry starts it: the file
// as its only argument.
TEST(WindowProgram, TerminationSignalClosesTheWindowCleanly) {
  namespace fs = std::filesystem;
  const test::ScratchDir scratch("signal");
  const fs::path data = scratch.path;
  fs::copy(KADEX_DEMO_DIR, data, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const fs::path program = data / "turning_thread.lth";
  auto logText = [&] {
    std::ifstream in(data / "Kadex.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };

  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("KADEX_HOME"), QString::fromStdString(data.string()));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(KADEX_WINDOW_EXE), {QString::fromStdString(program.string())});
  ASSERT_TRUE(p.waitForStarted(60000));
  // The start line is written while the window is built; wait for it
  // (without a clock: the process is given up to two minutes).
  for (int i = 0; i < 1200 && logText().find("user interface started") == std::string::npos; ++i)
    p.waitForFinished(100);
  ASSERT_NE(logText().find("user interface started"), std::string::npos) << logText();
  ASSERT_EQ(p.state(), QProcess::Running);

  p.terminate();
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  EXPECT_NE(logText().find("quit from user interface"), std::string::npos) << logText();
  Settings settings;
  readSettings(data / "KadEX.cfg", settings);
  ASSERT_FALSE(settings.recentPrograms.empty());
  EXPECT_EQ(fs::path(settings.recentPrograms.front()), program);
}

}  // namespace
