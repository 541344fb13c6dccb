// The three files that keep a simulated machine's state between runs of the
// program, all in the data folder:
//  - "simul_sd.bin": the storage card, 512-byte sectors, sector n at byte
//    512 × n; a program directory of 100 entries at card bytes 0..3599 and
//    the stored programs from byte 4096 on;
//  - "simul_ee.bin": the non-volatile memory, sixteen little-endian words
//    (axis positions, configuration signature, turret turns);
//  - "Kadex.bmp": a 1000 × 1000 24-bit picture of the path of axes 0 and 1;
//    only its pixel data is rewritten, and only when the file already exists
//    with the expected header.
// Every read is defensive: short, corrupt or missing files read as zeros,
// and a directory entry that points outside the card reads as free.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace kadex {

inline constexpr char kCardFileName[] = "simul_sd.bin";
inline constexpr char kNonVolatileFileName[] = "simul_ee.bin";
inline constexpr char kPictureFileName[] = "Kadex.bmp";

class CardImage {
 public:
  static constexpr uint32_t kSectorBytes = 512;
  static constexpr uint32_t kSectors = 4194304;
  static constexpr uint64_t kCardBytes = uint64_t(kSectors) * kSectorBytes;
  static constexpr uint32_t kDirectoryEntries = 100;
  static constexpr uint32_t kEntryBytes = 36;
  static constexpr uint32_t kProgramsStart = 4096;

  explicit CardImage(std::filesystem::path file) : path_(std::move(file)) {}
  ~CardImage();
  CardImage(const CardImage&) = delete;
  CardImage& operator=(const CardImage&) = delete;

  // Sector access; the file is opened (or created) on first use. Bytes
  // beyond the file's end read as zero. False for a sector outside the card
  // or when the file cannot be opened or written.
  bool readSector(uint32_t sector, uint8_t* out512);
  bool writeSector(uint32_t sector, const uint8_t* in512);
  // Any byte range of the card (through the sectors).
  bool read(uint64_t address, std::span<uint8_t> out);
  bool write(uint64_t address, std::span<const uint8_t> in);
  void close();

  struct Entry {
    uint32_t length = 0;  // 0 = free
    std::array<uint32_t, 6> identity{};
    uint32_t address = 0;
    uint32_t sequence = 0;
  };
  // The directory, with entries that cannot be a stored program (zero
  // length, an address below 4096 or past the card end) read as free.
  std::array<Entry, kDirectoryEntries> readDirectory();
  bool writeDirectory(const std::array<Entry, kDirectoryEntries>& dir);

 private:
  bool open();
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
};

struct NonVolatileImage {
  static constexpr size_t kBytes = 64;
  std::array<uint32_t, 16> words{};

  // Missing or short file → nullopt.
  static std::optional<NonVolatileImage> load(const std::filesystem::path& file);
  // Replaces the file whole (temporary file, flush, rename); false leaves
  // the old file as it was.
  bool save(const std::filesystem::path& file) const;
  bool operator==(const NonVolatileImage&) const = default;
};

// Rewrites the pixel data of an existing 1000 × 1000 24-bit picture: white
// where the visit counter is non-zero, black elsewhere. False (nothing
// written) when the file is missing or its header is not that picture's.
bool writePathPicture(const std::filesystem::path& file, std::span<const uint8_t> counters);

// A blank 1000 × 1000 24-bit picture (header and black pixels), as the demo
// folder ships it.
std::vector<uint8_t> blankPathPicture();

}  // namespace kadex
