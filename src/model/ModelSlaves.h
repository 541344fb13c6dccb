// The slave processors of the model machine: each one answers the
// in-system-programming dialogue of its boot loader through the core's
// tunnel. Slave control (0x0E) selects a slave and starts its boot loader
// ((n, 0) then (n, 1), n = 1..8) or ends the tunnel ((0, 0)); slave data
// (0x0F) feeds the selected slave's serial port; every line a slave answers
// goes back as one slave text message (type 6). Each slave keeps its flash
// in memory. A slave can be told to fail at one step of the host's dialogue
// (the step whose answer it spoils), so failures can be tested end to end.
// Model thread only (the failure switch is set while no thread runs).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kadex {

class ModelSlaves {
 public:
  static constexpr int kSlaves = 8;
  static constexpr size_t kSectorBytes = 1024;
  static constexpr size_t kFlashBytes = 256 * 1024;
  static constexpr size_t kRamBytes = 1024;

  // Where answer messages go (whole type-6 messages).
  using Reply = std::function<void(std::span<const uint8_t> message)>;

  // Slave `slave` (0-based) spoils its answer at dialogue step `step` (1..13);
  // step 0 makes it answer properly again.
  void setFailure(int slave, int step);

  void control(uint8_t a, uint8_t b);
  void serial(std::span<const uint8_t> bytes, const Reply& reply);
  // Power cycle: no slave selected, every boot loader back at its start; flashes kept.
  void reset();

  int selected() const { return selected_; }
  const std::vector<uint8_t>& flash(int slave) const { return slaves_[size_t(slave)].flash; }

 private:
  struct Slave {
    std::vector<uint8_t> flash = std::vector<uint8_t>(kFlashBytes, 0xFF);
    std::vector<uint8_t> ram = std::vector<uint8_t>(kRamBytes, 0);
    bool synchronised = false;  // "?" answered
    bool echo = true;
    bool unlocked = false;
    int prepares = 0;           // "P" commands since synchronising
    uint32_t lastSector = 0;    // of the last "P"
    size_t rawLeft = 0;         // bytes still to come after "W"
    size_t rawAt = 0;
    std::string line;
    int failStep = 0;
    bool failed = false;        // answered wrongly: silent until reset
  };

  void command(Slave& s, const std::string& line, const Reply& reply);
  void answer(Slave& s, int step, const std::string& text, const Reply& reply);

  std::array<Slave, kSlaves> slaves_;
  int selected_ = -1;
};

// One type-6 message with `text`: an odd length is padded with one byte that
// the u16 at offset 2 (then 1) leaves out of the text.
std::vector<uint8_t> slaveTextMessage(std::string_view text);

}  // namespace kadex
