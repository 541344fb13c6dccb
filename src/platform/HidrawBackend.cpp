// The real HID backend on Linux: hidapi (hidraw) lists the devices with
// their identity strings, the hidraw report-descriptor ioctl gives each
// descriptor, and a device is read on its hidraw node with poll() on the node
// and the stop event together, so a stop wakes the reader at once and no
// loop ever spins.
#include <fcntl.h>
#include <hidapi.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/HidDevices.h"
#include "platform/StopEvent.h"

namespace kadex {
namespace {

std::u16string fromWide(const wchar_t* w) {
  std::u16string out;
  if (!w) return out;
  for (; *w && out.size() < 200; ++w) {
    const uint32_t c = uint32_t(*w);
    if (c < 0x10000) {
      out.push_back(char16_t(c));
    } else if (c <= 0x10FFFF) {
      out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

bool readDescriptor(const std::string& path, std::vector<uint8_t>& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  int size = 0;
  bool ok = ::ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size > 0 && size <= HID_MAX_DESCRIPTOR_SIZE;
  if (ok) {
    hidraw_report_descriptor rd{};
    rd.size = uint32_t(size);
    ok = ::ioctl(fd, HIDIOCGRDESC, &rd) == 0;
    if (ok) out.assign(rd.value, rd.value + size);
  }
  ::close(fd);
  return ok;
}

class HidrawDevice final : public HidDevice {
 public:
  explicit HidrawDevice(int fd) : fd_(fd) {}
  ~HidrawDevice() override { ::close(fd_); }

  HidReadStatus read(std::vector<uint8_t>& report, const StopEvent& stop) override {
    report.resize(kHidReadBuffer);
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
      const int r = ::poll(p, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return HidReadStatus::Gone;
      }
      if (p[1].revents & POLLIN) return HidReadStatus::Stopped;
      // A device pulled out still hands over the reports it queued before.
      if (!(p[0].revents & POLLIN)) {
        if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return HidReadStatus::Gone;
        continue;
      }
      const ssize_t n = ::read(fd_, report.data(), report.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return HidReadStatus::Gone;  // ENODEV: unplugged
      }
      report.resize(size_t(n));
      return HidReadStatus::Report;
    }
  }

 private:
  int fd_;
};

class HidrawBackend final : public HidBackend {
 public:
  std::vector<HidDeviceInfo> enumerate() override {
    std::vector<HidDeviceInfo> out;
    std::lock_guard lock(hidapiMutex());
    if (hid_init() != 0) return out;
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* d = list; d && out.size() < 100; d = d->next) {
      if (!d->path) continue;
      HidDeviceInfo info;
      info.path = d->path;
      info.manufacturer = fromWide(d->manufacturer_string);
      info.product = fromWide(d->product_string);
      if (!readDescriptor(info.path, info.descriptor)) continue;
      out.push_back(std::move(info));
    }
    hid_free_enumeration(list);
    return out;
  }

  std::unique_ptr<HidDevice> open(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    return std::make_unique<HidrawDevice>(fd);
  }

 private:
  // hidapi keeps global state; the window and a settings dialog may list at once.
  static std::mutex& hidapiMutex() {
    static std::mutex m;
    return m;
  }
};

}  // namespace

std::unique_ptr<HidBackend> makeHidrawBackend() { return std::make_unique<HidrawBackend>(); }

}  // namespace kadex
