// USB link over a fake FTDI driver: which bridge belongs to a machine, what
// is configured, the firmware warning, framing, the polling step, the reset
// and the USB half of the device search.
#include <gtest/gtest.h>

#include "support/FakeFtdi.h"
#include "link/UsbLink.h"

using namespace kadex;
using namespace kadex::test;

namespace {

struct UsbFixture : ::testing::Test {
  SimulatedClock clock;
  FakeFtdiDriver driver{clock};
  UsbLink link{driver, clock};
  std::vector<std::u16string> notices;
  LinkNotice notice = [this](const std::u16string& t) { notices.push_back(t); };

  FakeBridge& addBridge(std::string serial) {
    driver.bridges.push_back(FakeBridge{});
    driver.bridges.back().serial = std::move(serial);
    return driver.bridges.back();
  }
};

}  // namespace

// Two bridges with the right description: the one whose status carries the
// machine's VIN is used, whichever index it has; the other is closed again.
TEST_F(UsbFixture, TwoBridgesTheVinDecides) {
  for (int machineAt : {0, 1}) {
    SCOPED_TRACE(machineAt);
    driver.bridges.clear();
    makeController(addBridge("A"), machineAt == 0 ? 0x12345 : 0x00777);
    makeController(addBridge("B"), machineAt == 1 ? 0x12345 : 0x00777);
    ASSERT_TRUE(link.open(0x12345, false, notice));
    EXPECT_EQ(driver.openBridges(), 1);
    EXPECT_TRUE(driver.bridges[size_t(machineAt)].isOpen);
    const FakeBridge& other = driver.bridges[size_t(1 - machineAt)];
    EXPECT_FALSE(other.isOpen);
    if (machineAt == 1) {
      EXPECT_EQ(other.closes, 1);  // checked first, then given up
    }
    link.close();
    EXPECT_EQ(driver.openBridges(), 0);
  }
  EXPECT_TRUE(notices.empty());
}

// A bridge with another description (or unreadable programming data) is
// opened, checked and closed again, and never configured.
TEST_F(UsbFixture, WrongDescriptionNeverConfigured) {
  FakeBridge& other = addBridge("X");
  other.description = "FT232R USB UART";
  makeController(other, 0x12345);
  FakeBridge& unreadable = addBridge("Y");
  unreadable.descriptionReadable = false;
  makeController(unreadable, 0x12345);
  makeController(addBridge("Z"), 0x12345);

  ASSERT_TRUE(link.open(0x12345, false));
  for (size_t i : {0u, 1u}) {
    const FakeBridge& b = driver.bridges[i];
    EXPECT_EQ(b.opens, 1);
    EXPECT_EQ(b.closes, 1);
    EXPECT_FALSE(b.configured()) << b.serial;
    EXPECT_TRUE(b.writes.empty());
  }
  const FakeBridge& good = driver.bridges[2];
  EXPECT_TRUE(good.isOpen);
  ASSERT_TRUE(good.lineState);
  EXPECT_EQ(good.lineState->length, 28u);
  EXPECT_EQ(good.lineState->byteSize, 8);
  EXPECT_EQ(good.lineState->stopBits, 0);
  EXPECT_FALSE(good.lineState->parityCheck);
  EXPECT_EQ(good.baud, 1250000u);
  EXPECT_TRUE(good.flowControlOff);
  EXPECT_TRUE(good.specialCharactersOff);
  EXPECT_EQ(link.counters().bridgesRejected, 2u);
}

// Opening needs a status of at least 152 bytes with the machine's VIN within
// the 200 ms drain; nothing else keeps a bridge. A wrong firmware version
// only warns, once per status message.
TEST_F(UsbFixture, OpenRulesAndFirmwareWarning) {
  struct Case {
    const char* what;
    uint32_t vin;
    size_t size;
    uint16_t firmware;
    bool opens;
    size_t warnings;
  };
  const Case cases[] = {
      {"right VIN, 152 bytes", 0x12345, 152, 520, true, 0},
      {"right VIN, 153 bytes", 0x12345, 153, 520, true, 0},
      {"151 bytes", 0x12345, 151, 520, false, 0},
      {"other VIN", 0x54321, 152, 520, false, 0},
      {"firmware 519", 0x12345, 152, 519, true, 4},  // 4 statuses in 200 ms
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    driver.bridges.clear();
    notices.clear();
    makeController(addBridge("A"), c.vin, c.size, c.firmware, std::nullopt, 50);
    const uint64_t before = clock.nowMs();
    EXPECT_EQ(link.open(0x12345, false, notice), c.opens);
    EXPECT_EQ(clock.nowMs() - before, 200u);
    EXPECT_EQ(driver.openBridges(), c.opens ? 1 : 0);
    ASSERT_EQ(notices.size(), c.warnings);
    for (const auto& n : notices) EXPECT_EQ(n, u"Предупреждение: версии интерфейсной программы и станка отличаются");
    // Statuses queued before the drain are thrown away: they would not say the controller is there now.
    link.close();
  }

  driver.bridges.clear();
  FakeBridge& stale = addBridge("S");
  stale.incoming = controllerFrame(statusMessage(0x12345));
  EXPECT_FALSE(link.open(0x12345, false));

  driver.countFails = true;
  EXPECT_FALSE(link.open(0x12345, false));
}

// The any-device switch keeps the first bridge with the right description,
// configured, without waiting for a status.
TEST_F(UsbFixture, AnyDeviceTakesTheFirstRightBridge) {
  addBridge("X").description = "Other";
  addBridge("A");
  addBridge("B");
  ASSERT_TRUE(link.open(0x1, true));
  EXPECT_EQ(clock.nowMs(), 0u);
  EXPECT_TRUE(driver.bridges[1].isOpen);
  EXPECT_TRUE(driver.bridges[1].configured());
  EXPECT_FALSE(driver.bridges[2].isOpen);
  EXPECT_EQ(driver.bridges[2].opens, 0);
}

// The writer puts all waiting bytes into one frame, one Write call.
TEST_F(UsbFixture, WriterOneFramePerRound) {
  addBridge("A");
  ASSERT_TRUE(link.open(0, true));
  link.writeFrame(Bytes{0x0D});
  link.writeFrame(Bytes{0x00, 0x0A, 0x0D});
  link.writeFrame(Bytes{});
  const auto& writes = driver.bridges[0].writes;
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], (Bytes{'k', 'Y', '-', 't', 'r', 'e', 'l', 0x00, 0x01, 0x00, 0x0D, 0x0D}));
  EXPECT_EQ(writes[1], (Bytes{'k', 'Y', '-', 't', 'r', 'e', 'l', 0x00, 0x03, 0x00, 0x00, 0x0A, 0x0D, 0x17}));
}

// The polling step hands every whole frame's message on, keeps a frame cut
// between two reads, and reports when nothing waited.
TEST_F(UsbFixture, ReaderStep) {
  FakeBridge& b = addBridge("A");
  ASSERT_TRUE(link.open(0, true));
  std::vector<Bytes> got;
  auto handler = [&](std::span<const uint8_t> m) { got.emplace_back(m.begin(), m.end()); };
  EXPECT_FALSE(link.readStep(handler));

  Bytes first = controllerFrame(statusMessage(7));
  Bytes second = controllerFrame(paramsMessage(paramsWithAxes(2)));
  b.incoming = first;
  b.incoming.insert(b.incoming.end(), second.begin(), second.begin() + 100);
  EXPECT_TRUE(link.readStep(handler));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], statusMessage(7));
  b.incoming.assign(second.begin() + 100, second.end());
  EXPECT_TRUE(link.readStep(handler));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], paramsMessage(paramsWithAxes(2)));

  // More than one read block waits: the step reads at most 5120 bytes.
  b.incoming.assign(6000, 0x55);
  EXPECT_TRUE(link.readStep(handler));
  EXPECT_EQ(b.incoming.size(), 6000u - 5120u);
}

// The device part of the link reset: reset the open bridge, wait 1000 ms.
TEST_F(UsbFixture, ResetDevice) {
  makeController(addBridge("A"), 0x42);
  link.resetDevice();  // nothing open: only the wait
  EXPECT_EQ(driver.bridges[0].resets, 0);
  ASSERT_TRUE(link.open(0x42, false));
  const uint64_t before = clock.nowMs();
  link.resetDevice();
  EXPECT_EQ(driver.bridges[0].resets, 1);
  EXPECT_EQ(clock.nowMs() - before, 1000u);
  EXPECT_TRUE(link.isOpen());
}

// USB device search: exactly 152-byte statuses, the parameter reply of 444
// bytes, and a non-zero axis count, within 2000 ms.
TEST_F(UsbFixture, DiscoveryRules) {
  struct Case {
    const char* what;
    size_t statusSize;
    uint32_t axes;
    bool listed;
  };
  const Case cases[] = {
      {"152 bytes, 2 axes", 152, 2, true},
      {"151 bytes", 151, 2, false},
      {"153 bytes", 153, 2, false},
      {"axis count 0", 152, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    driver.bridges.clear();
    makeController(addBridge("A"), 0xABCDE, c.statusSize, 520, paramsWithAxes(c.axes, u"Lathe-1"), 50);
    DiscoveryList list;
    const uint64_t before = clock.nowMs();
    link.findControllers(list);
    EXPECT_EQ(list.size(), c.listed ? 1u : 0u);
    EXPECT_EQ(driver.openBridges(), 0);
    const Bytes request = {'k', 'Y', '-', 't', 'r', 'e', 'l', 0x00, 0x01, 0x00, 0x0D, 0x0D};
    EXPECT_EQ(driver.bridges[0].writes, std::vector<Bytes>{request});
    if (c.listed) {
      const auto& e = list.at(DiscoveryKey{0xABCDE, kLinkUsb, 0});
      EXPECT_EQ(e.linkInterface, kLinkUsb);
      EXPECT_EQ(e.ipAddress, 0u);
      EXPECT_EQ(e.params.axisCount(), 2u);
      EXPECT_EQ(discoveryEntryText(e), u"VIN: ABCDE, Lathe-1 (usb)");
      EXPECT_LT(clock.nowMs() - before, 2000u);  // stops waiting once listed
    } else {
      EXPECT_GE(clock.nowMs() - before, 2000u);  // the wait runs out
    }
  }
}

// Axis count 0 keeps the wait running: a later reply with axes still lists it.
TEST_F(UsbFixture, DiscoveryAxisCountZeroKeepsWaiting) {
  FakeBridge& b = addBridge("A");
  makeController(b, 0x00042, 152, 520, paramsWithAxes(0), 50);
  b.onPoll = [inner = b.onPoll](FakeBridge& self, uint64_t now) {
    inner(self, now);
    if (now >= 1500 && now < 1510) {
      Bytes f = controllerFrame(paramsMessage(paramsWithAxes(3)));
      self.incoming.insert(self.incoming.end(), f.begin(), f.end());
    }
  };
  DiscoveryList list;
  link.findControllers(list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.at(DiscoveryKey{0x42, kLinkUsb, 0}).params.axisCount(), 3u);
  EXPECT_GE(clock.nowMs(), 1500u);
  EXPECT_LT(clock.nowMs(), 2000u);
}
