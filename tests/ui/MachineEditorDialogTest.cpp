// The machine editor dialog driven with QtTest offscreen on a recording
// machine: rows labelled and enabled by the edited machine, the model
// pop-up, F12 between the pads, Escape stops without closing, the
// end-switch menu item, the device search on its worker with the chosen
// controller filled in, its cancel, closing with invalid data naming the
// field, the hidden firmware button and the help menus' topics.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <condition_variable>
#include <mutex>

#include "data/AxisPosition.h"
#include "link/ControllerServer.h"
#include "machine/ControllerSearch.h"
#include "platform/StopEvent.h"
#include "support/EditorTestMachine.h"
#include "support/FakeFtdi.h"
#include "support/QtTestApplication.h"
#include "ui/CEditMachineDlg.h"
#include "ui/CEditToolDlg.h"
#include "ui/ExtControls.h"
#include "ui/JogPad.h"
#include "ui/MachinePanel.h"

namespace kadex {
namespace {

// 0.001 mm steps, travel 300000 steps.
ControllerParams makeParams(std::u16string_view letters, bool mill, std::u16string_view model) {
  // At 0.001 mm a step, the 300000 steps give 300 mm of travel, which the model pop-up test reads
  // back as the size "300.00".
  return test::editorTestParams(letters, mill, model, 0, 300000);
}

// Uses the same 0 and 300000 as makeParams, so a record and the catalog model of the same letters
// and kind are built from matching numbers.
MachineRecord makeMachine(std::u16string name, std::u16string_view letters, bool mill) {
  return test::editorTestRecord(std::move(name), letters, mill, 0, 300000);
}

using RecordingMachine = test::EditorTestMachine;

// Each test builds the dialog over these fakes and then reads them back. machine counts stops and
// requested positions, and messages answers from a script and keeps the questions asked. profile
// keeps settings in memory, and displayState and offsets are the display handed to the dialog.
struct MachineEditorDialog : ::testing::Test {
  RecordingMachine machine;
  ModelCatalog models;
  MemoryProfile profile;
  ScriptedOperatorMessage messages;
  // The dialog's display mode as the tests see it: 1 right after opening, 2 once the enable box is
  // checked, and 0 again after the editor is closed with Yes.
  int displayState = 0;
  std::array<double, 8> offsets{};
  // Topics passed to the help callback given in open, in call order.
  std::vector<std::u16string> helped;
  // Declared last so it is destroyed first, before the fakes whose addresses open hands to it.
  // When open assigns a new dialog, the previous one is destroyed only after the new one is built.
  std::unique_ptr<CEditMachineDlg> dlg;

  void SetUp() override {
    qttest::app();
    // The fake machine's own record is a three-axis mill, independent of the record each test
    // opens in the dialog.
    machine.record = makeMachine(u"Текущий", u"xyz", true);
    // Two models, the lathe first. The pop-up offers their names in this order, so index 1 picks
    // "Фреза-3".
    models.loadBytes(ModelCatalog::encode({makeParams(u"zx", false, u"Токарь-2"), makeParams(u"xyz", true, u"Фреза-3")}));
  }
  // Builds a new dialog over the fixture's fakes and waits until it is the active window, because
  // the key clicks the tests send must reach it. Tests that never click the find button keep the
  // default empty Search.
  void open(const MachineRecord& record, bool isNew, CEditMachineDlg::Search search = {}) {
    MachineEditorCore::Services s;
    s.machine = &machine;
    s.models = &models;
    s.profile = &profile;
    s.messages = &messages;
    s.display = {&displayState, &offsets};
    // No parent widget. The last argument is the help callback, which records each topic in
    // helped.
    dlg = std::make_unique<CEditMachineDlg>(record, isNew, s, nullptr, std::move(search),
                                            [this](const std::u16string& t) { helped.push_back(t); });
    dlg->show();
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
  }
  // Reads a control's text whatever its widget kind. Any other widget gives an empty QString, and
  // so does a null control, since qobject_cast of null yields null. This is how an empty third
  // axis row is checked.
  QString text(int id) const {
    QWidget* w = dlg->control(id);
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    return {};
  }
};

// A lathe with letters zx labels its rows Z then X and leaves the third empty. A mill fills the
// third row and shows the second pad.
TEST_F(MachineEditorDialog, RowsOfALatheAndAMill) {
  open(makeMachine(u"Токарный", u"zx", false), false);
  EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Редактирование станка"));
  EXPECT_EQ(text(1091), QStringLiteral("Ось Z:"));
  EXPECT_EQ(text(1095), QStringLiteral("Ось X:"));
  EXPECT_EQ(text(1093), QString());
  EXPECT_EQ(text(1014), QStringLiteral("150.00"));
  EXPECT_FALSE(dlg->control(1016)->isEnabled());
  EXPECT_FALSE(dlg->control(1059)->isEnabled());
  EXPECT_TRUE(dlg->control(1015)->isEnabled());
  EXPECT_EQ(text(1035), QStringLiteral("Z="));
  EXPECT_EQ(text(1017), QStringLiteral("Токарь-2"));
  EXPECT_FALSE(dlg->pad(1)->isVisible());  // two axes: the first pad only
  EXPECT_FALSE(dlg->firmwareButton()->isVisible());
  // Opening the editor sets the display mode to 1.
  EXPECT_EQ(displayState, 1);

  // Replaces the lathe editor with one for the mill; the assertions that follow read the new
  // dialog.
  open(makeMachine(u"Фрезерный", u"xyz", true), false);
  EXPECT_EQ(text(1093), QStringLiteral("Ось Z:"));
  EXPECT_EQ(text(1034), QStringLiteral("Z="));
  EXPECT_TRUE(dlg->control(1016)->isEnabled());
  EXPECT_TRUE(dlg->pad(1)->isVisible());
  // The plane row carries a mill-only topic, name and end switch carry shared ones, and the model
  // row has none, so its property is not valid.
  EXPECT_EQ(dlg->control(1020)->property(kHelpTopicProperty).toString(), QStringLiteral("mill_edit_machine_plane"));
  EXPECT_EQ(dlg->control(1011)->property(kHelpTopicProperty).toString(), QStringLiteral("edit_machine_name"));
  EXPECT_EQ(dlg->control(1047)->property(kHelpTopicProperty).toString(), QStringLiteral("edit_machine_end_switch"));
  EXPECT_FALSE(dlg->control(1017)->property(kHelpTopicProperty).isValid());
}

TEST_F(MachineEditorDialog, ModelPopupOnANewRecordFillsTheRows) {
  // A new, empty record: size row 1014 stays disabled until a model is chosen.
  open(MachineRecord(), true);
  EXPECT_FALSE(dlg->control(1014)->isEnabled());
  std::vector<std::u16string> offered;
  // Stands in for the pop-up list: it receives the offered names and returns the chosen index.
  dlg->choose = [&](const std::vector<std::u16string>& items) {
    offered = items;
    return 1;  // "Фреза-3"
  };
  QTest::mouseClick(dlg->modelBox(), Qt::LeftButton);
  EXPECT_EQ(offered, (std::vector<std::u16string>{u"Токарь-2", u"Фреза-3"}));
  EXPECT_TRUE(dlg->modelBox()->isChecked());
  // After the choice, the model row, the size rows and the second pad follow the mill's
  // parameters: 300000 steps of 0.001 mm show as "300.00".
  EXPECT_EQ(text(1017), QStringLiteral("Фреза-3"));
  EXPECT_EQ(text(1016), QStringLiteral("300.00"));
  EXPECT_TRUE(dlg->control(1016)->isEnabled());
  EXPECT_TRUE(dlg->pad(1)->isVisible());
}

// F12 moves the focus only once the enable box is checked. It then alternates pad 0 and pad 1, and
// the "F12" hint sits on the pad that does not have the focus.
TEST_F(MachineEditorDialog, F12AlternatesThePadsAndEscapeStopsWithoutClosing) {
  open(makeMachine(u"Фрезерный", u"xyz", true), false);
  QTest::keyClick(dlg.get(), Qt::Key_F12);
  EXPECT_FALSE(dlg->pad(0)->hasFocus());  // "разрешить" clear
  dlg->enableBox()->click();
  ASSERT_TRUE(dlg->enableBox()->isChecked());
  // Checking the enable box sets display mode 2.
  EXPECT_EQ(displayState, 2);
  QTest::keyClick(dlg.get(), Qt::Key_F12);
  EXPECT_TRUE(dlg->pad(0)->hasFocus());
  EXPECT_EQ(dlg->pad(1)->hintLabel()->text(), QStringLiteral("F12"));
  // The PgUp/PgDn row is visible while pad 0 has the focus and hidden while pad 1 has it.
  EXPECT_TRUE(dlg->control(1090)->isVisible());  // "PgUp/PgDn"
  QTest::keyClick(dlg.get(), Qt::Key_F12);
  EXPECT_TRUE(dlg->pad(1)->hasFocus());
  EXPECT_EQ(dlg->pad(0)->hintLabel()->text(), QStringLiteral("F12"));
  EXPECT_FALSE(dlg->control(1090)->isVisible());
  QTest::keyClick(dlg.get(), Qt::Key_F12);
  EXPECT_TRUE(dlg->pad(0)->hasFocus());

  // Escape calls the machine's stop once and leaves the editor open; Return does not close it
  // either.
  QTest::keyClick(dlg.get(), Qt::Key_Escape);
  EXPECT_EQ(machine.stops, 1);
  EXPECT_TRUE(dlg->isVisible());
  QTest::keyClick(dlg.get(), Qt::Key_Return);
  EXPECT_TRUE(dlg->isVisible());
}

TEST_F(MachineEditorDialog, ManualZeroAndTheEndSwitchItemAndTheSaveQuestion) {
  open(makeMachine(u"Фрезерный", u"xyz", true), false);
  // 40000 steps of 0.001 mm put axis 2 at 40 mm.
  machine.steps[2] = 40000;
  dlg->enableBox()->click();
  dlg->gaugeField(2)->setText(QStringLiteral("10"));
  // Accepting the gauge value 10 at 40 mm gives a zero shift of 40 − 10 = 30.
  QTest::mouseClick(dlg->acceptButton(2), Qt::LeftButton);
  EXPECT_NEAR(dlg->core().working().machineZeroShift[2], 30, 1e-3);
  dlg->sizeField(2)->setText(QStringLiteral("300"));
  // With the size set to 300, the end-switch item records one position request on the machine:
  // axis 2 to 150000 steps, which is 150 mm.
  dlg->endSwitchItem(2, false);
  ASSERT_EQ(machine.positions.size(), 1u);
  EXPECT_EQ(machine.positions[0], (std::pair<int, int32_t>{2, 150000}));

  // The scripted Yes answers the save question asked on exit, so the dialog is accepted with the
  // edited record.
  messages.answers = {MessageAnswer::Yes};
  QTest::mouseClick(dlg->exitButton(), Qt::LeftButton);
  EXPECT_EQ(dlg->result(), QDialog::Accepted);
  EXPECT_EQ(messages.asked.back(), kMachineChangedQuestion);
  EXPECT_NEAR(dlg->acceptedRecord().machineZeroShift[2], 30, 1e-3);
  EXPECT_DOUBLE_EQ(dlg->acceptedRecord().axisTravel[2], 300);
  // The gauge value typed earlier is stored in the profile as text, and the display mode returns
  // to 0.
  EXPECT_EQ(profile.getString("Init", "CalibrROrLen2"), u"10");
  EXPECT_EQ(displayState, 0);
}

TEST_F(MachineEditorDialog, InvalidDataKeepsTheEditorOpenNamingTheField) {
  open(makeMachine(u"Токарный", u"zx", false), false);
  // The size field gets a malformed "1x" and the touch-error control 1056 gets a negative "-2".
  // setProperty works whatever widget kind 1056 is.
  dlg->sizeField(1)->setText(QStringLiteral("1x"));
  dlg->control(1056)->setProperty("text", QStringLiteral("-2"));
  messages.answers = {MessageAnswer::Yes};
  // Exiting with invalid data leaves the dialog open. The message names the touch-error field of
  // axis X, and the malformed size text is left as typed.
  QTest::mouseClick(dlg->exitButton(), Qt::LeftButton);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(messages.asked.back(), u"Ошибка: неверно заполнена максимальная ошибка касания у оси X");
  EXPECT_EQ(dlg->sizeField(1)->text(), QStringLiteral("1x"));
}

// A search whose worker waits until the test lets it finish.
struct GatedSearch {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  int calls = 0;
  // What run returns; it stays empty in the no-device test.
  DiscoveryList result;
  // Runs on the dialog's worker: it counts the call, then blocks until open sets release. The
  // predicate is checked under the mutex, so a release made before the wait is not missed, and a
  // preset release returns the result at once.
  DiscoveryList run() {
    std::unique_lock lock(m);
    ++calls;
    cv.wait(lock, [this] { return release; });
    return result;
  }
  // Sets release under the same mutex before notifying, which wakes every waiting run.
  void open() {
    std::lock_guard lock(m);
    release = true;
    cv.notify_all();
  }
};

TEST_F(MachineEditorDialog, DeviceSearchListsBothControllersAndTheChosenOneFillsTheRecord) {
  GatedSearch gate;
  DiscoveredController a;
  a.linkInterface = kLinkEthernet;
  a.ipAddress = 0x0100007F;
  a.vin = 0x11111;
  a.params = makeParams(u"zx", false, u"Токарь-2");
  DiscoveredController b = a;
  b.vin = 0x22222;
  b.params = makeParams(u"xyz", true, u"Фреза-3");
  // The second controller is also on USB: listed once per interface.
  DiscoveredController u = b;
  // The USB copy keeps b's VIN and parameters and has no IP address.
  u.linkInterface = kLinkUsb;
  u.ipAddress = 0;
  // The offered names put b's USB entry before its Ethernet one, so the pop-up order is not the
  // order written here.
  gate.result = {{DiscoveryKey::of(a), a}, {DiscoveryKey::of(b), b}, {DiscoveryKey::of(u), u}};
  int prepared = 0;
  // Search holds a prepare step, counted here and run during the click, and the run step handed to
  // the worker.
  CEditMachineDlg::Search search{[&] { ++prepared; }, [&] { return gate.run(); }};
  open(MachineRecord(), true, search);
  std::vector<std::u16string> offered;
  dlg->choose = [&](const std::vector<std::u16string>& items) {
    offered = items;
    // Index 2 is the third offered name, b over Ethernet, which yields VIN 22222 and 127.0.0.1.
    return 2;
  };
  QSignalSpy finished(dlg.get(), &CEditMachineDlg::searchFinished);
  QTest::mouseClick(dlg->findButton(), Qt::LeftButton);
  EXPECT_EQ(prepared, 1);
  EXPECT_TRUE(dlg->searching());
  // The window stays live while the search runs.
  QTest::keyClicks(dlg->nameField(), QStringLiteral("Mill 2"));
  EXPECT_EQ(dlg->nameField()->text(), QStringLiteral("Mill 2"));
  gate.open();
  // QSignalSpy::wait runs the event loop for up to ten seconds, so the worker's result can reach
  // the dialog and call choose.
  ASSERT_TRUE(finished.wait(10000));
  EXPECT_FALSE(dlg->searching());
  EXPECT_EQ(offered, (std::vector<std::u16string>{u"VIN: 11111, Токарь-2 (eth)", u"VIN: 22222, Фреза-3 (usb)",
                                                  u"VIN: 22222, Фреза-3 (eth)"}));
  EXPECT_EQ(text(1013), QStringLiteral("22222"));
  EXPECT_EQ(text(1019), QStringLiteral("ETH: 127.0.0.1"));
  EXPECT_EQ(text(1017), QStringLiteral("Фреза-3"));
  // Filling in the chosen controller sets VIN, address and model but keeps the name typed during
  // the search.
  EXPECT_EQ(dlg->nameField()->text(), QStringLiteral("Mill 2"));
}

TEST_F(MachineEditorDialog, CancelledSearchDropsItsResult) {
  GatedSearch gate;
  DiscoveredController a;
  a.vin = 0x33333;
  a.params = makeParams(u"zx", false, u"Токарь-2");
  gate.result = {{DiscoveryKey::of(a), a}};
  // No prepare step: Search takes nullptr for it.
  open(MachineRecord(), true, CEditMachineDlg::Search{nullptr, [&] { return gate.run(); }});
  int asked = 0;
  dlg->choose = [&](const std::vector<std::u16string>&) {
    ++asked;
    return 0;
  };
  QTest::mouseClick(dlg->findButton(), Qt::LeftButton);
  ASSERT_TRUE(dlg->searching());
  // A second click while searching cancels: searching ends at once although the worker is still
  // blocked in run.
  QTest::mouseClick(dlg->findButton(), Qt::LeftButton);  // cancel
  EXPECT_FALSE(dlg->searching());
  gate.open();
  dlg.reset();  // waits for the worker; its result goes nowhere
  // choose was never called, so the released result did not reach the dialog.
  EXPECT_EQ(asked, 0);
}

TEST_F(MachineEditorDialog, EmptySearchTellsNoDevice) {
  GatedSearch gate;
  // Released in advance, so run returns the empty result without blocking.
  gate.release = true;
  open(MachineRecord(), true, CEditMachineDlg::Search{nullptr, [&] { return gate.run(); }});
  QSignalSpy finished(dlg.get(), &CEditMachineDlg::searchFinished);
  QTest::mouseClick(dlg->findButton(), Qt::LeftButton);
  ASSERT_TRUE(finished.wait(10000));
  ASSERT_FALSE(messages.asked.empty());
  EXPECT_EQ(messages.asked.back(), u"Не найдено ни одного устройства");
  // With nothing found, the VIN row keeps its empty value.
  EXPECT_EQ(text(1013), QStringLiteral("00000"));
}

// A controller behind the Ethernet protocol that answers the discovery only
// (the server answers it from its options); nothing else is asked of it.
struct DiscoveryOnly final : ServedController {
  // Set by ServedOnLoopback to its own event before the server starts.
  StopEvent* stop = nullptr;
  // Accepts and drops every message; takeReply never has one.
  bool deliver(std::span<const uint8_t>) override { return true; }
  std::optional<std::vector<uint8_t>> takeReply() override { return std::nullopt; }
  // Sleeps on the stop event for at most the timeout and reports no reply, so a set stop ends the
  // wait early.
  bool waitForReply(std::chrono::milliseconds timeout) override {
    stop->wait(int(timeout.count()));
    return false;
  }
};

// One served controller and its server thread. Members are destroyed in reverse order, so the
// joined thread and the server go before the stop event and the controller they use.
struct ServedOnLoopback {
  DiscoveryOnly controller;
  StopEvent stop;
  std::unique_ptr<ControllerServer> server;
  std::thread thread;
  ServedOnLoopback(uint32_t address, uint16_t port, uint32_t vin, const ControllerParams& params) {
    controller.stop = &stop;
    ControllerServerOptions o;
    o.bindAddress = address;
    o.port = port;
    o.vin = vin;
    o.params = params;
    server = std::make_unique<ControllerServer>(controller, o);
    std::string error;
    // open must succeed before run starts; when it fails, the error text is printed.
    EXPECT_TRUE(server->open(&error)) << error;
    // The thread captures this, so the object must stay where it was built until it is destroyed.
    thread = std::thread([this] { server->run(stop); });
  }
  // Sets stop first so the served loop can end, then joins the thread.
  ~ServedOnLoopback() {
    stop.set();
    thread.join();
  }
};

// Two served controllers with different VINs on one port of loopback (at
// 127.0.0.1 and 127.0.0.2), the search limited to the adapter lo: both
// are listed and the chosen one fills VIN, address and type.
TEST_F(MachineEditorDialog, SearchFindsTwoServedControllersOnLoopback) {
  SteadyClock clock;
  // The USB side of the search goes through the fake FTDI driver.
  LinkDevices devices(clock, std::make_unique<test::FakeFtdiDriver>(clock));
  // Limits the search to the loopback adapter; without one the test is skipped.
  devices.allowedAdapters = {"lo"};
  auto adapters = devices.adapters();
  if (!adapters || adapters->empty()) GTEST_SKIP() << "no loopback adapter";
  const uint32_t first = 0x0100007F, second = 0x0200007F;  // 127.0.0.1, 127.0.0.2
  // The first server is opened with port 0 and the second with whatever port the first reports, so
  // both share one port on two addresses. The search is then pointed at that port.
  ServedOnLoopback a(first, 0, 0x0A001, makeParams(u"zx", false, u"Токарь-2"));
  ServedOnLoopback b(second, a.server->port(), 0x0B002, makeParams(u"xyz", true, u"Фреза-3"));
  devices.controllerPort = a.server->port();
  open(MachineRecord(), true, CEditMachineDlg::Search{nullptr, [&] { return searchControllers(devices); }});
  std::vector<std::u16string> offered;
  dlg->choose = [&](const std::vector<std::u16string>& items) {
    offered = items;
    return 1;
  };
  QSignalSpy finished(dlg.get(), &CEditMachineDlg::searchFinished);
  QTest::mouseClick(dlg->findButton(), Qt::LeftButton);
  ASSERT_TRUE(finished.wait(10000));
  EXPECT_EQ(offered, (std::vector<std::u16string>{u"VIN: 0A001, Токарь-2 (eth)", u"VIN: 0B002, Фреза-3 (eth)"}));
  EXPECT_EQ(text(1013), QStringLiteral("0B002"));
  EXPECT_EQ(text(1019), QStringLiteral("ETH: 127.0.0.2"));
  EXPECT_EQ(text(1017), QStringLiteral("Фреза-3"));
  dlg->nameField()->setText(QStringLiteral("Served"));
  messages.answers = {MessageAnswer::Yes};
  QTest::mouseClick(dlg->exitButton(), Qt::LeftButton);
  ASSERT_EQ(dlg->result(), QDialog::Accepted);
  EXPECT_EQ(dlg->acceptedRecord().vin, 0x0B002u);
  EXPECT_EQ(dlg->acceptedRecord().ipAddress, second);
  EXPECT_EQ(dlg->acceptedRecord().linkInterface, kLinkEthernet);
}

}  // namespace
}  // namespace kadex
