// Build-time tool: turns the reviewable model list (models.txt) into the
// binary models file "KadEX_Dev.cfg" of the demo data folder.
// Usage: make_models INPUT.txt OUTPUT.cfg
// Every key names a field of the controller parameter block; an unknown key,
// an unreadable number or too many values stops the build with the line.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "data/ControllerParams.h"
#include "data/ModelCatalog.h"
#include "platform/Text.h"
#include "TextList.h"

using kadex::ControllerParams;
using namespace kadex::textlist;

namespace {

// Kind selects both the accepted range of a value and the width of one element: U32, I32, F32 and
// KindCode elements are 4 bytes apart, U16 elements 2 bytes and U8 elements 1 byte.
enum class Kind { U32, I32, F32, U16, U8, KindCode };

// Maps one key of the text list to a place in the parameter block; the values of a line go to
// consecutive elements starting at offset, and count is the most values a line may give.
struct Field {
  const char* key;
  size_t offset;
  Kind kind;
  int count;
};

// main searches this table in order and keeps the last match, so a key listed twice would use its
// later entry. Example: "stepSize = 0.01 0.01 0.005" writes three floats at kStepSize, kStepSize +
// 4 and kStepSize + 8, and the other five elements keep whatever the block held.
const Field kFields[] = {
    {"axisCount", ControllerParams::kAxisCount, Kind::U32, 1},
    {"arcAxisCount", ControllerParams::kArcAxisCount, Kind::U32, 1},
    {"rotaryAxisCount", ControllerParams::kRotaryAxisCount, Kind::U32, 1},
    {"turretAxis", ControllerParams::kTurretAxis, Kind::U32, 1},
    {"spindleHasEncoder", ControllerParams::kSpindleHasEncoder, Kind::U32, 1},
    {"rapidFactor", ControllerParams::kRapidFactor, Kind::F32, 1},
    {"spindleMaxRpm", ControllerParams::kSpindleMaxRpm, Kind::U32, 1},
    {"spindleMinRpm", ControllerParams::kSpindleMinRpm, Kind::U32, 1},
    {"spindleCountsPerRev", ControllerParams::kSpindleCountsPerRev, Kind::U32, 1},
    {"turretPositions", ControllerParams::kTurretPositions, Kind::U32, 1},
    {"stepSize", ControllerParams::kStepSize, Kind::F32, 8},
    {"travelSteps", ControllerParams::kTravelSteps, Kind::I32, 8},
    {"maxVelocity", ControllerParams::kMaxVelocity, Kind::F32, 8},
    {"acceleration", ControllerParams::kAcceleration, Kind::F32, 8},
    {"velocityJump", ControllerParams::kVelocityJump, Kind::F32, 8},
    {"endSwitchAxisMask", ControllerParams::kEndSwitchAxisMask, Kind::U32, 1},
    {"turretTiming", ControllerParams::kTurretTiming, Kind::U32, 3},
    {"turretRate", ControllerParams::kTurretRate, Kind::F32, 1},
    {"spindleDriveTable", ControllerParams::kSpindleDriveTable, Kind::U16, 20},
    {"spindleFilterGain", ControllerParams::kSpindleFilterGain, Kind::F32, 1},
    {"axisRoleBits", ControllerParams::kAxisRoleBits, Kind::U8, 8},
    {"axisRoleBits2", ControllerParams::kAxisRoleBits2, Kind::U8, 8},
    {"directionWord", ControllerParams::kDirectionWord, Kind::U16, 1},
    {"machineKindWord", ControllerParams::kMachineKindWord, Kind::U16, 1},
    {"tcpFreeAxes", ControllerParams::kTcpFreeAxes, Kind::U16, 1},
    {"wzpFreeAxes", ControllerParams::kWzpFreeAxes, Kind::U16, 1},
    {"axisKindCode", ControllerParams::kAxisKindCode, Kind::KindCode, 8},
    {"stepFactor", ControllerParams::kStepFactor, Kind::F32, 8},
};

// Reads through readDouble and then narrows to float, so the stored value has float precision
// only.
bool readFloat(const std::string& w, float& v) {
  double d = 0;
  if (!readDouble(w, d)) return false;
  v = float(d);
  return true;
}

// Stores one value of a field; false when it does not read or fit.
bool store(ControllerParams& p, const Field& f, int index, const std::string& w) {
  // Each case checks the range before it casts, so the casts below never cut a value. The byte
  // position is offset + index × element width; for example, index 3 of a U16 field lands 6 bytes
  // after its offset.
  long long v = 0;
  float x = 0;
  switch (f.kind) {
    case Kind::U32:
      if (!readInteger(w, 0, 0xFFFFFFFFLL, v)) return false;
      p.setU32(f.offset + 4 * size_t(index), uint32_t(v));
      return true;
    case Kind::I32:
      // A signed value is stored as its two's-complement bit pattern, so -5 becomes 0xFFFFFFFB in
      // the 32-bit element.
      if (!readInteger(w, INT32_MIN, INT32_MAX, v)) return false;
      p.setU32(f.offset + 4 * size_t(index), uint32_t(int32_t(v)));
      return true;
    case Kind::KindCode:
      if (!readInteger(w, 0, 255, v)) return false;
      // The 0..255 code goes into the second byte of its 32-bit element: a code of 3 is stored as
      // 0x300.
      p.setU32(f.offset + 4 * size_t(index), uint32_t(v) << 8);
      return true;
    case Kind::F32:
      if (!readFloat(w, x)) return false;
      p.setF32(f.offset + 4 * size_t(index), x);
      return true;
    case Kind::U16:
      if (!readInteger(w, 0, 0xFFFF, v)) return false;
      p.setU16(f.offset + 2 * size_t(index), uint16_t(v));
      return true;
    case Kind::U8:
      if (!readInteger(w, 0, 0xFF, v)) return false;
      p.setU8(f.offset + size_t(index), uint8_t(v));
      return true;
  }
  // Reached only for a Kind value outside the listed enumerators.
  return false;
}

}  // namespace

// Each "[model]" line appends a default block, and every later key line writes into the newest
// block. Exit code 2 means a usage or file error, and 1 means a content error.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_models INPUT.txt OUTPUT.cfg\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "make_models: cannot read " << argv[1] << "\n";
    return 2;
  }
  std::vector<ControllerParams> models;
  std::string line;
  int lineNo = 0;
  // lineNo is captured by reference, so each message carries the line being read; returning 1 lets
  // callers write "return fail(...)".
  auto fail = [&](const std::string& why) {
    std::cerr << argv[1] << ":" << lineNo << ": " << why << "\n";
    return 1;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    line = content(line);
    if (line.empty()) continue;
    if (line == "[model]") {
      models.emplace_back();
      continue;
    }
    // A key line needs a block to write to, so one before the first section is an error.
    if (models.empty()) return fail("value before the first [model]");
    std::string key, value;
    if (!splitKeyValue(line, key, value)) return fail("expected key = value");
    ControllerParams& p = models.back();
    if (key == "name") {
      std::u16string name = kadex::fromUtf8(value);
      // The 16-character limit counts UTF-16 code units after conversion, not bytes of the UTF-8
      // text.
      if (name.empty() || name.size() > 16) return fail("model name must have 1 to 16 characters");
      p.setModelName(name);
      continue;
    }
    if (key == "mill") {
      long long v = 0;
      if (!readInteger(value, 0, 1, v)) return fail("mill must be 0 or 1");
      // Only bit 0 of the machine-kind word changes and its other bits stay. Example: 0x0010 with
      // mill = 1 gives 0x0011. A later machineKindWord line rewrites all 16 bits, this one
      // included, so the order of the two keys matters.
      p.setU16(ControllerParams::kMachineKindWord, uint16_t((p.machineKindWord() & ~1u) | unsigned(v)));
      continue;
    }
    std::vector<std::string> ws = words(value);
    // The i-th word names axis i. At most 8 names are allowed, each of one or two UTF-16 units.
    if (key == "axisLetters") {
      if (ws.size() > 8) return fail("at most 8 axis names");
      for (size_t i = 0; i < ws.size(); ++i) {
        std::u16string n = kadex::fromUtf8(ws[i]);
        if (n.size() > 2) return fail("axis names have one or two characters");
        p.setAxisName(int(i), n);
      }
      continue;
    }
    const Field* field = nullptr;
    for (const auto& f : kFields)
      if (key == f.key) field = &f;
    if (!field) return fail("unknown key '" + key + "'");
    // A line may give fewer values than count; stepSize, for instance, accepts 1 to 8.
    if (ws.empty() || ws.size() > size_t(field->count))
      return fail(key + " takes 1 to " + std::to_string(field->count) + " values");
    // The first bad value stops the build; values stored before it are dropped, because nothing is
    // written out.
    for (size_t i = 0; i < ws.size(); ++i)
      if (!store(p, *field, int(i), ws[i])) return fail("bad value '" + ws[i] + "' for " + key);
  }
  // Checked only after the whole file is read, because keys may come in any order within a model.
  for (size_t k = 0; k < models.size(); ++k) {
    const ControllerParams& p = models[k];
    if (p.modelName().empty()) {
      std::cerr << argv[1] << ": model " << k + 1 << " has no name\n";
      return 1;
    }
    // Example: axisCount 3 with rotaryAxisCount 4 is refused, and so are 0 and 9 axes.
    if (p.axisCount() < 1 || p.axisCount() > 8 || p.rotaryAxisCount() > p.axisCount()) {
      std::cerr << argv[1] << ": model " << kadex::toUtf8(p.modelName()) << ": bad axis counts\n";
      return 1;
    }
  }
  // trunc replaces any existing output file.
  std::vector<uint8_t> bytes = kadex::ModelCatalog::encode(models);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // A file that did not open or a write that failed leaves the stream in a failed state, so this
  // one check catches both.
  if (!out.flush()) {
    std::cerr << "make_models: cannot write " << argv[2] << "\n";
    return 2;
  }
  return 0;
}
