// The HID devices that `kadex-cli pendant` lists and reads: the system's
// (hidraw) unless a test puts a scripted backend in its place.
#pragma once

#include <functional>
#include <memory>

#include "platform/HidDevices.h"

namespace kadex::cli {

std::function<std::unique_ptr<HidBackend>()>& pendantBackendFactory();

}  // namespace kadex::cli
