// Machine list operations.
#include "data/MachineList.h"

#include "platform/Format.h"
#include "platform/OperatorMessage.h"
#include "platform/Text.h"

namespace kadex {

const MachineRecord* MachineList::find(std::u16string_view name) const {
  // The map's transparent comparator lets a string view be looked up directly, without building a
  // string first.
  auto it = machines_.find(name);
  return it == machines_.end() ? nullptr : &it->second;
}

MachineRecord* MachineList::find(std::u16string_view name) {
  auto it = machines_.find(name);
  return it == machines_.end() ? nullptr : &it->second;
}

std::u16string MachineList::notFoundText(std::u16string_view name) {
  return formatText(kMachineNotFoundText, {std::u16string(name)});
}

// The prefixed name is not checked for clashes here; store refuses it later if it is taken.
// Example: copying Lathe 1 gives kCopyNamePrefix followed by Lathe 1.
std::optional<MachineRecord> MachineList::copyForCopy(std::u16string_view name) const {
  const MachineRecord* m = find(name);
  if (!m) return std::nullopt;
  MachineRecord copy(*m);
  copy.name = std::u16string(kCopyNamePrefix) + m->name;
  return copy;
}

std::optional<MachineRecord> MachineList::copyForEdit(std::u16string_view name) const {
  const MachineRecord* m = find(name);
  if (!m) return std::nullopt;
  return MachineRecord(*m);
}

bool MachineList::nameAvailable(std::u16string_view name, std::u16string_view editedName) const {
  // Only the trimmed name counts. Example: " Mill A " while editing Mill A is accepted as keeping
  // its own name, and a name of blanks only is refused.
  std::u16string n = trim(name);
  if (n.empty()) return false;
  if (!editedName.empty() && n == editedName) return true;
  return find(n) == nullptr;
}

std::optional<std::u16string> MachineList::store(MachineRecord record, std::u16string_view editedName,
                                                 OperatorMessage* msg) {
  if (!nameAvailable(record.name, editedName)) {
    if (msg) msg->tell(kMachineNameNotUniqueText, MessageIcon::Error);
    return std::nullopt;
  }
  record.name = trim(record.name);
  // The old entry is removed only after the check, so a refused rename leaves the list untouched.
  // When the name is unchanged, put inserts the record again under the same key.
  if (!editedName.empty()) remove(editedName);
  std::u16string stored = record.name;
  put(std::move(record));
  return stored;
}

bool MachineList::removeAsked(std::u16string_view name, OperatorMessage& msg) {
  if (!find(name)) return false;
  MessageAnswer a =
      msg.ask(formatText(kDeleteMachineQuestion, {std::u16string(name)}), MessageButtons::YesNo, MessageIcon::Question);
  // Short-circuit: remove runs only on Yes. A missing machine returns false before any question is
  // asked.
  return a == MessageAnswer::Yes && remove(name);
}

bool MachineList::remove(std::u16string_view name) {
  auto it = machines_.find(name);
  if (it == machines_.end()) return false;
  machines_.erase(it);
  return true;
}

void MachineList::put(MachineRecord record) {
  // The key is copied out first so it does not alias the record that is moved into the map. An
  // existing entry of that name is overwritten.
  std::u16string key = record.name;
  machines_.insert_or_assign(std::move(key), std::move(record));
}

std::u16string MachineList::machineDirectiveText(std::u16string_view name) {
  return formatText(u"#MACHINE \"%s\"", {std::u16string(name)});
}

}  // namespace kadex
