// Event log: day rotation, same-day append, line format, open failure, threads.
#include "machine/EventLog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/Text.h"
#include "support/ScratchDir.h"

namespace kadex {
namespace {

namespace fs = std::filesystem;

// Test double for the log's clock: now() always returns today, and lastWrite() returns fileDay
// whatever path it is asked about. An empty fileDay acts as an existing Kadex.log with no readable
// date; a set fileDay makes openLog judge that file as written on that day.
class FixedCalendar final : public LogCalendar {
 public:
  LocalDateTime today{2026, 3, 14, 9, 5, 7};
  std::optional<LocalDateTime> fileDay;  // last write of "Kadex.log"
  LocalDateTime now() const override { return today; }
  std::optional<LocalDateTime> lastWrite(const fs::path&) const override { return fileDay; }
};

// Reads the whole file in binary mode, so line ends and CP1251 bytes compare exactly as written.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Each test gets its own scratch folder. dir is a reference to scratch.path, so scratch must stay
// declared before it for the reference to bind to a constructed object.
class EventLogTest : public ::testing::Test {
 protected:
  const test::ScratchDir scratch{"log"};
  const fs::path& dir = scratch.path;
  FixedCalendar calendar;
  ScriptedOperatorMessage messages;
};

TEST_F(EventLogTest, FreshFolderGetsStartLineWithDate) {
  EventLog log(calendar);
  ASSERT_TRUE(log.openLog(dir, &messages));
  log.close();
  // The start line of a run carries the full date; later lines carry only the time, as the next
  // tests show.
  EXPECT_EQ(readAll(dir / "Kadex.log"), "14/03/2026 09:05:07: user interface started\n");
  EXPECT_FALSE(fs::exists(dir / "Kadex.1.log"));
}

TEST_F(EventLogTest, SameDayRunsShareOneFileAndQuitLineIsEnded) {
  {
    // The first log is destroyed at the end of this scope, so its lines are on disk before the
    // second run opens the same file.
    EventLog log(calendar);
    ASSERT_TRUE(log.openLog(dir, &messages));
    log.logLine(kLogQuit);
  }
  // Marking the file as written today makes the second open append rather than rotate. Moving to
  // hour 11 tells the two start lines apart.
  calendar.fileDay = calendar.today;
  calendar.today.hour = 11;
  EventLog log(calendar);
  ASSERT_TRUE(log.openLog(dir, &messages));
  log.logLine(kLogSuspend);
  log.close();
  EXPECT_EQ(readAll(dir / "Kadex.log"),
            "14/03/2026 09:05:07: user interface started\n"
            "09:05:07: quit from user interface\n"
            "14/03/2026 11:05:07: user interface started\n"
            "11:05:07: suspend program\n");
  EXPECT_FALSE(fs::exists(dir / "Kadex.1.log"));
}

// Only an exact day, month and year match appends. Time of day does not matter, so a file written
// at 23:59:59 the same day still appends.
TEST_F(EventLogTest, OnlyTheSameDayMonthAndYearAppend) {
  struct Case {
    LocalDateTime written;
    bool append;
  } cases[] = {
      {{2026, 3, 14, 23, 59, 59}, true},
      {{2026, 2, 14, 9, 0, 0}, false},  // same day of another month
      {{2025, 3, 14, 9, 0, 0}, false},  // same day and month of another year
      {{2026, 3, 13, 9, 0, 0}, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    // "old" has no final newline. In the append case the expected "old\n" shows openLog ends that
    // line before writing its start line. A rotated copy keeps "old" byte for byte.
    writeFile(dir / "Kadex.log", "old");
    calendar.fileDay = c.written;
    EventLog log(calendar);
    ASSERT_TRUE(log.openLog(dir, &messages));
    log.close();
    // Labels each case by month*100+day, for example {2026, 2, 14} gives 214.
    SCOPED_TRACE(c.written.month * 100 + c.written.day);
    if (c.append) {
      EXPECT_EQ(readAll(dir / "Kadex.log"), "old\n14/03/2026 09:05:07: user interface started\n");
      EXPECT_FALSE(fs::exists(dir / "Kadex.1.log"));
    } else {
      EXPECT_EQ(readAll(dir / "Kadex.log"), "14/03/2026 09:05:07: user interface started\n");
      EXPECT_EQ(readAll(dir / "Kadex.1.log"), "old");
    }
  }
}

// Rotation on a new day: Kadex.log becomes copy 1, copy k becomes k+1, and the old copy 8 is
// dropped, so no copy 9 ever appears.
TEST_F(EventLogTest, NewDayWithEightCopiesDropsTheOldestAndShiftsTheRest) {
  for (int k = 1; k <= 8; ++k) writeFile(dir / ("Kadex." + std::to_string(k) + ".log"), "day" + std::to_string(k));
  writeFile(dir / "Kadex.log", "yesterday");
  calendar.fileDay = LocalDateTime{2026, 3, 13, 18, 0, 0};
  EventLog log(calendar);
  ASSERT_TRUE(log.openLog(dir, &messages));
  EXPECT_EQ(readAll(dir / "Kadex.1.log"), "yesterday");
  for (int k = 2; k <= 8; ++k)
    EXPECT_EQ(readAll(dir / ("Kadex." + std::to_string(k) + ".log")), "day" + std::to_string(k - 1)) << k;
  EXPECT_FALSE(fs::exists(dir / "Kadex.9.log"));
  // Nine entries: the new Kadex.log plus copies 1 to 8.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 9);
}

// Only copies that exist are shifted. Copy 2 moves to 3 and nothing is left at 2, so the gap moves
// rather than being filled.
TEST_F(EventLogTest, GapsInTheNumberedCopiesAreSkipped) {
  writeFile(dir / "Kadex.2.log", "two");
  writeFile(dir / "Kadex.log", "yesterday");
  calendar.fileDay = LocalDateTime{2026, 3, 13, 18, 0, 0};
  EventLog log(calendar);
  ASSERT_TRUE(log.openLog(dir, &messages));
  EXPECT_EQ(readAll(dir / "Kadex.1.log"), "yesterday");
  EXPECT_FALSE(fs::exists(dir / "Kadex.2.log"));
  EXPECT_EQ(readAll(dir / "Kadex.3.log"), "two");
}

// When copy 8 cannot be removed, no copy is shifted. Yesterday's Kadex.log is kept and today's
// start line is appended to it, so every day's text survives.
TEST_F(EventLogTest, UnmovableCopyKeepsItsPlaceAndNothingIsLost) {
  // A non-empty folder in place of copy 8 can be neither deleted nor overwritten.
  fs::create_directories(dir / "Kadex.8.log" / "locked");
  for (int k = 1; k <= 7; ++k) writeFile(dir / ("Kadex." + std::to_string(k) + ".log"), "day" + std::to_string(k));
  writeFile(dir / "Kadex.log", "yesterday");
  calendar.fileDay = LocalDateTime{2026, 3, 13, 18, 0, 0};
  EventLog log(calendar);
  ASSERT_TRUE(log.openLog(dir, &messages));
  log.close();
  EXPECT_TRUE(fs::is_directory(dir / "Kadex.8.log" / "locked"));
  for (int k = 1; k <= 7; ++k)
    EXPECT_EQ(readAll(dir / ("Kadex." + std::to_string(k) + ".log")), "day" + std::to_string(k)) << k;
  EXPECT_EQ(readAll(dir / "Kadex.log"), "yesterday\n14/03/2026 09:05:07: user interface started\n");
}

TEST_F(EventLogTest, LinesFormatValuesAndKeepTextsOnOneLine) {
  EventLog log(calendar);
  ASSERT_TRUE(log.openLog(dir, &messages));
  // Moving the clock after open shows each line takes the time at which it is written, while the
  // start line keeps 09:05:07.
  calendar.today.second = 8;
  log.logLine(kLogStartProgramFrom, 1024, u"деталь.mll");
  // LF and CR LF inside a message each become one space, so a logged message always stays on one
  // line.
  log.logMessage(u"Первая строка\nвторая\r\nтретья", MessageAnswer::Yes);
  log.logMessage(u"Сколько?", 3);
  log.logLine(kLogEEInfo, 0xBEEFu);
  // The main line prints feed and RPM without trailing zeros (12.5, 800), while the detail line
  // below prints its times with two decimals (0.50, 1.25).
  log.logLine(kLogAxeSkipError, 10, 4, 0x21, 12.5, 800.0, 3);
  log.logLine(kLogAxeSkipErrorDetail, 1, 2, 0.5, 1.25);
  log.logLine(kLogEndSwitchCorrection, std::u16string(u"X"), -0.25);
  log.close();
  // The file is written in CP1251, so the expected bytes are built by converting the UTF-16 text.
  std::string expected = toCp1251(
      u"14/03/2026 09:05:07: user interface started\n"
      u"09:05:08: start program from address 1024 [деталь.mll]\n"
      u"09:05:08: message: Первая строка вторая третья, answer: Yes\n"
      u"09:05:08: message: Сколько?, answer: 3\n"
      u"09:05:08: EEInfo: 0x0000BEEF\n"
      u"09:05:08: AxeSkipError at addr: 10 (line: 4), code=0x21 (Feed: 12.5, RPM: 800, CmdType: 3)\n"
      u"\tCurCntr: 1, MoveMode: 2, TaskT: 0.50, CurT: 1.25\n"
      u"09:05:08: Axe 'X' end switch found: correction -0.25\n");
  EXPECT_EQ(readAll(dir / "Kadex.log"), expected);
}

TEST_F(EventLogTest, AttachedMessagesAreLoggedWithTheirAnswers) {
  EventLog log(calendar);
  ASSERT_TRUE(log.openLog(dir, &messages));
  // After attach, every ask() on messages is logged with the answer it returned. The scripted
  // answers are consumed in order: Cancel, then Retry.
  log.attach(messages);
  messages.answers = {MessageAnswer::Cancel, MessageAnswer::Retry};
  messages.ask(u"Продолжить?", MessageButtons::OkCancel, MessageIcon::Question);
  // A retry has no word of its own: its answer code.
  messages.ask(u"Датчик?", MessageButtons::RetryCancel, MessageIcon::Error);
  log.close();
  EXPECT_EQ(readAll(dir / "Kadex.log"), toCp1251(u"14/03/2026 09:05:07: user interface started\n"
                                                 u"09:05:07: message: Продолжить?, answer: Cancel\n"
                                                 u"09:05:07: message: Датчик?, answer: 4\n"));
}

TEST_F(EventLogTest, OpenFailureIsReportedOnceAndNothingIsWritten) {
  // A folder where Kadex.log should be makes the open fail.
  fs::create_directories(dir / "Kadex.log" / "sub");  // a folder where the file should be
  EventLog log(calendar);
  EXPECT_FALSE(log.openLog(dir, &messages));
  // A second failing open is not reported again: messages.asked must still hold one entry. Later
  // logLine and logMessage calls write nothing and leave the folder in place.
  EXPECT_FALSE(log.openLog(dir, &messages));
  log.logLine(kLogProgramComplete);
  log.logMessage(u"текст", MessageAnswer::Ok);
  EXPECT_FALSE(log.isOpen());
  ASSERT_EQ(messages.asked.size(), 1u);
  EXPECT_EQ(messages.asked[0], kLogOpenFailed);
  EXPECT_TRUE(fs::is_directory(dir / "Kadex.log" / "sub"));

  EventLog missing(calendar);
  // A null message sink is accepted. A missing folder is not created by a failed open.
  EXPECT_FALSE(missing.openLog(dir / "no" / "such" / "folder", nullptr));
  missing.logLine(kLogProgramComplete);
  EXPECT_FALSE(fs::exists(dir / "no"));
}

// Two threads each write 400 lines of 300 characters. Every line read back must be whole, so one
// logLine's text is never interleaved with another's.
TEST_F(EventLogTest, TwoThreadsNeverMixTheirLines) {
  EventLog log(calendar);
  ASSERT_TRUE(log.openLog(dir, &messages));
  const int perThread = 400;
  std::string a(300, 'a'), b(300, 'b');
  auto writer = [&](const std::string& text) {
    std::u16string t = u16(text);
    for (int i = 0; i < perThread; ++i) log.logLine(kLogText, t);
  };
  std::thread t1(writer, a), t2(writer, b);
  t1.join();
  t2.join();
  log.close();
  std::istringstream in(readAll(dir / "Kadex.log"));
  std::string line;
  // Skips the start line before counting.
  std::getline(in, line);
  int countA = 0, countB = 0;
  while (std::getline(in, line)) {
    if (line == "09:05:07: " + a) ++countA;
    else if (line == "09:05:07: " + b) ++countB;
    else ADD_FAILURE() << "broken line: " << line.substr(0, 40);
  }
  EXPECT_EQ(countA, perThread);
  EXPECT_EQ(countB, perThread);
}

// Uses the real clock and real file times. A file stamped now must report the same local day as
// now(), retried up to three times in case midnight passes between the two readings.
TEST_F(EventLogTest, SystemCalendarReadsTheFileDayInLocalTime) {
  SystemLogCalendar system;
  writeFile(dir / "f", "x");
  EXPECT_FALSE(system.lastWrite(dir / "missing").has_value());
  for (int attempt = 0; attempt < 3; ++attempt) {  // a day boundary may pass between the two readings
    fs::last_write_time(dir / "f", fs::file_time_type::clock::now());
    LocalDateTime now = system.now();
    std::optional<LocalDateTime> written = system.lastWrite(dir / "f");
    ASSERT_TRUE(written.has_value());
    if (written->sameDay(now)) return;
  }
  ADD_FAILURE() << "the file written now does not carry today's date";
}

}  // namespace
}  // namespace kadex
