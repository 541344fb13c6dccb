// The lathe and mill tool libraries.
// Each library maps a tool name to its record, ordered by the name's UTF-16
// code units (unsigned, case-sensitive), so a name occurs once per library;
// the same name may stand in both. The library "in use" is the one of the
// selected machine's kind; every lookup of the language and the editors goes
// through it. Saving after a change is the caller's job (SettingsFile.h).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "data/ToolRecord.h"

namespace kadex {

class ToolLibrary {
 public:
  // std::u16string compares char16_t, an unsigned type: code-unit order.
  using Map = std::map<std::u16string, ToolRecord, std::less<>>;

  const ToolRecord* find(std::u16string_view name) const;
  ToolRecord* find(std::u16string_view name);
  bool contains(std::u16string_view name) const { return find(name) != nullptr; }

  // Stores the record under its name, replacing a record of that name.
  void insert(ToolRecord record);
  // False when there was no such record.
  bool erase(std::u16string_view name);
  // Erases `oldName`, then stores the record under its (possibly new) name.
  void replace(std::u16string_view oldName, ToolRecord record);

  const Map& records() const { return records_; }
  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  void clear() { records_.clear(); }

  bool operator==(const ToolLibrary&) const = default;

 private:
  Map records_;
};

// Both libraries and the choice of the one in use. Before any machine is
// selected the lathe library is in use.
class ToolLibraries {
 public:
  ToolLibrary lathe;
  ToolLibrary mill;

  MachineKind kindInUse() const { return inUse_; }
  // Called whenever a machine is selected.
  void selectKind(MachineKind kind) { inUse_ = kind; }

  ToolLibrary& inUse() { return of(inUse_); }
  const ToolLibrary& inUse() const { return of(inUse_); }
  ToolLibrary& of(MachineKind kind) { return kind == MachineKind::Mill ? mill : lathe; }
  const ToolLibrary& of(MachineKind kind) const { return kind == MachineKind::Mill ? mill : lathe; }

 private:
  MachineKind inUse_ = MachineKind::Lathe;
};

}  // namespace kadex
