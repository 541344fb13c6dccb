// A tool lookup over a map the test fills: the command parser asks it for a
// tool's entry by name, as it asks the tool library in the program.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "language/ToolLookup.h"

namespace kadex::test {

class MapToolLookup final : public ToolLookup {
 public:
  std::map<std::u16string, ToolLookupEntry, std::less<>> tools;
  std::optional<ToolLookupEntry> find(std::u16string_view name) const override {
    auto it = tools.find(name);
    if (it == tools.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace kadex::test
