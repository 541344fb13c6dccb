// The help file: topic sections cut out by their markers, bounded reading of
// damaged files, and the picture lines of a section.
#include "data/HelpFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "data/HelpTopics.h"
#include "platform/Text.h"

namespace kadex {
namespace {

using Lines = std::vector<std::u16string>;

std::optional<Lines> section(const std::string& file, const char16_t* topic) { return helpSectionOf(file, topic); }

TEST(HelpFileTest, SectionsAreCutOutByTheirMarkers) {
  const std::string file =
      "preface outside every section\n"
      "<open_button>\n"
      "first\n"
      "\n"
      "last\n"
      "</open_button>\n"
      "between\n"
      "see <save_button> here\n"  // the marker shares its line with text
      "save text\n"
      "x </save_button> y\n"
      "<open_button>\n"  // a second section of the same topic is never read
      "second\n"
      "</open_button>\n"
      "<tail>\n"
      "to the end\r\n"  // text mode: the carriage return goes with the line end
      "no closing marker";
  struct Case {
    const char16_t* topic;
    std::optional<Lines> expected;
  } cases[] = {
      {u"open_button", Lines{u"first", u"", u"last"}},
      {u"save_button", Lines{u"save text"}},
      {u"tail", Lines{u"to the end", u"no closing marker"}},
      {u"exit_button", std::nullopt},
      {u"open", std::nullopt},            // "<open>" is not "<open_button>"
      {u"Open_Button", std::nullopt},     // keys compare exactly
      {u"ключ", std::nullopt},            // a key the file's bytes cannot hold
  };
  for (const auto& c : cases) EXPECT_EQ(section(file, c.topic), c.expected) << toUtf8(c.topic);
  EXPECT_EQ(section("<a>\n</a>\n", u"a"), Lines{});
  EXPECT_EQ(section("", u"a"), std::nullopt);
}

TEST(HelpFileTest, TextIsWindows1251OrUtf8WithAByteOrderMark) {
  EXPECT_EQ(section("<t>\n\xCF\xF3\xF1\xEA\n</t>\n", u"t"), Lines{u"Пуск"});
  EXPECT_EQ(section("\xEF\xBB\xBF<t>\n\xD0\x9F\xD1\x83\xD1\x81\xD0\xBA\n</t>\n", u"t"), Lines{u"Пуск"});
  // NUL and other control bytes are shown as blanks, tabs stay for the wrapping.
  EXPECT_EQ(section(std::string("<t>\na\0b\x01\tc\n</t>", 15), u"t"), Lines{u"a b \tc"});
}

TEST(HelpFileTest, LongLinesAreSplitAndSectionsBounded) {
  // A line of 10000 bytes comes in pieces of 4095 bytes, as through a fixed
  // line buffer; a marker cut by such a split is not seen.
  std::string file = "<t>\n" + std::string(10000, 'x') + "\n</t>\n";
  auto s = section(file, u"t");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->size(), 3u);
  EXPECT_EQ((*s)[0].size(), kHelpLineBytes);
  EXPECT_EQ((*s)[2].size(), 10000 - 2 * kHelpLineBytes);
  EXPECT_EQ(section(std::string(4093, ' ') + "<t>\nz\n</t>\n", u"t"), std::nullopt);

  // A section without a closing marker in a long file stops at the line cap.
  std::string many = "<t>\n";
  for (size_t i = 0; i < kHelpSectionMaxLines + 100; ++i) many += "l\n";
  s = section(many, u"t");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), kHelpSectionMaxLines);
}

TEST(HelpFileTest, FilesOnDiskAndMissingFiles) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "help_file_test";
  std::filesystem::create_directories(dir);
  {
    std::ofstream out(dir / kHelpFileName, std::ios::binary);
    out << "<help_f1>\n\xCA\xEB\xE0\xE2\xE8\xF8\xE8\n</help_f1>\n";
    // A binary tail with NULs and no line ends.
    for (int i = 0; i < 200000; ++i) out.put(char(i % 7 == 0 ? 0 : i));
  }
  EXPECT_EQ(readHelpSection(dir / kHelpFileName, u"help_f1"), Lines{u"Клавиши"});
  EXPECT_EQ(readHelpSection(dir / kHelpFileName, u"no_topic"), std::nullopt);
  EXPECT_EQ(readHelpSection(dir / "missing.txt", u"help_f1"), std::nullopt);
  EXPECT_EQ(readHelpSection(dir, u"help_f1"), std::nullopt);  // a folder is no help file
}

// A huge file is read no further than the bound: a marker behind it is not
// seen, and the reading ends instead of going through the whole file.
TEST(HelpFileTest, HugeFilesAreReadOnlyUpToTheBound) {
  const auto file = std::filesystem::path(::testing::TempDir()) / "help_file_huge.txt";
  std::filesystem::remove(file);
  { std::ofstream(file, std::ios::binary) << "<near>\nfound\n</near>\n"; }
  std::filesystem::resize_file(file, kHelpFileMaxBytes + (uint64_t(6) << 20));  // NUL bytes, no line ends
  { std::ofstream(file, std::ios::binary | std::ios::app) << "\n<far>\nbehind the bound\n</far>\n"; }
  EXPECT_EQ(readHelpSection(file, u"near"), Lines{u"found"});
  EXPECT_EQ(readHelpSection(file, u"far"), std::nullopt);
  std::filesystem::remove(file);
}

TEST(HelpFileTest, PictureLines) {
  struct Case {
    const char16_t* line;
    std::optional<std::u16string> name;
  } cases[] = {
      {u"<img src=\"pict_stop\">", u"pict_stop"},
      {u"text before <img alt=x src=\"Lathe.BMP\" border=0> after", u"lathe.bmp"},
      {u"<img SRC=\"pict_m3\">", u"pict_m3"},  // the tag is compared in lower case
      {u"<IMG src=\"pict_m3\">", std::nullopt},  // "<img " itself must be written so
      {u"<imgsrc=\"pict_m3\">", std::nullopt},
      {u"<img src=\"pict_m3\"", std::nullopt},   // no ">"
      {u"> <img src=\"pict_m3\"", std::nullopt}, // ">" only before the tag
      {u"<img src=pict_m3>", std::nullopt},
      {u"<img src=\"\">", std::nullopt},
      {u"<img src=\"unterminated>", std::nullopt},
      {u"<img src=\"a.jpg\">  <img src=\"b.jpg\">", u"a.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(helpPictureName(c.line), c.name) << toUtf8(c.line);

  for (int i = 0; i < kHelpIconCount; ++i) EXPECT_EQ(helpIconIndex(kHelpIconNames[i]), i);
  EXPECT_EQ(helpIconIndex(u"pict_stop"), 4);
  EXPECT_EQ(helpIconIndex(u"pict_soff"), 9);
  EXPECT_EQ(helpIconIndex(u"pict_stop.bmp"), std::nullopt);
  EXPECT_EQ(helpPicturePlaceholder(0), u"<_img000>");
  EXPECT_EQ(helpPicturePlaceholder(42), u"<_img042>");
}

// The help text of the repository (UTF-8) has a section for every topic a
// control names, each with text in it, and no other sections.
TEST(HelpFileTest, TheShippedHelpTextCoversEveryTopic) {
  const auto file = std::filesystem::path(KADEX_SOURCE_DIR) / "resources" / "help" / "KadEX.txt";
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes.insert(0, "\xEF\xBB\xBF");  // kept as UTF-8 in the repository
  for (std::u16string_view topic : kHelpTopics) {
    const auto s = helpSectionOf(bytes, topic);
    ASSERT_TRUE(s) << toUtf8(topic);
    size_t words = 0;
    for (const auto& line : *s) words += size_t(std::count(line.begin(), line.end(), u' '));
    EXPECT_GE(words, 20u) << toUtf8(topic);
  }
  // Every opening marker in the file is a listed topic.
  size_t sections = 0;
  std::istringstream lines(bytes);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 3 || line.front() != '<' || line.back() != '>' || line[1] == '/') continue;
    if (line.find(' ') != std::string::npos) continue;
    ++sections;
    const std::u16string key = fromUtf8(line.substr(1, line.size() - 2));
    EXPECT_NE(std::find(kHelpTopics.begin(), kHelpTopics.end(), key), kHelpTopics.end()) << line;
  }
  EXPECT_EQ(sections, kHelpTopics.size());
}

}  // namespace
}  // namespace kadex
