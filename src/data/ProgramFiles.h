// Rules of program files that need no window: the file kind of a program
// path (".mll" mill, ".lth" lathe), its file name, the program named on the
// command line, the recent-file lists and which machines a file kind may run
// on. The main window applies them to its menus and machine list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/MachineList.h"
#include "data/MachineRecord.h"

namespace kadex {

enum class FileKind { None, Mill, Lathe };

// --- Recent-file lists (newest first) ---
// Removes every equal entry, puts the path first, keeps at most maxLength.
void pushRecent(std::vector<std::u16string>& list, std::u16string_view path, int maxLength);
// The entries a recent menu shows: with a machine kind only ".mll" (mill) or
// ".lth" (lathe) files, otherwise all.
std::vector<std::u16string> recentEntriesFor(const std::vector<std::u16string>& list,
                                             std::optional<MachineKind> machineKind);

// --- Program paths ---
// Text of the file name from its last "." when that is not its first
// character, lower case; empty when the name has none.
std::u16string fileExtension(std::u16string_view path);
FileKind fileKindOf(std::u16string_view path);
// The path with ".mll" (mill) or ".lth" (lathe) added when its file name has
// no extension; unchanged for FileKind::None or a name with an extension.
std::u16string withProgramExtension(std::u16string_view path, FileKind kind);
// The file name without its folder.
std::u16string fileNameOf(std::u16string_view path);
// Blanks trimmed, one leading and one trailing double quote removed.
std::u16string commandLineProgram(std::u16string_view commandLine);

// --- Machine list ---
// Machine names in name order; a mill or lathe file kind shows only machines of that kind.
std::vector<std::u16string> filteredMachineNames(const MachineList& machines, FileKind kind);
// The machine whose name equals `name` ignoring case (the program names it in lower case).
const MachineRecord* findMachineIgnoringCase(const MachineList& machines, std::u16string_view name);

}  // namespace kadex
