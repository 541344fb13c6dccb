// kadex-cli entry point.
#include <iostream>

#include "Cli.h"

int main(int argc, char** argv) {
  // Skips argv[0], the program's own name; runCli sees only arguments.
  std::vector<std::string> args(argv + 1, argv + argc);
  return kadex::cli::runCli(std::move(args), std::cout, std::cerr);
}
