// Messages the program sends to the controller, byte for byte.
// Each starts with a one-byte code; several may share one frame or datagram.
// Functions here return one encoded message; queuing and repeating them is
// the machine connection's business. Positions are axis steps, addresses byte
// offsets in the stored program, speeds steps per second.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "data/ControllerParams.h"
#include "record/CommandRecord.h"
#include "record/ProgramAnnounce.h"

namespace kadex {

using Message = std::vector<uint8_t>;

enum class MessageCode : uint8_t {
  Stop = 0x00,                    // break the running program or manual command
  ExecuteRecord = 0x01,           // run one command record at once
  ProgramAnnounce = 0x02,         // does the controller already store this program?
  ProgramBlock = 0x03,            // one block of the program being stored
  Suspend = 0x04,                 // suspend the running program
  Start = 0x05,                   // start the stored program at an address
  StartWithoutToolUsage = 0x07,   // the same, counting no tool usage (status bit 0x100000)
  StopManualMove = 0x09,          // stop the current manual movement
  ClearErrors = 0x0A,             // clear status error bits 0x2, 0x8, 0x20, 0x400
  ContinueAfterEndSwitch = 0x0B,  // continue after an accepted end-switch correction
  RequestParams = 0x0D,           // ask for the parameter block (reply type 4)
  SlaveControl = 0x0E,            // slave-processor control bytes
  SlaveSerial = 0x0F,             // bytes for a slave processor's serial port
  JogSpeed = 0x16,                // new speed of the running single-axis jog
  // Codes the controller accepts that the program does not send; named for
  // the controller model.
  WriteParams = 0x0C,             // a parameter block the controller does not take (reply type 4)
  Reserved = 0x10,                // four bytes the controller ignores
  DirectoryStatistics = 0x14,     // refresh the stored programs' directory
  DirectoryClear = 0x15,          // forget every stored program
};

inline constexpr size_t kProgramBlockMax = 1024;
inline constexpr size_t kProgramAnnounceSize = 32;
// Lengths of the other messages, code byte included; for those whose length
// varies, the header that states it.
inline constexpr size_t kSimpleMessageSize = 1;
inline constexpr size_t kExecuteRecordHeaderSize = 3;  // code, the record's kind and length bytes
inline constexpr size_t kProgramBlockHeaderSize = 12;  // u32 3, u32 offset, u32 n
inline constexpr size_t kStartSize = 8;
inline constexpr size_t kWriteParamsSize = 1 + ControllerParams::kSize;
inline constexpr size_t kSlaveControlSize = 3;
inline constexpr size_t kSlaveSerialHeaderSize = 3;  // code, u16 n
inline constexpr size_t kReservedSize = 5;
inline constexpr size_t kJogSpeedSize = 5;

// The one-byte messages: Stop, Suspend, StopManualMove, ClearErrors,
// ContinueAfterEndSwitch, RequestParams. nullopt for a code that has a body.
std::optional<Message> encodeSimple(MessageCode code);

// 0x01 followed by the record's L bytes.
Message encodeExecuteRecord(const CommandRecord& record);

// 0x02: u32 2, u32 length, the five digest words, u32 word sum (32 bytes).
Message encodeProgramAnnounce(const ProgramAnnounce& announce);

// 0x03: u32 3, u32 offset, u32 n, n bytes. nullopt unless 1 <= n <= 1024.
std::optional<Message> encodeProgramBlock(uint32_t offset, std::span<const uint8_t> bytes);

// The whole program as consecutive blocks of at most 1024 bytes.
std::vector<Message> encodeProgramBlocks(std::span<const uint8_t> program);

// 0x05 (or 0x07 without tool-usage accounting), three zero bytes, u32 address
// (0 = from the beginning).
Message encodeStart(uint32_t address, bool countToolUsage = true);

// 0x0E, a, b.
Message encodeSlaveControl(uint8_t a, uint8_t b);

// 0x0F, u16 n, n bytes. nullopt when empty or longer than a u16 can state.
std::optional<Message> encodeSlaveSerial(std::span<const uint8_t> bytes);

// 0x16, f32 steps per second (0 brings the jog to rest).
Message encodeJogSpeed(float stepsPerSecond);

// Jog speed in steps per second from a speed per minute and the axis step
// size (units per step). 0 when the step size is not a positive finite number.
float jogStepsPerSecond(double speed_per_min, double stepSize);

// Command records the program builds itself (everything else comes from the
// translator). Axis values are steps.

// Kind 0x02, the rapid move: one position per linear axis (at most 8), mask
// bit 4+i for axis i. nullopt for more than 8 positions.
std::optional<CommandRecord> rapidMoveRecord(std::span<const int32_t> linearPositions_steps);
// Kind 0x19: take the current position of a rotary axis as its zero.
CommandRecord zeroRotaryAxisRecord(int32_t axisIndex);
// Kind 0x1A: magazine position of the confirmed tool in the working position.
CommandRecord turretPositionRecord(int32_t magazinePosition);
// Kind 0x1B: the manual-move queue is empty.
CommandRecord manualQueueEmptyRecord();
// Kind 0x1C: calibration-sensor approach on an axis. The flag sent is the
// requested direction, inverted when the axis direction sign is below 1.
CommandRecord sensorApproachRecord(int32_t axisIndex, bool requestedDirection, int axisDirectionSign);
// Kind 0x1F: set the positions of the given axes without motion; an axis
// without a value keeps its position (mask bit 4+i only for given axes).
CommandRecord setAxisPositionsRecord(const std::array<std::optional<int32_t>, 8>& positions_steps);
// Kind 0x20: prepare a start from an address.
CommandRecord prepareAddressStartRecord();

}  // namespace kadex
