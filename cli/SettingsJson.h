// The settings file "KadEX.cfg" as one JSON document, for `kadex-cli config
// export` and `config import`: operators keep machines and tools under
// version control and review changes as text. The binary file stays the
// authority for the program; this is a faithful text form of it.
// Conversion rules: strings are UTF-8; doubles are JSON numbers written so
// that they read back to the same bits (a non-finite value, which no field
// may hold, is shown as the string "0x" + its 16 hex digits and refused by
// import); a machine's `params` is its 440-byte block as lower-case hex and
// is what import uses, `paramFields` shows the named fields of that block
// for review and is ignored on import.
// Import applies the rules the program itself applies: the parameter block
// by the models file's rules, axis sizes and switch values by the machine
// editor's, tool types by the tool type tables, texts at most
// kMaxSettingsTextUnits long; the first value that breaks one is named.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "data/SettingsFile.h"

namespace kadex::cli {

// The whole settings value as a JSON document. `version` is the version of
// the file it was read from.
nlohmann::ordered_json settingsToJson(const Settings& settings, int32_t version);

// Reads a document made by settingsToJson (every key present, no unknown
// key, every value within the rules above). On success fills `settings` and returns an empty string; otherwise
// returns "key: what is wrong" for the first bad key (e.g.
// "machines[1].params: 440 bytes as 880 hex digits expected") and leaves
// `settings` untouched.
std::string settingsFromJson(const nlohmann::ordered_json& document, Settings& settings);

}  // namespace kadex::cli
