// The busy cursor guard; see BusyCursor.h.
#include "ui/BusyCursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace kadex {

BusyCursor::BusyCursor() { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }

BusyCursor::~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }

}  // namespace kadex
