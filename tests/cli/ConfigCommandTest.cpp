// kadex-cli config export / import: the demo settings round trip, a file with
// every kind of record and awkward numbers, and documents that import must
// refuse without touching the file on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "CliRunner.h"
#include "data/ModelCatalog.h"
#include "data/SettingsFile.h"
#include "support/ScratchDir.h"
#include "support/ParamBlockBuilder.h"

using namespace kadex;
using namespace kadex::clitest;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

using test::ScratchDir;

// Reads the whole file in binary mode, so comparisons with it are byte for byte and no line ending
// is translated.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Replaces the file with exactly these bytes. The temporary stream is closed at the end of the
// statement, so the file is complete before the next command reads it.
void writeAll(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Puts the global option and the command in front of the caller's arguments, so config(dir,
// {"export"}) runs "kadex-cli --data-dir <dir> config export" in this process. `args` is taken by
// value, so the caller's list is not changed.
CliRun config(const fs::path& dataDir, std::vector<std::string> args) {
  args.insert(args.begin(), {"--data-dir", dataDir.string(), "config"});
  return runCliInProcess(args);
}

// The reviewed JSON document in the source tree. The first test requires the export of the built
// demo settings to equal it text for text.
const fs::path kDemoSource = fs::path(KADEX_SOURCE_DIR) / "resources" / "settings" / "KadEX.json";

// Settings with every kind of record and numbers that a careless text form
// would change: -0, the smallest subnormal, 1e300, 0.1 and a full-precision
// value; a parameter block whose uninterpreted bytes are all different.
Settings richSettings() {
  Settings s;
  // The paths hold Cyrillic letters and backslashes, so both the UTF-16 text and JSON escaping
  // must pass through export and import unchanged.
  s.recentPrograms = {u"/дом/деталь.lth", u"C:\\Программы\\корпус.mll"};
  s.recentUpdateSources = {u"обновление.lth"};
  ToolRecord t;
  // Quotes inside a name must be escaped in the document and come back as they were.
  t.name = u"Резец \"проходной\"";
  t.type = 3;
  // -0.0 keeps only its sign bit, and denorm_min is the smallest subnormal. 1.0 / 3 needs all 17
  // significant digits to give back the same double.
  t.geometry = {0.4, -0.0, 0.1, std::numeric_limits<double>::denorm_min(), 1.0 / 3};
  // nextafter(1.0, 2.0) is the double just above 1, differing from it only in the last bit. -max
  // and 1e300 sit at the far ends of the range.
  t.calibration = {-1e-300, std::nextafter(1.0, 2.0), -std::numeric_limits<double>::max(), 1e300};
  t.handCorrection = {0.01, -0.02, 0, 0};
  t.positionParity = 1;
  // 4000000000 is above the int32 range but fits a uint32. The round-trip test checks that the
  // export writes it as the plain number.
  t.usage_ds = 4000000000u;
  t.lifePeriod_ds = 72000;
  t.lifeTracking = 1;
  t.referenceMachine = u"Эталон";
  s.tools.lathe.insert(t);
  t.name = u"Фреза";
  t.type = 0;
  // The same record, renamed and with type 0, goes into the mill set, so both tool lists are
  // non-empty. Import accepts mill types only from 0 to 2.
  s.tools.mill.insert(t);
  s.currentToolSet.name = u"Набор";
  // Position 0 of the current set names the lathe tool inserted above.
  s.currentToolSet.positions[0] = u"Резец \"проходной\"";
  s.currentToolSetKind = 0;

  MachineRecord m;
  m.name = u"Станок Е";
  // Twenty low bits set, a VIN that has no leading zero to lose.
  m.vin = 0xFFFFF;
  m.linkInterface = kLinkEthernet;
  m.ipAddress = 0x0A01A8C0;
  ControllerParams p;
  // i * 7 + 3 is cut to 8 bits, so byte 36 gets 255 and byte 37 gets 6. Neighbouring bytes always
  // differ, so a shifted or swapped byte changes the block.
  for (size_t i = 0; i < ControllerParams::kSize; ++i) p.raw()[i] = uint8_t(i * 7 + 3);
  for (size_t i = 296; i < 304; ++i) p.raw()[i] = 0;  // not kept by the file
  // A lathe with the fields a machine needs, by the models file's rules: two
  // linear axes of 300 mm.
  m.applyParams(test::ParamBlockBuilder(p).mill(false).axisCount(2).arcAxisCount(2).rotaryAxisCount(0).rapidFactor(0.9f).axes(
      2, {.stepSize = 0.001f, .travelSteps = 300000, .maxVelocity = 30000, .acceleration = 100000, .velocityJump = 500}));
  // Fractions such as 250.5 and a tiny 1e-9 must keep their exact value through the text form.
  m.axisTravel = {250.5, 100, 0, 0, 0, 0, 0, 1e-9};
  m.machineZeroShift = {-1.25, 3, 0, 0, 0, 0, 0, 0};
  m.endSwitchMode = {1, 0, 1, 0, 1, 0, 1, -7};
  // Machines are stored under their names. The second put, after the rename, adds a simulated USB
  // copy of the first machine rather than replacing it.
  s.machines.put(m);
  m.name = u"Симулятор";
  m.simulated = 1;
  m.linkInterface = kLinkUsb;
  s.machines.put(m);

  // Import accepts runCount only from 1 to 2147483647, so 17 is a value that import accepts.
  s.runCount = 17;
  s.lastLatheMachine = u"Станок Е";
  s.pendantProduct = u"Пульт";
  s.pendantManufacturer = u"Завод";
  PendantEntry e;
  e.product = u"Пульт";
  e.manufacturer = u"Завод";
  e.analogAxisMax = 1023;
  e.defaultStep_mm = 0.01;
  e.secondStep_mm = 0.1;
  // The controls are given out of order. The export lists them sorted by their first number, as
  // {-3, 2}, {1, 7}, {5, 4294967295}. 0xFFFFFFFF is the largest uint32.
  e.controls = {{1, 7}, {5, 0xFFFFFFFFu}, {-3, 2}};
  // Pendant entries are keyed by the (product, manufacturer) pair.
  s.pendants[{e.product, e.manufacturer}] = e;
  s.editorModeStrip = 1;
  s.editorPauseStrip = 0;
  return s;
}

}  // namespace

TEST(ConfigCommand, DemoSettingsExportImportExportIsExact) {
  // The build made the demo file from the reviewed document with import;
  // exporting it gives that document back, text for text.
  CliRun first = config(KADEX_DEMO_DIR, {"export"});
  // On failure, the error output is printed with the assertion.
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out, readAll(kDemoSource)) << "resources/settings/KadEX.json differs from the export of the file "
                                                 "built from it";

  ScratchDir dir("demo");
  writeAll(dir.path / "demo.json", first.out);
  // The data folder is created first. The last test shows that a data folder that does not exist
  // is refused.
  fs::create_directories(dir.path / "data");
  CliRun imported = config(dir.path / "data", {"import", (dir.path / "demo.json").string()});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  // A successful import writes nothing to standard output.
  EXPECT_EQ(imported.out, "");
  // The imported binary file equals the demo one byte for byte, so import writes the same file
  // each time from the same document.
  EXPECT_EQ(readAll(dir.path / "data" / kSettingsFileName), readAll(fs::path(KADEX_DEMO_DIR) / kSettingsFileName));
  CliRun second = config(dir.path / "data", {"export"});
  ASSERT_EQ(second.exitCode, 0);
  // Exporting the file that import wrote gives the first document back, so import followed by
  // export changes no character.
  EXPECT_EQ(second.out, first.out);

  // The document is readable: paramFields show the model's fields.
  Json doc = Json::parse(first.out);
  ASSERT_EQ(doc["machines"].size(), 2u);
  EXPECT_EQ(doc["machines"][0]["name"], kLathe);
  EXPECT_EQ(doc["machines"][0]["paramFields"]["modelName"], "ТК-200");
  // EXPECT_EQ compares doubles exactly, so the exported text must parse to the very double nearest
  // 0.0025.
  EXPECT_EQ(doc["machines"][0]["paramFields"]["stepSize"][0], 0.0025);
  EXPECT_EQ(doc["machines"][1]["paramFields"]["axisLetters"], (Json{"x", "y", "z", "s", "", "", "", ""}));
}

TEST(ConfigCommand, DemoMachinesCarryTheirModelsParameterBlocks) {
  // The document's params must follow resources/models: a model change
  // without a new demo document fails here.
  ModelCatalog catalog;
  // The model catalog is loaded from the demo folder, so that folder holds the models file as well
  // as the settings file.
  ASSERT_EQ(catalog.load(KADEX_DEMO_DIR).status, ModelFileStatus::Ok);
  Settings demo;
  ASSERT_EQ(readSettings(fs::path(KADEX_DEMO_DIR) / kSettingsFileName, demo).status, SettingsReadStatus::Complete);
  ASSERT_EQ(demo.machines.size(), 2u);
  // Each of the two machines is checked against the model named inside its own parameter block.
  for (const auto& [name, m] : demo.machines.machines()) {
    const ControllerParams* model = catalog.find(m.params.modelName());
    ASSERT_NE(model, nullptr);
    ControllerParams expected = *model;
    // Bytes 296 to 303 are zeroed in the expected block, as in richSettings, because the settings
    // file does not keep them. Every other byte must equal the model's.
    for (size_t i = 296; i < 304; ++i) expected.raw()[i] = 0;
    EXPECT_EQ(m.params, expected);
  }
}

TEST(ConfigCommand, EveryRecordAndAwkwardNumbersRoundTripByteForByte) {
  ScratchDir dir("rich");
  fs::create_directories(dir.path / "a");
  fs::create_directories(dir.path / "b");
  // The starting file is written by writeSettings directly, not by import, so it is the program's
  // own encoding of richSettings.
  ASSERT_TRUE(writeSettings(dir.path / "a" / kSettingsFileName, richSettings()));
  CliRun first = config(dir.path / "a", {"export"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  writeAll(dir.path / "doc.json", first.out);
  CliRun imported = config(dir.path / "b", {"import", (dir.path / "doc.json").string()});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  // Import into folder "b" must reproduce folder "a"'s file byte for byte, so every awkward number
  // and every record survives the JSON form.
  EXPECT_EQ(readAll(dir.path / "b" / kSettingsFileName), readAll(dir.path / "a" / kSettingsFileName));
  CliRun second = config(dir.path / "b", {"export"});
  EXPECT_EQ(second.out, first.out);

  Json doc = Json::parse(first.out);
  const Json& tool = doc["latheTools"][0];
  // -1e-300 must parse back to the same double. The comparison is exact.
  EXPECT_EQ(tool["calibration"][0], -1e-300);
  EXPECT_EQ(tool["usage"], 4000000000u);
  // The stored 0x0A01A8C0 appears in dotted form with its lowest byte first.
  EXPECT_EQ(doc["machines"][0]["ipAddress"], "192.168.1.10");
  EXPECT_EQ(doc["pendantDevice"], (Json{"Пульт", "Завод"}));
  // The controls come out sorted by their first value, not in the order richSettings gave them.
  EXPECT_EQ(doc["pendantTable"][0]["controls"], (Json{{-3, 2}, {1, 7}, {5, 4294967295u}}));
  // 3 is the newest document version. The bad-document test shows that import refuses 4.
  EXPECT_EQ(doc["version"], 3);
}

TEST(ConfigCommand, ExportShowsNonFiniteValuesThatImportRefuses) {
  // No field may hold NaN or an infinity; a file that does (written by
  // anything but this program) is shown as it is, with the value's bits.
  ScratchDir dir("nonfinite");
  fs::create_directories(dir.path / "a");
  fs::create_directories(dir.path / "b");
  Settings s = richSettings();
  ToolRecord* t = s.tools.lathe.find(u"Резец \"проходной\"");
  ASSERT_NE(t, nullptr);
  // A quiet NaN carrying the payload bits 0xabc. The export must keep those bits, not just write
  // "NaN".
  t->calibration[0] = std::bit_cast<double>(uint64_t(0x7ff8000000000abcULL));  // NaN with a payload
  t->calibration[1] = std::numeric_limits<double>::infinity();
  // writeSettings accepts non-finite values. Only import checks for them.
  ASSERT_TRUE(writeSettings(dir.path / "a" / kSettingsFileName, s));
  CliRun exported = config(dir.path / "a", {"export"});
  ASSERT_EQ(exported.exitCode, 0) << exported.err;
  const Json doc = Json::parse(exported.out);
  // A non-finite value is exported as a string of its 64-bit pattern in hex, payload included.
  // Finite values stay JSON numbers.
  EXPECT_EQ(doc["latheTools"][0]["calibration"][0], "0x7ff8000000000abc");
  EXPECT_EQ(doc["latheTools"][0]["calibration"][1], "0x7ff0000000000000");
  writeAll(dir.path / "doc.json", exported.out);
  CliRun imported = config(dir.path / "b", {"import", (dir.path / "doc.json").string()});
  // Exit code 1 means the document was read and refused.
  EXPECT_EQ(imported.exitCode, 1);
  const std::string expected = "latheTools[0].calibration[0]: a finite number expected (0x7ff8000000000abc is NaN)\n";
  // calibration[1] is also infinite, yet the error output ends with the message for
  // calibration[0]. Only that last line is checked, so any earlier lines do not matter.
  EXPECT_TRUE(imported.err.ends_with(expected)) << imported.err;
  // Folder "b" had no settings file, and the refused import leaves none behind.
  EXPECT_FALSE(fs::exists(dir.path / "b" / kSettingsFileName));
}

TEST(ConfigCommand, ImportRefusesABadDocumentNamingTheKeyAndWritesNothing) {
  // The demo export is the good document. Each case changes a copy of it.
  CliRun demo = config(KADEX_DEMO_DIR, {"export"});
  ASSERT_EQ(demo.exitCode, 0);
  const Json good = Json::parse(demo.out);
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    std::string error;  // expected end of the message
    // Applied to the document's text after `change`, for what a Json value
    // cannot hold (a key given twice, nesting no document has).
    std::function<std::string(const std::string&)> text = {};
  };
  // The demo lathe's X travel limit: (90000 + 2) × 0.001 mm.
  const std::string travelLimit = "a size above 0 and at most 90.002 mm (travelSteps + 2 steps) expected";
  const std::string badAddress =
      "an IPv4 address \"a.b.c.d\" expected (numbers 0 to 255, no blanks or leading zeros)";
  const std::string impossible = " holds a value no machine can work with";
  // The 440-byte block's hex with `hex` written over it at byte `at`.
  auto patchParams = [](Json& j, size_t at, const std::string& hex) {
    // The block is a hex string of two digits per byte, so byte `at` starts at character 2 * at.
    // For example, at = 4 with "c8000000" overwrites bytes 4 to 7, which are characters 8 to 15.
    std::string p = j["machines"][0]["params"];
    // The replacement has the same length as the text it covers, so the string stays 880 digits
    // long and only the targeted field changes.
    p.replace(2 * at, hex.size(), hex);
    j["machines"][0]["params"] = p;
  };
  // `text` with the n-th (0-based) occurrence of `what` replaced.
  auto replaceNth = [](std::string text, const std::string& what, size_t n, const std::string& with) {
    // Finds the first occurrence, then steps forward n times. With n = 1 and "\"vin\": ", the
    // second machine's vin is hit, matching the expected "machines[1].vin". If there are fewer
    // than n + 1 occurrences, the text is returned unchanged.
    size_t at = text.find(what);
    while (at != std::string::npos && n-- > 0) at = text.find(what, at + 1);
    if (at != std::string::npos) text.replace(at, what.size(), with);
    return text;
  };
  // Each case makes one change to the good document and gives the expected last line of the error
  // output. The key is named by its path with indices, e.g. "machines[1].name". The duplicate-key
  // and deep-nesting cases edit the dumped text, because a Json value cannot hold them. The params
  // cases patch single fields of the block, as "200 axes" does with the little-endian 200 at byte
  // 4.
  const Case cases[] = {
      {"future version", [](Json& j) { j["version"] = 4; }, "version: an integer from 0 to 3 expected"},
      {"short params", [](Json& j) { j["machines"][0]["params"] = "00ff"; },
       "machines[0].params: the 440 bytes as 880 hex digits expected"},
      {"text vin", [](Json& j) { j["machines"][1]["vin"] = "00300"; },
       "machines[1].vin: an integer from 0 to 4294967295 expected"},
      {"interface 2", [](Json& j) { j["machines"][1]["interface"] = 2; },
       "machines[1].interface: an integer from 0 to 1 expected"},
      {"bad address", [](Json& j) { j["machines"][0]["ipAddress"] = "10.1.300.1"; },
       "machines[0].ipAddress: " + badAddress},
      {"address with a blank", [](Json& j) { j["machines"][0]["ipAddress"] = " 1.2.3.4"; },
       "machines[0].ipAddress: " + badAddress},
      {"address with leading zeros", [](Json& j) { j["machines"][1]["ipAddress"] = "01.02.03.04"; },
       "machines[1].ipAddress: " + badAddress},
      {"address with a sign", [](Json& j) { j["machines"][0]["ipAddress"] = "1.+2.3.4"; },
       "machines[0].ipAddress: " + badAddress},
      {"address of five numbers", [](Json& j) { j["machines"][0]["ipAddress"] = "1.2.3.4.5"; },
       "machines[0].ipAddress: " + badAddress},
      {"travel +inf", [](Json& j) { j["machines"][0]["axisTravel"][1] = "0x7ff0000000000000"; },
       "machines[0].axisTravel[1]: a finite number expected (0x7ff0000000000000 is +infinity)"},
      {"travel NaN", [](Json& j) { j["machines"][0]["axisTravel"][0] = "0x7ff8000000000000"; },
       "machines[0].axisTravel[0]: a finite number expected (0x7ff8000000000000 is NaN)"},
      {"travel -5", [](Json& j) { j["machines"][0]["axisTravel"][1] = -5; },
       "machines[0].axisTravel[1]: " + travelLimit},
      {"travel beyond the controller's", [](Json& j) { j["machines"][0]["axisTravel"][1] = 90.01; },
       "machines[0].axisTravel[1]: " + travelLimit},
      {"negative touch error", [](Json& j) { j["machines"][0]["maxTouchError"][0] = -0.1; },
       "machines[0].maxTouchError[0]: a value of 0 or more expected"},
      {"switch handling 2", [](Json& j) { j["machines"][0]["endSwitchMode"][1] = 2; },
       "machines[0].endSwitchMode[1]: 0 (correct) or 1 (ask) expected"},
      {"simulated 5", [](Json& j) { j["machines"][1]["simulated"] = 5; },
       "machines[1].simulated: an integer from 0 to 1 expected"},
      {"200 axes", [&](Json& j) { patchParams(j, 4, "c8000000"); }, "machines[0].params: field axisCount" + impossible},
      {"all bytes FF", [](Json& j) { j["machines"][0]["params"] = std::string(880, 'f'); },
       "machines[0].params: field axisCount" + impossible},
      {"NaN step size", [&](Json& j) { patchParams(j, 48, "0000c07f"); },
       "machines[0].params: field stepSize[1]" + impossible},
      {"zero acceleration", [&](Json& j) { patchParams(j, 140, "00000000"); },
       "machines[0].params: field acceleration[0]" + impossible},
      {"lathe tool type 99", [](Json& j) { j["latheTools"][0]["type"] = 99; },
       "latheTools[0].type: an integer from 0 to 10 expected"},
      {"lathe tool type -1", [](Json& j) { j["latheTools"][1]["type"] = -1; },
       "latheTools[1].type: an integer from 0 to 10 expected"},
      {"mill tool type 3", [](Json& j) { j["millTools"][0]["type"] = 3; },
       "millTools[0].type: an integer from 0 to 2 expected"},
      {"NaN geometry", [](Json& j) { j["latheTools"][1]["geometry"][2] = "0x7ff8000000000abc"; },
       "latheTools[1].geometry[2]: a finite number expected (0x7ff8000000000abc is NaN)"},
      {"-inf hand correction", [](Json& j) { j["millTools"][1]["handCorrection"][0] = "0xfff0000000000000"; },
       "millTools[1].handCorrection[0]: a finite number expected (0xfff0000000000000 is -infinity)"},
      {"parity 2", [](Json& j) { j["latheTools"][0]["parity"] = 2; },
       "latheTools[0].parity: an integer from 0 to 1 expected"},
      {"tool set kind 2", [](Json& j) { j["currentToolSetKind"] = 2; },
       "currentToolSetKind: an integer from 0 to 1 expected"},
      {"text longer than any field", [](Json& j) { j["recentPrograms"] = Json{std::string(32768, 'a')}; },
       "recentPrograms[0]: a text of at most 32767 characters expected"},
      {"a name of a mebibyte", [](Json& j) { j["machines"][1]["name"] = std::string(1u << 20, 'x'); },
       "machines[1].name: a text of at most 32767 characters expected"},
      {"a key twice", [](Json&) {}, "runCount: key given twice",
       [&](const std::string& t) { return replaceNth(t, "\"runCount\": ", 0, "\"runCount\": 2,\n  \"runCount\": "); }},
      {"a nested key twice", [](Json&) {}, "machines[1].vin: key given twice",
       [&](const std::string& t) { return replaceNth(t, "\"vin\": ", 1, "\"vin\": 7, \"vin\": "); }},
      {"100 000 nested arrays", [](Json&) {}, "arrays and objects nested deeper than 16 levels",
       [](const std::string&) { return std::string(100000, '[') + std::string(100000, ']'); }},
      {"four geometry values", [](Json& j) { j["latheTools"][1]["geometry"].erase(4); },
       "latheTools[1].geometry: 5 values expected"},
      {"text number", [](Json& j) { j["millTools"][0]["calibration"][2] = "42.5"; },
       "millTools[0].calibration[2]: a number expected"},
      {"same tool twice", [](Json& j) { j["millTools"][1]["name"] = j["millTools"][0]["name"]; },
       "millTools[1].name: a second tool named 'Сверло 5'"},
      {"same machine twice", [](Json& j) { j["machines"][1]["name"] = kLathe; },
       "machines[1].name: a second machine named 'Токарный ТК-200'"},
      {"unknown key", [](Json& j) { j["machines"][0]["colour"] = "red"; }, "machines[0].colour: unknown key"},
      {"missing key", [](Json& j) { j.erase("runCount"); }, "runCount: missing"},
      {"run count 0", [](Json& j) { j["runCount"] = 0; }, "runCount: an integer from 1 to 2147483647 expected"},
      {"one pendant string", [](Json& j) { j["pendantDevice"] = Json{"Пульт"}; },
       "pendantDevice: two strings (product, manufacturer) expected"},
      {"NUL in a name", [](Json& j) { j["currentToolSet"]["name"] = std::string("a\0b", 3); },
       "currentToolSet.name: a string without NUL characters expected"},
      {"seven positions", [](Json& j) { j["machines"][0]["toolSet"]["positions"].erase(7); },
       "machines[0].toolSet.positions: 8 values expected"},
  };
  ScratchDir dir("bad");
  const fs::path target = dir.path / kSettingsFileName;
  // The target holds bytes that are no settings file. Every refused import must leave them exactly
  // as they are, which shows that nothing was written or renamed.
  writeAll(target, "previous bytes");
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so changes do not pile up from one case to the next.
    Json doc = good;
    c.change(doc);
    // dump(2) writes two-space indents and ": " after keys, which is the form the replaceNth
    // patterns search for.
    writeAll(dir.path / "doc.json", c.text ? c.text(doc.dump(2)) : doc.dump(2));
    CliRun r = config(dir.path, {"import", (dir.path / "doc.json").string()});
    EXPECT_EQ(r.exitCode, 1) << c.what;
    const std::string expected = c.error + "\n";
    // An ends-with check done by hand. The size test comes first so the start position of compare
    // cannot wrap around below zero.
    EXPECT_TRUE(r.err.size() >= expected.size() && r.err.compare(r.err.size() - expected.size(), expected.size(), expected) == 0)
        << c.what << ": " << r.err;
    EXPECT_TRUE(readAll(target) == "previous bytes") << c.what;
  }
  // A document cut off after its first key is not JSON at all. It is refused with exit code 1 and
  // leaves the target untouched.
  writeAll(dir.path / "doc.json", "{\"version\": 3,");
  CliRun notJson = config(dir.path, {"import", (dir.path / "doc.json").string()});
  EXPECT_EQ(notJson.exitCode, 1);
  EXPECT_NE(notJson.err.find("not a JSON document"), std::string::npos);
  EXPECT_TRUE(readAll(target) == "previous bytes");
  // Exit code 2 marks a wrong command line: no file argument, a file that does not exist, or an
  // unknown subcommand. Exit code 1 is kept for a document that import refuses.
  EXPECT_EQ(config(dir.path, {"import"}).exitCode, 2);
  EXPECT_EQ(config(dir.path, {"import", (dir.path / "none.json").string()}).exitCode, 2);
  EXPECT_EQ(config(dir.path, {"frobnicate"}).exitCode, 2);
}

TEST(ConfigCommand, ImportKeepsASettingsFileThatCannotBeReadBeforeReplacingIt) {
  ScratchDir dir("keep");
  const fs::path target = dir.path / kSettingsFileName;
  const std::string demoImage = readAll(fs::path(KADEX_DEMO_DIR) / kSettingsFileName);
  // Only the first byte is changed. The error message below shows that import reads it as file
  // version 9.
  const std::string damaged = "\x09" + demoImage.substr(1);  // a version this program does not know
  writeAll(target, damaged);
  CliRun exported = config(KADEX_DEMO_DIR, {"export"});
  ASSERT_EQ(exported.exitCode, 0);
  writeAll(dir.path / "doc.json", exported.out);

  // Import still succeeds over an unreadable file, but it first keeps the old file aside.
  CliRun imported = config(dir.path, {"import", (dir.path / "doc.json").string()});
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(dir.path))
    if (e.path().filename().string().rfind("KadEX.cfg.bad-", 0) == 0) copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  // The time stamp is what follows the "KadEX.cfg.bad-" prefix.
  const std::string stamp = copies[0].filename().string().substr(std::string("KadEX.cfg.bad-").size());
  ASSERT_EQ(stamp.size(), 15u) << stamp;  // YYYYMMDD-HHMMSS
  EXPECT_EQ(stamp[8], '-');
  // The copy holds the damaged bytes exactly. The new file equals the demo file, because the
  // document is the demo export.
  EXPECT_TRUE(readAll(copies[0]) == damaged);
  EXPECT_TRUE(readAll(target) == demoImage);
  EXPECT_EQ(imported.err, "Файл настроек '" + target.string() + "' не прочитан (неизвестная версия файла 9).\n" +
                              "Он сохранён как '" + copies[0].string() + "'.\n");
  // The log file in the data folder also records the name of the copy.
  EXPECT_NE(readAll(dir.path / "Kadex.log").find("kept as '" + copies[0].string() + "'"), std::string::npos);

  // A readable file is replaced without a copy or a word.
  CliRun again = config(dir.path, {"import", (dir.path / "doc.json").string()});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.err, "");
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir.path))
    files += e.path().filename().string().rfind("KadEX.cfg.bad-", 0) == 0;
  // Only the copy from the first import exists.
  EXPECT_EQ(files, 1u);
}

TEST(ConfigCommand, ExportRefusesAMissingOrDamagedFile) {
  ScratchDir dir("export_bad");
  // Without a settings file, export exits with 2 and writes nothing to standard output, so no
  // partial document can be mistaken for a real one.
  CliRun missing = config(dir.path, {"export"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(missing.out, "");
  std::vector<uint8_t> image = encodeSettings(richSettings());
  // Dropping the last 5 bytes of a valid encoding gives a file that is damaged but starts like a
  // real one.
  image.resize(image.size() - 5);
  writeAll(dir.path / kSettingsFileName, std::string(image.begin(), image.end()));
  CliRun damaged = config(dir.path, {"export"});
  EXPECT_EQ(damaged.exitCode, 2);
  EXPECT_EQ(damaged.out, "");
  EXPECT_NE(damaged.err.find("is damaged"), std::string::npos);

  CliRun noFolder = config(dir.path / "no_such_folder", {"export"});
  EXPECT_EQ(noFolder.exitCode, 2);
  // The data folder is checked before anything else, and the message names the whole path.
  EXPECT_EQ(noFolder.err, "kadex-cli: the data folder " + (dir.path / "no_such_folder").string() + " does not exist\n");
}
