// A fake FTDI driver for the link tests: one or more bridges, each with a
// serial number, a programmed description and a controller stand-in that
// reads what the program writes and produces the bytes the program reads.
// It records every call that matters to the rules (configuration, closes,
// writes), so tests can tell a bridge that was only checked from one that was
// set up. Time comes from the test's clock. Calls may come from two threads.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/ControllerParams.h"
#include "link/StreamFrame.h"
#include "platform/Clock.h"
#include "platform/FtdiDriver.h"
#include "support/ParamBlockBuilder.h"

namespace kadex::test {

using Bytes = std::vector<uint8_t>;

inline void putU16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline void putU32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A status message of `size` bytes with the VIN, firmware version and
// configuration signature.
inline Bytes statusMessage(uint32_t vin, size_t size = 152, uint16_t firmware = 520, uint16_t signature = 0) {
  Bytes m(size, 0);
  putU16(m, 0, 1);
  putU16(m, 2, signature);
  putU32(m, 4, vin);
  putU32(m, 40, 0x80000);
  putU16(m, 134, firmware);
  return m;
}

inline ControllerParams paramsWithAxes(uint32_t axes, std::u16string_view model = u"TestLathe") {
  return ParamBlockBuilder().axisCount(axes).modelName(model);
}

// A parameter reply (type 4) with the block.
inline Bytes paramsMessage(const ControllerParams& p) {
  Bytes m(4, 0);
  putU16(m, 0, 4);
  m.insert(m.end(), p.raw().begin(), p.raw().end());
  return m;
}

inline Bytes controllerFrame(const Bytes& message) {
  Bytes f;
  appendControllerFrame(f, '1', message);
  return f;
}

struct FakeBridge {
  std::string serial;
  std::string description = "Korvalinmestad Dozed2";
  bool descriptionReadable = true;

  // The controller stand-in: called with each write, and with the clock's
  // time whenever the program asks how many bytes wait.
  std::function<void(FakeBridge&, const Bytes& written)> onWrite;
  std::function<void(FakeBridge&, uint64_t now_ms)> onPoll;
  std::function<void(FakeBridge&)> onBitMode;

  Bytes incoming;  // bytes waiting to be read
  std::vector<Bytes> writes;
  int opens = 0, closes = 0, resets = 0;
  bool lineStateRead = false;
  std::optional<FtdiLineState> lineState;
  uint32_t baud = 0;
  bool flowControlOff = false, specialCharactersOff = false;
  bool isOpen = false;
  // Every baud rate and bit mode set, in order, and one trace line per
  // baud rate, bit mode and write with the clock's time ("t=700 bitmode C0 0").
  std::vector<uint32_t> bauds;
  std::vector<std::pair<uint8_t, uint8_t>> bitModes;  // (pin mask, mode)
  std::vector<std::string> trace;

  bool configured() const { return lineStateRead || lineState || baud != 0 || flowControlOff || specialCharactersOff; }
};

// A bridge whose controller sends a status every `period_ms` (VIN, size and
// firmware version given) and answers the parameter request with `params`.
inline void makeController(FakeBridge& b, uint32_t vin, size_t statusSize = 152, uint16_t firmware = 520,
                           std::optional<ControllerParams> params = std::nullopt, uint64_t period_ms = 50,
                           uint16_t signature = 0) {
  // The first poll starts the controller's status clock.
  auto last = std::make_shared<std::optional<uint64_t>>();
  b.onPoll = [=](FakeBridge& self, uint64_t now) {
    if (!*last) *last = now - now % period_ms;
    while (**last + period_ms <= now) {
      **last += period_ms;
      Bytes f = controllerFrame(statusMessage(vin, statusSize, firmware, signature));
      self.incoming.insert(self.incoming.end(), f.begin(), f.end());
    }
  };
  if (params) {
    b.onWrite = [=](FakeBridge& self, const Bytes& written) {
      // The parameter request is the one-byte message 0x0D.
      if (written.size() == 12 && written[10] == 0x0D) {
        Bytes f = controllerFrame(paramsMessage(*params));
        self.incoming.insert(self.incoming.end(), f.begin(), f.end());
      }
    };
  }
}

class FakeFtdiDriver final : public FtdiDriver {
 public:
  explicit FakeFtdiDriver(Clock& clock) : clock_(clock) {}

  std::vector<FakeBridge> bridges;
  bool countFails = false;

  std::optional<uint32_t> countDevices() override {
    std::lock_guard lock(mutex_);
    if (countFails) return std::nullopt;
    return uint32_t(bridges.size());
  }
  std::optional<std::string> serialNumber(uint32_t index) override {
    std::lock_guard lock(mutex_);
    if (index >= bridges.size()) return std::nullopt;
    return bridges[index].serial;
  }
  FtdiHandle openBySerial(const std::string& serial) override {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < bridges.size(); ++i) {
      if (bridges[i].serial != serial || bridges[i].isOpen) continue;
      bridges[i].isOpen = true;
      ++bridges[i].opens;
      return FtdiHandle(i + 100);
    }
    return kNoFtdiDevice;
  }
  std::optional<std::string> readDescription(FtdiHandle h) override {
    std::lock_guard lock(mutex_);
    FakeBridge* b = find(h);
    if (!b || !b->descriptionReadable) return std::nullopt;
    return b->description;
  }
  std::optional<FtdiLineState> getLineState(FtdiHandle h) override {
    std::lock_guard lock(mutex_);
    FakeBridge* b = find(h);
    if (!b) return std::nullopt;
    b->lineStateRead = true;
    FtdiLineState s;
    s.byteSize = 7;  // the driver's previous settings, which the program must change
    s.stopBits = 2;
    s.parityCheck = true;
    return s;
  }
  bool setLineState(FtdiHandle h, const FtdiLineState& s) override {
    std::lock_guard lock(mutex_);
    FakeBridge* b = find(h);
    if (!b) return false;
    b->lineState = s;
    return true;
  }
  bool setBaudRate(FtdiHandle h, uint32_t baud) override {
    std::lock_guard lock(mutex_);
    FakeBridge* b = find(h);
    if (b) {
      b->baud = baud;
      b->bauds.push_back(baud);
      b->trace.push_back("t=" + std::to_string(clock_.nowMs()) + " baud " + std::to_string(baud));
    }
    return b != nullptr;
  }
  bool setFlowControlNone(FtdiHandle h) override {
    std::lock_guard lock(mutex_);
    FakeBridge* b = find(h);
    if (b) b->flowControlOff = true;
    return b != nullptr;
  }
  bool setSpecialCharactersOff(FtdiHandle h) override {
    std::lock_guard lock(mutex_);
    FakeBridge* b = find(h);
    if (b) b->specialCharactersOff = true;
    return b != nullptr;
  }
  std::optional<uint32_t> bytesWaiting(FtdiHandle h) override {
    std::lock_guard lock(mutex_);
    FakeBridge* b = find(h);
    if (!b) return std::nullopt;
    if (b->onPoll) b->onPoll(*b, clock_.nowMs());
    return uint32_t(b->incoming.size());
  }
  size_t read(FtdiHandle h, std::span<uint8_t> buffer) override {
    std::lock_guard lock(mutex_);
    FakeBridge* b = find(h);
    if (!b) return 0;
    size_t n = std::min(buffer.size(), b->incoming.size());
    std::copy_n(b->incoming.begin(), n, buffer.begin());
    b->incoming.erase(b->incoming.begin(), b->incoming.begin() + std::ptrdiff_t(n));
    return n;
  }
  size_t write(FtdiHandle h, std::span<const uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    FakeBridge* b = find(h);
    if (!b) return 0;
    b->writes.emplace_back(bytes.begin(), bytes.end());
    if (bytes.size() == 1) {
      char text[8];
      std::snprintf(text, sizeof text, "%02X", bytes[0]);
      b->trace.push_back("t=" + std::to_string(clock_.nowMs()) + " write " + text);
    }
    if (b->onWrite) b->onWrite(*b, b->writes.back());
    return bytes.size();
  }
  void close(FtdiHandle h) override {
    std::lock_guard lock(mutex_);
    FakeBridge* b = find(h);
    if (!b) return;
    b->isOpen = false;
    ++b->closes;
  }
  bool reset(FtdiHandle h) override {
    std::lock_guard lock(mutex_);
    FakeBridge* b = find(h);
    if (b) ++b->resets;
    return b != nullptr;
  }
  bool setBitMode(FtdiHandle h, uint8_t pinMask, uint8_t mode) override {
    std::lock_guard lock(mutex_);
    FakeBridge* b = find(h);
    if (!b) return false;
    b->bitModes.emplace_back(pinMask, mode);
    char text[32];
    std::snprintf(text, sizeof text, "bitmode %02X %d", pinMask, mode);
    b->trace.push_back("t=" + std::to_string(clock_.nowMs()) + " " + text);
    if (b->onBitMode) b->onBitMode(*b);
    return true;
  }

  int openBridges() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& b : bridges) n += b.isOpen;
    return n;
  }

 private:
  FakeBridge* find(FtdiHandle h) {
    size_t i = size_t(h - 100);
    if (h < 100 || i >= bridges.size() || !bridges[i].isOpen) return nullptr;
    return &bridges[i];
  }
  Clock& clock_;
  // The link's writer and reader threads call in at the same time: guards
  // every bridge.
  mutable std::mutex mutex_;
};

}  // namespace kadex::test
