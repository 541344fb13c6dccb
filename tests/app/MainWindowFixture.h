// The main window on the offscreen platform with a data folder of its own
// (four machines, two tool libraries, a models file), a profile in memory,
// questions answered from a script and file dialogs answered from a queue.
// Shared by the window's test files.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QContextMenuEvent>
#include <QTest>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "app/CDozED2Dlg.h"
#include "data/ModelCatalog.h"
#include "data/SettingsFile.h"
#include "language/ControlProgram.h"
#include "platform/OperatorMessage.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "support/QtTestApplication.h"
#include "support/ScratchDir.h"
#include "support/ParamBlockBuilder.h"

namespace kadex::apptest {

namespace fs = std::filesystem;
using qttest::app;
using Lines = std::vector<std::u16string>;

// Builds one parameter block with an axis per letter, each axis given the same step, travel,
// velocity and acceleration; for example, "zx" gives an axis count of 2 and two identical axes.
inline ControllerParams params(bool mill, std::u16string_view letters, std::u16string_view model) {
  return test::ParamBlockBuilder()
      .axisCount(uint32_t(letters.size())).mill(mill).axisLetters(letters).modelName(model)
      .axes(int(letters.size()), {.stepSize = 0.001f, .travelSteps = 200000, .maxVelocity = 20000, .acceleration = 50000});
}

inline MachineRecord machine(std::u16string name, bool mill, std::u16string_view letters, std::u16string_view model) {
  MachineRecord m;
  // The parameters are applied first and the name is assigned afterwards.
  m.applyParams(params(mill, letters, model));
  m.name = std::move(name);
  return m;
}

// The usage count defaults to 0, so a tool built without one starts with no usage.
inline ToolRecord tool(std::u16string name, uint32_t usage_ds = 0) {
  ToolRecord t;
  t.name = std::move(name);
  t.usage_ds = usage_ds;
  return t;
}

// Reads the file in binary, so CP1251 log bytes come back unchanged; a file that cannot be opened
// gives an empty string.
inline std::string readAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Right-clicks `control` and chooses "Помощь" in the menu that opens; true
// when the menu offered it.
inline bool chooseHelpItem(QWidget* control) {
  bool offered = false;
  // The timer is armed before the event is sent, so it only fires once events run while the menu
  // is open; if no popup is active it does nothing and the result stays false.
  QTimer::singleShot(0, [&offered] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* a : menu->actions())
      if (a->text() == QStringLiteral("Помощь")) {
        offered = true;
        a->trigger();
      }
    // The menu is closed whether or not the item was found.
    menu->close();
  });
  QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), control->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(control, &e);
  // Lets work queued by the triggered action finish before the caller checks its effects.
  QApplication::processEvents();
  return offered;
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    Settings s;
    // The two lathes share model ТК-200; "Фрезерный 4" has model ФС-400, which the models file
    // written below does not contain.
    s.machines.put(machine(u"Токарный", false, u"zx", u"ТК-200"));
    s.machines.put(machine(u"Токарный 2", false, u"zx", u"ТК-200"));
    s.machines.put(machine(u"Фрезерный", true, u"xyz", u"ФС-300"));
    s.machines.put(machine(u"Фрезерный 4", true, u"xyza", u"ФС-400"));
    s.tools.lathe.insert(tool(u"Резец", 6000));
    s.tools.lathe.insert(tool(u"Сверло"));
    s.tools.mill.insert(tool(u"Фреза 6"));
    s.lastLatheMachine = u"Токарный";
    s.lastMillMachine = u"Фрезерный";
    s.currentToolSetKind = 0;
    // Only magazine positions 0 and 3 are filled; every other position stays empty.
    s.currentToolSet.positions[0] = u"Резец";
    s.currentToolSet.positions[3] = u"Сверло";
    // A failed write aborts SetUp, so the test body does not run against a missing settings file.
    ASSERT_TRUE(writeSettings(dir / "KadEX.cfg", s));
    auto models = ModelCatalog::encode({params(false, u"zx", u"ТК-200"), params(true, u"xyz", u"ФС-300")});
    // The encoded catalog is written as raw bytes, with the size taken from the encoded buffer.
    std::ofstream(dir / "KadEX_Dev.cfg", std::ios::binary).write(reinterpret_cast<const char*>(models.data()),
                                                                  std::streamsize(models.size()));
  }
  void TearDown() override {
    // Destroys the window while the profile and message script it points to are still alive.
    window.reset();
  }

  void writeProgram(const std::string& name, const Lines& lines) {
    ASSERT_TRUE(ControlProgram(lines).save(dir / name));
  }
  std::u16string path(const std::string& name) { return (dir / name).u16string(); }

  // `realBoxes`, `calendar` and `hid` are copied into the environment here, so a test must set
  // them before calling start.
  void start(const std::u16string& commandLine = u"") {
    WindowEnvironment env;
    env.dataDir = dir;
    env.profile = &profile;
    env.messages = realBoxes ? nullptr : &messages;
    env.calendar = calendar;
    env.hid = hid;
    window = std::make_unique<CDozED2Dlg>(env);
    // Records every filter, then pops the next queued answer; an empty queue answers as a
    // cancelled dialog.
    window->chooseFile = [this](bool, const QString& filter, const QString&) -> std::optional<std::u16string> {
      filters.push_back(filter);
      if (files.empty()) return std::nullopt;
      std::u16string f = files.front();
      files.pop_front();
      return f;
    };
    window->initialise(commandLine);
    window->show();
    // A failed assertion here only returns from start, so the calling test continues.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    QApplication::processEvents();
  }
  std::u16string machineName() const {
    return window->currentMachine() ? window->currentMachine()->name : std::u16string(u"<none>");
  }
  // The first action whose text matches is triggered, and it must be enabled; an absent item fails
  // the test.
  void triggerMenuItem(QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions())
      if (a->text() == text) {
        ASSERT_TRUE(a->isEnabled()) << text.toStdString();
        a->trigger();
        return;
      }
    FAIL() << "no menu item " << text.toStdString();
  }
  std::string log() { return readAll(dir / "Kadex.log"); }
  // The log is written in CP1251, so it is converted to UTF-8 before being compared with source
  // literals.
  std::string logUtf8() { return toUtf8(fromCp1251(log())); }

  const test::ScratchDir scratch{"app"};
  // Relies on `scratch` being declared above, because members are initialised in declaration
  // order.
  const fs::path dir = scratch.path;
  MemoryProfile profile;
  ScriptedOperatorMessage messages;
  std::deque<std::u16string> files;  // the answers of the file dialogs
  std::vector<QString> filters;      // the filter each file dialog was given
  bool realBoxes = false;            // real message boxes instead of the script
  const LogCalendar* calendar = nullptr;  // null: the system's local time
  HidBackend* hid = nullptr;              // the pendant's devices; null: none
  std::unique_ptr<CDozED2Dlg> window;
};

}  // namespace kadex::apptest
