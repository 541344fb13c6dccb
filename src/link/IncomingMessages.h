// Messages the controller sends, read byte for byte.
// Each starts with a u16 type; the frame or datagram gives its length. Every
// decoder takes the whole message, refuses one of another type or shorter than
// its layout (nullopt), and accepts longer ones, whose extra bytes it ignores.
// What the program does with a message is the machine connection's business.
// Units: positions in steps, spindle speeds in rpm × 1024 (raw) or rpm,
// feed in 1/65536 of the feed unit, times in seconds unless named otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "data/ControllerParams.h"
#include "record/CoreErrors.h"

namespace kadex {

enum class ReplyType : uint16_t {
  Status = 1,
  BlockAck = 2,
  AnnounceReply = 3,
  Params = 4,
  Event = 5,
  SlaveText = 6,
  ButtonOrSpindleTable = 7,
  // Sent by the controller but not read by the program; named for the
  // controller model.
  DirectoryStatistics = 10,
};

inline constexpr size_t kStatusMinSize = 152;
inline constexpr size_t kBlockAckSize = 8;
inline constexpr size_t kAnnounceReplySize = 6;
inline constexpr size_t kParamsReplySize = 4 + ControllerParams::kSize;
inline constexpr size_t kEventMinSize = 10;
inline constexpr size_t kPushButtonSize = 8;
inline constexpr size_t kSpindleTableSize = 106;
inline constexpr size_t kDirectoryStatisticsSize = 16;

// The u16 type at the start of a message; nullopt when fewer than 2 bytes.
std::optional<uint16_t> replyType(std::span<const uint8_t> message);

// Bits of the status flags word (status offset 40) that the program reads.
// The error classes are the motion core's own bits, taken from their one
// definition in controller/CoreErrors.h.
namespace StatusFlag {
inline constexpr uint32_t ParamError = kErrParameters;
// The stored program's words do not add up to its announced sum: the start
// was refused.
inline constexpr uint32_t ProgramSumError = 0x4;
inline constexpr uint32_t SpindleNotTurning = kErrSpindleStopped;
inline constexpr uint32_t ManualOrPause = 0x10;  // no program start allowed
inline constexpr uint32_t FeedError = kErrFeed;
inline constexpr uint32_t ProgramExecuting = 0x200;
inline constexpr uint32_t MathError = kErrMath0;  // code in bits 28-31
inline constexpr uint32_t AxisSkipMask = 0x7F800;  // code in bits 13-16
inline constexpr uint32_t Ready = 0x80000;
inline constexpr uint32_t NoToolUsage = 0x100000;
inline constexpr uint32_t BufferUnderrun = 0x200000;
inline constexpr uint32_t SpindleOverrun = 0x1000000;
inline constexpr uint32_t UnexpectedSpindleStop = 0x4000000;
// The bits that message 0x0A clears.
inline constexpr uint32_t ClearableErrors = ParamError | SpindleNotTurning | FeedError | MathError;
}  // namespace StatusFlag

// Bits of status flags 2 (status offset 44) that the program reads.
namespace StatusFlag2 {
inline constexpr uint32_t AxisHardwareErrors = 0xFF00;  // bit 8 + i: axis i
inline constexpr uint32_t ResumeBlocked = 0x8000;       // also the stop indicator
inline constexpr int kSpindleDirectionShift = 16;       // bits 16-17: 1 forward, 2 reverse
inline constexpr uint32_t Coolant = 0x80000;
}  // namespace StatusFlag2

// Firmware version this program is made for.
inline constexpr uint16_t kExpectedFirmwareVersion = 520;

// The status message (type 1), every field at its offset.
struct ControllerStatus {
  uint16_t configSignature = 0;                   // 2
  uint32_t vin = 0;                               // 4
  std::array<uint32_t, 8> axisPositions_steps{};  // 8
  uint32_t flags = 0;                             // 40, StatusFlag
  uint32_t flags2 = 0;                            // 44
  int32_t spindleSpeed_rpm1024 = 0;               // 52
  uint32_t feed_65536 = 0;                        // 56
  float expectedRunTime_s = 0;                    // 60
  float elapsedRunTime_s = 0;                     // 64
  int32_t programAddress = 0;                     // 68, negative when no program runs
  uint32_t errorLine = 0;                         // 72
  uint16_t errorEventCounter = 0;                 // 76
  uint16_t completedProgramCounter = 0;           // 78
  uint8_t commandType = 0;                        // 80
  uint8_t toolByte = 0;                           // 81
  uint16_t diagSixteenths = 0;                    // 82, shown ÷ 16, "%.3lf"
  uint16_t diagPercentA = 0;                      // 84, shown × 100 × 200 ÷ 400000
  uint16_t diagPercentB = 0;                      // 86, same scaling
  std::array<uint16_t, 4> diagCounts{};           // 88, integers
  uint16_t diagBits = 0;                          // 100, four hex digits
  uint16_t hardwareErrorCode = 0;                 // 102
  uint32_t curCntr = 0;                           // 108
  uint32_t moveMode = 0;                          // 112
  float taskT = 0;                                // 116
  float curT = 0;                                 // 120
  float dwellRemaining_s = 0;                     // 124
  float shownSpindleSpeed_rpm = 0;                // 128
  uint16_t statusCounter = 0;                     // 132
  uint16_t firmwareVersion = 0;                   // 134
  uint16_t nextSequence = 0;                      // 136
  uint16_t diagCount = 0;                         // 138
  uint32_t machineRunTime_ds = 0;                 // 140, tenths of a second
  int16_t spindleAngle_counts = 0;                // 144
  uint32_t memoryState = 0;                       // 148

  bool has(uint32_t flag) const { return (flags & flag) != 0; }
  uint32_t mathErrorCode() const { return flags >> 28; }
  uint32_t axisSkipCode() const { return (flags >> 13) & 0xF; }
  // Bit i set: hardware error on axis i.
  uint8_t hardwareErrorAxes() const { return uint8_t(flags2 >> 8); }
  int magazinePosition() const { return toolByte & 7; }
  int toolChangeIndicator() const { return toolByte >> 3; }
  uint32_t startupErrorCode() const { return memoryState >> 28; }
  double spindleSpeed_rpm() const { return spindleSpeed_rpm1024 / 1024.0; }
  double machineRunTime_h() const { return machineRunTime_ds / 36000.0; }
};

// The configuration signature a status message must carry for a machine:
// (arcAxisCount << 8) | (rotaryAxisCount << 4) | axisCount.
uint16_t configSignature(const ControllerParams& params);

std::optional<ControllerStatus> decodeStatus(std::span<const uint8_t> message);

// Type 2: the acknowledged value (u32 at offset 4).
std::optional<uint32_t> decodeBlockAck(std::span<const uint8_t> message);

// Type 3: negative = the program must be sent, positive = already stored.
std::optional<int16_t> decodeAnnounceReply(std::span<const uint8_t> message);

// Type 4: the 440-byte parameter block at offset 4.
std::optional<ControllerParams> decodeParams(std::span<const uint8_t> message);

// The kinds of a controller event: end-switch search results (1-4), an
// unexpected trip of the inputs (5) and the calibration sensor search (6, 7).
namespace event_kind {
inline constexpr uint8_t kEndSwitchNotFound = 1;
inline constexpr uint8_t kEndSwitchMeasured = 2;
inline constexpr uint8_t kEndSwitchCorrected = 3;
inline constexpr uint8_t kEndSwitchCorrectionAsked = 4;
inline constexpr uint8_t kUnexpectedTrip = 5;
inline constexpr uint8_t kSensorNotFound = 6;
inline constexpr uint8_t kSensorFound = 7;
}  // namespace event_kind

struct ControllerEvent {
  uint8_t kind = 0;
  uint8_t axis = 0;
  uint32_t value = 0;
  bool operator==(const ControllerEvent&) const = default;
};
// Type 5, at least 10 bytes.
std::optional<ControllerEvent> decodeEvent(std::span<const uint8_t> message);

// Type 6, more than 4 bytes: the raw characters from offset 4 on, without the
// last byte when the u16 at offset 2 is 1.
std::optional<std::string> decodeSlaveText(std::span<const uint8_t> message);

// Type 7 with u16 0 at offset 2 and u16 7 at offset 4: the button at offset 6
// (1 = start, 2 = pause).
std::optional<uint16_t> decodePushButton(std::span<const uint8_t> message);

// Type 10, the answer to the directory statistics request (code 0x14): the
// number of directory entries that hold a program and the least and highest
// use sequence of those entries (both 0 when none does). Offsets of its u32
// fields.
namespace directory_statistics {
inline constexpr size_t kUsedEntries = 4;
inline constexpr size_t kLeastSequence = 8;
inline constexpr size_t kHighestSequence = 12;
}  // namespace directory_statistics

struct SpindleCalibrationTable {
  uint16_t pointCount = 0;  // as sent; points() caps it at 16
  std::array<float, 16> speed_rpm{};
  std::array<uint16_t, 16> reading{};
  uint16_t fullScaleReading = 0;

  int points() const { return pointCount > 16 ? 16 : pointCount; }
};
// Type 7 with u16 1 at offset 2, at least 106 bytes.
std::optional<SpindleCalibrationTable> decodeSpindleCalibration(std::span<const uint8_t> message);

// The message-box text of a calibration table: a heading, one line per point
// (speed and 100 − reading × 100 ÷ full scale, in percent), and the current
// speed and reading (entry 15) when fewer than 16 points are used.
std::u16string spindleCalibrationText(const SpindleCalibrationTable& table);

}  // namespace kadex
