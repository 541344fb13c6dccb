// Event log: day rotation, time stamps and whole-line writes; see EventLog.h.
#include "machine/EventLog.h"

#include <chrono>
#include <ctime>

#include "platform/Text.h"

namespace kadex {

namespace fs = std::filesystem;

namespace {

LocalDateTime fromTimeT(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

fs::path numbered(const fs::path& folder, int k) {
  return folder / ("Kadex." + std::to_string(k) + ".log");
}

}  // namespace

std::string fileNameStamp(const LocalDateTime& t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

LocalDateTime SystemLogCalendar::now() const {
  return fromTimeT(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
}

std::optional<LocalDateTime> SystemLogCalendar::lastWrite(const fs::path& file) const {
  std::error_code ec;
  fs::file_time_type ft = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  auto sys = std::chrono::file_clock::to_sys(ft);
  return fromTimeT(std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys)));
}

std::u16string oneLogLine(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;  // CR LF is one line end
    out.push_back(c == u'\n' || c == u'\r' ? u' ' : c);
  }
  return out;
}

const char16_t* answerText(MessageAnswer answer) {
  switch (answer) {
    case MessageAnswer::Ok: return u"OK";
    case MessageAnswer::Cancel: return u"Cancel";
    case MessageAnswer::Yes: return u"Yes";
    case MessageAnswer::No: return u"No";
    // A box without a word of its own logs its answer code (4: retry).
    case MessageAnswer::Retry: return u"4";
  }
  return u"?";
}

EventLog::~EventLog() { close(); }

bool EventLog::isOpen() const {
  std::lock_guard lock(mutex_);
  return file_ != nullptr;
}

void EventLog::close() {
  std::lock_guard lock(mutex_);
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

// Day k moves to k + 1 from the oldest down and number 8 is dropped. A file is
// only moved onto a free name and only number 8 is ever deleted, so a copy
// that cannot be moved (locked) keeps its place together with the younger
// ones, and no day's log is lost or overwritten.
void EventLog::rotate(const fs::path& folder) {
  std::error_code ec;
  fs::remove(numbered(folder, 8), ec);
  for (int k = 8; k >= 2; --k) {
    fs::path from = numbered(folder, k - 1);
    if (fs::exists(from, ec) && !fs::exists(numbered(folder, k), ec)) fs::rename(from, numbered(folder, k), ec);
  }
  fs::path current = folder / "Kadex.log";
  if (!fs::exists(numbered(folder, 1), ec)) fs::rename(current, numbered(folder, 1), ec);
}

bool EventLog::openLog(const fs::path& folder, OperatorMessage* messages) {
  close();
  fs::path path = folder / "Kadex.log";
  LocalDateTime now = calendar_.now();
  std::error_code ec;
  bool sameDay = false;
  if (fs::is_regular_file(path, ec)) {
    std::optional<LocalDateTime> written = calendar_.lastWrite(path);
    sameDay = written && written->sameDay(now);
    if (!sameDay) rotate(folder);
  }
  // The previous run's quit line has no line end; end it when appending to a
  // log of the same day or to one that could not be moved away.
  bool endPrevious = fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) {
    if (messages && !failureReported_) messages->tell(kLogOpenFailed, MessageIcon::Error);
    failureReported_ = true;
    return false;
  }
  std::string start;
  if (endPrevious) start.push_back('\n');
  start += toCp1251(stamp(now, true));
  start += toCp1251(std::u16string_view(kLogStarted).substr(2));
  std::lock_guard lock(mutex_);
  file_ = f;
  std::fwrite(start.data(), 1, start.size(), file_);
  std::fflush(file_);
  return true;
}

std::u16string EventLog::stamp(const LocalDateTime& t, bool withDate) {
  if (withDate)
    return formatText(u"%02d/%02d/%04d %02d:%02d:%02d", {t.day, t.month, t.year, t.hour, t.minute, t.second});
  return formatText(u"%02d:%02d:%02d", {t.hour, t.minute, t.second});
}

void EventLog::writeLine(std::u16string_view prefix, bool stamped, std::u16string_view text) {
  std::u16string line(prefix);
  if (stamped) line += stamp(calendar_.now(), false);
  line += text;
  {
    std::string bytes = toCp1251(line);
    std::lock_guard lock(mutex_);
    if (file_) {
      std::fwrite(bytes.data(), 1, bytes.size(), file_);
      std::fflush(file_);
    }
  }
  if (!observer_) return;
  std::u16string_view shown = text;
  if (stamped && shown.starts_with(u": ")) shown.remove_prefix(2);
  while (!shown.empty() && (shown.back() == u'\n' || shown.back() == u'\r')) shown.remove_suffix(1);
  observer_(std::u16string(shown));
}

void EventLog::logMessage(std::u16string_view text, MessageAnswer answer) {
  logLine(kLogMessage, text, answerText(answer));
}

void EventLog::logMessage(std::u16string_view text, int numericAnswer) {
  logLine(kLogMessage, text, formatText(u"%d", {numericAnswer}));
}

void EventLog::attach(OperatorMessage& messages) {
  messages.logSink = [this](const std::u16string& text, MessageAnswer answer) { logMessage(text, answer); };
}

}  // namespace kadex
