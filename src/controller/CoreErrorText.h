// Operator texts for an error the motion core reported: one line per set
// error class, in the order the operator sees them, plus the arc radius line
// for the radius-mismatch codes. Used by the translator's check and the
// run-time estimate; the texts are the string table's, unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kadex {

// errorWord: the HLevelType error word; code and value: the last reported
// error; resolution0: step size of axis 0 (mm per step), for the radius line.
std::vector<std::u16string> coreErrorTexts(uint32_t errorWord, uint32_t code, float value, float resolution0);

}  // namespace kadex
