// The slave programming dialogue: see SlaveFlasher.h.
#include "link/SlaveFlasher.h"

#include "link/IncomingMessages.h"
#include "link/OutgoingMessages.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace kadex {

namespace {

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

// Fails with a formatted message when the file cannot be read or is empty. Otherwise it pads the
// bytes with zeros up to the next multiple of kSlaveBlock.
std::optional<std::vector<uint8_t>> loadSlaveProgram(const std::filesystem::path& file, std::u16string* error) {
  auto bytes = readWholeFile(file);
  if (!bytes || bytes->empty()) {
    if (error) *error = formatText(kSlaveFileOpenText, {fromUtf8(file.string())});
    return std::nullopt;
  }
  bytes->resize((bytes->size() + kSlaveBlock - 1) / kSlaveBlock * kSlaveBlock, 0);
  return bytes;
}

// Refuses while a dialogue runs (state_ nonzero) without touching finished_. Invalid input ends at
// once as finished and failed, with nothing sent. Otherwise it selects the slave through three
// control messages with pauses, enters state 1 and sends "?". lastAnswer_ms_ is set here so
// checkSilence times the first answer.
bool SlaveFlasher::start(int slave, std::vector<uint8_t> program) {
  std::lock_guard lock(mutex_);
  if (state_ != 0) {
    result_ = FirmwareResult{};
    result_.error = kSlaveBusyText;
    return false;
  }
  result_ = FirmwareResult{};
  finished_ = false;
  slave_ = slave;
  if (program.empty() || slave < 0 || slave >= kMaxSlaves) {
    result_.error = kSlaveFailedText;
    result_.where = program.empty() ? u"пустая программа" : u"номер slave";
    finished_ = true;
    return false;
  }
  // The padding is repeated because the caller's program need not come from loadSlaveProgram.
  program.resize((program.size() + kSlaveBlock - 1) / kSlaveBlock * kSlaveBlock, 0);
  program_ = std::move(program);
  blocks_ = program_.size() / kSlaveBlock;
  flashOffset_ = 0;
  dataPosition_ = 0;
  line_.clear();
  if (observer_.log) observer_.log(formatText(u"Программирование slave %d: %d блок(ов) по 1024 байта", {slave + 1, int(blocks_)}));
  if (observer_.progress) observer_.progress(0);
  sendControl(uint8_t(slave + 1), 0);
  clock_.sleepMs(kSlaveSelectPause_ms);
  sendControl(uint8_t(slave + 1), 1);
  clock_.sleepMs(kSlaveSelectPause_ms);
  sendControl(0x10, 0x21);
  state_ = 1;
  lastAnswer_ms_ = clock_.nowMs();
  sendText("?");
  return true;
}

void SlaveFlasher::sendText(std::string_view text) {
  // Empty texts and texts over 0xFFFF bytes produce no message and are not sent.
  auto m = encodeSlaveSerial(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (m && send_) send_(*m);
}

void SlaveFlasher::sendControl(uint8_t a, uint8_t b) {
  auto m = encodeSlaveControl(a, b);
  if (send_) send_(m);
}

void SlaveFlasher::onSlaveText(std::span<const uint8_t> message) {
  if (auto text = decodeSlaveText(message)) onText(*text);
}

// Assembles lines across calls. CR and LF both end a line and empty lines are skipped, so "\r\n"
// yields a single line. Characters past kSlaveLineMax are dropped. After the dialogue finishes,
// the rest of the chunk is ignored.
void SlaveFlasher::onText(std::string_view chars) {
  std::lock_guard lock(mutex_);
  if (state_ == 0) return;
  lastAnswer_ms_ = clock_.nowMs();
  for (char c : chars) {
    if (c == '\r' || c == '\n') {
      if (line_.empty()) continue;
      std::string line = std::move(line_);
      line_.clear();
      handleLine(line);
      if (state_ == 0) return;
    } else if (line_.size() < kSlaveLineMax) {
      line_.push_back(c);
    }
  }
}

// Even states from 2 to 6 expect back the exact text just sent. The other states expect a reply,
// and each acceptance sends the next command. States 8 to 10 send P, E and P again over blocks 0
// to blocks_−1. States 11 and 12 loop once per block: W, then the block bytes plus C. For example,
// 3 blocks run the loop three times before state 13.
void SlaveFlasher::handleLine(const std::string& line) {
  const int state = state_;
  auto expect = [&](std::string_view text) { return line == text; };
  bool accepted = false;
  switch (state) {
    case 1:
      accepted = line.size() < 12 || endsWith(line, "Synchronized");
      if (accepted) sendText("Synchronized\r\n");
      break;
    case 2: accepted = expect("Synchronized"); break;
    case 3:
      accepted = expect("OK");
      if (accepted) sendText("12000\r\n");
      break;
    case 4: accepted = expect("12000"); break;
    case 5:
      accepted = expect("OK");
      if (accepted) sendText("A 0\r\n");
      break;
    case 6: accepted = expect("A 0"); break;
    case 7:
      accepted = expect("0");
      if (accepted) sendText("U 23130\r\n");
      break;
    case 8: case 10:
      accepted = expect("0");
      if (accepted) {
        // The offsets are reset only on the first P so that the W/C loop starts at block 0.
        if (state == 8) flashOffset_ = 0, dataPosition_ = 0;
        sendText("P 0 " + std::to_string(blocks_ - 1) + "\r\n");
      }
      break;
    case 9:
      accepted = expect("0");
      if (accepted) sendText("E 0 " + std::to_string(blocks_ - 1) + "\r\n");
      break;
    case 11:
      accepted = expect("0");
      if (accepted) {
        // After the first block this "0" confirms the copy of the previous one.
        if (flashOffset_ > 0) confirmBlock();
        sendText("W " + std::to_string(kSlaveRamAddress) + " 1024\r\n");
      }
      break;
    case 12:
      accepted = expect("0");
      if (accepted) {
        // The raw block and the C command that copies it to flashOffset_ travel in one serial
        // message.
        std::string out(reinterpret_cast<const char*>(program_.data() + dataPosition_), kSlaveBlock);
        out += "C " + std::to_string(flashOffset_) + " " + std::to_string(kSlaveRamAddress) + " 1024\r\n";
        sendText(out);
        flashOffset_ += kSlaveBlock;
        dataPosition_ += kSlaveBlock;
      }
      break;
    case 13: accepted = expect("0"); break;
    default: break;
  }
  // Any unexpected line ends the dialogue, reporting the state and the line received.
  if (!accepted) {
    finish(false, formatText(u"slave %d, шаг %d, ответ '%s'", {slave_ + 1, state, fromUtf8(line)}));
    return;
  }
  switch (state) {
    // State 12 moves to 13 once all data has been sent, and otherwise back to 11.
    case 12: state_ = dataPosition_ >= program_.size() ? 13 : 11; break;
    case 13:
      confirmBlock();
      finish(true, {});
      break;
    default: state_ = state + 1; break;
  }
}

// Runs after flashOffset_ has already advanced, so bytes is the end of the confirmed block. For
// example, 2 of 4 blocks gives a progress of 50.
void SlaveFlasher::confirmBlock() {
  ++result_.pages;
  result_.bytes = flashOffset_;
  if (observer_.progress) observer_.progress(int(uint64_t(flashOffset_) * 100 / program_.size()));
}

// Callers already hold the mutex. Setting the state to 0 first makes onText stop, and control 0, 0
// deselects the slave.
void SlaveFlasher::finish(bool ok, std::u16string where) {
  state_ = 0;
  finished_ = true;
  sendControl(0, 0);
  result_.ok = ok;
  result_.where = std::move(where);
  result_.error = ok ? std::u16string() : std::u16string(kSlaveFailedText);
  if (ok) {
    if (observer_.log) observer_.log(kSlaveDoneText);
  } else if (observer_.log) {
    observer_.log(result_.error);
    observer_.log(formatText(kStoppedAtText, {result_.where}));
  }
}

void SlaveFlasher::checkSilence() {
  std::lock_guard lock(mutex_);
  // Fails only once more than kSlaveAnswerWait_ms has passed since the last text, so it must be
  // called periodically.
  if (state_ == 0 || clock_.nowMs() - lastAnswer_ms_ <= kSlaveAnswerWait_ms) return;
  finish(false, formatText(u"slave %d, шаг %d: нет ответа", {slave_ + 1, state_}));
}

int SlaveFlasher::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}
bool SlaveFlasher::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}
FirmwareResult SlaveFlasher::result() const {
  std::lock_guard lock(mutex_);
  return result_;
}
int SlaveFlasher::slave() const {
  std::lock_guard lock(mutex_);
  return slave_;
}

}  // namespace kadex
