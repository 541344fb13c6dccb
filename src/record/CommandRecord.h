// One record of the low-level program.
// Layout (little-endian, packed): u8 kind, u8 total length (4 + 4 × set mask
// bits, at most 68), u16 field mask, then one 32-bit value per set mask bit in
// ascending bit order. Values are signed or unsigned integers or IEEE-754
// single floats according to the field; this type only moves the 32 bits.
// Fields 0..3 are the kind's parameters, 4..4+N-1 the axes, 4+N.. the extras;
// the core expands a record into 2N+9 values (absent fields 0).
// The record's vocabulary lives here too: the kinds (CommandKind), the feed
// mode a feed's sign selects (FeedMode) and the spindle speed modes
// (SpindleMode, SpindleModeWord), so every layer names them the same way.
// Names carry their units as docs/Conventions.md says; record fields are in
// the record's own fixed point (rpm × 1024, s × 65536, steps).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace kadex {

// Kind byte of a record. The parser makes 1 to 10, 13, 14, 17, 19, 23, 24,
// 33 and 34; run control and manual operations make 25 to 28, 31 and 32.
// Any other kind (11, 12, 15, 16, 18, 20 to 22, 29, 30) is consumed by the
// core without effect.
enum class CommandKind : uint8_t {
  None = 0,            // no command loaded, or the loaded one is finished
  FeedMove = 1,        // G1
  RapidMove = 2,       // G0
  ArcCw = 3,           // G2 (G3 with the arc swap flag)
  ArcCcw = 4,          // G3 (G2 with the arc swap flag)
  Dwell = 5,           // G4
  SpindleTurn = 6,     // G9: wait one spindle revolution
  Thread = 7,          // G32
  ShuttleMove = 8,     // shuttle_move
  ShuttleArcCw = 9,    // shuttle_cw_arc
  ShuttleArcCcw = 10,  // shuttle_ccw_arc
  Stop = 13,           // M0
  Spindle = 14,        // M3
  Output = 17,         // M8
  EndSwitchSearch = 19,  // M60
  ToolChange = 23,     // M6, M600
  ProgramEnd = 24,     // M30: end of one pass of the repeat grid
  ZeroRelativeAxis = 25,
  SetTurretPosition = 26,
  Resume = 27,         // restart at the recorded stop point when no input is active
  CalibrationSearch = 28,
  SetAxisPositions = 31,
  SearchEndSwitches = 32,
  Rotation = 33,       // M16: continuous rotation of an extra axis
  SpindleNoWait = 34,  // M3 with "wait0"
};

constexpr bool isArcKind(CommandKind k) {
  return k == CommandKind::ArcCw || k == CommandKind::ArcCcw || k == CommandKind::ShuttleArcCw ||
         k == CommandKind::ShuttleArcCcw;
}
constexpr bool isShuttleKind(CommandKind k) {
  return k == CommandKind::ShuttleMove || k == CommandKind::ShuttleArcCw || k == CommandKind::ShuttleArcCcw;
}
// Straight moves and arcs without the shuttle motion (G0, G1, G2, G3).
constexpr bool isPlainMoveKind(CommandKind k) {
  return k == CommandKind::FeedMove || k == CommandKind::RapidMove || k == CommandKind::ArcCw ||
         k == CommandKind::ArcCcw;
}
// Every kind the planner moves the axes for.
constexpr bool isMoveKind(CommandKind k) {
  return isPlainMoveKind(k) || k == CommandKind::Thread || isShuttleKind(k);
}
// The kinds whose field 2 is a feed: feed moves, arcs and shuttles (the
// thread's field 2 is its feed per revolution).
constexpr bool carriesFeed(CommandKind k) {
  return k == CommandKind::FeedMove || k == CommandKind::ArcCw || k == CommandKind::ArcCcw || isShuttleKind(k);
}

// True when `field` of a record of `kind` holds a single-precision float on
// a machine with `axisCount` axes: the feed (field 2) of moves, arcs, threads
// and shuttles, and the DIG, ANGLE and TWIST fields (4+2n .. 7+2n) of
// shuttles. All other fields are 32-bit integers.
inline bool isFloatField(CommandKind kind, int field, int axisCount) {
  if (field == 2) return carriesFeed(kind) || kind == CommandKind::Thread;
  return isShuttleKind(kind) && field >= 4 + 2 * axisCount && field <= 7 + 2 * axisCount;
}

// Modal feed mode: a feed written negative in field 2 is per spindle
// revolution, a positive one per second; the mode stays until the next feed.
enum class FeedMode : uint8_t { PerSecond = 1, PerRevolution = 2 };
constexpr FeedMode feedModeOf(float feed) { return feed < 0 ? FeedMode::PerRevolution : FeedMode::PerSecond; }

// Spindle speed mode as the interpreter keeps it and the spindle segment
// carries it (word 4).
enum class SpindleMode : uint8_t { Rpm = 1, SurfaceSpeed = 2, Positioning = 3 };

// The mode word of M3 as a spindle record carries it in the high half of
// field 1. The main spindle takes the first three (one less than its
// SpindleMode, spindleModeOfRecord); the others are for an axis turning as
// spindle.
enum class SpindleModeWord : uint32_t {
  Rpm = 0,          // "rpm"
  SurfaceSpeed = 1, // "css"
  Positioning = 2,  // "step"
  CalibrationClear = 3,  // "calibr_clear"
  CalibrationSet = 4,    // "calibr_set"
  CalibrationGet = 5,    // "calibr_get"
  Simple = 6,            // "simple"
};
inline constexpr uint32_t kLargestRecordSpindleMode = uint32_t(SpindleModeWord::Positioning);
constexpr SpindleMode spindleModeOfRecord(uint32_t recordMode) { return SpindleMode(recordMode + 1); }

class CommandRecord {
 public:
  static constexpr size_t kMaxLength = 68;
  static constexpr size_t kSlots = 20;          // value array the parser fills
  static constexpr size_t kMaskBits = 16;       // only fields 0..15 can be marked
  static constexpr size_t kMaxExpanded = 2 * 8 + 9;

  CommandRecord() = default;

  // Builds a record from the parser's 20-slot array. Slots 16..19 cannot be
  // marked in a 16-bit mask: a mask with any of those bits set is refused
  // (nullopt) instead of silently dropping the value.
  static std::optional<CommandRecord> build(CommandKind kind, const std::array<uint32_t, kSlots>& fields,
                                            uint32_t mask) {
    return build(uint8_t(kind), fields, mask);
  }
  // The same with the kind byte as it stands, for kinds without a name (the
  // core consumes them without effect) and for arbitrary bytes.
  static std::optional<CommandRecord> build(uint8_t kindByte, const std::array<uint32_t, kSlots>& fields,
                                            uint32_t mask);

  // Reads a record from the start of bytes: nullopt when fewer than 4 bytes or
  // fewer than the record's length byte are available, or the length byte is
  // above 68 or below 4.
  static std::optional<CommandRecord> read(std::span<const uint8_t> bytes);

  CommandKind kind() const { return CommandKind(bytes_[0]); }
  uint8_t kindByte() const { return bytes_[0]; }
  uint8_t length() const { return bytes_[1]; }
  uint16_t mask() const { return uint16_t(bytes_[2] | (bytes_[3] << 8)); }
  bool has(int field) const { return field >= 0 && field < 16 && (mask() >> field) & 1; }
  // Value of a present field (0 when absent).
  uint32_t value(int field) const;
  float valueF(int field) const {
    uint32_t u = value(field);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
  }
  int32_t valueI(int field) const { return int32_t(value(field)); }

  std::span<const uint8_t> bytes() const { return {bytes_.data(), length()}; }

  // Expands into out[0 .. 2N+8] (N = axis count, 1..8); absent fields 0.
  // False (parameter error 1) when the length byte is shorter than the mask needs.
  bool expand(uint32_t axisCount, std::array<uint32_t, kMaxExpanded>& out) const;

  static uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  }

 private:
  std::array<uint8_t, kMaxLength> bytes_{};
};

// The expanded values of a record: 2N+9 entries, absent fields 0; the mask
// tells which fields were given.
using CommandValues = std::array<uint32_t, CommandRecord::kMaxExpanded>;

// A record together with its expanded values. The motion core keeps one for
// the command it interprets and one for the record its look-ahead read after
// it, so a record is decoded once however often the core looks at it. An
// entry is used only when the bytes it was decoded from are the bytes at hand
// (matches), so a stale entry can never stand in for another record.
struct DecodedRecord {
  CommandRecord record;
  CommandValues values{};
  uint32_t axisCount = 0;  // the axis count the values were expanded for
  bool ok = false;         // the record read and expanded without fault

  // True when this holds the successful decode of the record at the start of
  // bytes for axisCount axes.
  bool matches(std::span<const uint8_t> bytes, uint32_t axes) const {
    const size_t len = record.length();
    return ok && axisCount == axes && bytes.size() >= len && len >= 4 && bytes[1] == len &&
           std::memcmp(record.bytes().data(), bytes.data(), len) == 0;
  }
  // Reads and expands the record at the start of bytes; ok tells whether
  // both succeeded (CommandRecord::read, CommandRecord::expand).
  void decode(std::span<const uint8_t> bytes, uint32_t axes);
};

inline int popcount16(uint16_t m) {
  int n = 0;
  for (; m; m &= uint16_t(m - 1)) ++n;
  return n;
}

}  // namespace kadex
