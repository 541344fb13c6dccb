// Programming a slave processor through the core, which tunnels the slave's
// serial port: slave control messages (0x0E) select the slave and put it into
// its boot loader, slave data (0x0F) carries our lines and the program, and
// the slave's answers come back as slave text (type 6). The answers drive a
// dialogue of 13 states (the in-system-programming commands of the slave's
// boot loader: synchronise, clock, echo off, unlock, prepare, erase, write
// to RAM, copy to flash). Start runs on the caller's thread before any
// answer can come; answers arrive on the link's reader thread; both meet
// under one lock. Messages go out through the link's Send.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/CoreFlasher.h"
#include "platform/Clock.h"

namespace kadex {

inline constexpr char16_t kSlaveFileOpenText[] = u"Ошибка: не удалось открыть файл '%s'";
inline constexpr char16_t kSlaveFailedText[] = u"Ошибка: сбой при программировании";
inline constexpr char16_t kSlaveDoneText[] = u"Программирование завершено успешно";
inline constexpr char16_t kSlaveBusyText[] = u"Ошибка: программирование slave уже идёт";
inline constexpr uint32_t kSlaveRamAddress = 268439552;
inline constexpr size_t kSlaveBlock = 1024;
inline constexpr size_t kSlaveLineMax = 256;
inline constexpr uint32_t kSlaveSelectPause_ms = 10;
// Longest silence of the slave in the middle of the dialogue before it
// counts as failed (its longest step, erasing, takes well under this).
inline constexpr uint32_t kSlaveAnswerWait_ms = 10000;
inline constexpr int kMaxSlaves = 8;

// The slave program file rounded up to whole 1024-byte blocks with zeros.
// An unreadable or empty file: kSlaveFileOpenText with its name in `error`.
std::optional<std::vector<uint8_t>> loadSlaveProgram(const std::filesystem::path& file, std::u16string* error);

class SlaveFlasher {
 public:
  using Send = std::function<bool(std::span<const uint8_t> message)>;

  SlaveFlasher(Send send, Clock& clock, FirmwareObserver observer = {})
      : send_(std::move(send)), clock_(clock), observer_(std::move(observer)) {}

  // Starts the dialogue with slave `slave` (0-based) for `program` (padded to
  // whole blocks here if it is not): selects the slave, enters its boot
  // loader and sends "?". false with the reason in result() when the program
  // is empty or a dialogue is running.
  bool start(int slave, std::vector<uint8_t> program);
  // The type-6 handler (reader thread): the characters of one slave text
  // message (offset 4 on, the last byte left out when the u16 at 2 is 1).
  void onSlaveText(std::span<const uint8_t> message);
  // The decoded characters, as the link's events hand them on.
  void onText(std::string_view chars);
  // Any thread, now and then: a dialogue silent for longer than
  // kSlaveAnswerWait_ms fails.
  void checkSilence();

  int state() const;
  bool running() const { return state() != 0; }
  // Ended (success or failure) since start.
  bool finished() const;
  FirmwareResult result() const;
  // The slave of the running or last dialogue (0-based; -1 before any).
  int slave() const;

 private:
  void handleLine(const std::string& line);
  void sendText(std::string_view text);
  void sendControl(uint8_t a, uint8_t b);
  void finish(bool ok, std::u16string where);
  void confirmBlock();

  Send send_;
  Clock& clock_;
  FirmwareObserver observer_;

  // Guards everything below: start (caller's thread), answers (reader
  // thread) and the accessors meet here. The link's ring lock is taken
  // inside it (Send), never around it.
  mutable std::mutex mutex_;
  int state_ = 0;
  int slave_ = -1;
  bool finished_ = false;
  std::vector<uint8_t> program_;
  size_t blocks_ = 0;
  uint32_t flashOffset_ = 0;
  size_t dataPosition_ = 0;
  std::string line_;
  uint64_t lastAnswer_ms_ = 0;
  FirmwareResult result_;
};

}  // namespace kadex
