// Program file rules; see ProgramFiles.h.
#include "data/ProgramFiles.h"

#include <algorithm>

#include "platform/Text.h"

namespace kadex {

void pushRecent(std::vector<std::u16string>& list, std::u16string_view path, int maxLength) {
  // Every equal entry is removed before the path goes to the front, so it appears once. Example:
  // [a, b, c] with b and maxLength 3 gives [b, a, c]. The comparison is exact and case-sensitive.
  std::erase_if(list, [&](const std::u16string& e) { return e == path; });
  // A maxLength of 0 or below empties the list, including this path.
  list.insert(list.begin(), std::u16string(path));
  while (int(list.size()) > std::max(0, maxLength)) list.pop_back();
}

std::vector<std::u16string> recentEntriesFor(const std::vector<std::u16string>& list,
                                             std::optional<MachineKind> machineKind) {
  std::vector<std::u16string> out;
  for (const auto& p : list) {
    // Without a kind, every entry passes. The order of the list is kept, and the extension test
    // ignores case.
    if (machineKind) {
      std::u16string ext = fileExtension(p);
      if (ext != (*machineKind == MachineKind::Mill ? u".mll" : u".lth")) continue;
    }
    out.push_back(p);
  }
  return out;
}

std::u16string fileExtension(std::u16string_view path) {
  // Only the file name counts: a dot in a folder name is no extension.
  const size_t sep = path.find_last_of(u"/\\");
  const std::u16string_view name = sep == std::u16string_view::npos ? path : path.substr(sep + 1);
  size_t dot = name.rfind(u'.');
  // A name whose only dot is its first character, such as .mll, has no extension. Example:
  // C:/a.b/part.MLL gives .mll, while C:/a.b/part gives an empty string.
  if (dot == std::u16string_view::npos || dot == 0) return {};
  return toLower(name.substr(dot));
}

std::u16string withProgramExtension(std::u16string_view path, FileKind kind) {
  std::u16string out(path);
  // An existing extension of any kind is kept: part.txt stays as it is, while part becomes
  // part.mll for Mill.
  if (kind == FileKind::None || !fileExtension(path).empty()) return out;
  return out + (kind == FileKind::Mill ? u".mll" : u".lth");
}

FileKind fileKindOf(std::u16string_view path) {
  std::u16string ext = fileExtension(path);
  if (ext == u".mll") return FileKind::Mill;
  if (ext == u".lth") return FileKind::Lathe;
  return FileKind::None;
}

std::u16string fileNameOf(std::u16string_view path) {
  size_t sep = path.find_last_of(u"/\\");
  return std::u16string(sep == std::u16string_view::npos ? path : path.substr(sep + 1));
}

std::u16string commandLineProgram(std::u16string_view commandLine) {
  std::u16string s = trim(commandLine);
  // One leading and one trailing quote are removed independently after trimming; spaces inside the
  // path stay.
  if (!s.empty() && s.front() == u'"') s.erase(0, 1);
  if (!s.empty() && s.back() == u'"') s.pop_back();
  return s;
}

std::vector<std::u16string> filteredMachineNames(const MachineList& machines, FileKind kind) {
  std::vector<std::u16string> names;
  // FileKind::None lets every machine through, and names come in map order.
  for (const auto& [name, m] : machines.machines()) {
    if (kind == FileKind::Mill && m.kind() != MachineKind::Mill) continue;
    if (kind == FileKind::Lathe && m.kind() != MachineKind::Lathe) continue;
    names.push_back(name);
  }
  return names;
}

const MachineRecord* findMachineIgnoringCase(const MachineList& machines, std::u16string_view name) {
  // An exact match is tried first; otherwise the first name in map order that matches when case is
  // ignored is returned.
  if (const MachineRecord* m = machines.find(name)) return m;
  std::u16string wanted = toLower(name);
  for (const auto& [n, m] : machines.machines())
    if (toLower(n) == wanted) return &m;
  return nullptr;
}

}  // namespace kadex
