// Ends the window program cleanly on SIGTERM, SIGHUP and SIGINT (a desktop
// logout, a closed terminal, Ctrl+C): the signal closes the main window as
// its close box would, so the settings file, the placement and the log's
// quit line are written. The window may refuse, as it does for the close box
// (a program running, or the operator cancels saving a changed program).
#pragma once

class QWidget;

namespace kadex {

// Catches the signals from now on (before the window is built, so that an
// early signal is not lost: it waits in a pipe). False when the pipe cannot
// be made; the signals then keep their default action.
bool catchTerminationSignals();

// From the event loop, a caught signal (also one caught before this call)
// closes `window`.
void closeOnTerminationSignal(QWidget& window);

}  // namespace kadex
