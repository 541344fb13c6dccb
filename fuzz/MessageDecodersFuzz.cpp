// Fuzz target: arbitrary bytes as a controller message through every decoder.
// None may crash or read past the message; a decoded message must have the
// type its decoder reads, and a decoded calibration table must render.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "link/IncomingMessages.h"

using namespace kadex;

namespace {

void expectType(std::span<const uint8_t> m, ReplyType t) {
  const auto type = replyType(m);
  if (!type || *type != uint16_t(t)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> m(data, size);
  if (replyType(m).has_value() != (size >= 2)) std::abort();
  if (decodeStatus(m)) expectType(m, ReplyType::Status);
  if (decodeBlockAck(m)) expectType(m, ReplyType::BlockAck);
  if (decodeAnnounceReply(m)) expectType(m, ReplyType::AnnounceReply);
  if (auto p = decodeParams(m)) {
    expectType(m, ReplyType::Params);
    (void)configSignature(*p);
  }
  if (decodeEvent(m)) expectType(m, ReplyType::Event);
  if (auto text = decodeSlaveText(m)) {
    expectType(m, ReplyType::SlaveText);
    if (text->size() + 4 > size) std::abort();
  }
  if (decodePushButton(m)) expectType(m, ReplyType::ButtonOrSpindleTable);
  if (auto table = decodeSpindleCalibration(m)) {
    expectType(m, ReplyType::ButtonOrSpindleTable);
    if (table->points() > 16) std::abort();
    if (spindleCalibrationText(*table).empty()) std::abort();
  }
  return 0;
}
