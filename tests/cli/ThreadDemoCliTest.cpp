// The demo lathe program with and without a spindle speed in its THREAD
// directive: both translate, pass the check run and are timed; without "s"
// the threads run at the M3 S400 in force, as with "s400", so the totals
// agree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "CliRunner.h"
#include "support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;
using namespace kadex::clitest;

// The demo program with its bytes (Windows-1251) kept, " s400" removed from
// the THREAD line.
struct ThreadWithoutSpeed : kadex::test::ScratchFile {
  ThreadWithoutSpeed() : ScratchFile("thread.lth", text()) {}
  static std::string text() {
    std::ifstream in(demo("turning_thread.lth"), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string directive = "#THREAD p1.5 s400 leadin2 leadout1";
    const size_t at = text.find(directive);
    if (at != std::string::npos) text.replace(at, directive.size(), "#THREAD p1.5 leadin2 leadout1");
    return text;
  }
};

double estimateTotal(const std::string& file) {
  const CliRun r = runCliInProcess({"--data-dir", KADEX_DEMO_DIR, "--json", "estimate", "--machine", kLathe, file});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  if (r.exitCode != 0) return -1;
  return nlohmann::json::parse(r.out)["total_s"].get<double>();
}

TEST(ThreadDemoCli, ThreadDirectiveWithoutSpeedRunsAtTheSpindleSpeedInForce) {
  ThreadWithoutSpeed variant;
  std::ifstream check(variant.path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(check)), std::istreambuf_iterator<char>());
  ASSERT_NE(text.find("#THREAD p1.5 leadin2 leadout1"), std::string::npos);
  ASSERT_NE(text.find("M3 S400"), std::string::npos);

  for (const std::string& file : {demo("turning_thread.lth"), variant.path.string()}) {
    SCOPED_TRACE(file);
    const CliRun r =
        runCliInProcess({"--data-dir", KADEX_DEMO_DIR, "--json", "check", "--check-run", "--machine", kLathe, file});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["result"], 0);
    EXPECT_EQ(j["checkRun"], true);
  }
  const double withSpeed = estimateTotal(demo("turning_thread.lth"));
  const double withoutSpeed = estimateTotal(variant.path.string());
  EXPECT_GT(withSpeed, 10.0);
  EXPECT_NEAR(withoutSpeed, withSpeed, 0.01);
}

}  // namespace
