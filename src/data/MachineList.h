// The operator's list of machines and the rules of its operations: create,
// copy, edit, delete, look up, and storing an edited record under a unique
// name. The windows that drive these operations and the settings file that
// is written after a change belong to the interface and to the settings
// library; this file holds only the rules, so they run headless too.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "data/MachineRecord.h"

namespace kadex {

class OperatorMessage;

inline constexpr const char16_t* kMachineNameNotUniqueText = u"Имя станка должно быть уникальным";
inline constexpr const char16_t* kMachineNotFoundText = u"Ошибка: станок не найден (%s)";
inline constexpr const char16_t* kDeleteMachineQuestion = u"Удалить станок '%s'?";
inline constexpr const char16_t* kCopyNamePrefix = u"Копия ";

class MachineList {
 public:
  using Map = std::map<std::u16string, MachineRecord, std::less<>>;

  const Map& machines() const { return machines_; }
  bool empty() const { return machines_.empty(); }
  size_t size() const { return machines_.size(); }

  const MachineRecord* find(std::u16string_view name) const;
  MachineRecord* find(std::u16string_view name);
  // "Ошибка: станок не найден (%s)" with the name, for callers whose program
  // or setting names a machine that is not in the list.
  static std::u16string notFoundText(std::u16string_view name);

  // Records the editor opens on: an empty one (create), a copy named
  // "Копия <name>" (copy) and a plain copy (edit). nullopt: no such machine.
  static MachineRecord newRecord() { return MachineRecord(); }
  std::optional<MachineRecord> copyForCopy(std::u16string_view name) const;
  std::optional<MachineRecord> copyForEdit(std::u16string_view name) const;

  // True when the trimmed name is not empty and no other machine has it;
  // `editedName` is the entry being edited (empty when new), which may keep
  // its own name.
  bool nameAvailable(std::u16string_view name, std::u16string_view editedName) const;

  // Stores a record the editor accepted. The name is trimmed; an empty or
  // taken name is refused with "Имя станка должно быть уникальным" (told
  // through `msg` when given) and nothing changes, so the editor can open
  // again. Otherwise the edited entry (when editedName is not empty) is
  // replaced and the stored name returned; the caller then refills its view
  // and writes the settings file.
  std::optional<std::u16string> store(MachineRecord record, std::u16string_view editedName,
                                      OperatorMessage* msg = nullptr);

  // Asks "Удалить станок '%s'?" and removes the machine on Yes. True when
  // it was removed (the caller writes the settings file).
  bool removeAsked(std::u16string_view name, OperatorMessage& msg);
  bool remove(std::u16string_view name);

  // Direct insertion, as the settings file loads its machines.
  void put(MachineRecord record);

  // Text the "insert into program" command puts into the editor.
  static std::u16string machineDirectiveText(std::u16string_view name);

 private:
  Map machines_;
};

}  // namespace kadex
