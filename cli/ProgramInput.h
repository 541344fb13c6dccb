// What the commands that work on a program file share: the one program file
// named after the options, the operator's settings of the data folder (tool
// library, editor switches), and record bytes as hex text.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>

#include "Cli.h"
#include "data/SettingsFile.h"
#include "language/ControlProgram.h"
#include "language/ProgramBuffer.h"

namespace kadex::cli {

// Loads the one program file left in ctx.args. Returns kExitOk, or
// kExitUsage with the message on ctx.err: "kadex-cli <command>: give exactly
// one program file", or the load's own error text (a missing file, no
// regular file, above the size limit, a NUL byte). A split long line is
// warned about on ctx.err.
int loadProgramArgument(CliContext& ctx, const char* command, ControlProgram& text);
int loadProgramArgument(CliContext& ctx, const char* command, ProgramBuffer& text);

// The settings file of ctx.dataDir when there is one; otherwise empty
// settings, so a machine built from a model alone starts with an empty
// magazine and no tools. A file that is there but unreadable, of an unknown
// version or damaged is said on ctx.err (with why), so that a later missing
// tool is not a riddle; what was read before a damage is still used.
Settings operatorSettings(CliContext& ctx);

// "0a ff 12": lower-case hex pairs separated by spaces.
std::string hexBytes(std::span<const uint8_t> bytes);
// The same text written to `out` in pieces, without building it whole.
void writeHexBytes(std::ostream& out, std::span<const uint8_t> bytes);

}  // namespace kadex::cli
