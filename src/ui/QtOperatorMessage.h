// The window program's OperatorMessage: a modal message box over the main
// window (on its own while the window is not shown yet), with the pointer
// cursor even inside a busy step. The answer goes to the log sink (the event
// log attaches itself), so every question the operator saw is in "Kadex.log"
// with its answer.
#pragma once

#include <QString>

#include "platform/OperatorMessage.h"
#include "platform/ProductVersion.h"

class QWidget;

namespace kadex {

// Caption of every message box of the main window: the product's name.
inline constexpr const char16_t* kMessageCaption = kProductName;

class QtOperatorMessage final : public OperatorMessage {
 public:
  explicit QtOperatorMessage(QWidget* parent = nullptr) : parent_(parent) {}
  void setParent(QWidget* parent) { parent_ = parent; }
  MessageAnswer ask(const std::u16string& text, MessageButtons buttons, MessageIcon icon) override;

 private:
  QWidget* parent_;
};

}  // namespace kadex
