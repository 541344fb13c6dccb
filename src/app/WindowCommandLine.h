// The command line of the window program `kadex`: "--data-dir DIR", an
// optional program file, "--help" and "--version". Kept apart from main() so
// each case is checked without starting a window, and so "--help" is
// answered before Qt needs a display.
#pragma once

#include <string>
#include <vector>

namespace kadex {

struct WindowCommandLine {
  enum class Action { Run, Help, Version, Error };
  Action action = Action::Run;
  std::string dataDir;  // empty: $KADEX_HOME or the executable's folder
  std::string program;  // empty: start without a program
  std::string error;    // what was wrong (Action::Error)
};

// `args` without the program name. "--" ends the options: what follows is
// the program file even when it begins with "-".
WindowCommandLine parseWindowCommandLine(const std::vector<std::string>& args);

// The text "--help" prints.
std::string windowUsageText();
// The line "--version" prints: "kadex (KadEX) 2.08".
std::string windowVersionText();

}  // namespace kadex
