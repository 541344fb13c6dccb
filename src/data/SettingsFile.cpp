// Reading and writing "KadEX.cfg"; see SettingsFile.h.
//
// Layout (little-endian, no padding): int32 file version, then the fields of
// the top level in a fixed order (recent lists, the two tool libraries, two
// unused tool set lists, the current tool set, the machines, run count, last
// machines, current tool set kind; from version 1 the pendant section, from
// version 3 the editor options). A wide string is int32 n (units including
// one terminating zero) followed by n UTF-16 units; a list is int32 count and
// count items. Records carry their own version word and are read by it.
//
// Reading keeps one rule throughout: an item is committed only after it was
// read whole, and the first short read or impossible count stops the whole
// read. Counts are checked against the bytes left before any item is read,
// and strings are copied unit by unit, so no allocation follows a count
// that the file has not proved.
#include "data/SettingsFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

#include "platform/ByteIO.h"
#include "platform/Format.h"

namespace kadex {

namespace {

// ---------------------------------------------------------------- reading

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : in_(data) {}

  bool ok() const { return !in_.failed() && !stopped_; }
  size_t position() const { return in_.position(); }

  int32_t i32() { return ok() ? in_.i32() : 0; }
  uint32_t u32() { return ok() ? in_.u32() : 0; }
  uint16_t u16() { return ok() ? in_.u16() : 0; }
  uint8_t u8() { return ok() ? in_.u8() : 0; }
  double f64() { return ok() ? in_.f64() : 0.0; }
  bool bytes(uint8_t* out, size_t n) { return ok() && in_.bytes(out, n); }
  bool skip(size_t n) { return ok() && in_.skip(n); }

  // Text up to the first zero unit within the n units of the string.
  std::u16string wide() {
    std::u16string s;
    int32_t n = i32();
    if (!ok()) return s;
    if (n < 0 || size_t(n) > kMaxSettingsTextUnits + 1 || size_t(n) > in_.remaining() / 2) {
      stopped_ = true;
      return s;
    }
    std::span<const uint8_t> units = in_.span(size_t(n) * 2);
    for (size_t i = 0; i + 1 < units.size(); i += 2) {
      char16_t c = char16_t(loadU16(&units[i]));
      if (c == 0) break;
      s.push_back(c);
    }
    return s;
  }

  // A list count that each item (at least `minItemBytes` long) could fill;
  // anything else stops the read and gives 0.
  size_t count(size_t minItemBytes) {
    int32_t n = i32();
    if (!ok()) return 0;
    if (n < 0 || size_t(n) > in_.remaining() / minItemBytes) {
      stopped_ = true;
      return 0;
    }
    return size_t(n);
  }

 private:
  ByteReader in_;
  bool stopped_ = false;
};

// Smallest possible sizes, for checking counts.
constexpr size_t kMinWide = 4;
constexpr size_t kMinToolRecord = 4 + kMinWide + 12 * 8 + 4 + 4;
constexpr size_t kMinToolSet = 4 + 9 * kMinWide;
constexpr size_t kMinMachineRecord = 4 + kMinWide + 400;
constexpr size_t kMinPendantEntry = 3 * 4 + 4;
constexpr size_t kControlPair = 8;

void readToolSet(Reader& r, ToolSet& set) {
  r.i32();  // record version: one layout so far
  set.name = r.wide();
  for (auto& p : set.positions) p = r.wide();
}

ToolRecord readToolRecord(Reader& r) {
  ToolRecord t;
  int32_t v = r.i32();
  t.name = r.wide();
  for (double& g : t.geometry) g = r.f64();
  for (int i = 0; i < 3; ++i) t.calibration[size_t(i)] = r.f64();
  for (double& c : t.calibration) c = r.f64();  // block B wins for the shared three
  t.type = r.i32();
  t.positionParity = r.i32();
  if (v >= 1)
    for (double& h : t.handCorrection) h = r.f64();
  if (v >= 2) {
    t.lifePeriod_ds = r.u32();
    t.usage_ds = r.u32();
    t.lifeTracking = uint32_t(r.i32());
  }
  if (v >= 3) t.referenceMachine = r.wide();
  return t;
}

// The 440-byte parameter block as a record of version v keeps it. N = 8 from
// version 1 on, 7 in version 0; entries not read stay 0. Pieces in file order
// (block offsets):
//   44 bytes -> 0..43;  five arrays of N 4-byte items -> 44, 76, 108, 140, 172;
//   five int32 -> 204..220;  40 bytes -> 224..263;  u16 264, u16 266,
//   u32 268, 272, 276;  N bytes -> 280;  N bytes -> 288;  N exponents k ->
//   float 2^k at 408 + 4i;  [v0: 1 byte skipped];  four u16 -> 304..310;
//   32 bytes -> 312 (model name);  16 bytes -> 344 (axis letters);
//   [v0: 2 bytes skipped];  8 (v0) or N u32 -> 360;  [v>=2] N u16 -> 392;
//   [v>=3] N floats -> 408, replacing the exponents.
// For version 3 this consumes exactly the 440 bytes the writer wrote; the
// writer's bytes 296..303 land in the exponents, so block bytes 296..303
// come back as 0.
ControllerParams readParamBlock(Reader& r, int32_t v) {
  ControllerParams p;
  auto& b = p.raw();
  const size_t n = v >= 1 ? 8 : 7;
  r.bytes(&b[0], 44);
  for (size_t arr : {44u, 76u, 108u, 140u, 172u})
    for (size_t i = 0; i < n; ++i) r.bytes(&b[arr + 4 * i], 4);
  for (size_t off : {204u, 208u, 212u, 216u, 220u}) r.bytes(&b[off], 4);
  r.bytes(&b[224], 40);
  r.bytes(&b[264], 2);
  r.bytes(&b[266], 2);
  r.bytes(&b[268], 4);
  r.bytes(&b[272], 4);
  r.bytes(&b[276], 4);
  r.bytes(&b[280], n);
  r.bytes(&b[288], n);
  // Step factors of older records are stored as exponents: 2^k.
  for (size_t i = 0; i < n; ++i) {
    int8_t k = int8_t(r.u8());
    if (r.ok()) p.setF32(ControllerParams::kStepFactor + 4 * i, std::ldexp(1.0f, k));
  }
  if (v == 0) r.skip(1);
  for (size_t off : {304u, 306u, 308u, 310u}) r.bytes(&b[off], 2);
  r.bytes(&b[312], 32);
  r.bytes(&b[344], 16);
  if (v == 0) r.skip(2);
  const size_t kinds = v == 0 ? 8 : n;
  for (size_t i = 0; i < kinds; ++i) r.bytes(&b[360 + 4 * i], 4);
  if (v >= 2)
    for (size_t i = 0; i < n; ++i) r.bytes(&b[392 + 2 * i], 2);
  if (v >= 3)
    for (size_t i = 0; i < n; ++i) r.bytes(&b[408 + 4 * i], 4);
  return p;
}

MachineRecord readMachineRecord(Reader& r) {
  MachineRecord m;
  int32_t v = r.i32();
  m.name = r.wide();
  m.applyParams(readParamBlock(r, v));
  const size_t n = v >= 1 ? 8 : 7;
  m.vin = r.u32();
  m.ipAddress = r.u32();
  m.linkInterface = r.i32();
  for (size_t i = 0; i < n; ++i) m.axisTravel[i] = r.f64();
  for (size_t i = 0; i < n; ++i) m.machineZeroShift[i] = r.f64();
  readToolSet(r, m.toolSet);
  for (size_t i = 0; i < n; ++i) m.nominalGap[i] = r.f64();
  for (size_t i = 0; i < n; ++i) m.gapDeviation[i] = r.f64();
  for (size_t i = 0; i < n; ++i) m.endSwitchMode[i] = r.i32();
  for (size_t i = 0; i < n; ++i) m.maxTouchError[i] = r.f64();
  m.simulated = r.i32();
  return m;
}

PendantEntry readPendantEntry(Reader& r, int32_t fileVersion) {
  PendantEntry e;
  e.product = r.wide();
  e.manufacturer = r.wide();
  e.analogAxisMax = r.i32();
  if (fileVersion >= 2) {
    e.defaultStep_mm = r.f64();
    e.secondStep_mm = r.f64();
  }
  size_t pairs = r.count(kControlPair);
  for (size_t i = 0; i < pairs && r.ok(); ++i) {
    int32_t action = r.i32();
    uint32_t index = r.u32();
    if (r.ok()) e.controls[action] = index;  // a later pair for an action wins
  }
  return e;
}

std::vector<std::u16string> readWideList(Reader& r) {
  std::vector<std::u16string> list;
  size_t n = r.count(kMinWide);
  for (size_t i = 0; i < n && r.ok(); ++i) list.push_back(r.wide());
  return list;
}

void readLibrary(Reader& r, ToolLibrary& lib) {
  size_t n = r.count(kMinToolRecord);
  for (size_t i = 0; i < n && r.ok(); ++i) {
    ToolRecord t = readToolRecord(r);
    if (r.ok()) lib.insert(std::move(t));
  }
}

void readSettingsBody(Reader& r, int32_t version, Settings& s, bool applyCurrentToolSet) {
  auto programs = readWideList(r);
  if (!r.ok()) return;
  s.recentPrograms = std::move(programs);
  auto sources = readWideList(r);
  if (!r.ok()) return;
  s.recentUpdateSources = std::move(sources);

  readLibrary(r, s.tools.lathe);
  if (!r.ok()) return;
  readLibrary(r, s.tools.mill);
  if (!r.ok()) return;

  for (int list = 0; list < 2 && r.ok(); ++list) {  // tool set lists: read and dropped
    size_t n = r.count(kMinToolSet);
    for (size_t i = 0; i < n && r.ok(); ++i) {
      ToolSet discard;
      readToolSet(r, discard);
    }
  }
  if (!r.ok()) return;

  ToolSet current;
  readToolSet(r, current);
  if (!r.ok()) return;
  s.currentToolSet = current;

  size_t machines = r.count(kMinMachineRecord);
  for (size_t i = 0; i < machines && r.ok(); ++i) {
    MachineRecord m = readMachineRecord(r);
    if (r.ok()) s.machines.put(std::move(m));
  }
  if (!r.ok()) return;

  int32_t runCount = r.i32();
  if (!r.ok()) return;
  s.runCount = runCount < 1 ? 1 : runCount;

  std::u16string lastMill = r.wide();
  if (!r.ok()) return;
  s.lastMillMachine = std::move(lastMill);
  std::u16string lastLathe = r.wide();
  if (!r.ok()) return;
  s.lastLatheMachine = std::move(lastLathe);

  int32_t kind = r.i32();
  if (!r.ok()) return;
  s.currentToolSetKind = kind;
  if (applyCurrentToolSet && s.currentToolSet.hasAnyTool() && (kind == 0 || kind == 1)) {
    MachineKind k = kind == 1 ? MachineKind::Mill : MachineKind::Lathe;
    for (const auto& [name, rec] : s.machines.machines()) {
      if (rec.kind() != k) continue;
      s.machines.find(name)->toolSet = s.currentToolSet;
    }
  }

  if (version >= 1) {
    s.pendants.clear();
    std::u16string product = r.wide();
    std::u16string manufacturer = r.wide();
    if (!r.ok()) return;
    s.pendantProduct = std::move(product);
    s.pendantManufacturer = std::move(manufacturer);
    size_t entries = r.count(kMinPendantEntry);
    for (size_t i = 0; i < entries && r.ok(); ++i) {
      PendantEntry e = readPendantEntry(r, version);
      if (r.ok()) s.pendants[{e.product, e.manufacturer}] = std::move(e);
    }
    if (!r.ok()) return;
  }

  if (version == 3) {
    int32_t mode = r.i32();
    int32_t pause = r.i32();
    if (!r.ok()) return;
    s.editorModeStrip = mode;
    s.editorPauseStrip = pause;
  }
}

// ---------------------------------------------------------------- writing

void writeWide(ByteWriter& w, const std::u16string& s) {
  w.i32(int32_t(s.size() + 1));
  for (char16_t c : s) w.u16(uint16_t(c));
  w.u16(0);
}

void writeToolSet(ByteWriter& w, const ToolSet& set) {
  w.i32(kToolSetRecordVersion);
  writeWide(w, set.name);
  for (const auto& p : set.positions) writeWide(w, p);
}

void writeToolRecord(ByteWriter& w, const ToolRecord& t) {
  w.i32(kToolRecordVersion);
  writeWide(w, t.name);
  for (double g : t.geometry) w.f64(g);
  for (int i = 0; i < 3; ++i) w.f64(t.calibration[size_t(i)]);
  for (double c : t.calibration) w.f64(c);
  w.i32(t.type);
  w.i32(t.positionParity);
  for (double h : t.handCorrection) w.f64(h);
  w.u32(t.lifePeriod_ds);
  w.u32(t.usage_ds);
  w.i32(int32_t(t.lifeTracking));
  writeWide(w, t.referenceMachine);
}

void writeMachineRecord(ByteWriter& w, const MachineRecord& m) {
  w.i32(kMachineRecordVersion);
  writeWide(w, m.name);
  w.bytes(m.params.raw().data(), ControllerParams::kSize);
  w.u32(m.vin);
  w.u32(m.ipAddress);
  w.i32(m.linkInterface);
  for (double v : m.axisTravel) w.f64(v);
  for (double v : m.machineZeroShift) w.f64(v);
  writeToolSet(w, m.toolSet);
  for (double v : m.nominalGap) w.f64(v);
  for (double v : m.gapDeviation) w.f64(v);
  for (int32_t v : m.endSwitchMode) w.i32(v);
  for (double v : m.maxTouchError) w.f64(v);
  w.i32(m.simulated);
}

void writePendantEntry(ByteWriter& w, const PendantEntry& e) {
  writeWide(w, e.product);
  writeWide(w, e.manufacturer);
  w.i32(e.analogAxisMax);
  w.f64(e.defaultStep_mm);
  w.f64(e.secondStep_mm);
  w.i32(int32_t(e.controls.size()));
  for (const auto& [action, index] : e.controls) {
    w.i32(action);
    w.u32(index);
  }
}

void writeLibrary(ByteWriter& w, const ToolLibrary& lib) {
  w.i32(int32_t(lib.size()));
  for (const auto& [name, t] : lib.records()) writeToolRecord(w, t);
}

}  // namespace

SettingsReadReport decodeSettings(std::span<const uint8_t> image, Settings& settings, bool applyCurrentToolSet) {
  SettingsReadReport rep;
  Reader r(image);
  int32_t version = r.i32();
  if (!r.ok()) {
    rep.status = SettingsReadStatus::BadVersion;
    return rep;
  }
  rep.version = version;
  if (uint32_t(version) > uint32_t(kSettingsFileVersion)) {
    rep.status = SettingsReadStatus::BadVersion;
    return rep;
  }
  readSettingsBody(r, version, settings, applyCurrentToolSet);
  rep.status = r.ok() ? SettingsReadStatus::Complete : SettingsReadStatus::StoppedEarly;
  if (!r.ok()) rep.stoppedAt = r.position();
  return rep;
}

std::vector<uint8_t> encodeSettings(const Settings& s, const MachineRecord* current) {
  ByteWriter w;
  w.i32(kSettingsFileVersion);
  w.i32(int32_t(s.recentPrograms.size()));
  for (const auto& p : s.recentPrograms) writeWide(w, p);
  w.i32(int32_t(s.recentUpdateSources.size()));
  for (const auto& p : s.recentUpdateSources) writeWide(w, p);
  writeLibrary(w, s.tools.lathe);
  writeLibrary(w, s.tools.mill);
  w.i32(0);  // lathe tool sets
  w.i32(0);  // mill tool sets
  writeToolSet(w, current ? current->toolSet : s.currentToolSet);
  w.i32(int32_t(s.machines.size()));
  for (const auto& [name, m] : s.machines.machines())
    writeMachineRecord(w, (current && current->name == name) ? *current : m);
  w.i32(s.runCount);
  writeWide(w, s.lastMillMachine);
  writeWide(w, s.lastLatheMachine);
  w.i32(current ? (current->kind() == MachineKind::Mill ? 1 : 0) : s.currentToolSetKind);
  writeWide(w, s.pendantProduct);
  writeWide(w, s.pendantManufacturer);
  w.i32(int32_t(s.pendants.size()));
  for (const auto& [key, e] : s.pendants) writePendantEntry(w, e);
  w.i32(s.editorModeStrip);
  w.i32(s.editorPauseStrip);
  return std::move(w.bytes());
}

SettingsReadReport readSettings(const std::filesystem::path& file, Settings& settings, bool applyCurrentToolSet) {
  removeStaleTemporaries(file);
  SettingsReadReport rep;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return rep;
  rep.status = SettingsReadStatus::Unreadable;
  std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxSettingsFileBytes) return rep;
  std::ifstream in(file, std::ios::binary);
  if (!in) return rep;
  std::vector<uint8_t> image(static_cast<size_t>(size));
  if (size) in.read(reinterpret_cast<char*>(image.data()), std::streamsize(size));
  image.resize(size_t(in.gcount()));
  return decodeSettings(image, settings, applyCurrentToolSet);
}

std::u16string settingsProblemText(const SettingsReadReport& report) {
  switch (report.status) {
    case SettingsReadStatus::Unreadable: return u"файл не открывается или больше 64 МБ";
    case SettingsReadStatus::BadVersion:
      if (report.version == -1) return u"файл пуст";
      return formatText(u"неизвестная версия файла %d", {report.version});
    case SettingsReadStatus::StoppedEarly:
      return formatText(u"файл поврежден, чтение остановлено на байте %d", {int64_t(report.stoppedAt)});
    case SettingsReadStatus::Missing:
    case SettingsReadStatus::Complete: break;
  }
  return {};
}

std::optional<std::filesystem::path> keepUnreadableSettings(const std::filesystem::path& file,
                                                            std::string_view stamp) {
  const std::string base = file.filename().string() + ".bad-" + std::string(stamp);
  for (int n = 1; n <= 100; ++n) {
    const std::filesystem::path copy = file.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    std::error_code ec;
    // copy_options::none refuses an existing target: an earlier copy stays.
    if (std::filesystem::copy_file(file, copy, std::filesystem::copy_options::none, ec)) return copy;
    if (ec != std::errc::file_exists && !std::filesystem::exists(copy)) return std::nullopt;
  }
  return std::nullopt;
}

namespace {
// "<name>.tmp<pid>_<random>": the temporary of a save by process <pid>.
constexpr char kTemporaryInfix[] = ".tmp";

std::filesystem::path temporaryFor(const std::filesystem::path& target) {
  std::random_device rd;
  return target.parent_path() /
         (target.filename().string() + kTemporaryInfix + std::to_string(getpid()) + "_" + std::to_string(rd()));
}
}  // namespace

size_t removeStaleTemporaries(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path target = file;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec))) {
    std::filesystem::path resolved = std::filesystem::weakly_canonical(file, ec);
    if (!ec) target = resolved;
  }
  const std::filesystem::path dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  const std::string prefix = target.filename().string() + kTemporaryInfix;
  size_t removed = 0;
  std::filesystem::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // Only names of our own pattern, and only when the process that made
    // the file is gone: a save running in another instance keeps its file.
    const size_t digitsEnd = name.find('_', prefix.size());
    if (digitsEnd == std::string::npos || digitsEnd == prefix.size() || digitsEnd - prefix.size() > 9) continue;
    bool digits = true;
    for (size_t i = prefix.size(); i < digitsEnd; ++i) digits = digits && name[i] >= '0' && name[i] <= '9';
    if (!digits) continue;
    const pid_t pid = pid_t(std::stol(name.substr(prefix.size(), digitsEnd - prefix.size())));
    if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) {
      std::error_code removeError;
      if (std::filesystem::remove(it->path(), removeError)) ++removed;
    }
  }
  return removed;
}

bool replaceFileAtomically(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
  // A settings file that is a symbolic link is written where it points, so
  // the link stays a link.
  std::error_code ec;
  std::filesystem::path target = file;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec))) {
    std::filesystem::path resolved = std::filesystem::weakly_canonical(file, ec);
    if (ec) return false;
    target = resolved;
  }
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const std::filesystem::path tmp = temporaryFor(dir / target.filename());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  // The new file keeps the permission bits of the one it replaces.
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) ok = false;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += size_t(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && std::rename(tmp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  // Make the rename itself durable; a failure here does not undo the write.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

bool writeSettings(const std::filesystem::path& file, const Settings& settings, const MachineRecord* currentMachine) {
  std::vector<uint8_t> image = encodeSettings(settings, currentMachine);
  return replaceFileAtomically(file, image);
}

}  // namespace kadex
