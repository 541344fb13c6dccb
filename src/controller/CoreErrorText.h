// Operator texts for an error the motion core reported: one line per set
// error class, in the order the operator sees them, plus the arc radius line
// for the radius-mismatch codes. Used by the translator's check, the
// run-time estimate and (the class lines) the run's error report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kadex {

// The error classes' texts, the one copy both the translator's check and the
// run's status feed show.
inline constexpr char16_t kParamError[] = u"Ошибка в параметрах команды";
inline constexpr char16_t kSpindleError[] = u"Ошибка: шпиндель не вращается";
inline constexpr char16_t kMathError[] = u"Математическая ошибка при трансляции команды на нижний уровень (%d)";
inline constexpr char16_t kFeedError[] = u"Ошибка: превышена (или некорректная) подача";

// One line per error class set in errorWord (an HLevelType error word or the
// status flags word, whose low bits are the same): parameters, spindle, math
// with its code from bits 28-31, feed.
std::vector<std::u16string> errorClassTexts(uint32_t errorWord);

// errorWord: the HLevelType error word; code and value: the last reported
// error; resolution0: step size of axis 0 (mm per step), for the radius line.
std::vector<std::u16string> coreErrorTexts(uint32_t errorWord, uint32_t code, float value, float resolution0);

}  // namespace kadex
