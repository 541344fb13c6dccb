// Fuzz target: an arbitrary byte stream from the controller through the
// stream-frame parser, and the same bytes as one UDP datagram.
//
// Input: byte 0 chooses the payload capacity (the readers' 5120 bytes, or a
// small caller-owned buffer of 1..64 words), bytes 1..4 the sizes of the
// pieces the stream is cut into (cycling). The frames found in pieces must be
// exactly the frames found when the whole stream is parsed at once, and every
// payload must fit the capacity.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "link/Datagram.h"
#include "link/DoutPacketProcess.h"

using namespace kadex;

namespace {

struct Frame {
  char kind;
  std::vector<uint8_t> payload;
  bool operator==(const Frame&) const = default;
};

std::unique_ptr<CDoutPacketProcess> makeParser(uint8_t choice, std::vector<uint8_t>& storage) {
  if (choice < 128) return std::make_unique<CDoutPacketProcess>();
  const int capacity = 4 * (1 + (choice & 63));
  storage.assign(size_t(capacity), 0);
  return std::make_unique<CDoutPacketProcess>(storage.data(), capacity);
}

void take(const CDoutPacketProcess& parser, std::vector<Frame>& out) {
  const auto p = parser.payload();
  if (p.size() > size_t(parser.capacity())) std::abort();
  out.push_back({parser.Kind(), std::vector<uint8_t>(p.begin(), p.end())});
}

void checkDatagram(const uint8_t* data, size_t size) {
  const IncomingDatagram d = parseIncomingDatagram(std::span<const uint8_t>(data, size));
  if (d.kind == IncomingDatagram::Kind::Data) {
    const uint8_t* begin = d.message.data();
    if (begin < data || begin + d.message.size() > data + size) std::abort();
    volatile uint8_t sink = 0;
    for (uint8_t b : d.message) sink = sink ^ b;
    (void)sink;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkDatagram(data, size);
  if (size < 5) return 0;
  const uint8_t choice = data[0];
  const uint8_t cuts[4] = {data[1], data[2], data[3], data[4]};
  const uint8_t* stream = data + 5;
  const size_t length = size - 5;

  std::vector<uint8_t> storageWhole, storagePieces;
  auto whole = makeParser(choice, storageWhole);
  auto pieces = makeParser(choice, storagePieces);

  std::vector<Frame> framesWhole, framesPieces;
  size_t position = 0;
  while (whole->Parse(stream, length, position)) take(*whole, framesWhole);
  if (position != length) std::abort();

  size_t offset = 0;
  for (size_t k = 0; offset < length; ++k) {
    const size_t n = std::min<size_t>(length - offset, size_t(cuts[k % 4]) + 1);
    // Each piece in its own exactly sized buffer: reading past it is caught.
    std::vector<uint8_t> piece(stream + offset, stream + offset + n);
    size_t pos = 0;
    while (pieces->Parse(piece.data(), piece.size(), pos)) take(*pieces, framesPieces);
    if (pos != piece.size()) std::abort();
    offset += n;
  }
  if (framesWhole != framesPieces) std::abort();
  return 0;
}
