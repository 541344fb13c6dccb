// The settings file as JSON; see SettingsJson.h.
#include "SettingsJson.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <optional>

#include "data/ModelCatalog.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace kadex::cli {

using Json = nlohmann::ordered_json;

namespace {

// ---------------------------------------------------------------- writing

Json number(double v) {
  // JSON has no NaN or infinity, so a non-finite value is written as a string: "0x" followed by
  // the 16 hex digits of its bit pattern. Reader::real recognises that form and refuses it with
  // the value's name.
  if (std::isfinite(v)) return v;
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(std::bit_cast<uint64_t>(v)));
  return buf;
}

// The shortest decimal text (at most 9 significant digits) that reads back
// as the same single-precision value: 0.0025, not 0.00249999994.
std::string shortestFloatText(float f) {
  // The loop tries 6, then 7, 8 and 9 significant digits, and stops at the first text that strtof
  // reads back as the same float. For 0.0025f, "%.6g" already gives "0.0025". If no shorter text
  // matches, the loop ends with the 9-digit text.
  char buf[64];
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, double(f));
    if (std::strtof(buf, nullptr) == f) break;
  }
  return buf;
}

// A float field as a JSON number with the shortest exact text.
Json floatNumber(float f) {
  if (!std::isfinite(f)) return number(double(f));
  // The short text is parsed instead of assigning double(f). The JSON then holds the double
  // nearest "0.0025" rather than the widened float 0.00249999994..., so the output shows the short
  // text, and narrowing it back to float gives f again. Exceptions are off; the text of a finite
  // %g value is always a number literal.
  return Json::parse(shortestFloatText(f), nullptr, false);
}

template <size_t N>
Json numbers(const std::array<double, N>& values) {
  // Every element goes through number(), so a non-finite entry becomes its hex string and the rest
  // stay numbers.
  Json a = Json::array();
  for (double v : values) a.push_back(number(v));
  return a;
}

Json text(const std::u16string& s) { return toUtf8(s); }

Json toolSetJson(const ToolSet& set) {
  Json positions = Json::array();
  for (const auto& p : set.positions) positions.push_back(text(p));
  return Json{{"name", text(set.name)}, {"positions", positions}};
}

// These ten keys must be the same set that readTool requires, or an exported tool would not
// import.
Json toolJson(const ToolRecord& t) {
  Json j;
  j["name"] = text(t.name);
  j["type"] = t.type;
  j["geometry"] = numbers(t.geometry);
  j["calibration"] = numbers(t.calibration);
  j["handCorrection"] = numbers(t.handCorrection);
  j["parity"] = t.positionParity;
  j["usage"] = t.usage_ds;
  j["lifePeriod"] = t.lifePeriod_ds;
  j["lifeTracking"] = t.lifeTracking;
  j["referenceMachine"] = text(t.referenceMachine);
  return j;
}

// Two lower-case digits per byte with no separators, unlike hexBytes. readHex also accepts
// upper-case digits.
std::string hexText(std::span<const uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

// Every named field of the parameter block, for review.
Json paramFieldsJson(const ControllerParams& p) {
  using P = ControllerParams;
  // Reads eight consecutive 4-byte floats, one per axis: axis i is at offset + 4 * i, so axis 7 is
  // at offset + 28.
  auto perAxisF = [&](size_t offset) {
    Json a = Json::array();
    for (size_t i = 0; i < 8; ++i) a.push_back(floatNumber(p.f32(offset + 4 * i)));
    return a;
  };
  auto perAxisU32 = [&](size_t offset, bool isSigned) {
    Json a = Json::array();
    for (size_t i = 0; i < 8; ++i) {
      uint32_t v = p.u32(offset + 4 * i);
      // A signed field keeps its bit pattern but is shown as int32, so 0xFFFFFFFF appears as -1.
      a.push_back(isSigned ? Json(int32_t(v)) : Json(v));
    }
    return a;
  };
  auto bytes8 = [&](size_t offset) {
    Json a = Json::array();
    for (size_t i = 0; i < 8; ++i) a.push_back(p.raw()[offset + i]);
    return a;
  };
  auto letters = [&](size_t offset) {
    Json a = Json::array();
    for (size_t i = 0; i < 8; ++i) {
      // Each axis letter is one 16-bit unit; a zero unit shows as an empty string.
      char16_t c = char16_t(p.u16(offset + 2 * i));
      a.push_back(c ? toUtf8(std::u16string(1, c)) : std::string());
    }
    return a;
  };
  // These fields are for reading only. Import accepts "paramFields" as an optional key but ignores
  // it and rebuilds the block from the "params" hex alone.
  Json j;
  j["axisCount"] = p.axisCount();
  j["arcAxisCount"] = p.arcAxisCount();
  j["rotaryAxisCount"] = p.rotaryAxisCount();
  j["turretAxis"] = p.turretAxis();
  j["spindleHasEncoder"] = p.spindleHasEncoder();
  j["rapidFactor"] = floatNumber(p.rapidFactor());
  j["spindleMaxRpm"] = p.spindleMaxRpm();
  j["spindleMinRpm"] = p.spindleMinRpm();
  j["spindleCountsPerRev"] = p.spindleCountsPerRev();
  j["turretPositions"] = p.turretPositions();
  j["stepSize"] = perAxisF(P::kStepSize);
  j["travelSteps"] = perAxisU32(P::kTravelSteps, true);
  j["maxVelocity"] = perAxisF(P::kMaxVelocity);
  j["acceleration"] = perAxisF(P::kAcceleration);
  j["velocityJump"] = perAxisF(P::kVelocityJump);
  j["endSwitchAxisMask"] = p.endSwitchAxisMask();
  j["turretTiming"] = Json{p.turretTiming(0), p.turretTiming(1), p.turretTiming(2)};
  j["turretRate"] = floatNumber(p.turretRate());
  Json drive = Json::array();
  // Ten [command, output] pairs, one per drive table entry.
  for (int k = 0; k < 10; ++k) drive.push_back(Json{p.spindleDriveCommand(k), p.spindleDriveOutput(k)});
  j["spindleDriveTable"] = drive;
  j["spindleFilterGain"] = floatNumber(p.spindleFilterGain());
  j["axisRoleBits"] = bytes8(P::kAxisRoleBits);
  j["axisRoleBits2"] = bytes8(P::kAxisRoleBits2);
  j["directionWord"] = p.directionWord();
  j["machineKindWord"] = p.machineKindWord();
  j["tcpFreeAxes"] = p.tcpFreeAxes();
  j["wzpFreeAxes"] = p.wzpFreeAxes();
  j["modelName"] = text(p.modelName());
  j["axisLetters"] = letters(P::kAxisLetters);
  j["axisKindCode"] = perAxisU32(P::kAxisKindCode, false);
  j["axisLetters2"] = letters(P::kAxisLetters2);
  j["stepFactor"] = perAxisF(P::kStepFactor);
  return j;
}

std::string ipText(uint32_t ip) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip & 0xFF, (ip >> 8) & 0xFF, (ip >> 16) & 0xFF, ip >> 24);
  return buf;
}

Json machineJson(const MachineRecord& m) {
  Json j;
  j["name"] = text(m.name);
  j["vin"] = m.vin;
  j["ipAddress"] = ipText(m.ipAddress);
  j["interface"] = m.linkInterface;
  j["simulated"] = m.simulated;
  // The hex text is the block that import uses; "paramFields" beside it is only a decoded view of
  // the same bytes.
  j["params"] = hexText(m.params.raw());
  j["paramFields"] = paramFieldsJson(m.params);
  j["axisTravel"] = numbers(m.axisTravel);
  j["machineZeroShift"] = numbers(m.machineZeroShift);
  j["nominalGap"] = numbers(m.nominalGap);
  j["gapDeviation"] = numbers(m.gapDeviation);
  j["endSwitchMode"] = m.endSwitchMode;
  j["maxTouchError"] = numbers(m.maxTouchError);
  j["toolSet"] = toolSetJson(m.toolSet);
  return j;
}

Json pendantJson(const PendantEntry& e) {
  Json controls = Json::array();
  // The control map becomes a list of [action, index] pairs; readPendant reads the same shape and
  // refuses repeated actions.
  for (const auto& [action, index] : e.controls) controls.push_back(Json{action, index});
  Json j;
  j["product"] = text(e.product);
  j["manufacturer"] = text(e.manufacturer);
  j["analogAxisMax"] = e.analogAxisMax;
  j["defaultStep"] = number(e.defaultStep_mm);
  j["secondStep"] = number(e.secondStep_mm);
  j["controls"] = controls;
  return j;
}

// ---------------------------------------------------------------- reading

// Collects the first failure as "key: why".
class Reader {
 public:
  // Only the first failure is kept, so the message names the innermost field that broke the chain
  // of && checks. fail always returns false, so callers can write `return r.fail(...)`.
  std::string error;

  bool fail(const std::string& key, const std::string& why) {
    if (error.empty()) error = key + ": " + why;
    return false;
  }

  // An object with exactly these keys (`optional` ones may be missing).
  bool object(const Json& j, const std::string& key, std::initializer_list<const char*> keys,
              std::initializer_list<const char*> optional = {}) {
    // Required keys are checked first, so a missing key is reported before any unknown one. Key
    // order in the document does not matter.
    if (!j.is_object()) return fail(key, "an object expected");
    for (const char* k : keys)
      if (!j.contains(k)) return fail(join(key, k), "missing");
    for (const auto& [k, v] : j.items()) {
      bool known = false;
      for (const char* e : keys) known = known || k == e;
      for (const char* e : optional) known = known || k == e;
      if (!known) return fail(join(key, k), "unknown key");
    }
    return true;
  }

  bool string(const Json& j, const std::string& key, std::u16string& out) {
    if (!j.is_string()) return fail(key, "a string expected");
    const std::string& utf8 = j.get_ref<const std::string&>();
    // Each UTF-16 unit takes at least one UTF-8 byte: longer texts are
    // refused before they are converted.
    const std::string tooLong = "a text of at most " + std::to_string(kMaxSettingsTextUnits) + " characters expected";
    if (utf8.size() > 4 * kMaxSettingsTextUnits) return fail(key, tooLong);
    std::u16string s = fromUtf8(utf8);
    // Counted again after conversion, because a character outside the basic plane becomes two
    // UTF-16 units.
    if (s.size() > kMaxSettingsTextUnits) return fail(key, tooLong);
    // The file ends a string at its first zero unit.
    if (s.find(u'\0') != std::u16string::npos) return fail(key, "a string without NUL characters expected");
    out = std::move(s);
    return true;
  }

  // Unsigned JSON numbers are compared as uint64, so a value above INT64_MAX cannot wrap into
  // range; when min is 0 or less, every unsigned value passes the lower bound. A number with a
  // fraction, such as 1.5 or 1.0, is neither kind and is refused. For example, a uint32_t field
  // given -1 fails because -1 < 0.
  template <class T>
  bool integer(const Json& j, const std::string& key, T& out, int64_t min = std::numeric_limits<T>::min(),
               int64_t max = std::numeric_limits<T>::max()) {
    bool inRange = false;
    int64_t v = 0;
    if (j.is_number_unsigned()) {
      uint64_t u = j.get<uint64_t>();
      inRange = u <= uint64_t(max) && (min <= 0 || u >= uint64_t(min));
      v = int64_t(u);
    } else if (j.is_number_integer()) {
      v = j.get<int64_t>();
      inRange = v >= min && v <= max;
    }
    if (!inRange)
      return fail(key, "an integer from " + std::to_string(min) + " to " + std::to_string(max) + " expected");
    out = T(v);
    return true;
  }

  // A finite number. Export writes a non-finite value as "0x" and its 16
  // hex digits so that it shows; no field of the file may hold one, so
  // import names it and refuses it.
  bool real(const Json& j, const std::string& key, double& out) {
    if (j.is_number()) {
      const double v = j.get<double>();
      if (!std::isfinite(v)) return fail(key, "a finite number expected");
      out = v;
      return true;
    }
    // A string is only named as a non-finite value when it is exactly "0x" plus 16 hex digits (18
    // characters, all consumed by %n) and its bits are NaN or infinity. Any other string,
    // including a finite bit pattern, gets "a number expected".
    if (j.is_string()) {
      const std::string& s = j.get_ref<const std::string&>();
      unsigned long long bits = 0;
      int used = 0;
      if (s.size() == 18 && std::sscanf(s.c_str(), "0x%16llx%n", &bits, &used) == 1 && used == 18 &&
          !std::isfinite(std::bit_cast<double>(uint64_t(bits))))
        return fail(key, "a finite number expected (" + s + " is " + nonFiniteName(std::bit_cast<double>(uint64_t(bits))) + ")");
    }
    return fail(key, "a number expected");
  }
  static std::string nonFiniteName(double v) { return std::isnan(v) ? "NaN" : v > 0 ? "+infinity" : "-infinity"; }

  template <class T, size_t N, class Each>
  bool array(const Json& j, const std::string& key, std::array<T, N>& out, Each each) {
    // The JSON array must have exactly N entries. They are read into `tmp`, so `out` stays
    // unchanged when any element fails.
    if (!j.is_array() || j.size() != N) return fail(key, std::to_string(N) + " values expected");
    std::array<T, N> tmp{};
    for (size_t i = 0; i < N; ++i)
      if (!each(j[i], key + "[" + std::to_string(i) + "]", tmp[i])) return false;
    out = tmp;
    return true;
  }
  template <size_t N>
  bool reals(const Json& j, const std::string& key, std::array<double, N>& out) {
    return array(j, key, out, [&](const Json& v, const std::string& k, double& d) { return real(v, k, d); });
  }

  // At the top level the key is empty, so fields are named "version", not ".version".
  static std::string join(const std::string& key, const std::string& sub) { return key.empty() ? sub : key + "." + sub; }
};

bool readToolSet(Reader& r, const Json& j, const std::string& key, ToolSet& out) {
  if (!r.object(j, key, {"name", "positions"})) return false;
  ToolSet set;
  // The set is assigned to `out` only after both its parts were read, through the final comma
  // expression.
  return r.string(j["name"], key + ".name", set.name) &&
         r.array(j["positions"], key + ".positions", set.positions,
                 [&](const Json& v, const std::string& k, std::u16string& s) { return r.string(v, k, s); }) &&
         (out = std::move(set), true);
}

// A tool of the library of `kind`: its type indexes that kind's type table.
bool readTool(Reader& r, const Json& j, const std::string& key, MachineKind kind, ToolRecord& t) {
  if (!r.object(j, key,
                {"name", "type", "geometry", "calibration", "handCorrection", "parity", "usage", "lifePeriod",
                 "lifeTracking", "referenceMachine"}))
    return false;
  // The largest type index is one less than the kind's table size; an empty table gives -1, so
  // every type is refused.
  const int64_t lastType = int64_t(toolTypes(kind).size()) - 1;
  return r.string(j["name"], key + ".name", t.name) && r.integer(j["type"], key + ".type", t.type, 0, lastType) &&
         r.reals(j["geometry"], key + ".geometry", t.geometry) &&
         r.reals(j["calibration"], key + ".calibration", t.calibration) &&
         r.reals(j["handCorrection"], key + ".handCorrection", t.handCorrection) &&
         r.integer(j["parity"], key + ".parity", t.positionParity, 0, 1) &&
         r.integer(j["usage"], key + ".usage", t.usage_ds) &&
         r.integer(j["lifePeriod"], key + ".lifePeriod", t.lifePeriod_ds) &&
         r.integer(j["lifeTracking"], key + ".lifeTracking", t.lifeTracking, 0, 1) &&
         r.string(j["referenceMachine"], key + ".referenceMachine", t.referenceMachine);
}

bool readLibrary(Reader& r, const Json& j, const std::string& key, MachineKind kind, ToolLibrary& lib) {
  if (!j.is_array()) return r.fail(key, "an array of tools expected");
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string k = key + "[" + std::to_string(i) + "]";
    ToolRecord t;
    if (!readTool(r, j[i], k, kind, t)) return false;
    // The library is keyed by tool name, so a second tool with the same name would replace the
    // first; it is refused so that no tool of the document is lost.
    if (lib.contains(t.name)) return r.fail(k + ".name", "a second tool named '" + toUtf8(t.name) + "'");
    lib.insert(std::move(t));
  }
  return true;
}

bool readHex(Reader& r, const Json& j, const std::string& key, ControllerParams& out) {
  const std::string why = "the " + std::to_string(ControllerParams::kSize) + " bytes as " +
                          std::to_string(2 * ControllerParams::kSize) + " hex digits expected";
  if (!j.is_string()) return r.fail(key, why);
  const std::string& s = j.get_ref<const std::string&>();
  // The text must have exactly two digits per byte, with no blanks or prefix; any non-hex
  // character refuses the whole block.
  if (s.size() != 2 * ControllerParams::kSize) return r.fail(key, why);
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  ControllerParams p;
  for (size_t i = 0; i < ControllerParams::kSize; ++i) {
    int hi = digit(s[2 * i]), lo = digit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return r.fail(key, why);
    p.raw()[i] = uint8_t(hi * 16 + lo);
  }
  out = p;
  return true;
}

// Exactly the text export writes: four decimal numbers 0..255 without
// blanks, signs or leading zeros (a leading zero reads as octal elsewhere).
std::optional<uint32_t> ipFromText(const std::string& s) {
  uint32_t address = 0;
  size_t at = 0;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (at >= s.size() || s[at] != '.') return std::nullopt;
      ++at;
    }
    const size_t begin = at;
    unsigned value = 0;
    while (at < s.size() && at - begin < 3 && s[at] >= '0' && s[at] <= '9') value = value * 10 + unsigned(s[at++] - '0');
    const size_t digits = at - begin;
    if (digits == 0 || (digits > 1 && s[begin] == '0') || value > 255) return std::nullopt;
    address |= value << (8 * octet);  // first octet in the lowest byte
  }
  if (at != s.size()) return std::nullopt;
  return address;
}

// A non-string value and a malformed address both get the same message.
bool readIp(Reader& r, const Json& j, const std::string& key, uint32_t& out) {
  if (j.is_string())
    if (std::optional<uint32_t> address = ipFromText(j.get_ref<const std::string&>())) {
      out = *address;
      return true;
    }
  return r.fail(key, "an IPv4 address \"a.b.c.d\" expected (numbers 0 to 255, no blanks or leading zeros)");
}

bool readMachine(Reader& r, const Json& j, const std::string& key, MachineRecord& m) {
  if (!r.object(j, key,
                {"name", "vin", "ipAddress", "interface", "simulated", "params", "axisTravel", "machineZeroShift",
                 "nominalGap", "gapDeviation", "endSwitchMode", "maxTouchError", "toolSet"},
                {"paramFields"}))
    return false;
  // The block is read into a local first, so it can be checked before applyParams puts it in the
  // record.
  ControllerParams params;
  const bool ok =
      r.string(j["name"], key + ".name", m.name) && r.integer(j["vin"], key + ".vin", m.vin) &&
      readIp(r, j["ipAddress"], key + ".ipAddress", m.ipAddress) &&
      r.integer(j["interface"], key + ".interface", m.linkInterface, 0, 1) &&
      r.integer(j["simulated"], key + ".simulated", m.simulated, 0, 1) &&
      readHex(r, j["params"], key + ".params", params) &&
      r.reals(j["axisTravel"], key + ".axisTravel", m.axisTravel) &&
      r.reals(j["machineZeroShift"], key + ".machineZeroShift", m.machineZeroShift) &&
      r.reals(j["nominalGap"], key + ".nominalGap", m.nominalGap) &&
      r.reals(j["gapDeviation"], key + ".gapDeviation", m.gapDeviation) &&
      r.array(j["endSwitchMode"], key + ".endSwitchMode", m.endSwitchMode,
              [&](const Json& v, const std::string& k, int32_t& x) { return r.integer(v, k, x); }) &&
      r.reals(j["maxTouchError"], key + ".maxTouchError", m.maxTouchError) &&
      readToolSet(r, j["toolSet"], key + ".toolSet", m.toolSet);
  if (!ok) return false;
  // The block must drive a machine by the rules of the models file.
  if (std::u16string field = ModelCatalog::impossibleField(params); !field.empty())
    return r.fail(key + ".params", "field " + toUtf8(field) + " holds a value no machine can work with");
  // The linear axes by the machine editor's rules: a size above 0 and at
  // most (travelSteps + 2) × stepSize, switch settings not negative, the
  // handling 0 or 1.
  for (int a = 0; a < int(params.linearAxisCount()); ++a) {
    const size_t i = size_t(a);
    const std::string at = "[" + std::to_string(a) + "]";
    // For example, 20000 travel steps of 0.005 mm give a limit of 20002 × 0.005 = 100.01 mm. The
    // relative margin of 1e-6 keeps an exact limit from being refused because of rounding in the
    // decimal text.
    const double limit = (double(params.travelSteps(a)) + 2.0) * double(params.stepSize(a));
    if (!(m.axisTravel[i] > 0 && m.axisTravel[i] <= limit + std::fabs(limit) * 1e-6))
      return r.fail(key + ".axisTravel" + at,
                    "a size above 0 and at most " + formatNumber("%.6lg", limit) + " mm (travelSteps + 2 steps) expected");
    if (!(m.maxTouchError[i] >= 0)) return r.fail(key + ".maxTouchError" + at, "a value of 0 or more expected");
    if (!(m.nominalGap[i] >= 0)) return r.fail(key + ".nominalGap" + at, "a value of 0 or more expected");
    if (!(m.gapDeviation[i] >= 0)) return r.fail(key + ".gapDeviation" + at, "a value of 0 or more expected");
    if (m.endSwitchMode[i] != 0 && m.endSwitchMode[i] != 1)
      return r.fail(key + ".endSwitchMode" + at, "0 (correct) or 1 (ask) expected");
  }
  // Bytes 296..303 are not kept by the settings file (they read back as 0);
  // clearing them here keeps import -> export -> import exact.
  for (size_t i = 296; i < 304; ++i) params.raw()[i] = 0;
  // applyParams runs last, after the block has passed every check and bytes 296..303 were cleared.
  m.applyParams(params);
  return true;
}

bool readPendant(Reader& r, const Json& j, const std::string& key, PendantEntry& e) {
  if (!r.object(j, key, {"product", "manufacturer", "analogAxisMax", "defaultStep", "secondStep", "controls"}))
    return false;
  if (!(r.string(j["product"], key + ".product", e.product) &&
        r.string(j["manufacturer"], key + ".manufacturer", e.manufacturer) &&
        r.integer(j["analogAxisMax"], key + ".analogAxisMax", e.analogAxisMax) &&
        r.real(j["defaultStep"], key + ".defaultStep", e.defaultStep_mm) &&
        r.real(j["secondStep"], key + ".secondStep", e.secondStep_mm)))
    return false;
  const Json& controls = j["controls"];
  if (!controls.is_array()) return r.fail(key + ".controls", "an array of [action, index] pairs expected");
  for (size_t i = 0; i < controls.size(); ++i) {
    const std::string k = key + ".controls[" + std::to_string(i) + "]";
    const Json& pair = controls[i];
    if (!pair.is_array() || pair.size() != 2) return r.fail(k, "an [action, index] pair expected");
    int32_t action = 0;
    uint32_t index = 0;
    if (!r.integer(pair[0], k + "[0]", action) || !r.integer(pair[1], k + "[1]", index)) return false;
    // Controls are a map keyed by action, so a repeated action would silently replace the first;
    // it is refused instead.
    if (e.controls.count(action)) return r.fail(k, "action " + std::to_string(action) + " given twice");
    e.controls[action] = index;
  }
  return true;
}

}  // namespace

// The keys are written in the same order that settingsFromJson lists them, and ordered_json keeps
// that order in the text. `version` comes from the caller, not from `s`.
Json settingsToJson(const Settings& s, int32_t version) {
  auto strings = [](const std::vector<std::u16string>& list) {
    Json a = Json::array();
    for (const auto& p : list) a.push_back(text(p));
    return a;
  };
  auto library = [](const ToolLibrary& lib) {
    Json a = Json::array();
    for (const auto& [name, t] : lib.records()) a.push_back(toolJson(t));
    return a;
  };
  Json machines = Json::array();
  for (const auto& [name, m] : s.machines.machines()) machines.push_back(machineJson(m));
  Json pendants = Json::array();
  for (const auto& [key, e] : s.pendants) pendants.push_back(pendantJson(e));

  Json j;
  j["version"] = version;
  j["recentPrograms"] = strings(s.recentPrograms);
  j["recentUpdateSources"] = strings(s.recentUpdateSources);
  j["latheTools"] = library(s.tools.lathe);
  j["millTools"] = library(s.tools.mill);
  j["currentToolSet"] = toolSetJson(s.currentToolSet);
  j["machines"] = machines;
  j["runCount"] = s.runCount;
  j["lastMillMachine"] = text(s.lastMillMachine);
  j["lastLatheMachine"] = text(s.lastLatheMachine);
  j["currentToolSetKind"] = s.currentToolSetKind;
  j["pendantDevice"] = Json{text(s.pendantProduct), text(s.pendantManufacturer)};
  j["pendantTable"] = pendants;
  j["editorModeStrip"] = s.editorModeStrip;
  j["editorPauseStrip"] = s.editorPauseStrip;
  return j;
}

// Everything is read into a local Settings, and `out` is replaced only when the whole document
// passed. The result is empty on success, or the first failure as "key: why".
std::string settingsFromJson(const Json& j, Settings& out) {
  Reader r;
  Settings s;
  if (!r.object(j, "",
                {"version", "recentPrograms", "recentUpdateSources", "latheTools", "millTools", "currentToolSet",
                 "machines", "runCount", "lastMillMachine", "lastLatheMachine", "currentToolSetKind",
                 "pendantDevice", "pendantTable", "editorModeStrip", "editorPauseStrip"}))
    return r.error.empty() ? "document: an object expected" : r.error;
  int32_t version = 0;
  // A version above kSettingsFileVersion is refused along with negative ones.
  if (!r.integer(j["version"], "version", version, 0, kSettingsFileVersion)) return r.error;

  auto stringList = [&](const char* key, std::vector<std::u16string>& list) {
    const Json& a = j[key];
    if (!a.is_array()) return r.fail(key, "an array of strings expected");
    for (size_t i = 0; i < a.size(); ++i) {
      std::u16string v;
      if (!r.string(a[i], std::string(key) + "[" + std::to_string(i) + "]", v)) return false;
      list.push_back(std::move(v));
    }
    return true;
  };
  if (!stringList("recentPrograms", s.recentPrograms) || !stringList("recentUpdateSources", s.recentUpdateSources) ||
      !readLibrary(r, j["latheTools"], "latheTools", MachineKind::Lathe, s.tools.lathe) ||
      !readLibrary(r, j["millTools"], "millTools", MachineKind::Mill, s.tools.mill) ||
      !readToolSet(r, j["currentToolSet"], "currentToolSet", s.currentToolSet))
    return r.error;

  const Json& machines = j["machines"];
  // The comma expression returns r.error after fail has set it.
  if (!machines.is_array()) return r.fail("machines", "an array of machines expected"), r.error;
  for (size_t i = 0; i < machines.size(); ++i) {
    const std::string k = "machines[" + std::to_string(i) + "]";
    MachineRecord m;
    if (!readMachine(r, machines[i], k, m)) return r.error;
    // Machines are keyed by name, so a repeated name is refused instead of overwriting the earlier
    // machine.
    if (s.machines.find(m.name)) return r.fail(k + ".name", "a second machine named '" + toUtf8(m.name) + "'"), r.error;
    s.machines.put(std::move(m));
  }

  // The reader turns a run count below 1 into 1; refusing it keeps the
  // round trip exact.
  if (!r.integer(j["runCount"], "runCount", s.runCount, 1, INT32_MAX) ||
      !r.string(j["lastMillMachine"], "lastMillMachine", s.lastMillMachine) ||
      !r.string(j["lastLatheMachine"], "lastLatheMachine", s.lastLatheMachine) ||
      !r.integer(j["currentToolSetKind"], "currentToolSetKind", s.currentToolSetKind, 0, 1))
    return r.error;

  const Json& device = j["pendantDevice"];
  if (!device.is_array() || device.size() != 2)
    return r.fail("pendantDevice", "two strings (product, manufacturer) expected"), r.error;
  if (!r.string(device[0], "pendantDevice[0]", s.pendantProduct) ||
      !r.string(device[1], "pendantDevice[1]", s.pendantManufacturer))
    return r.error;
  const Json& table = j["pendantTable"];
  if (!table.is_array()) return r.fail("pendantTable", "an array of pendant entries expected"), r.error;
  for (size_t i = 0; i < table.size(); ++i) {
    const std::string k = "pendantTable[" + std::to_string(i) + "]";
    PendantEntry e;
    if (!readPendant(r, table[i], k, e)) return r.error;
    // Pendant entries are keyed by the (product, manufacturer) pair; two entries for the same pair
    // are refused.
    PendantKey pk{e.product, e.manufacturer};
    if (s.pendants.count(pk)) return r.fail(k, "a second entry for the same device"), r.error;
    s.pendants[pk] = std::move(e);
  }
  if (!r.integer(j["editorModeStrip"], "editorModeStrip", s.editorModeStrip, 0, 1) ||
      !r.integer(j["editorPauseStrip"], "editorPauseStrip", s.editorPauseStrip, 0, 1))
    return r.error;
  out = std::move(s);
  return {};
}

}  // namespace kadex::cli
