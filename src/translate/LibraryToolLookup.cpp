// Tool lookup over the tool libraries for the command parser.
#include "translate/LibraryToolLookup.h"

namespace kadex {

// Copies only the five values the parser reads out of the library record; any field of
// ToolLookupEntry not set here keeps its default.
ToolLookupEntry toolLookupEntry(const ToolRecord& tool) {
  ToolLookupEntry e;
  e.type = tool.type;
  e.geometry = tool.geometry;
  e.calibration = tool.calibration;
  e.handCorrection = tool.handCorrection;
  e.positionParity = tool.positionParity;
  return e;
}

std::optional<ToolLookupEntry> LibraryToolLookup::find(std::u16string_view name) const {
  // With a ToolLibraries pointer, the library in use is fetched on every call, so a library
  // switched between lookups is followed.
  const ToolLibrary& library = libraries_ ? libraries_->inUse() : *library_;
  const ToolRecord* tool = library.find(name);
  if (!tool) return std::nullopt;
  return toolLookupEntry(*tool);
}

}  // namespace kadex
