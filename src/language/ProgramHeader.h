// The header of a control program: the directive lines before the first
// command line. The operator interface reads it when a program is opened,
// edited or the main window enters machine mode, so that the magazine panel
// shows the program's tools and the window can pick the machine the program
// names. Translation reads the same lines itself (with the skip flag clear).
#pragma once

#include <span>
#include <string>

#include "data/MachineRecord.h"
#include "data/ToolLibrary.h"
#include "language/Directives.h"
#include "language/ProgramBuffer.h"

namespace kadex {

// True when the line (leading blanks removed) begins a command: "G", "g",
// "M" or "m" followed by a digit, possibly after a line number prefix
// ("N120 G0 X0"), which the translator also removes before it classifies.
bool startsCommandLine(std::u16string_view trimmedLine);

// Resets the header values (change points unset, work zero and repeat grid
// 0, tool directives, constants, flags, error text and program machine name
// cleared) and reads every directive line up to the first command line.
// TOOL lines for positions 1..8 are put into the machine's magazine as the
// magazine panel does; when the program names any tool, the positions it
// does not name are made empty. Returns 0, or the failing line (from 1) with
// machine.context.errorText set. `library` is the tool library in use.
int readProgramHeader(MachineRecord& machine, DirectiveState& state, const ToolLibrary& library,
                      ProgramLines lines, bool skipToolsAndMachine);

// At the end of a header: when the program names any tool, every magazine
// position 1..8 that no TOOL line names gets an empty entry in the tool
// directive map and is made empty in the machine's magazine.
void completeToolDirectives(MachineRecord& machine, const ToolLibrary& library);

// The machine named by the first "#MACHINE" line of the header, in lower
// case, or empty; also stored as state.programMachineName.
std::u16string readProgramMachine(DirectiveState& state, ProgramLines lines);
// The same name with its letter case as the program writes it: what the
// operator is shown (a machine that is not in the list, for example).
std::u16string programMachineAsWritten(ProgramLines lines);

}  // namespace kadex
