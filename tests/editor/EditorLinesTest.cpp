// The editor's text kept in the file's own bytes with an overlay of edited
// lines: it must read, edit, undo and save exactly like a text held as one
// string per line.
#include "editor/EditorLines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "editor/EditorModel.h"
#include "language/ControlProgram.h"
#include "support/ScratchDir.h"

namespace kadex {
namespace {

using Lines = std::vector<std::u16string>;

TEST(EditorLines, AFileLoadedTextEditsUndoesAndSavesLikeOneStringPerLine) {
  const test::ScratchDir dir("editor_lines");
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const std::string files[] = {
      // Windows-1251 with Cyrillic, a tab, a lone CR and no final line end.
      "#WZP X0 Y0 Z0\r\n; \xe4\xe5\xf2\xe0\xeb\xfc\r\nG1 X10\tY5 F100\r\nX20 Y\r7\r\nM30",
      // UTF-8.
      "; \xD0\xB4\xD0\xB5\xD1\x82\xD0\xB0\xD0\xBB\xD1\x8C\nG0 X1\nG1 X2 F50\nM30\n",
  };
  for (const std::string& bytes : files) {
    const auto path = dir / "program.mll";
    std::ofstream(path, std::ios::binary) << bytes;
    ControlProgram reference;
    ASSERT_TRUE(reference.load(path).ok);

    EditorModel fromFile;
    ASSERT_TRUE(fromFile.loadFromFile(path).ok);
    EditorModel fromStrings;
    fromStrings.load(reference.lines);
    EXPECT_EQ(fromFile.lines(), reference.lines);
    EXPECT_EQ(fromFile.lines().toVector(), reference.lines);

    // The same keys on both texts leave the same lines after every step.
    auto both = [&](auto&& step) {
      step(fromFile);
      step(fromStrings);
      EXPECT_EQ(fromFile.lines(), fromStrings.lines());
      EXPECT_EQ(fromFile.cursor(), fromStrings.cursor());
    };
    both([](EditorModel& m) { m.clickCell(1, 3, false); });
    both([](EditorModel& m) { m.typeCharacter(u'Ж'); });
    both([](EditorModel& m) { m.enter(); });
    both([](EditorModel& m) { m.clickCell(3, 0, false); });
    both([](EditorModel& m) { m.backspace(); });
    both([](EditorModel& m) { m.paste(u"N1 G0\r\nN2 G1 X3"); });
    both([](EditorModel& m) { m.clickCell(0, 2, false); m.clickCell(2, 1, true); });
    both([](EditorModel& m) { m.deleteForward(); });
    // The translator reads the edited text through the same view.
    const ProgramLines lines = fromFile.lines();
    ASSERT_EQ(lines.size(), fromStrings.lines().size());
    std::u16string scratch;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines.line(i, scratch), fromStrings.lines()[i]) << i;

    // Saved in the file's own encoding.
    const auto saved = dir / "saved.mll";
    ASSERT_TRUE(fromFile.saveToFile(saved));
    ControlProgram expected(fromStrings.lines().toVector());
    expected.encoding = reference.encoding;
    EXPECT_EQ(read(saved), expected.toFileBytes());

    while (fromFile.undo()) {
    }
    EXPECT_EQ(fromFile.lines(), reference.lines);
  }
}

TEST(EditorLines, ReplacedLinesComeBackAndFreedSlotsAreReused) {
  EditorLines lines(Lines{u"a", u"b", u"c"});
  EXPECT_EQ(lines.replace(1, 1, {u"x", u"y"}), (Lines{u"b"}));
  EXPECT_EQ(lines, (Lines{u"a", u"x", u"y", u"c"}));
  EXPECT_EQ(lines.replace(0, 4, {}), (Lines{u"a", u"x", u"y", u"c"}));
  EXPECT_TRUE(lines.empty());
  lines.replace(0, 0, {u"d", u"e"});
  EXPECT_EQ(lines, (Lines{u"d", u"e"}));
  EXPECT_EQ(lines.back(), u"e");
  Lines seen;
  for (const std::u16string& l : lines) seen.push_back(l);
  EXPECT_EQ(seen, (Lines{u"d", u"e"}));
}

}  // namespace
}  // namespace kadex
