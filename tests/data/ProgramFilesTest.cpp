// Program file rules: recent lists, file kinds and names, the extension a
// saved program gets, the program named on the command line.
#include <gtest/gtest.h>

#include "data/ProgramFiles.h"
#include "platform/Text.h"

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

// "Сохранить как" with a name typed without extension: the program's kind
// gives it; a typed extension stays; a dot in a folder name is none.
TEST(ProgramPathTest, ExtensionOfTheKindWhenTheNameHasNone) {
  struct Case {
    std::u16string typed;
    FileKind kind;
    std::u16string saved;
  } cases[] = {
      {u"/p/pocket_arcs", FileKind::Mill, u"/p/pocket_arcs.mll"},
      {u"/p/turn copy", FileKind::Lathe, u"/p/turn copy.lth"},
      {u"/p/part.MLL", FileKind::Lathe, u"/p/part.MLL"},
      {u"/p/notes.txt", FileKind::Mill, u"/p/notes.txt"},
      {u"/p.old/part", FileKind::Mill, u"/p.old/part.mll"},
      {u"C:\\p.old\\part", FileKind::Lathe, u"C:\\p.old\\part.lth"},
      {u"/p/part", FileKind::None, u"/p/part"},
  };
  for (const auto& c : cases) EXPECT_EQ(withProgramExtension(c.typed, c.kind), c.saved) << toUtf8(c.typed);
  EXPECT_EQ(fileExtension(u"/p.old/part"), u"");
  EXPECT_EQ(fileKindOf(u"/dir.mll/part"), FileKind::None);
}

}  // namespace
