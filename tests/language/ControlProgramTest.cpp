// Program files: Windows-1251 and UTF-8 lines, the 4095-byte line rule, NUL
// stop, CR LF on writing, and the files that loading refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "language/ControlProgram.h"
#include "language/ProgramBuffer.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "support/ScratchDir.h"

using namespace kadex;
using kadex::test::ScratchDir;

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

TEST(ControlProgram, LineEndsAroundThe4095ByteBoundary) {
  const std::u16string a4094(4094, u'a'), a4095(4095, u'a');
  struct Case {
    std::string bytes;
    std::vector<std::u16string> lines;
  } cases[] = {
      {std::string(4094, 'a') + "\r\nz", {a4094, u"z"}},      // CR LF whose CR is the last byte of a chunk
      {std::string(4094, 'a') + "\nz", {a4094, u"z"}},
      {std::string(4095, 'a') + "\rx", {a4095, u"\rx"}},     // a CR right after a full chunk is text
      {std::string(4096, 'a') + "\n", {a4095, u"a"}},
      {std::string(4095, 'a'), {a4095}},
  };
  for (const auto& c : cases) EXPECT_EQ(linesOf(c.bytes), c.lines) << c.bytes.size();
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
  const ScratchDir scratch("program_test");
  const auto& dir = scratch.path;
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
}

TEST(ControlProgram, LoadingRefusesWhatIsNoProgramText) {
  using namespace std::string_literals;
  ScratchDir dir("refuse");
  ControlProgram p;
  // A NUL byte anywhere: the file line is named, nothing is loaded.
  struct Case {
    std::string bytes;
    int line;
  } nulCases[] = {{"G0 X10\0 Y350\r\nM30\r\n"s, 1}, {"#WZP X0\r\nG0 X1\r\n\0G0 Y999\r\nM30\r\n"s, 3}};
  for (const auto& c : nulCases) {
    ProgramLoadResult r = p.load(dir.write("nul.mll", c.bytes));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorText, formatText(kProgramNulByte, {c.line}));
    EXPECT_TRUE(p.empty());
  }
  // Devices and folders are no program files; /dev/zero would never end.
  ProgramLoadResult dev = p.load("/dev/zero");
  EXPECT_FALSE(dev.ok);
  EXPECT_EQ(dev.errorText, u"Ошибка: '/dev/zero' не является обычным файлом");
  // Above the limit (a sparse file: no disk space is used).
  const auto big = dir.path / "big.mll";
  { std::ofstream(big, std::ios::binary) << "G0 X1\r\n"; }
  std::filesystem::resize_file(big, ControlProgram::kMaxFileBytes + 1);
  ProgramLoadResult tooLarge = p.load(big);
  EXPECT_FALSE(tooLarge.ok);
  EXPECT_EQ(tooLarge.errorText, u"Ошибка: файл программы '" + fromUtf8(big.string()) + u"' больше 256 МБ");
  // Exactly the limit is read (and then refused for the zeros of the
  // sparse file, from file line 2 on).
  std::filesystem::resize_file(big, ControlProgram::kMaxFileBytes);
  EXPECT_EQ(p.load(big).errorText, formatText(kProgramNulByte, {2}));
}

TEST(ControlProgram, SplitLongLinesAreWarnedAboutOnceWithTheFirstFileLine) {
  ScratchDir dir("long");
  ControlProgram p;
  const std::string longLine(5000, 'x');
  ProgramLoadResult r = p.load(dir.write("long.mll", "G0 X1\r\n; a\r\n" + longLine + "\r\n" + longLine + "\r\nM30\r\n"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(p.size(), 7u);  // the split stays: the editor shows the pieces
  EXPECT_EQ(p.firstSplitLine, 3u);
  EXPECT_EQ(r.warningText,
            u"Предупреждение: строка 3 файла длиннее 4095 байт и разбита на несколько строк программы");
  // A line of exactly 4095 bytes is not split.
  ProgramLoadResult exact = p.load(dir.write("exact.mll", std::string(4095, 'y') + "\r\nM30\r\n"));
  ASSERT_TRUE(exact.ok);
  EXPECT_EQ(exact.warningText, u"");
  EXPECT_EQ(p.firstSplitLine, 0u);
}

TEST(ControlProgram, Utf8FilesAreReadAsUtf8AndSavedTheSameWay) {
  ScratchDir dir("utf8");
  const std::string cyrillicUtf8 = "#TOOL1 \"\xD0\xA0\xD0\xB5\xD0\xB7\xD0\xB5\xD1\x86\"";  // "Резец"
  struct Case {
    const char* what;
    std::string bytes;
    ProgramEncoding encoding;
    std::u16string firstLine;
  } cases[] = {
      {"with a byte order mark", "\xEF\xBB\xBF" + cyrillicUtf8 + "\r\nM30\r\n", ProgramEncoding::Utf8WithBom,
       u"#TOOL1 \"Резец\""},
      {"valid UTF-8 with letters", cyrillicUtf8 + "\r\nM30\r\n", ProgramEncoding::Utf8, u"#TOOL1 \"Резец\""},
      {"Windows-1251", "#TOOL1 \"\xD0\xE5\xE7\xE5\xF6\"\r\nM30\r\n", ProgramEncoding::Cp1251, u"#TOOL1 \"Резец\""},
      {"plain ASCII", "#TOOL1 \"Rezec\"\r\nM30\r\n", ProgramEncoding::Cp1251, u"#TOOL1 \"Rezec\""},
  };
  for (const auto& c : cases) {
    ControlProgram p;
    auto path = dir.write("p.mll", c.bytes);
    ASSERT_TRUE(p.load(path).ok) << c.what;
    EXPECT_EQ(p.encoding, c.encoding) << c.what;
    EXPECT_EQ(p.line(1), c.firstLine) << c.what;
    // Saving keeps the file's encoding: the bytes come back unchanged.
    ASSERT_TRUE(p.save(path)) << c.what;
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), c.bytes) << c.what;
  }
  // A long UTF-8 line is split between characters, never inside one.
  std::string longUtf8;
  for (int i = 0; i < 3000; ++i) longUtf8 += "\xD0\xAF";  // "Я", 2 bytes each
  ControlProgram p = ControlProgram::fromFileBytes(longUtf8);  // 4095 bytes end inside the 2048th
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p.lines[0], std::u16string(2047, u'Я'));
  EXPECT_EQ(p.lines[1], std::u16string(953, u'Я'));
}

// The program buffer keeps the file and decodes a line when asked: every
// line, read through one reused scratch string (long lines before short
// ones), equals the line of the program read whole; loading gives the same
// refusals and warning.
TEST(ControlProgram, BufferLinesEqualTheLinesReadWhole) {
  using namespace std::string_literals;
  std::string utf8Long;
  for (int i = 0; i < 3000; ++i) utf8Long += "\xD0\xAF";
  const std::string inputs[] = {
      "G1 X1\r\nX2\r\n",
      std::string(5000, 'x') + "\r\ny\r\n\r\na\rb",
      "\xcf\xf0\xe8\xe2\xe5\xf2 \xb8\nab\0cd\nef\n\0tail"s,
      "\xEF\xBB\xBF#TOOL1 \"\xD0\xA0\xD0\xB5\xD0\xB7\xD0\xB5\xD1\x86\"\r\nM30\r\n",
      utf8Long + "\nz",
  };
  for (const std::string& bytes : inputs) {
    const ControlProgram whole = ControlProgram::fromFileBytes(bytes);
    const ProgramBuffer buffer = ProgramBuffer::fromFileBytes(bytes);
    EXPECT_EQ(buffer.encoding, whole.encoding);
    EXPECT_EQ(buffer.firstSplitLine, whole.firstSplitLine);
    ASSERT_EQ(buffer.size(), whole.size()) << bytes.size();
    std::u16string scratch;
    for (size_t i = 0; i < buffer.size(); ++i) EXPECT_EQ(buffer.line(i, scratch), whole.lines[i]) << i;
    const ProgramLines lines(buffer);
    ASSERT_EQ(lines.size(), whole.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines.line(i, scratch), whole.lines[i]) << i;
  }

  ScratchDir dir("buffer");
  ProgramBuffer b;
  ProgramLoadResult nul = b.load(dir.write("nul.mll", "G0 X1\r\nG0\0 X2\r\n"s));
  EXPECT_FALSE(nul.ok);
  EXPECT_EQ(nul.errorText, formatText(kProgramNulByte, {2}));
  EXPECT_TRUE(b.empty());
  ProgramLoadResult split = b.load(dir.write("long.mll", "G0 X1\r\n" + std::string(5000, 'x') + "\r\nM30\r\n"));
  ASSERT_TRUE(split.ok);
  EXPECT_EQ(b.size(), 4u);
  EXPECT_EQ(split.warningText, formatText(kProgramLongLine, {2}));
  EXPECT_FALSE(b.load(dir.path / "missing.mll").ok);
  EXPECT_TRUE(b.empty());
}
