// `kadex-cli --version` prints the one product version (the window program
// and the package carry the same), and --help says how the data folder is
// chosen, the per-user folder of an installed program included.
#include <gtest/gtest.h>

#include "CliRunner.h"

using namespace kadex::clitest;

namespace {

TEST(VersionHelpCli, VersionAndDataFolderHelp) {
  CliRun version = runCliInProcess({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "kadex-cli (KadEX) 2.08\n");
  CliRun help = runCliInProcess({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.err.find("kadex-cli --help | --version"), std::string::npos) << help.err;
  EXPECT_NE(help.err.find("$XDG_DATA_HOME/kadex (default ~/.local/share/kadex)"), std::string::npos) << help.err;
}

}  // namespace
