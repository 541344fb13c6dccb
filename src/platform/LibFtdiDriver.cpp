// FtdiDriver on libftdi1. libftdi has no "bytes waiting" call, so the driver
// reads what the bridge has into a per-handle buffer when asked and serves
// reads from it; the latency timer is lowered so that an idle bridge answers
// within a few milliseconds.
#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/FtdiDriver.h"

namespace kadex {

namespace {

// Handles are small integers mapped to Device records in open_, and the device list lives in list_
// under listContext_. serialNumber and openBySerial work only on the list made by the last
// countDevices, so countDevices must come first.
class LibFtdiDriver final : public FtdiDriver {
 public:
  // Open devices are closed before the list and its context are freed.
  ~LibFtdiDriver() override {
    for (auto& [h, dev] : open_) closeContext(dev);
    releaseList();
    if (listContext_) ftdi_free(listContext_);
  }

  std::optional<uint32_t> countDevices() override {
    // Dropping the previous list first makes indices refer to the latest count. Devices already
    // open keep their own reference to their libusb_device.
    releaseList();
    // One context for the device lists, kept while the driver lives: open
    // devices belong to its USB session.
    if (!listContext_) listContext_ = ftdi_new();
    if (!listContext_) return std::nullopt;
    // Vendor and product 0, 0 let libftdi search its built-in FTDI identifiers; a negative result
    // is a failure.
    int n = ftdi_usb_find_all(listContext_, &list_, 0, 0);
    if (n < 0) {
      releaseList();
      return std::nullopt;
    }
    return uint32_t(n);
  }

  std::optional<std::string> serialNumber(uint32_t index) override {
    libusb_device* dev = deviceAt(index);
    // An index past the end of the list, or no list at all, gives nullopt.
    if (!dev) return std::nullopt;
    char serial[128] = {};
    if (ftdi_usb_get_strings(listContext_, dev, nullptr, 0, nullptr, 0, serial, sizeof serial) < 0)
      return std::nullopt;
    return std::string(serial);
  }

  // The first entry whose serial matches is opened. Entries whose strings cannot be read are
  // skipped. If opening the match fails, later entries with the same serial are not tried.
  FtdiHandle openBySerial(const std::string& serial) override {
    if (!list_) return kNoFtdiDevice;
    for (ftdi_device_list* d = list_; d; d = d->next) {
      char s[128] = {};
      if (ftdi_usb_get_strings(listContext_, d->dev, nullptr, 0, nullptr, 0, s, sizeof s) < 0) continue;
      if (serial != s) continue;
      ftdi_context* ctx = ftdi_new();
      if (!ctx) return kNoFtdiDevice;
      if (ftdi_usb_open_dev(ctx, d->dev) < 0) {
        ftdi_free(ctx);
        return kNoFtdiDevice;
      }
      // A 2 ms latency timer and a 20 ms read timeout bound how long bytesWaiting waits on an idle
      // bridge.
      ftdi_set_latency_timer(ctx, 2);
      ctx->usb_read_timeout = 20;
      FtdiHandle h = nextHandle_++;
      open_[h] = Device{ctx, d->dev, {}, {}};
      // The extra reference keeps the device valid after releaseList frees the list; closeContext
      // drops it.
      libusb_ref_device(d->dev);
      return h;
    }
    return kNoFtdiDevice;
  }

  std::optional<std::string> readDescription(FtdiHandle h) override {
    Device* d = find(h);
    if (!d) return std::nullopt;
    char description[512] = {};
    if (ftdi_usb_get_strings2(d->ctx, d->dev, nullptr, 0, description, sizeof description, nullptr, 0) < 0)
      return std::nullopt;
    return std::string(description);
  }

  std::optional<FtdiLineState> getLineState(FtdiHandle h) override {
    Device* d = find(h);
    if (!d) return std::nullopt;
    // Returns the last record setLineState accepted, or the FtdiLineState defaults when none was
    // set; the bridge is not asked.
    return d->line;
  }

  bool setLineState(FtdiHandle h, const FtdiLineState& s) override {
    Device* d = find(h);
    if (!d) return false;
    // A byteSize of 7 gives 7 bits and anything else 8. stopBits 0, 1 and other give 1, 1.5 and 2
    // stop bits. Parity is used only with parityCheck and is clamped to SPACE, so 2 gives EVEN and
    // 9 gives SPACE.
    ftdi_bits_type bits = s.byteSize == 7 ? BITS_7 : BITS_8;
    ftdi_stopbits_type stop = s.stopBits == 0 ? STOP_BIT_1 : s.stopBits == 1 ? STOP_BIT_15 : STOP_BIT_2;
    ftdi_parity_type parity = s.parityCheck ? ftdi_parity_type(std::min<int>(s.parity, SPACE)) : NONE;
    if (ftdi_set_line_property(d->ctx, bits, stop, parity) < 0) return false;
    // The record is kept only after the bridge accepted it, so a failed set leaves getLineState
    // unchanged.
    d->line = s;
    return true;
  }

  bool setBaudRate(FtdiHandle h, uint32_t baud) override {
    Device* d = find(h);
    return d && ftdi_set_baudrate(d->ctx, int(baud)) >= 0;
  }

  bool setFlowControlNone(FtdiHandle h) override {
    Device* d = find(h);
    return d && ftdi_setflowctrl(d->ctx, SIO_DISABLE_FLOW_CTRL) >= 0;
  }

  bool setSpecialCharactersOff(FtdiHandle h) override {
    Device* d = find(h);
    return d && ftdi_set_event_char(d->ctx, 0, 0) >= 0 && ftdi_set_error_char(d->ctx, 0, 0) >= 0;
  }

  // Each call moves up to 4096 bytes from the bridge into pending and returns the whole pending
  // count, so counts grow across calls until read takes the bytes.
  std::optional<uint32_t> bytesWaiting(FtdiHandle h) override {
    Device* d = find(h);
    if (!d) return std::nullopt;
    uint8_t chunk[4096];
    int n = ftdi_read_data(d->ctx, chunk, sizeof chunk);
    if (n < 0) return std::nullopt;
    d->pending.insert(d->pending.end(), chunk, chunk + n);
    return uint32_t(d->pending.size());
  }

  size_t read(FtdiHandle h, std::span<uint8_t> buffer) override {
    Device* d = find(h);
    if (!d) return 0;
    // A refill is tried only when pending cannot fill the buffer, and a failed refill is ignored.
    // For example, 10 pending, a 16-byte buffer and 3 arriving bytes give 13.
    if (d->pending.size() < buffer.size()) bytesWaiting(h);
    size_t n = std::min(buffer.size(), d->pending.size());
    std::copy_n(d->pending.begin(), n, buffer.begin());
    d->pending.erase(d->pending.begin(), d->pending.begin() + std::ptrdiff_t(n));
    return n;
  }

  size_t write(FtdiHandle h, std::span<const uint8_t> bytes) override {
    Device* d = find(h);
    if (!d) return 0;
    int n = ftdi_write_data(d->ctx, bytes.data(), int(bytes.size()));
    // A failed write reports 0 bytes written.
    return n < 0 ? 0 : size_t(n);
  }

  void close(FtdiHandle h) override {
    auto it = open_.find(h);
    // An unknown handle is ignored. Bytes still pending for the device are dropped with it.
    if (it == open_.end()) return;
    closeContext(it->second);
    open_.erase(it);
  }

  bool reset(FtdiHandle h) override {
    Device* d = find(h);
    return d && ftdi_usb_reset(d->ctx) >= 0;
  }

  bool setBitMode(FtdiHandle h, uint8_t pinMask, uint8_t mode) override {
    Device* d = find(h);
    return d && ftdi_set_bitmode(d->ctx, pinMask, mode) >= 0;
  }

 private:
  // ctx is owned by the record, dev holds one counted reference, and pending holds bytes read from
  // the bridge but not yet returned by read.
  struct Device {
    ftdi_context* ctx = nullptr;
    libusb_device* dev = nullptr;
    FtdiLineState line;
    std::vector<uint8_t> pending;
  };

  Device* find(FtdiHandle h) {
    auto it = open_.find(h);
    return it == open_.end() ? nullptr : &it->second;
  }
  libusb_device* deviceAt(uint32_t index) {
    ftdi_device_list* d = list_;
    for (uint32_t i = 0; d && i < index; ++i) d = d->next;
    return d ? d->dev : nullptr;
  }
  static void closeContext(Device& d) {
    ftdi_usb_close(d.ctx);
    ftdi_free(d.ctx);
    libusb_unref_device(d.dev);
  }
  void releaseList() {
    if (list_) ftdi_list_free(&list_);
    list_ = nullptr;
  }

  ftdi_context* listContext_ = nullptr;
  ftdi_device_list* list_ = nullptr;
  std::map<FtdiHandle, Device> open_;
  // Numbering starts at 1 and only increases, so a handle never equals kNoFtdiDevice and is not
  // reused.
  FtdiHandle nextHandle_ = 1;
};

}  // namespace

std::unique_ptr<FtdiDriver> makeLibFtdiDriver() { return std::make_unique<LibFtdiDriver>(); }

}  // namespace kadex
