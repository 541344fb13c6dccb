// The one QApplication of a Qt test program, shared by its test files: made
// by whichever test needs it first, on the offscreen platform unless the
// environment names another. And the UTF-16 texts of the core as QString.
#pragma once

#include <QApplication>

#include "ui/QtText.h"

namespace kadex::qttest {

inline QApplication& app() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "kadex_test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: Qt's input devices outlive a static application object.
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

using kadex::qs;

}  // namespace kadex::qttest
