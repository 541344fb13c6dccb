// Program files: Windows-1251 lines, the 4095-byte line rule, NUL stop,
// CR LF on writing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "language/ControlProgram.h"
#include "platform/Text.h"

using namespace kadex;

namespace {
std::vector<std::u16string> linesOf(std::string_view bytes) { return ControlProgram::fromFileBytes(bytes).lines; }
}  // namespace

TEST(ControlProgram, ReadingSplitsLinesLikeATextStream) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::vector<std::u16string> lines;
  } cases[] = {
      {"", {}},
      {"G1 X1\r\nX2\r\n", {u"G1 X1", u"X2"}},
      {"a\nb", {u"a", u"b"}},                        // no final line end
      {"\n\r\n", {u"", u""}},                        // empty lines stay
      {"a\rb\n", {u"a\rb"}},                          // a lone CR is text
      {"\xcf\xf0\xe8\xe2\xe5\xf2 \xb8\n", {u"Привет ё"}},
      {"a\n\0b\nc\n"s, {u"a"}},                       // a line starting with NUL ends the file
      {"ab\0cd\nef"s, {u"ab", u"ef"}},                // NUL inside a line ends the line
  };
  for (const auto& c : cases) EXPECT_EQ(linesOf(c.bytes), c.lines) << c.bytes.size();
}

TEST(ControlProgram, LongPhysicalLinesArriveInPiecesOf4095Bytes) {
  std::string five(5000, 'x');
  auto lines = linesOf(five + "\r\ny");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::u16string(4095, u'x'));
  EXPECT_EQ(lines[1], std::u16string(905, u'x'));
  EXPECT_EQ(lines[2], u"y");

  // A line of exactly 4095 bytes stays one line; its line end is not an
  // extra empty line.
  for (const char* end : {"\n", "\r\n"}) {
    lines = linesOf(std::string(4095, 'a') + end + "z");
    ASSERT_EQ(lines.size(), 2u) << end;
    EXPECT_EQ(lines[1], u"z");
  }
  lines = linesOf(std::string(4096, 'a'));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], u"a");
}

TEST(ControlProgram, BinaryGarbageKeepsEveryNonLineEndByte) {
  std::mt19937 rng(7);
  std::string bytes(200000, ' ');
  for (auto& b : bytes) b = char(1 + rng() % 255);  // no NUL: nothing stops the reading
  bytes.replace(1000, 9000, std::string(9000, 'q'));  // and one enormous line
  size_t lineEndBytes = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') ++lineEndBytes;
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++lineEndBytes;
  }
  size_t chars = 0;
  for (const auto& line : linesOf(bytes)) {
    EXPECT_LE(line.size(), ControlProgram::kMaxLineLength);
    EXPECT_EQ(line.find(u'\n'), std::u16string::npos);
    chars += line.size();
  }
  EXPECT_EQ(chars, bytes.size() - lineEndBytes);
}

TEST(ControlProgram, WritingConvertsCutsAndEndsLinesWithCrLf) {
  ControlProgram p({u"G1 X1", u"; Привет", std::u16string(5000, u'7'), u"", u"€✓", std::u16string(u"a\0b", 3)});
  std::string expected = "G1 X1\r\n; \xcf\xf0\xe8\xe2\xe5\xf2\r\n" + std::string(4095, '7') + "\r\n\r\n\x88?\r\na\r\n";
  EXPECT_EQ(p.toFileBytes(), expected);
}

TEST(ControlProgram, SaveAndLoadRoundTripAndMissingFileFails) {
  auto dir = std::filesystem::temp_directory_path() / "kadex_program_test";
  std::filesystem::create_directories(dir);
  auto path = dir / "part.lth";
  ControlProgram p({u"#WZP X0 Z0", u"G1 X10 fa100 ; подача", u"M30"});
  ASSERT_TRUE(p.save(path));
  ControlProgram q({u"stale"});
  auto loaded = q.load(path);
  EXPECT_TRUE(loaded.ok);
  EXPECT_EQ(q.lines, p.lines);
  EXPECT_EQ(q.line(2), u"G1 X10 fa100 ; подача");

  auto missing = q.load(dir / "missing.lth");
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(missing.errorText, u"Не могу открыть файл '" + fromUtf8((dir / "missing.lth").string()) + u"'");
  EXPECT_FALSE(q.load(dir).ok);  // a folder is not a program
  EXPECT_FALSE(p.save(dir / "no_such_dir" / "x.lth"));
  std::filesystem::remove_all(dir);
}
