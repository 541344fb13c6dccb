// kadex-cli pendant on a virtual HID device the test creates through the
// kernel's /dev/uhid: `pendant list` sees it and `pendant watch` decodes a
// pressed button. Skipped where the kernel offers no uhid, and where other
// HID devices are present, since listing opens every hidraw node and the
// tests never touch a real device.
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <future>

#include "CliRunner.h"
#include "support/HidDescriptors.h"

using namespace kadex;
using namespace kadex::clitest;
using namespace kadex::hidtest;

namespace {

constexpr char kName[] = "KadEX uhid test wheel";

std::vector<std::string> hidrawNodes() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev", ec))
    if (e.path().filename().string().rfind("hidraw", 0) == 0) out.push_back(e.path().string());
  return out;
}

class VirtualDevice {
 public:
  ~VirtualDevice() {
    if (fd_ >= 0) {
      destroy();
      ::close(fd_);
    }
  }
  bool open() {
    fd_ = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    return fd_ >= 0;
  }
  bool create(const Bytes& descriptor) {
    uhid_event ev{};
    ev.type = UHID_CREATE2;
    std::strncpy(reinterpret_cast<char*>(ev.u.create2.name), kName, sizeof ev.u.create2.name - 1);
    ev.u.create2.rd_size = uint16_t(descriptor.size());
    ev.u.create2.bus = 0x05;  // Bluetooth: hidapi names it by its HID name alone
    ev.u.create2.vendor = 0x1209;
    ev.u.create2.product = 0x0001;
    std::memcpy(ev.u.create2.rd_data, descriptor.data(), descriptor.size());
    return write(ev);
  }
  bool input(const Bytes& report) {
    uhid_event ev{};
    ev.type = UHID_INPUT2;
    ev.u.input2.size = uint16_t(report.size());
    std::memcpy(ev.u.input2.data, report.data(), report.size());
    return write(ev);
  }
  void destroy() {
    uhid_event ev{};
    ev.type = UHID_DESTROY;
    write(ev);
  }
  // Waits for the kernel's event of this type (a bound for a failing test,
  // not a measure of anything).
  bool waitFor(uint32_t type, int timeout_ms) {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return false;
      uhid_event ev{};
      if (::read(fd_, &ev, sizeof ev) <= 0) return false;
      if (ev.type == type) return true;
    }
  }

 private:
  bool write(const uhid_event& ev) { return ::write(fd_, &ev, sizeof ev) == ssize_t(sizeof ev); }
  int fd_ = -1;
};

TEST(PendantUhid, ListAndWatchAVirtualDevice) {
  if (::access("/dev/uhid", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/uhid is not available: no virtual HID device";
  if (!hidrawNodes().empty())
    GTEST_SKIP() << "HID devices are plugged in here; listing would open them, so the virtual device test is skipped";
  VirtualDevice dev;
  ASSERT_TRUE(dev.open());
  ASSERT_TRUE(dev.create(kJogBox));
  ASSERT_TRUE(dev.waitFor(UHID_START, 5000));

  std::string path;
  for (int attempt = 0; attempt < 50 && path.empty(); ++attempt) {
    const CliRun list = runCliExecutable("--json pendant list");
    for (const std::string& line : lines(list.out)) {
      const auto j = nlohmann::json::parse(line);
      if (j["product"] == kName) {
        path = j["path"];
        EXPECT_EQ(j["buttons"].size(), 8u);
        EXPECT_EQ(j["values"].size(), 2u);
      }
    }
    if (path.empty()) ::usleep(100000);  // the hidraw node appears after the start
  }
  ASSERT_FALSE(path.empty()) << "kadex-cli pendant list does not show the virtual device";

  auto watch = std::async(std::launch::async,
                          [&] { return runCliExecutable("--json pendant watch --seconds 20 --device '" + path + "'"); });
  ASSERT_TRUE(dev.waitFor(UHID_OPEN, 10000)) << "kadex-cli pendant watch did not open the device";
  ASSERT_TRUE(dev.input(jogBoxReport(0x04, 0, 0)));
  dev.destroy();  // the watch ends with the device, after its queued report
  const CliRun r = watch.get();
  EXPECT_EQ(r.exitCode, 0);
  const auto out = lines(r.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(nlohmann::json::parse(out[0])["buttons"], nlohmann::json({3}));
}

}  // namespace
