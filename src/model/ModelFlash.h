// The core's flash memory of the model machine: it takes the same erase,
// write-page and restart datagrams the running core firmware takes over
// Ethernet, and answers them the same way (12 bytes for an erase, 13 with a
// status byte for a page: 0 written, 2 not erased). The image is kept in
// "simul_flash.bin" in the data folder, replaced whole (temporary file,
// rename) at every restart command and when save() is called, so a reader
// never sees half an image. Units of 64 KB are erased to 0xFF; the image
// grows to the last unit erased. Any thread: one lock guards the image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace kadex {

inline constexpr char kFlashFileName[] = "simul_flash.bin";

class ModelFlash {
 public:
  static constexpr size_t kMaxBytes = 16u << 20;  // 256 units of 64 KB

  explicit ModelFlash(std::filesystem::path file) : path_(std::move(file)) {}

  // One datagram as the host sends it (20-byte header, third word the
  // command). The reply datagram, or nullopt when the command has none
  // (restart) or the datagram is not a core command.
  std::optional<std::vector<uint8_t>> command(std::span<const uint8_t> datagram);

  // Writes the image to its file when it changed; false when that failed.
  bool save();
  std::vector<uint8_t> image() const;
  uint64_t restarts() const;

  // Third word of a datagram that is a core command (erase, write page or
  // restart) of the right size; nullopt otherwise.
  static std::optional<uint32_t> commandWord(std::span<const uint8_t> datagram);

 private:
  void loadOnce();
  bool saveLocked();

  std::filesystem::path path_;
  // Guards everything below.
  mutable std::mutex mutex_;
  bool loaded_ = false;
  bool dirty_ = false;
  std::vector<uint8_t> image_;
  uint64_t restarts_ = 0;
};

}  // namespace kadex
