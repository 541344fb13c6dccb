// The model's core flash: see ModelFlash.h.
#include "model/ModelFlash.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "link/CoreFlasher.h"
#include "link/Datagram.h"
#include "platform/ByteIO.h"

namespace kadex {

namespace {
constexpr size_t kCommandSize = kDatagramHeaderSize + kCoreCommandPadding;
}

// Accepts a datagram only when it has magic words at offsets 0, 4, 12 and 16 around the command
// word at 8, and the exact size its command needs. Erase and restart carry no data, and write
// carries one flash page. Erase must have bits 16..23 clear, and restart must be the bare command
// word. Anything else gives nullopt.
std::optional<uint32_t> ModelFlash::commandWord(std::span<const uint8_t> d) {
  if (d.size() < kCommandSize || loadU32(&d[0]) != kDatagramMagicA || loadU32(&d[4]) != kDatagramMagicB ||
      loadU32(&d[12]) != kDatagramMagicB || loadU32(&d[16]) != kDatagramMagicA)
    return std::nullopt;
  const uint32_t word = loadU32(&d[8]);
  switch (word & 0xFFFF) {
    case kCoreEraseCommand:
      if (d.size() != kCommandSize || (word & 0x00FF0000u)) return std::nullopt;
      break;
    case kCoreWriteCommand:
      if (d.size() != kCommandSize + kFlashPage) return std::nullopt;
      break;
    case kCoreRestartCommand:
      if (d.size() != kCommandSize || word != kCoreRestartCommand) return std::nullopt;
      break;
    default: return std::nullopt;
  }
  return word;
}

// Reads the flash file on the first command only. A missing file leaves the image empty, and bytes
// beyond kMaxBytes are dropped.
void ModelFlash::loadOnce() {
  if (loaded_) return;
  loaded_ = true;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  image_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (image_.size() > kMaxBytes) image_.resize(kMaxBytes);
}

std::optional<std::vector<uint8_t>> ModelFlash::command(std::span<const uint8_t> d) {
  auto word = commandWord(d);
  if (!word) return std::nullopt;
  std::lock_guard lock(mutex_);
  loadOnce();
  // The reply starts with the magic words in the opposite order to the command's and echoes the
  // command word.
  std::vector<uint8_t> reply(kCoreEraseReplySize);
  storeU32(&reply[0], kDatagramMagicB);
  storeU32(&reply[4], kDatagramMagicA);
  storeU32(&reply[8], *word);
  switch (*word & 0xFFFF) {
    case kCoreEraseCommand: {
      // The unit number is the word's top byte. Unit 2 erases bytes 2 × kFlashUnit up to 3 ×
      // kFlashUnit, growing the image with 0xFF first when it is shorter.
      const size_t unit = *word >> 24;
      const size_t end = (unit + 1) * kFlashUnit;
      if (image_.size() < end) image_.resize(end, 0xFF);
      std::fill(image_.begin() + std::ptrdiff_t(unit * kFlashUnit), image_.begin() + std::ptrdiff_t(end), 0xFF);
      dirty_ = true;
      return reply;
    }
    case kCoreWriteCommand: {
      // The page number is the word's upper 16 bits. Status 2 refuses a page past the image end or
      // one holding bytes other than 0xFF, unless it already holds exactly these bytes; otherwise
      // the status is 0. The write reply is one byte longer than the erase reply.
      const size_t at = size_t(*word >> 16) * kFlashPage;
      auto data = d.subspan(kCommandSize, kFlashPage);
      uint8_t status = 0;
      if (at + kFlashPage > image_.size() ||
          !std::all_of(image_.begin() + std::ptrdiff_t(at), image_.begin() + std::ptrdiff_t(at + kFlashPage),
                       [](uint8_t b) { return b == 0xFF; })) {
        // A page that was not erased cannot be written (a page already
        // written with the same bytes counts as written: a reply was lost).
        if (at + kFlashPage <= image_.size() &&
            std::equal(data.begin(), data.end(), image_.begin() + std::ptrdiff_t(at)))
          status = 0;
        else
          status = 2;
      } else {
        std::copy(data.begin(), data.end(), image_.begin() + std::ptrdiff_t(at));
        dirty_ = true;
      }
      reply.push_back(status);
      return reply;
    }
    default:
      // Only a restart reaches here, because commandWord lets no other word through. It is
      // counted, the image is saved, and no reply is sent.
      ++restarts_;
      saveLocked();
      return std::nullopt;
  }
}

// The caller holds mutex_. Writes the image to a ".tmp" file and renames it over the flash file.
// On any failure dirty_ stays set, so the next save tries again, and a temporary file that failed
// to write is removed.
bool ModelFlash::saveLocked() {
  if (!dirty_) return true;
  std::filesystem::path temp = path_;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(image_.data()), std::streamsize(image_.size()));
    out.flush();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path_, ec);
  if (ec) return false;
  dirty_ = false;
  return true;
}

bool ModelFlash::save() {
  std::lock_guard lock(mutex_);
  return saveLocked();
}

std::vector<uint8_t> ModelFlash::image() const {
  std::lock_guard lock(mutex_);
  return image_;
}

uint64_t ModelFlash::restarts() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

}  // namespace kadex
