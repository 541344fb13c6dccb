// Simulated slave boot loaders: see ModelSlaves.h.
#include "model/ModelSlaves.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "platform/ByteIO.h"

namespace kadex {

// Lays out four header bytes, a u16 of 6 at offset 0 and a u16 at offset 2 that stays 0, then the
// text. An odd total gets one zero byte and a 1 at offset 2; for example "0\r\n" gives 7 bytes,
// padded to 8.
std::vector<uint8_t> slaveTextMessage(std::string_view text) {
  std::vector<uint8_t> m(4, 0);
  storeU16(&m[0], 6);
  m.insert(m.end(), text.begin(), text.end());
  if (m.size() % 2) {
    m.push_back(0);
    storeU16(&m[2], 1);
  }
  return m;
}

// Numbers outside 0..kSlaves-1 are ignored. The step is kept through reset and control, so one
// setting lasts a whole test.
void ModelSlaves::setFailure(int slave, int step) {
  if (slave < 0 || slave >= kSlaves) return;
  slaves_[size_t(slave)].failStep = step;
}

void ModelSlaves::reset() {
  selected_ = -1;
  for (Slave& s : slaves_) {
    const int failStep = s.failStep;
    // Moving the flash out and back keeps Slave{} from refilling it with 0xFF. The failure switch
    // is carried over too, while failed, the line and the unlock state start afresh.
    std::vector<uint8_t> flash = std::move(s.flash);
    s = Slave{};
    s.flash = std::move(flash);
    s.failStep = failStep;
  }
}

void ModelSlaves::control(uint8_t a, uint8_t b) {
  // `a` counts from 1. Any pair (n, b) restarts slave n, but only b == 1 selects it, so (n, 0)
  // also leaves no slave selected.
  if (a >= 1 && a <= kSlaves) {
    Slave& s = slaves_[size_t(a - 1)];
    // (n, 0) holds the slave in reset, (n, 1) lets its boot loader start.
    const int failStep = s.failStep;
    std::vector<uint8_t> flash = std::move(s.flash);
    s = Slave{};
    s.flash = std::move(flash);
    s.failStep = failStep;
    selected_ = b == 1 ? a - 1 : -1;
  } else if (a == 0 && b == 0) {
    selected_ = -1;
  }
  // Other pairs set up the tunnel itself (its line speed): nothing to model.
}

void ModelSlaves::answer(Slave& s, int step, const std::string& text, const Reply& reply) {
  // A slave that spoilt an answer stays silent until it is restarted.
  if (s.failed) return;
  std::string out = text;
  // Step 0 never matches, because a failStep of 0 means no failure.
  if (s.failStep != 0 && step == s.failStep) {
    // Step 1 takes any short line, so a spoilt first answer is a long one.
    out = step == 1 ? "Boot loader not ready" : "19";
    s.failed = true;
  }
  out += "\r\n";
  reply(slaveTextMessage(out));
}

void ModelSlaves::serial(std::span<const uint8_t> bytes, const Reply& reply) {
  if (selected_ < 0) return;
  Slave& s = slaves_[size_t(selected_)];
  for (uint8_t b : bytes) {
    // Checked for every byte, because an answer earlier in the same chunk may have failed the
    // slave.
    if (s.failed) return;
    // Bytes announced by "W" go into RAM and are never parsed as command text.
    if (s.rawLeft > 0) {
      s.ram[s.rawAt++] = b;
      --s.rawLeft;
      continue;
    }
    // Everything before the first '?' is dropped.
    if (!s.synchronised) {
      if (b == '?') {
        s.synchronised = true;
        answer(s, 1, "Synchronized", reply);
      }
      continue;
    }
    if (b == '\r') continue;
    if (b != '\n') {
      // Characters beyond 256 are dropped, but the line still ends at the next '\n'.
      if (s.line.size() < 256) s.line.push_back(char(b));
      continue;
    }
    std::string line = std::move(s.line);
    s.line.clear();
    command(s, line, reply);
  }
}

void ModelSlaves::command(Slave& s, const std::string& line, const Reply& reply) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  std::vector<long long> args;
  // Reading stops at the first token that is not an integer, so such a line falls through to the
  // "1" answer.
  for (long long v; in >> v;) args.push_back(v);
  auto echo = [&](int step) {
    if (s.echo) answer(s, step, line, reply);
  };
  if (word == "Synchronized") {
    echo(2);
    answer(s, 3, "OK", reply);
  } else if (args.empty() && !word.empty() && std::all_of(word.begin(), word.end(), ::isdigit)) {
    // The crystal frequency in kHz.
    echo(4);
    answer(s, 5, "OK", reply);
  } else if (word == "A" && args.size() == 1) {
    // The echo comes before echo is switched, so "A 0" itself is still echoed.
    echo(6);
    s.echo = args[0] != 0;
    answer(s, 7, "0", reply);
  } else if (word == "U" && args.size() == 1) {
    // Any other value locks the slave again and answers 15.
    s.unlocked = args[0] == 23130;
    answer(s, 8, s.unlocked ? "0" : "15", reply);
  } else if (word == "P" && args.size() == 2) {
    ++s.prepares;
    s.lastSector = uint32_t(args[1]);
    // Only the first "P" counts as step 9; later ones share step 11 with the "C" commands that do
    // not reach the last sector.
    answer(s, s.prepares == 1 ? 9 : 11, "0", reply);
  } else if (word == "E" && args.size() == 2) {
    // For example, "E 0 3" needs an unlocked slave and fills bytes 0..4095 with 0xFF.
    bool ok = s.unlocked && args[0] >= 0 && args[0] <= args[1] && size_t(args[1] + 1) * kSectorBytes <= kFlashBytes;
    if (ok) std::fill(s.flash.begin() + std::ptrdiff_t(args[0] * kSectorBytes),
                      s.flash.begin() + std::ptrdiff_t((args[1] + 1) * kSectorBytes), 0xFF);
    answer(s, 10, ok ? "0" : "14", reply);
  } else if (word == "W" && args.size() == 2) {
    bool ok = args[1] > 0 && size_t(args[1]) <= kRamBytes;
    // The answer goes out before the raw bytes are expected; the count must be 1..kRamBytes.
    answer(s, 12, ok ? "0" : "14", reply);
    if (ok) {
      s.rawLeft = size_t(args[1]);
      s.rawAt = 0;
    }
  } else if (word == "C" && args.size() == 3) {
    const long long at = args[0], n = args[2];
    bool ok = s.unlocked && at >= 0 && n > 0 && size_t(n) <= kRamBytes && size_t(at + n) <= kFlashBytes;
    if (ok) std::copy_n(s.ram.begin(), n, s.flash.begin() + std::ptrdiff_t(at));
    // For example, at 3072 is sector 3, so it is step 13 when the last "P" ended at sector 3 or
    // below.
    const bool last = uint32_t(at / static_cast<long long>(kSectorBytes)) >= s.lastSector;
    answer(s, last ? 13 : 11, ok ? "0" : "14", reply);
  } else {
    // Unknown commands answer "1" at step 0, which can never be spoilt.
    answer(s, 0, "1", reply);
  }
}

}  // namespace kadex
