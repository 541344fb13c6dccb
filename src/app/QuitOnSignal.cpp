// Termination signals to a window close; see QuitOnSignal.h.
#include "app/QuitOnSignal.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QWidget>
#include <csignal>

namespace kadex {

namespace {

// The signal handler may only write to a pipe; the event loop reads it.
int wakePipe[2] = {-1, -1};

void onTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(wakePipe[1], &byte, 1);
}

}  // namespace

bool catchTerminationSignals() {
  if (wakePipe[0] >= 0) return true;
  if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = onTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(sig, &sa, nullptr);
  return true;
}

void closeOnTerminationSignal(QWidget& window) {
  if (wakePipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, &window);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
    char buf[64];
    while (::read(wakePipe[0], buf, sizeof buf) > 0) {
    }
    window.close();
  });
}

}  // namespace kadex
