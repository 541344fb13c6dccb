// Encoding of the messages to the controller.
#include "link/OutgoingMessages.h"

#include <cmath>

#include "platform/ByteIO.h"

namespace kadex {

namespace {

// Each builder below passes a mask using only bits 0, 1 or 4..11, and the result of build is
// dereferenced without a check.
CommandRecord record(CommandKind kind, const std::array<uint32_t, CommandRecord::kSlots>& slots, uint32_t mask) {
  // Every mask built in this file stays within fields 0..11, so build cannot refuse it.
  return *CommandRecord::build(kind, slots, mask);
}

}  // namespace

// A one-byte message is just the code itself. Any other code, including Start, WriteParams and the
// directory codes, yields nullopt.
std::optional<Message> encodeSimple(MessageCode code) {
  switch (code) {
    case MessageCode::Stop:
    case MessageCode::Suspend:
    case MessageCode::StopManualMove:
    case MessageCode::ClearErrors:
    case MessageCode::ContinueAfterEndSwitch:
    case MessageCode::RequestParams:
      return Message{uint8_t(code)};
    default:
      return std::nullopt;
  }
}

// Reserves space for the code byte plus the record's length, then copies the record's bytes after
// the code.
Message encodeExecuteRecord(const CommandRecord& record) {
  Message m;
  m.reserve(1 + record.length());
  m.push_back(uint8_t(MessageCode::ExecuteRecord));
  auto bytes = record.bytes();
  m.insert(m.end(), bytes.begin(), bytes.end());
  return m;
}

Message encodeProgramAnnounce(const ProgramAnnounce& announce) {
  ByteWriter w;
  // Unlike the one-byte codes, the code is written as a full 32-bit word, matching the "u32 2"
  // layout of kProgramAnnounceSize bytes.
  w.u32(uint32_t(MessageCode::ProgramAnnounce));
  w.u32(announce.length_bytes);
  for (uint32_t word : announce.digestWords) w.u32(word);
  w.u32(announce.wordSum);
  return std::move(w.bytes());
}

std::optional<Message> encodeProgramBlock(uint32_t offset, std::span<const uint8_t> bytes) {
  // Returns nullopt for an empty block or one over kProgramBlockMax bytes. An accepted block takes
  // the 12-byte header plus its bytes.
  if (bytes.empty() || bytes.size() > kProgramBlockMax) return std::nullopt;
  ByteWriter w;
  w.u32(uint32_t(MessageCode::ProgramBlock));
  w.u32(offset);
  w.u32(uint32_t(bytes.size()));
  w.bytes(bytes);
  return std::move(w.bytes());
}

// For example, a 2500-byte program gives blocks at offsets 0, 1024 and 2048 of 1024, 1024 and 452
// bytes; an empty program gives no blocks.
std::vector<Message> encodeProgramBlocks(std::span<const uint8_t> program) {
  std::vector<Message> blocks;
  for (size_t at = 0; at < program.size(); at += kProgramBlockMax) {
    size_t n = std::min(kProgramBlockMax, program.size() - at);
    // The dereference always holds because n lies between 1 and kProgramBlockMax.
    blocks.push_back(*encodeProgramBlock(uint32_t(at), program.subspan(at, n)));
  }
  return blocks;
}

// The code byte, three zero pad bytes and the u32 address make the 8 bytes of kStartSize.
Message encodeStart(uint32_t address, bool countToolUsage) {
  ByteWriter w;
  w.u8(uint8_t(countToolUsage ? MessageCode::Start : MessageCode::StartWithoutToolUsage));
  w.zeros(3);
  w.u32(address);
  return std::move(w.bytes());
}

Message encodeSlaveControl(uint8_t a, uint8_t b) { return Message{uint8_t(MessageCode::SlaveControl), a, b}; }

std::optional<Message> encodeSlaveSerial(std::span<const uint8_t> bytes) {
  // The u16 length field caps the body at 0xFFFF bytes.
  if (bytes.empty() || bytes.size() > 0xFFFF) return std::nullopt;
  ByteWriter w;
  w.u8(uint8_t(MessageCode::SlaveSerial));
  w.u16(uint16_t(bytes.size()));
  w.bytes(bytes);
  return std::move(w.bytes());
}

// The code byte and a 4-byte float make the 5 bytes of kJogSpeedSize.
Message encodeJogSpeed(float stepsPerSecond) {
  ByteWriter w;
  w.u8(uint8_t(MessageCode::JogSpeed));
  w.f32(stepsPerSecond);
  return std::move(w.bytes());
}

float jogStepsPerSecond(double speed_per_min, double stepSize) {
  // A NaN step size fails the !(stepSize > 0) test as well. For example, 600 per minute at a step
  // of 0.01 gives 600 / (60 × 0.01) = 1000 steps per second.
  if (!(stepSize > 0) || !std::isfinite(stepSize) || !std::isfinite(speed_per_min)) return 0.0f;
  return float(speed_per_min / (60.0 * stepSize));
}

// Axis i goes into slot 4+i. Three positions, for example, set mask 0x70. Negative steps keep
// their two's-complement bits through the uint32_t cast.
std::optional<CommandRecord> rapidMoveRecord(std::span<const int32_t> linearPositions_steps) {
  if (linearPositions_steps.size() > 8) return std::nullopt;
  std::array<uint32_t, CommandRecord::kSlots> slots{};
  uint32_t mask = 0;
  for (size_t i = 0; i < linearPositions_steps.size(); ++i) {
    slots[4 + i] = uint32_t(linearPositions_steps[i]);
    mask |= 1u << (4 + i);
  }
  return record(CommandKind::RapidMove, slots, mask);
}

CommandRecord zeroRotaryAxisRecord(int32_t axisIndex) {
  std::array<uint32_t, CommandRecord::kSlots> slots{};
  slots[0] = uint32_t(axisIndex);
  return record(CommandKind::ZeroRelativeAxis, slots, 0x0001);
}

CommandRecord turretPositionRecord(int32_t magazinePosition) {
  std::array<uint32_t, CommandRecord::kSlots> slots{};
  slots[0] = uint32_t(magazinePosition);
  return record(CommandKind::SetTurretPosition, slots, 0x0001);
}

CommandRecord manualQueueEmptyRecord() { return record(CommandKind::Resume, {}, 0); }

CommandRecord sensorApproachRecord(int32_t axisIndex, bool requestedDirection, int axisDirectionSign) {
  std::array<uint32_t, CommandRecord::kSlots> slots{};
  slots[0] = uint32_t(axisIndex);
  // A sign of 0 or below inverts the flag. For example, requested true with sign −1 sends 0.
  slots[1] = (requestedDirection != (axisDirectionSign < 1)) ? 1u : 0u;
  return record(CommandKind::CalibrationSearch, slots, 0x0003);
}

// Only present axes get a slot and a mask bit. Values for axes 0 and 2, for example, give mask
// 0x50.
CommandRecord setAxisPositionsRecord(const std::array<std::optional<int32_t>, 8>& positions_steps) {
  std::array<uint32_t, CommandRecord::kSlots> slots{};
  uint32_t mask = 0;
  for (size_t i = 0; i < positions_steps.size(); ++i) {
    if (!positions_steps[i]) continue;
    slots[4 + i] = uint32_t(*positions_steps[i]);
    mask |= 1u << (4 + i);
  }
  return record(CommandKind::SetAxisPositions, slots, mask);
}

CommandRecord prepareAddressStartRecord() { return record(CommandKind::SearchEndSwitches, {}, 0); }

}  // namespace kadex
