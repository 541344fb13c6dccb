// The command parser's view of the tool libraries: finds a tool by name in
// the library in use and hands the parser the few values it needs (type,
// geometry, calibration, hand correction, magazine parity). The libraries
// themselves, their editing and storage belong to the data library.
#pragma once

#include <optional>
#include <string_view>

#include "data/ToolLibrary.h"
#include "language/ToolLookup.h"

namespace kadex {

class LibraryToolLookup final : public ToolLookup {
 public:
  // Always looks in `library`.
  explicit LibraryToolLookup(const ToolLibrary& library) : library_(&library) {}
  // Looks in the library in use at the time of each lookup, so a machine
  // selected later (which switches the library) is followed.
  explicit LibraryToolLookup(const ToolLibraries& libraries) : libraries_(&libraries) {}

  std::optional<ToolLookupEntry> find(std::u16string_view name) const override;

 private:
  const ToolLibrary* library_ = nullptr;
  const ToolLibraries* libraries_ = nullptr;
};

// The parser's values of one tool record.
ToolLookupEntry toolLookupEntry(const ToolRecord& tool);

}  // namespace kadex
