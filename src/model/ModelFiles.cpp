// Card image, non-volatile image and path picture files of the model.
#include "model/ModelFiles.h"

#include <algorithm>
#include <fstream>

#include "data/SettingsFile.h"
#include "platform/ByteIO.h"

namespace kadex {

namespace {
constexpr int kSide = 1000;
constexpr size_t kHeaderBytes = 54;
constexpr size_t kPixelBytes = size_t(kSide) * kSide * 3;

// Builds the standard BMP header for the picture: file size 3,000,054, pixel data at offset 54, a
// 40-byte info header, one plane and 24 bits a pixel. A row is 1000 × 3 = 3000 bytes, which is a
// multiple of 4, so rows need no padding.
std::array<uint8_t, kHeaderBytes> pictureHeader() {
  std::array<uint8_t, kHeaderBytes> h{};
  h[0] = 'B';
  h[1] = 'M';
  storeU32(&h[2], uint32_t(kHeaderBytes + kPixelBytes));
  storeU32(&h[10], uint32_t(kHeaderBytes));
  storeU32(&h[14], 40);
  storeU32(&h[18], kSide);
  storeU32(&h[22], kSide);
  storeU16(&h[26], 1);
  storeU16(&h[28], 24);
  storeU32(&h[34], uint32_t(kPixelBytes));
  return h;
}
}  // namespace

CardImage::~CardImage() { close(); }

void CardImage::close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

// Tries "r+b" first so an existing card keeps its contents. Only when that fails is the file
// created with "w+b", which would truncate a file that exists. The handle stays open until close
// or destruction.
bool CardImage::open() {
  if (file_) return true;
  file_ = std::fopen(path_.c_str(), "r+b");
  if (!file_) file_ = std::fopen(path_.c_str(), "w+b");
  return file_ != nullptr;
}

bool CardImage::readSector(uint32_t sector, uint8_t* out512) {
  // Zeroing first means that a failed seek or a short read below leaves the caller with a zero
  // sector.
  std::fill_n(out512, kSectorBytes, uint8_t(0));
  if (sector >= kSectors || !open()) return false;
  // The largest offset, 4194303 × 512 = 2147483136, still fits a 32-bit long. A failed seek counts
  // as success and leaves a zero sector.
  if (std::fseek(file_, long(uint64_t(sector) * kSectorBytes), SEEK_SET) != 0) return true;  // beyond the end: zeros
  const size_t got = std::fread(out512, 1, kSectorBytes, file_);
  (void)got;  // a short read leaves zeros
  std::clearerr(file_);
  return true;
}

bool CardImage::writeSector(uint32_t sector, const uint8_t* in512) {
  if (sector >= kSectors || !open()) return false;
  if (std::fseek(file_, long(uint64_t(sector) * kSectorBytes), SEEK_SET) != 0) return false;
  const bool ok = std::fwrite(in512, 1, kSectorBytes, file_) == kSectorBytes;
  // Flushed after every sector, so the file holds each write before the call returns. The result
  // depends only on the write, not on the flush.
  std::fflush(file_);
  return ok;
}

// Splits the range at sector boundaries. For address 1000 and 100 bytes, it copies 24 bytes from
// offset 488 of sector 1, then 76 from offset 0 of sector 2. A range that runs past the card
// returns false, with the part before it already copied.
bool CardImage::read(uint64_t address, std::span<uint8_t> out) {
  std::array<uint8_t, kSectorBytes> buf{};
  size_t done = 0;
  while (done < out.size()) {
    const uint64_t at = address + done;
    if (at >= kCardBytes) return false;
    if (!readSector(uint32_t(at / kSectorBytes), buf.data())) return false;
    const size_t off = size_t(at % kSectorBytes);
    const size_t take = std::min(out.size() - done, size_t(kSectorBytes) - off);
    std::copy_n(buf.begin() + ptrdiff_t(off), take, out.begin() + ptrdiff_t(done));
    done += take;
  }
  return true;
}

bool CardImage::write(uint64_t address, std::span<const uint8_t> in) {
  std::array<uint8_t, kSectorBytes> buf{};
  size_t done = 0;
  while (done < in.size()) {
    const uint64_t at = address + done;
    if (at >= kCardBytes) return false;
    const uint32_t sector = uint32_t(at / kSectorBytes);
    const size_t off = size_t(at % kSectorBytes);
    const size_t take = std::min(in.size() - done, size_t(kSectorBytes) - off);
    // A partial sector is read first so the bytes around the written span survive. A whole sector
    // (take 512) is written without reading. A failure partway leaves the earlier sectors written.
    if (take < kSectorBytes && !readSector(sector, buf.data())) return false;
    std::copy_n(in.begin() + ptrdiff_t(done), take, buf.begin() + ptrdiff_t(off));
    if (!writeSector(sector, buf.data())) return false;
    done += take;
  }
  return true;
}

// The 100 entries of 36 bytes fill card bytes 0..3599: length at 0, six identity words at 4..27,
// address at 28 and sequence at 32. If the card cannot be read, every entry comes back free.
std::array<CardImage::Entry, CardImage::kDirectoryEntries> CardImage::readDirectory() {
  std::array<Entry, kDirectoryEntries> dir{};
  std::array<uint8_t, kDirectoryEntries * kEntryBytes> raw{};
  if (!read(0, raw)) return dir;
  for (uint32_t i = 0; i < kDirectoryEntries; ++i) {
    const uint8_t* p = raw.data() + i * kEntryBytes;
    Entry e;
    e.length = loadU32(p);
    for (int k = 0; k < 6; ++k) e.identity[size_t(k)] = loadU32(p + 4 + 4 * k);
    e.address = loadU32(p + 28);
    e.sequence = loadU32(p + 32);
    // The sum is taken in 64 bits so a large address plus length cannot wrap round and pass the
    // card-end check.
    const bool usable = e.length != 0 && e.address >= kProgramsStart &&
                        uint64_t(e.address) + e.length <= kCardBytes;
    if (!usable) e = Entry{};
    dir[i] = e;
  }
  return dir;
}

bool CardImage::writeDirectory(const std::array<Entry, kDirectoryEntries>& dir) {
  std::array<uint8_t, kDirectoryEntries * kEntryBytes> raw{};
  for (uint32_t i = 0; i < kDirectoryEntries; ++i) {
    uint8_t* p = raw.data() + i * kEntryBytes;
    storeU32(p, dir[i].length);
    for (int k = 0; k < 6; ++k) storeU32(p + 4 + 4 * k, dir[i].identity[size_t(k)]);
    storeU32(p + 28, dir[i].address);
    storeU32(p + 32, dir[i].sequence);
  }
  // The 3600 bytes span sectors 0..7. Sector 7 is only partly covered, so write reads it first and
  // bytes 3600..4095 keep their contents.
  return write(0, raw);
}

// Only the first 64 bytes are used: a longer file loads, a shorter one gives nullopt.
std::optional<NonVolatileImage> NonVolatileImage::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::array<uint8_t, kBytes> raw{};
  in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(kBytes));
  if (in.gcount() != std::streamsize(kBytes)) return std::nullopt;
  NonVolatileImage img;
  for (size_t i = 0; i < 16; ++i) img.words[i] = loadU32(raw.data() + 4 * i);
  return img;
}

bool NonVolatileImage::save(const std::filesystem::path& file) const {
  std::array<uint8_t, kBytes> raw{};
  for (size_t i = 0; i < 16; ++i) storeU32(raw.data() + 4 * i, words[i]);
  // Through a temporary file and a rename, as the settings file: a process
  // killed while saving leaves the previous image whole, never a cut one.
  return replaceFileAtomically(file, raw);
}

bool writePathPicture(const std::filesystem::path& file, std::span<const uint8_t> counters) {
  if (counters.size() < size_t(kSide) * kSide) return false;
  // Opening for both input and output fails on a missing file instead of creating one.
  std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
  if (!f) return false;
  std::array<uint8_t, kHeaderBytes> head{};
  f.read(reinterpret_cast<char*>(head.data()), std::streamsize(kHeaderBytes));
  if (f.gcount() != std::streamsize(kHeaderBytes)) return false;
  // Accepts a BMP signature, pixel data at 54, width 1000, height ±1000 (negative is top-down), 24
  // bits a pixel and no compression. The file-size field is not checked.
  const bool ok = head[0] == 'B' && head[1] == 'M' && loadU32(&head[10]) == kHeaderBytes &&
                  int32_t(loadU32(&head[18])) == kSide && std::abs(int32_t(loadU32(&head[22]))) == kSide &&
                  loadU16(&head[28]) == 24 && loadU32(&head[30]) == 0;
  if (!ok) return false;
  std::vector<uint8_t> pixels(kPixelBytes);
  for (size_t i = 0; i < size_t(kSide) * kSide; ++i) {
    const uint8_t v = counters[i] ? 0xFF : 0x00;
    pixels[3 * i] = pixels[3 * i + 1] = pixels[3 * i + 2] = v;
  }
  // Only the pixel data after the 54-byte header is replaced; the header that was read stays as it
  // is.
  f.seekp(std::streamoff(kHeaderBytes));
  f.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
  return bool(f);
}

std::vector<uint8_t> blankPathPicture() {
  const auto h = pictureHeader();
  std::vector<uint8_t> out(h.begin(), h.end());
  out.resize(kHeaderBytes + kPixelBytes, 0);
  return out;
}

}  // namespace kadex
