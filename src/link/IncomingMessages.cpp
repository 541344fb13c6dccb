// Decoding of the messages from the controller.
#include "link/IncomingMessages.h"

#include "platform/ByteIO.h"
#include "platform/Format.h"

namespace kadex {

namespace {

// The message when it has the type and at least minSize bytes.
bool fits(std::span<const uint8_t> message, ReplyType type, size_t minSize) {
  // The size is checked before the type is read, so a minSize below 2 never reads past the end.
  return message.size() >= minSize && message.size() >= 2 && loadU16(message.data()) == uint16_t(type);
}

}  // namespace

std::optional<uint16_t> replyType(std::span<const uint8_t> message) {
  if (message.size() < 2) return std::nullopt;
  // No length check beyond the two type bytes.
  return loadU16(message.data());
}

uint16_t configSignature(const ControllerParams& params) {
  // Example: 2 arc axes, 1 rotary and 5 axes give 0x0215.
  return uint16_t((params.arcAxisCount() << 8) | (params.rotaryAxisCount() << 4) | params.axisCount());
}

std::optional<ControllerStatus> decodeStatus(std::span<const uint8_t> message) {
  // The last field read ends at 148 + 4 = 152, which is exactly kStatusMinSize.
  if (!fits(message, ReplyType::Status, kStatusMinSize)) return std::nullopt;
  const uint8_t* m = message.data();
  ControllerStatus s;
  s.configSignature = loadU16(m + 2);
  s.vin = loadU32(m + 4);
  for (size_t i = 0; i < 8; ++i) s.axisPositions_steps[i] = loadU32(m + 8 + 4 * i);
  s.flags = loadU32(m + 40);
  s.flags2 = loadU32(m + 44);
  // The raw u32 is reinterpreted as signed, so reverse speeds come out negative.
  s.spindleSpeed_rpm1024 = int32_t(loadU32(m + 52));
  s.feed_65536 = loadU32(m + 56);
  s.expectedRunTime_s = loadF32(m + 60);
  s.elapsedRunTime_s = loadF32(m + 64);
  s.programAddress = int32_t(loadU32(m + 68));
  s.errorLine = loadU32(m + 72);
  s.errorEventCounter = loadU16(m + 76);
  s.completedProgramCounter = loadU16(m + 78);
  s.commandType = m[80];
  s.toolByte = m[81];
  s.diagSixteenths = loadU16(m + 82);
  s.diagPercentA = loadU16(m + 84);
  s.diagPercentB = loadU16(m + 86);
  for (size_t i = 0; i < 4; ++i) s.diagCounts[i] = loadU16(m + 88 + 2 * i);
  s.diagBits = loadU16(m + 100);
  s.hardwareErrorCode = loadU16(m + 102);
  s.curCntr = loadU32(m + 108);
  s.moveMode = loadU32(m + 112);
  s.taskT = loadF32(m + 116);
  s.curT = loadF32(m + 120);
  s.dwellRemaining_s = loadF32(m + 124);
  s.shownSpindleSpeed_rpm = loadF32(m + 128);
  s.statusCounter = loadU16(m + 132);
  s.firmwareVersion = loadU16(m + 134);
  s.nextSequence = loadU16(m + 136);
  s.diagCount = loadU16(m + 138);
  s.machineRunTime_ds = loadU32(m + 140);
  // The 16-bit value is reinterpreted as signed.
  s.spindleAngle_counts = int16_t(loadU16(m + 144));
  s.memoryState = loadU32(m + 148);
  return s;
}

std::optional<uint32_t> decodeBlockAck(std::span<const uint8_t> message) {
  if (!fits(message, ReplyType::BlockAck, kBlockAckSize)) return std::nullopt;
  // Bytes 2-3 are not read.
  return loadU32(message.data() + 4);
}

std::optional<int16_t> decodeAnnounceReply(std::span<const uint8_t> message) {
  if (!fits(message, ReplyType::AnnounceReply, kAnnounceReplySize)) return std::nullopt;
  // Reinterpreted as signed: 0xFFFF gives -1, meaning the program must be sent.
  return int16_t(loadU16(message.data() + 4));
}

std::optional<ControllerParams> decodeParams(std::span<const uint8_t> message) {
  if (!fits(message, ReplyType::Params, kParamsReplySize)) return std::nullopt;
  // kParamsReplySize guarantees the 4 + kSize bytes this subspan takes.
  return ControllerParams(message.subspan(4, ControllerParams::kSize));
}

std::optional<ControllerEvent> decodeEvent(std::span<const uint8_t> message) {
  if (!fits(message, ReplyType::Event, kEventMinSize)) return std::nullopt;
  // Kind is at byte 4, axis at byte 5, and the u32 value at bytes 6-9.
  return ControllerEvent{message[4], message[5], loadU32(message.data() + 6)};
}

std::optional<std::string> decodeSlaveText(std::span<const uint8_t> message) {
  // A minimum of 5 bytes leaves at least one character. An 8-byte message with flag 1 yields
  // offsets 4-6, three characters.
  if (!fits(message, ReplyType::SlaveText, 5)) return std::nullopt;
  size_t end = message.size();
  if (loadU16(message.data() + 2) == 1) --end;
  return std::string(message.begin() + 4, message.begin() + std::ptrdiff_t(end));
}

std::optional<uint16_t> decodePushButton(std::span<const uint8_t> message) {
  if (!fits(message, ReplyType::ButtonOrSpindleTable, kPushButtonSize)) return std::nullopt;
  const uint8_t* m = message.data();
  // The spindle table shares type 7, so only subtype 0 with 7 at offset 4 is a button.
  if (loadU16(m + 2) != 0 || loadU16(m + 4) != 7) return std::nullopt;
  return loadU16(m + 6);
}

std::optional<SpindleCalibrationTable> decodeSpindleCalibration(std::span<const uint8_t> message) {
  if (!fits(message, ReplyType::ButtonOrSpindleTable, kSpindleTableSize)) return std::nullopt;
  const uint8_t* m = message.data();
  // Subtype 1 selects the calibration table.
  if (loadU16(m + 2) != 1) return std::nullopt;
  SpindleCalibrationTable t;
  t.pointCount = loadU16(m + 4);
  for (size_t i = 0; i < 16; ++i) {
    t.speed_rpm[i] = loadF32(m + 8 + 4 * i);
    // Speeds fill offsets 8-71, readings 72-103, and the full scale 104-105 ends at the 106-byte
    // minimum.
    t.reading[i] = loadU16(m + 72 + 2 * i);
  }
  t.fullScaleReading = loadU16(m + 104);
  return t;
}

std::u16string spindleCalibrationText(const SpindleCalibrationTable& table) {
  // A full-scale reading of 0 would divide by zero; such a table shows 0 %.
  auto percent = [&](uint16_t reading) {
    if (table.fullScaleReading == 0) return 0.0;
    // Full scale 4000 and reading 1000 give 100 − 25 = 75 %.
    return 100.0 - reading * 100.0 / table.fullScaleReading;
  };
  std::u16string text = u"Калибровочные точки:\n";
  for (int i = 0; i < table.points(); ++i)
    text += formatText(u"%.0lf RPM -> %.2lf %%\n", {double(table.speed_rpm[i]), percent(table.reading[i])});
  // With all 16 points in use, entry 15 was already listed above, so the current-value line is
  // left out.
  if (table.points() < 16)
    text += formatText(u"сейчас %.0lf RPM -> %.2lf %%", {double(table.speed_rpm[15]), percent(table.reading[15])});
  return text;
}

}  // namespace kadex
