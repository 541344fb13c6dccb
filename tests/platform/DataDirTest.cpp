// The data folder: an explicit folder, then $KADEX_HOME, then for an
// installed program (shared data in ../share/kadex beside its executable's
// folder) the per-user folder, created and seeded without replacing what the
// operator has there, else the executable's folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/DataDir.h"

using namespace kadex;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An installed tree (root/usr/bin/kadex-cli, root/usr/share/kadex/...) and a
// home folder, in a scratch folder of its own.
class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kadex-datadir-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    exe_ = scratch_ / "root/usr/bin/kadex-cli";
    writeFile(exe_, "");
    shared_ = scratch_ / "root/usr/share/kadex";
    writeFile(shared_ / "KadEX_Dev.cfg", "models");
    writeFile(shared_ / "KadEX.cfg", "settings");
    writeFile(shared_ / "demo.lth", "G0 X0\n");
    writeFile(shared_ / "pictures/a.bmp", "BM");
    home_ = scratch_ / "home";
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(scratch_); }

  DataDirEnvironment homeOnly() const { return {std::nullopt, std::nullopt, home_.string()}; }

  fs::path scratch_, exe_, shared_, home_;
};

TEST_F(DataDirTest, ChoiceOrder) {
  const fs::path buildExe = scratch_ / "build/cli/kadex-cli";
  writeFile(buildExe, "");
  struct Case {
    const char* what;
    std::string explicitDir;
    DataDirEnvironment env;
    fs::path executable;
    fs::path expected;
  } cases[] = {
      {"explicit folder first", "/d", {std::string("/k"), std::nullopt, home_.string()}, exe_, "/d"},
      {"then KADEX_HOME", "", {std::string("/k"), std::nullopt, home_.string()}, exe_, "/k"},
      {"installed: per-user folder", "", homeOnly(), exe_, home_ / ".local/share/kadex"},
      {"installed: XDG_DATA_HOME", "", {std::nullopt, (scratch_ / "xdg").string(), home_.string()}, exe_,
       scratch_ / "xdg/kadex"},
      {"relative XDG_DATA_HOME is ignored", "", {std::nullopt, std::string("rel"), home_.string()}, exe_,
       home_ / ".local/share/kadex"},
      {"build tree: beside the executable", "", homeOnly(), buildExe, buildExe.parent_path()},
  };
  for (const Case& c : cases) {
    DataDirChoice got = chooseDataDir(c.explicitDir, c.executable, c.env);
    EXPECT_EQ(got.dir, c.expected) << c.what;
    EXPECT_TRUE(got.problem.empty()) << c.what << ": " << got.problem;
  }
  // Neither an explicit folder nor the build tree touches the home folder.
  fs::remove_all(home_ / ".local");
  chooseDataDir("/d", exe_, homeOnly());
  chooseDataDir("", buildExe, homeOnly());
  EXPECT_FALSE(fs::exists(home_ / ".local"));
}

TEST_F(DataDirTest, FirstStartCreatesAndSeedsThePerUserFolder) {
  DataDirChoice got = chooseDataDir("", exe_, homeOnly());
  const fs::path user = home_ / ".local/share/kadex";
  ASSERT_EQ(got.dir, user);
  EXPECT_EQ(got.sharedDir, shared_);
  EXPECT_EQ(got.seededFiles, 4);
  EXPECT_EQ(readFile(user / "KadEX_Dev.cfg"), "models");
  EXPECT_EQ(readFile(user / "KadEX.cfg"), "settings");
  EXPECT_EQ(readFile(user / "demo.lth"), "G0 X0\n");
  EXPECT_EQ(readFile(user / "pictures/a.bmp"), "BM");
}

TEST_F(DataDirTest, WhatTheOperatorHasIsNeverReplaced) {
  const fs::path user = home_ / ".local/share/kadex";
  chooseDataDir("", exe_, homeOnly());
  writeFile(user / "KadEX.cfg", "operator's machines");
  fs::remove(user / "demo.lth");
  // A later start with the models file there seeds nothing: a demo program
  // the operator deleted stays deleted.
  DataDirChoice again = chooseDataDir("", exe_, homeOnly());
  EXPECT_EQ(again.seededFiles, 0);
  EXPECT_FALSE(fs::exists(user / "demo.lth"));
  // Without the models file the folder is seeded again, but only with what
  // is missing.
  fs::remove(user / "KadEX_Dev.cfg");
  DataDirChoice reseeded = chooseDataDir("", exe_, homeOnly());
  EXPECT_EQ(reseeded.seededFiles, 2);
  EXPECT_EQ(readFile(user / "KadEX_Dev.cfg"), "models");
  EXPECT_EQ(readFile(user / "demo.lth"), "G0 X0\n");
  EXPECT_EQ(readFile(user / "KadEX.cfg"), "operator's machines");
}

TEST_F(DataDirTest, AFolderThatCannotBeMadeIsSaid) {
  // The per-user root is a file: the folder cannot be created.
  writeFile(scratch_ / "xdg-file", "");
  DataDirChoice got = chooseDataDir("", exe_, {std::nullopt, (scratch_ / "xdg-file").string(), home_.string()});
  EXPECT_NE(got.problem.find("cannot create"), std::string::npos) << got.problem;
  EXPECT_EQ(got.seededFiles, 0);
}

}  // namespace
