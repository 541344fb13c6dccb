// The pendant reader on the scripted HID backend: finding the stored device,
// requests from its reports, reports of the wrong length, an unplugged
// device and a stop that wakes a blocked read.
#include <gtest/gtest.h>

#include "pendant/PendantItemReader.h"
#include "pendant/PendantReader.h"
#include "support/HidDescriptors.h"

using namespace kadex;
using namespace kadex::hidtest;
using namespace kadex::pendant_action;

namespace {

PendantTable jogBoxTable() {
  PendantEntry e;
  e.product = u"Jog box";
  e.manufacturer = u"Shop";
  e.analogAxisMax = 8;
  e.defaultStep_mm = 0.01;
  e.controls = {{0, 0}, {1, 1}, {kStep, 2}, {kSpindle, 3}, {kStartA, 4}, {kStartB, 5}, {kToolChange, 6},
                {kWheel, 8}, {kLever, 9}};
  return {{PendantKey{e.product, e.manufacturer}, e}};
}

PendantView view() {
  PendantView v;
  v.machine = true;
  v.axisCount = 3;
  v.position = {1, 2, 3};
  v.rangeLow = {-100, -100, -100};
  v.rangeHigh = {100, 100, 100};
  v.spindleMinRpm = 100;
  v.spindleMaxRpm = 3000;
  return v;
}

class PendantReaderTest : public testing::Test {
 protected:
  PendantReaderTest() {
    backend.add("/dev/hidraw0", u"Other", u"Keys", kKeyboard);
    backend.add("/dev/hidraw1", u"Shop", u"Broken", Bytes{0xC0});
    box = &backend.add("/dev/hidraw2", u"Shop", u"Jog box", kJogBox);
  }
  ScriptedHidBackend backend;
  ScriptedDevice* box = nullptr;
  PendantReader reader{backend};
};

TEST_F(PendantReaderTest, ListsDevicesWhoseDescriptorParses) {
  const std::vector<PendantDevice> list = listPendants(backend);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].product, u"Keys");
  EXPECT_EQ(list[1].path, "/dev/hidraw2");
  EXPECT_EQ(list[1].layout.buttons.size(), 8u);
}

TEST_F(PendantReaderTest, OpensOnlyAPresentDeviceWithSettings) {
  EXPECT_FALSE(reader.open(u"", u"", jogBoxTable()));
  EXPECT_FALSE(reader.open(u"Jog box", u"Shop", {}));          // no settings record
  EXPECT_FALSE(reader.open(u"Broken", u"Shop", jogBoxTable()));  // skipped device
  EXPECT_FALSE(reader.open(u"Jog box", u"Other shop", jogBoxTable()));
  EXPECT_EQ(box->opened, 0);
  EXPECT_TRUE(reader.open(u"Jog box", u"Shop", jogBoxTable()));
  EXPECT_TRUE(reader.reading());
  EXPECT_EQ(box->opened, 1);
}

TEST_F(PendantReaderTest, ReportsBecomeRequestsAndBadLengthsAreDropped) {
  reader.publish(view());
  ASSERT_TRUE(reader.open(u"Jog box", u"Shop", jogBoxTable()));
  box->push(jogBoxReport(0x02));           // axis 2 selected
  box->push(Bytes(kHidReadBuffer, 0x01));  // longer than the device's reports
  box->push(Bytes{0x01, 0x02});            // shorter
  box->push(jogBoxReport(0x02, 1));        // one detent
  box->drain();
  PendantRequests r = reader.takeRequests();
  EXPECT_EQ(r.goTo.state, 3u);
  EXPECT_EQ(r.goTo.axis, 1);
  EXPECT_DOUBLE_EQ(r.goTo.shown, 2.0);
  EXPECT_TRUE(reader.takeRequests().empty());  // taking clears them
  box->push(jogBoxReport(0x02, 1));
  box->drain();
  EXPECT_DOUBLE_EQ(reader.takeRequests().goTo.move, 2.01);
  EXPECT_EQ(box->reads, 5);
}

TEST_F(PendantReaderTest, UnpluggingEndsTheReaderAndStopStillReturns) {
  ASSERT_TRUE(reader.open(u"Jog box", u"Shop", jogBoxTable()));
  box->unplug();
  reader.stop();
  EXPECT_FALSE(reader.reading());
  // Plugged back: noticed when it is opened again.
  {
    std::lock_guard lock(box->mutex);
    box->unplugged = false;
    box->ready.reset();
  }
  EXPECT_TRUE(reader.open(u"Jog box", u"Shop", jogBoxTable()));
  EXPECT_EQ(box->opened, 2);
}

TEST_F(PendantReaderTest, StopWakesABlockedReadAndReopenStartsAFreshReader) {
  reader.publish(view());
  ASSERT_TRUE(reader.open(u"Jog box", u"Shop", jogBoxTable()));
  box->push(jogBoxReport(0x04));  // step mode
  box->drain();
  EXPECT_EQ(reader.takeRequests().step.state, 3u);
  reader.stop();  // the reader waits in a read with nothing queued
  EXPECT_FALSE(reader.reading());
  box->push(jogBoxReport(0x04, 1));
  ASSERT_TRUE(reader.open(u"Jog box", u"Shop", jogBoxTable()));
  box->drain();
  // A fresh reader: the held button is a new press again, no step change.
  const PendantRequests r = reader.takeRequests();
  EXPECT_EQ(r.step.state, 3u);
  EXPECT_EQ(r.step.step_mm, 0.01);
}

}  // namespace

namespace {

TEST(PendantItemReader, KeepsEveryReportInOrderUntilTaken) {
  ScriptedHidBackend backend;
  ScriptedDevice& box = backend.add("/dev/hidraw2", u"Shop", u"Jog box", kJogBox);
  const std::vector<PendantDevice> list = listPendants(backend);
  ASSERT_EQ(list.size(), 1u);
  PendantItemReader reader;
  ASSERT_TRUE(reader.start(backend, list[0]));
  box.push(jogBoxReport(0x01));
  box.push(Bytes{0x01});  // wrong length: left out
  box.push(jogBoxReport(0x00, 1));
  box.drain();
  const auto reports = reader.take();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], (std::vector<HidDataItem>{{0, 1}, {8, 0}, {9, 0}}));
  EXPECT_EQ(reports[1], (std::vector<HidDataItem>{{8, 1}, {9, 0}}));
  EXPECT_TRUE(reader.take().empty());
  // Not taken: only the last reports are kept.
  for (size_t i = 0; i < PendantItemReader::kMaxKept + 10; ++i) box.push(jogBoxReport(0x02));
  box.drain();
  EXPECT_EQ(reader.take().size(), PendantItemReader::kMaxKept);
  reader.stop();
  box.unplug();
  EXPECT_FALSE(reader.start(backend, list[0]));
}

}  // namespace
