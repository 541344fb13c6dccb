// Texts of the motion core's error classes.
#include "controller/CoreErrorText.h"

#include "record/CoreErrors.h"

#include <cmath>

#include "platform/Format.h"

namespace kadex {

std::vector<std::u16string> errorClassTexts(uint32_t errorWord) {
  std::vector<std::u16string> out;
  if (errorWord & kErrParameters) out.push_back(kParamError);
  if (errorWord & kErrSpindleStopped) out.push_back(kSpindleError);
  // The math line's number is the top four bits of the word, 0 to 15, shifted down.
  if (errorWord & kErrMath0) out.push_back(formatText(kMathError, {int(errorWord >> 28)}));
  if (errorWord & kErrFeed) out.push_back(kFeedError);
  return out;
}

std::vector<std::u16string> coreErrorTexts(uint32_t errorWord, uint32_t code, float value, float resolution0) {
  std::vector<std::u16string> out = errorClassTexts(errorWord);
  // Both radius-mismatch codes add a line whose value, a step count of either sign, is made
  // positive and scaled by axis 0's step size: 40 steps at 0.005 mm per step read 0.200 mm.
  if (code == codeOf(CoreError::ArcRadiusMismatch) || code == codeOf(CoreError::ShuttleArcRadiusMismatch))
    out.push_back(formatText(u"Начальный и конечный радиусы дуги не совпадают (%.3lf мм)",
                             {double(std::fabs(value)) * double(resolution0)}));
  return out;
}

}  // namespace kadex
