// Build-time tool: turns the reviewable demo data list (settings.txt) into
// the binary settings file "KadEX.cfg" of the demo data folder. Each machine
// takes its parameter block from the models file by model name.
// Usage: make_settings MODELS.cfg INPUT.txt OUTPUT.cfg
// An unknown key, an unreadable number, a missing model or tool type, or a
// magazine naming a tool the machine's library lacks stops the build with
// the line.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "data/ModelCatalog.h"
#include "data/SettingsFile.h"
#include "platform/Text.h"
#include "../TextList.h"

using namespace kadex;
using namespace kadex::textlist;

namespace {

// The array is zeroed first, so trailing entries left out of the line become 0: "1.5 2" read into
// three entries gives {1.5, 2, 0}. A false result makes the caller's key test fall through to its
// error branch.
template <size_t N>
bool readDoubles(const std::string& value, std::array<double, N>& out) {
  std::vector<std::string> ws = words(value);
  if (ws.empty() || ws.size() > N) return false;
  out = {};
  for (size_t i = 0; i < ws.size(); ++i)
    if (!readDouble(ws[i], out[i])) return false;
  return true;
}

bool readIp(const std::string& s, uint32_t& ip) {
  unsigned a, b, c, d;
  char extra;
  // The trailing %c catches any characters after the fourth number, so a count of exactly 4 means
  // the text held four numbers and nothing more.
  if (std::sscanf(s.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4) return false;
  if (a > 255 || b > 255 || c > 255 || d > 255) return false;
  ip = a | (b << 8) | (c << 16) | (d << 24);  // first octet in the lowest byte
  return true;
}

// Machines wait until the end of the file, because their parameter block comes from the catalog by
// model name and their magazine is checked against tool libraries that are complete only after
// every tool is read. line keeps the "[machine]" header line for later messages.
struct PendingMachine {
  MachineRecord record;
  std::u16string model;
  // Tells whether axisTravel came from the list; when it did not, the travel is derived from the
  // model.
  bool travelGiven = false;
  int line = 0;
};

// The section that the following key lines belong to; it stays None until the first header.
enum class Block { None, Settings, Machine, LatheTool, MillTool };

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: make_settings MODELS.cfg INPUT.txt OUTPUT.cfg\n";
    return 2;
  }
  // The models file is read first and whole; a file that is missing or does not decode ends the
  // run with code 2.
  ModelCatalog catalog;
  {
    std::ifstream mf(argv[1], std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(mf), {}};
    // is_open is tested after reading, because an unopened stream simply yields no bytes.
    if (!mf.is_open() || catalog.loadBytes(bytes) != ModelFileStatus::Ok) {
      std::cerr << "make_settings: cannot read the models file " << argv[1] << "\n";
      return 2;
    }
  }
  std::ifstream in(argv[2]);
  if (!in) {
    std::cerr << "make_settings: cannot read " << argv[2] << "\n";
    return 2;
  }

  Settings settings;
  std::vector<PendingMachine> machines;
  // Each tool remembers its machine kind. Tools go into the libraries only after the whole file is
  // read, so duplicates are reported after parsing.
  std::vector<std::pair<MachineKind, ToolRecord>> tools;
  Block block = Block::None;
  std::string line;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    std::cerr << argv[2] << ":" << lineNo << ": " << why << "\n";
    return 1;
  };

  while (std::getline(in, line)) {
    ++lineNo;
    line = content(line);
    if (line.empty()) continue;
    if (line == "[settings]") { block = Block::Settings; continue; }
    if (line == "[machine]") {
      block = Block::Machine;
      machines.emplace_back();
      machines.back().line = lineNo;
      continue;
    }
    if (line == "[lathe tool]" || line == "[mill tool]") {
      block = line == "[mill tool]" ? Block::MillTool : Block::LatheTool;
      tools.emplace_back(block == Block::MillTool ? MachineKind::Mill : MachineKind::Lathe, ToolRecord{});
      continue;
    }
    std::string key, value;
    if (!splitKeyValue(line, key, value)) return fail("expected key = value");
    // Converted once per line for the keys that take text; numeric keys read the UTF-8 value
    // instead.
    std::u16string text = fromUtf8(value);
    long long n = 0;

    switch (block) {
      case Block::None: return fail("value before the first block");
      case Block::Settings:
        // A known key whose value does not read falls through to the final else and fails like an
        // unknown key. runCount must be at least 1. A repeated key replaces the earlier value.
        if (key == "lastLatheMachine") settings.lastLatheMachine = text;
        else if (key == "lastMillMachine") settings.lastMillMachine = text;
        else if (key == "runCount" && readInteger(value, 1, INT32_MAX, n)) settings.runCount = int32_t(n);
        else return fail("bad settings line '" + key + "'");
        break;
      case Block::Machine: {
        PendingMachine& pm = machines.back();
        MachineRecord& m = pm.record;
        if (key == "name") m.name = text;
        else if (key == "model") pm.model = text;
        else if (key == "simulated" && readInteger(value, 0, 1, n)) m.simulated = int32_t(n);
        else if (key == "vin" && readInteger(value, 0, 0xFFFFF, n)) m.vin = uint32_t(n);
        else if (key == "interface" && (value == "USB" || value == "ETH")) m.linkInterface = value == "USB" ? kLinkUsb : kLinkEthernet;
        else if (key == "ip" && readIp(value, m.ipAddress)) {}
        else if (key == "axisTravel" && readDoubles(value, m.axisTravel)) pm.travelGiven = true;
        else if (key == "machineZeroShift" && readDoubles(value, m.machineZeroShift)) {}
        else if (key == "maxTouchError" && readDoubles(value, m.maxTouchError)) {}
        else if (key == "nominalGap" && readDoubles(value, m.nominalGap)) {}
        else if (key == "gapDeviation" && readDoubles(value, m.gapDeviation)) {}
        else if (key == "endSwitchMode") {
          std::vector<std::string> ws = words(value);
          if (ws.empty() || ws.size() > 8) return fail("endSwitchMode takes 1 to 8 values");
          // Entries beyond the values given keep their default.
          for (size_t i = 0; i < ws.size(); ++i) {
            if (!readInteger(ws[i], 0, 1, n)) return fail("endSwitchMode values are 0 or 1");
            m.endSwitchMode[i] = int32_t(n);
          }
        }
        else if (key == "toolSet") m.toolSet.name = text;
        else if (key.size() == 5 && key.rfind("tool", 0) == 0 && key[4] >= '1' && key[4] <= '8')
          m.toolSet.positions[size_t(key[4] - '1')] = text;
        else return fail("bad machine line '" + key + "'");
        break;
      }
      case Block::LatheTool:
      case Block::MillTool: {
        MachineKind kind = tools.back().first;
        ToolRecord& t = tools.back().second;
        double minutes = 0;
        if (key == "name") t.name = text;
        else if (key == "type") {
          // Any type from 0 to 100 is accepted only when toolParamCount knows it for this tool's
          // machine kind, so the same number can be valid for lathe tools and refused for mill
          // tools.
          if (!readInteger(value, 0, 100, n) || toolParamCount(kind, int32_t(n)) == 0) return fail("no such tool type");
          t.type = int32_t(n);
        }
        else if (key == "parity" && readInteger(value, 0, 1, n)) t.positionParity = int32_t(n);
        else if (key == "geometry" && readDoubles(value, t.geometry)) {}
        else if (key == "calibration" && readDoubles(value, t.calibration)) {}
        else if (key == "handCorrection" && readDoubles(value, t.handCorrection)) {}
        else if (key == "lifeMinutes" && readDouble(value, minutes) && toolTimeFromMinutes(minutes))
          t.lifePeriod_ds = *toolTimeFromMinutes(minutes);
        else if (key == "usageMinutes" && readDouble(value, minutes) && toolTimeFromMinutes(minutes))
          t.usage_ds = *toolTimeFromMinutes(minutes);
        else if (key == "lifeTracking" && readInteger(value, 0, 1, n)) t.lifeTracking = uint32_t(n);
        else if (key == "referenceMachine") t.referenceMachine = text;
        else return fail("bad tool line '" + key + "'");
        break;
      }
    }
  }

  // Names must be unique within one kind's library; a lathe tool and a mill tool may share a name.
  for (auto& [kind, t] : tools) {
    if (t.name.empty()) {
      std::cerr << argv[2] << ": a tool has no name\n";
      return 1;
    }
    ToolLibrary& lib = settings.tools.of(kind);
    if (lib.contains(t.name)) {
      std::cerr << argv[2] << ": tool '" << toUtf8(t.name) << "' appears twice\n";
      return 1;
    }
    lib.insert(t);
  }
  for (PendingMachine& pm : machines) {
    MachineRecord& m = pm.record;
    const ControllerParams* params = catalog.find(pm.model);
    if (m.name.empty() || !params) {
      std::cerr << argv[2] << ":" << pm.line << ": machine without a name or with an unknown model\n";
      return 1;
    }
    // The model's block is applied first, because the default travel below and the machine kind
    // used for the library check both depend on it.
    m.applyParams(*params);
    // The default travel of each linear axis is travel steps × step size; 20000 steps of 0.01 give
    // 200.
    if (!pm.travelGiven)
      for (int a = 0; a < m.linearAxisCount(); ++a)
        m.axisTravel[size_t(a)] = double(params->travelSteps(a)) * double(params->stepSize(a));
    if (m.simulated) m.linkInterface = kLinkUsb;  // as the machine editor stores a simulated machine
    // The magazine is checked against the library of the machine's own kind, taken from the
    // applied parameters.
    const ToolLibrary& lib = settings.tools.of(m.kind());
    for (const auto& p : m.toolSet.positions) {
      if (!p.empty() && !lib.contains(p)) {
        std::cerr << argv[2] << ":" << pm.line << ": machine '" << toUtf8(m.name) << "' names unknown tool '"
                  << toUtf8(p) << "'\n";
        return 1;
      }
    }
    // Checked last, so a machine that has an unknown model or an unknown tool is reported for that
    // cause first.
    if (settings.machines.find(m.name)) {
      std::cerr << argv[2] << ":" << pm.line << ": machine name '" << toUtf8(m.name) << "' appears twice\n";
      return 1;
    }
    settings.machines.put(m);
  }
  // Output errors end the run with code 2, as input file errors do.
  if (!WriteSettings(argv[3], settings)) {
    std::cerr << "make_settings: cannot write " << argv[3] << "\n";
    return 2;
  }
  return 0;
}
