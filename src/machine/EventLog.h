// The event log "Kadex.log": one time-stamped line per event at the machine.
// Owns the day rotation of the log files, the line format and the one open
// stream; the events themselves are written by run control, run-time events,
// the machine connection and the main window. Every line is one write and a
// flush under one mutex, so a crash loses nothing and two threads never mix
// their lines. Lines are Windows-1251 on disk.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/Format.h"
#include "platform/OperatorMessage.h"

namespace kadex {

// A local calendar date and time of day.
struct LocalDateTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool sameDay(const LocalDateTime& o) const { return year == o.year && month == o.month && day == o.day; }
};

// Where the log takes "now" and the day of a file's last write from; tests
// inject fixed dates.
class LogCalendar {
 public:
  virtual ~LogCalendar() = default;
  virtual LocalDateTime now() const = 0;
  // Local time of the file's last write; nullopt when it cannot be read.
  virtual std::optional<LocalDateTime> lastWrite(const std::filesystem::path& file) const = 0;
};

// Local time of the operating system.
class SystemLogCalendar final : public LogCalendar {
 public:
  LocalDateTime now() const override;
  std::optional<LocalDateTime> lastWrite(const std::filesystem::path& file) const override;
};

// Line formats; the time stamp is always the first "%s".
inline constexpr char16_t kLogStarted[] = u"%s: user interface started\n";
inline constexpr char16_t kLogQuit[] = u"%s: quit from user interface";  // the next same-day start ends it
inline constexpr char16_t kLogMessage[] = u"%s: message: %s, answer: %s\n";
inline constexpr char16_t kLogStartProgram[] = u"%s: start program [%s]\n";
inline constexpr char16_t kLogStartProgramFrom[] = u"%s: start program from address %d [%s]\n";
inline constexpr char16_t kLogSuspend[] = u"%s: suspend program\n";
inline constexpr char16_t kLogResume[] = u"%s: resume program\n";
inline constexpr char16_t kLogUserBreakProgram[] = u"%s: user break's program\n";
inline constexpr char16_t kLogUserBreakCommand[] = u"%s: user break's command\n";
inline constexpr char16_t kLogProgramComplete[] = u"%s: program complete\n";
inline constexpr char16_t kLogAxeSkipError[] =
    u"%s: AxeSkipError at addr: %d (line: %d), code=0x%X (Feed: %.6lg, RPM: %.6lg, CmdType: %d)\n";
inline constexpr char16_t kLogAxeSkipErrorDetail[] = u"\tCurCntr: %d, MoveMode: %d, TaskT: %.2f, CurT: %.2f\n";
inline constexpr char16_t kLogSpindleOverrun[] =
    u"%s: SpindleOverrun at addr: %d (line: %d) (Feed: %.6lg, RPM: %.6lg, CmdType: %d)\n";
inline constexpr char16_t kLogSpindleStop[] = u"%s: Unexpected spindle stop at addr: %d (line: %d)\n";
inline constexpr char16_t kLogUnderrun[] = u"%s: LL underrun at addr: %d (line: %d)\n";
inline constexpr char16_t kLogMathMove[] = u"%s: math move error at addr: %d (line: %d)\n";
inline constexpr char16_t kLogEndSwitchDelta[] = u"%s: Axe '%s' end switch found: delta %.6lg\n";
inline constexpr char16_t kLogEndSwitchCorrection[] = u"%s: Axe '%s' end switch found: correction %.6lg\n";
inline constexpr char16_t kLogText[] = u"%s: %s\n";
inline constexpr char16_t kLogEEInfo[] = u"%s: EEInfo: 0x%08X\n";

inline constexpr char16_t kLogSettingsKept[] = u"%s: settings file '%s' not read (%s), kept as '%s'\n";
inline constexpr char16_t kLogSettingsNotKept[] =
    u"%s: settings file '%s' not read (%s), no copy could be made: the file is not written\n";

inline constexpr char16_t kLogOpenFailed[] = u"Ошибка: не удалось открыть файл 'Kadex.log' для записи";

// The date and time as a file name part: "YYYYMMDD-HHMMSS".
std::string fileNameStamp(const LocalDateTime& t);

// Turns the line ends inside a text into blanks (CR LF counts as one), so a
// text always stays on its log line.
std::u16string oneLogLine(std::u16string_view text);

// "OK", "Cancel", "Yes", "No" as the log writes message-box answers.
const char16_t* answerText(MessageAnswer answer);

class EventLog {
 public:
  explicit EventLog(const LogCalendar& calendar) : calendar_(calendar) {}
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Rotates the day's files when the last log is from another day, opens
  // "Kadex.log" in `folder` for appending and writes the start line. When it
  // cannot be opened, `messages` is told once (per log object) and the log
  // stays silent. Returns whether the log is open.
  bool openLog(const std::filesystem::path& folder, OperatorMessage* messages);
  void close();
  bool isOpen() const;

  // Appends one line: the first "%s" of `format` is the time stamp
  // ("%H:%M:%S"), the remaining placeholders take `args`. Line ends inside
  // text arguments become blanks. Nothing happens while the log is closed.
  template <class... A>
  void logLine(std::u16string_view format, const A&... args) {
    if (!isOpen() && !observer_) return;
    size_t stamp = format.find(u"%s");
    std::u16string_view rest = stamp == std::u16string_view::npos ? format : format.substr(stamp + 2);
    std::u16string text = formatText(rest, {Arg(cleanArg(args))...});
    writeLine(stamp == std::u16string_view::npos ? std::u16string_view{} : format.substr(0, stamp),
              stamp != std::u16string_view::npos, text);
  }

  // "%s: message: %s, answer: %s\n" for a message box and its answer.
  void logMessage(std::u16string_view text, MessageAnswer answer);
  void logMessage(std::u16string_view text, int numericAnswer);

  // Makes every question of `messages` land in this log.
  void attach(OperatorMessage& messages);

  // Receives every line logged, without its time stamp, its ": " and its
  // line end, also while the file is closed (kadex-cli shows the lines as
  // events). Set it before the log is used from other threads; it is called
  // on the logging thread, outside the log's lock.
  void setLineObserver(std::function<void(const std::u16string&)> observer) { observer_ = std::move(observer); }

 private:
  template <class T>
  static decltype(auto) cleanArg(const T& v) {
    if constexpr (std::is_convertible_v<const T&, std::u16string_view>)
      return oneLogLine(std::u16string_view(v));
    else
      return (v);
  }
  void writeLine(std::u16string_view prefix, bool stamped, std::u16string_view text);
  static std::u16string stamp(const LocalDateTime& t, bool withDate);
  void rotate(const std::filesystem::path& folder);

  const LogCalendar& calendar_;
  bool failureReported_ = false;
  std::function<void(const std::u16string&)> observer_;

  // Guards the stream: every line is written and flushed while it is held.
  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

}  // namespace kadex
