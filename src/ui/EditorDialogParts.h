// Pieces the tool editor's and the machine editor's dialogs share.
#pragma once

#include <QTimer>

#include <cstdint>
#include <span>
#include <string>

class QEvent;
class QObject;
class QLineEdit;
class QWidget;

namespace kadex {

class CExtEdit;

// The editor's 100 ms timer, started, calling `tick` on the dialog.
template <class Dialog>
QTimer* startEditorTimer(Dialog* dialog, void (Dialog::*tick)()) {
  auto* timer = new QTimer(dialog);
  timer->setInterval(100);
  QObject::connect(timer, &QTimer::timeout, dialog, tick);
  timer->start();
  return timer;
}

// For a closing editor dialog: its children outlive the dialog's own part,
// so their focus changes and signals while they go must no longer reach it.
void detachEditorChildren(QWidget* dialog, std::span<CExtEdit* const> live);

// The machine events an editor dialog hands to its core. Each one takes the
// fields the operator has typed into the core first (`pull`), lets the core
// handle the event, then shows the core's state again (`push`).
template <class Core, class Pull, class Push>
struct EditorCoreEvents {
  Core& core;
  Pull pull;
  Push push;

  void sensorTriggered(int axis, uint32_t steps) {
    pull();
    core.sensorTriggered(axis, steps);
    push();
  }
  void searchEndedWithoutTrigger(int axis) {
    pull();
    core.searchEndedWithoutTrigger(axis);
    push();
  }
  void pendantSearchRequest(int axis) {
    pull();
    core.pendantSearchRequest(axis);
    push();
  }
};

template <class Core, class Pull, class Push>
EditorCoreEvents<Core, Pull, Push> editorCoreEvents(Core& core, Pull pull, Push push) {
  return {core, pull, push};
}

// A live readout field and its twin: while the operator edits the live field
// the twin shows, above it, the text it held when focus came in; when focus
// leaves, the twin hides and the live field shows the core's value again.
// `watched` and `e` are an event filter's arguments.
void followLiveFocus(const QObject* watched, const QEvent* e, QLineEdit* live, QLineEdit* twin,
                     const std::u16string& coreText);

}  // namespace kadex
