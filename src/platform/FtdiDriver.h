// The USB serial bridge driver as the link needs it: exactly the operations
// the USB transport and firmware programming use, each by its role (count,
// serial by index, open by serial, read the programmed description, line
// state, baud rate, flow control, special characters, bytes waiting, read,
// write, close, reset, bit mode). LibFtdiDriver puts it on libftdi1; tests
// put a fake bridge (or several) behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kadex {

using FtdiHandle = int;
inline constexpr FtdiHandle kNoFtdiDevice = -1;

// The fields of the serial line record the program sets; a driver keeps the
// rest of its record unchanged between get and set.
struct FtdiLineState {
  uint32_t length = 28;    // size of the record as the driver states it
  uint8_t byteSize = 8;    // data bits
  uint8_t stopBits = 0;    // 0: one stop bit
  uint8_t parity = 0;      // 0: none
  bool parityCheck = false;
};

class FtdiDriver {
 public:
  virtual ~FtdiDriver() = default;

  // Number of attached bridges; nullopt on failure.
  virtual std::optional<uint32_t> countDevices() = 0;
  virtual std::optional<std::string> serialNumber(uint32_t index) = 0;
  // kNoFtdiDevice on failure.
  virtual FtdiHandle openBySerial(const std::string& serial) = 0;
  // The description string of the bridge's programming data.
  virtual std::optional<std::string> readDescription(FtdiHandle h) = 0;
  virtual std::optional<FtdiLineState> getLineState(FtdiHandle h) = 0;
  virtual bool setLineState(FtdiHandle h, const FtdiLineState& state) = 0;
  virtual bool setBaudRate(FtdiHandle h, uint32_t baud) = 0;
  virtual bool setFlowControlNone(FtdiHandle h) = 0;
  virtual bool setSpecialCharactersOff(FtdiHandle h) = 0;
  // Received bytes not yet read; nullopt on failure.
  virtual std::optional<uint32_t> bytesWaiting(FtdiHandle h) = 0;
  // Reads at most buffer.size() bytes; never blocks longer than the data
  // waiting when buffer.size() is at most the bytes waiting.
  virtual size_t read(FtdiHandle h, std::span<uint8_t> buffer) = 0;
  virtual size_t write(FtdiHandle h, std::span<const uint8_t> bytes) = 0;
  virtual void close(FtdiHandle h) = 0;
  virtual bool reset(FtdiHandle h) = 0;
  virtual bool setBitMode(FtdiHandle h, uint8_t pinMask, uint8_t mode) = 0;
};

// The driver on libftdi1 (all FTDI bridges with the maker's identifiers).
std::unique_ptr<FtdiDriver> makeLibFtdiDriver();

}  // namespace kadex
