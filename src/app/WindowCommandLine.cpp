// The window program's command line; see WindowCommandLine.h.
#include "app/WindowCommandLine.h"


#include "platform/DataDir.h"
#include "platform/ProductVersion.h"
#include "platform/Text.h"

namespace kadex {

WindowCommandLine parseWindowCommandLine(const std::vector<std::string>& args) {
  WindowCommandLine out;
  // Marks the result as an error and returns a copy of it, so the caller gets the message together
  // with any fields already set.
  auto fail = [&out](std::string text) {
    out.action = WindowCommandLine::Action::Error;
    out.error = std::move(text);
    return out;
  };
  bool optionsEnded = false;
  bool haveProgram = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Help and version return at once, so ["--help", "--bogus"] gives Help, while ["--bogus",
    // "--help"] fails on the first option.
    if (!optionsEnded && (a == "--help" || a == "-h")) {
      out.action = WindowCommandLine::Action::Help;
      return out;
    }
    if (!optionsEnded && a == "--version") {
      out.action = WindowCommandLine::Action::Version;
      return out;
    }
    if (!optionsEnded && a == "--data-dir") {
      // The next argument is taken as the folder even if it begins with "-"; if the option is
      // repeated, the last folder wins.
      if (i + 1 >= args.size()) return fail("--data-dir needs a folder");
      out.dataDir = args[++i];
    } else if (!optionsEnded && a == "--") {
      // After "--", even a second "--" or "-x" is taken as the program file.
      optionsEnded = true;
    } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      return fail("unknown option " + a);
    } else if (haveProgram) {
      return fail("only one program file can be opened");
    } else {
      out.program = a;
      haveProgram = true;
    }
  }
  return out;
}

std::string windowUsageText() {
  // The fixed usage lines are followed by the data folder help text.
  return "usage: kadex [--data-dir DIR] [PROGRAM]\n"
         "       kadex --help | --version\n"
         "\n"
         "The operator's window: program editor and machine panel.\n"
         "  PROGRAM          a program file (.mll, .lth) to open at start\n"
         "  --data-dir DIR   the data folder (see below)\n"
         "  --help, -h       print this text\n"
         "  --version        print the version\n"
         "  --                what follows is the program file\n"
         "\n" +
         dataDirHelpText();
}

std::string windowVersionText() {
  return "kadex (" + toUtf8(kProductName) + ") " + versionNumberText() + "\n";
}

}  // namespace kadex
