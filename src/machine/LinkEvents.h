// What the machine link tells the rest of the program, as one small sink.
// The link calls it from its reader thread; an implementation must only post
// or queue (the window through queued Qt signals, kadex-cli by printing), never
// call into a window synchronously or block. Every function has an empty
// default so a listener implements only what it shows.
#pragma once

#include <cstdint>
#include <string>

#include "data/ControllerParams.h"
#include "link/IncomingMessages.h"

namespace kadex {

class LinkEvents {
 public:
  virtual ~LinkEvents() = default;

  // A status message was taken over (or silence cleared "program executing");
  // `statusFlags` as they are now.
  virtual void statusUpdate(uint32_t /*statusFlags*/) {}
  // The diagnostics texts were refreshed (MachineLink::diagnostics).
  virtual void diagnosticsUpdate() {}
  // The controller reported a tool change to a tool that the program's tool
  // directives name; `toolName` is now the current tool name.
  virtual void toolChange(const std::u16string& /*toolName*/) {}
  // A parameter block arrived. `params` is the machine's block with the reply
  // taken over as the machine kind asks (mergeParameterReply); a real
  // machine applies it whole (MachineRecord::applyParams), a simulated one
  // stores it without recomputing the axis signs.
  virtual void parametersReceived(const ControllerParams& /*params*/, bool /*simulated*/) {}
  // A text for the operator's message box (start-up memory error, spindle
  // calibration table).
  virtual void operatorNotice(const std::u16string& /*text*/) {}

  // Messages whose handling belongs to run control and run-time events; the
  // link decodes and forwards them.
  virtual void blockAcknowledged(uint32_t /*value*/) {}
  virtual void announceReply(int16_t /*reply*/) {}
  virtual void controllerEvent(const ControllerEvent& /*event*/) {}
  virtual void slaveText(const std::string& /*text*/) {}
  virtual void pushButton(uint16_t /*button*/) {}

  // Raised by run control and run-time events through the same sink.
  virtual void runError() {}
  virtual void startConfirmation() {}
  virtual void endSwitch(int /*kind*/, int /*axis*/) {}
  virtual void uploadStart(uint32_t /*blocks*/) {}
  virtual void uploadProgress(uint32_t /*blocksDone*/) {}
  virtual void uploadDone(bool /*ok*/) {}
};

}  // namespace kadex
