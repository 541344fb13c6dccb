// Program file rules: recent lists, file kinds and names, the program named
// on the command line.
#include <gtest/gtest.h>

#include "data/ProgramFiles.h"

using namespace kadex;

namespace {

using Lines = std::vector<std::u16string>;

TEST(RecentListTest, HeadInsertionWithoutDuplicatesAndLengthLimit) {
  Lines list;
  for (const char16_t* p : {u"/a.mll", u"/b.mll", u"/c.lth", u"/d.mll"}) pushRecent(list, p, 3);
  EXPECT_EQ(list, (Lines{u"/d.mll", u"/c.lth", u"/b.mll"}));
  pushRecent(list, u"/b.mll", 3);
  EXPECT_EQ(list, (Lines{u"/b.mll", u"/d.mll", u"/c.lth"}));
  Lines dup{u"/x", u"/y", u"/x"};
  pushRecent(dup, u"/x", 10);
  EXPECT_EQ(dup, (Lines{u"/x", u"/y"}));

  Lines mixed{u"/a.MLL", u"/b.lth", u"/c.txt"};
  EXPECT_EQ(recentEntriesFor(mixed, MachineKind::Mill), Lines{u"/a.MLL"});
  EXPECT_EQ(recentEntriesFor(mixed, MachineKind::Lathe), Lines{u"/b.lth"});
  EXPECT_EQ(recentEntriesFor(mixed, std::nullopt), mixed);
}

TEST(ProgramPathTest, KindNameAndCommandLine) {
  struct Case {
    std::u16string path;
    FileKind kind;
    std::u16string name;
  } cases[] = {
      {u"/p/part.mll", FileKind::Mill, u"part.mll"},
      {u"C:\\p\\PART.LTH", FileKind::Lathe, u"PART.LTH"},
      {u"/p/part.txt", FileKind::None, u"part.txt"},
      {u".mll", FileKind::None, u".mll"},  // the dot must follow the first character
      {u"", FileKind::None, u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fileKindOf(c.path), c.kind);
    EXPECT_EQ(fileNameOf(c.path), c.name);
  }
  EXPECT_EQ(commandLineProgram(u"  \"/p/my part.mll\" "), u"/p/my part.mll");
  EXPECT_EQ(commandLineProgram(u"   "), u"");
}

}  // namespace
