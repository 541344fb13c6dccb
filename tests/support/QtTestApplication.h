// The one QApplication of a Qt test program, shared by its test files: made
// by whichever test needs it first, on the offscreen platform unless the
// environment names another. The primary offscreen screen is the one the
// window was tried on (1600 x 1000 pixels at 96 dpi, windows with frames), so
// the window fits at its minimum size and can be maximised; a second screen
// of 1920 x 1080, far to the right of it, is where the screenshots are taken
// maximised, and a third of 1366 x 768 beyond it, the smallest screen the
// window is made for (the platform orders its screens by name: "kadex-test"
// comes first and is the primary one).
#pragma once

#include <QApplication>

namespace kadex::qttest {

inline QApplication& app() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.isEmpty() || platform == "offscreen")
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" KADEX_FIXTURES "/offscreen_screen.json");
  static int argc = 1;
  static char name[] = "kadex_test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: Qt's input devices outlive a static application object.
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

}  // namespace kadex::qttest
