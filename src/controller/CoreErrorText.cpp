// Texts of the motion core's error classes.
#include "controller/CoreErrorText.h"

#include "controller/CoreErrors.h"

#include <cmath>

#include "platform/Format.h"

namespace kadex {

std::vector<std::u16string> coreErrorTexts(uint32_t errorWord, uint32_t code, float value, float resolution0) {
  std::vector<std::u16string> out;
  if (errorWord & kErrParameters) out.push_back(u"Ошибка в параметрах команды");
  if (errorWord & kErrSpindleStopped) out.push_back(u"Ошибка: шпиндель не вращается");
  if (errorWord & kErrMath0)
    out.push_back(formatText(u"Математическая ошибка при трансляции команды на нижний уровень (%d)",
                             {int(errorWord >> 28)}));
  if (errorWord & kErrFeed) out.push_back(u"Ошибка: превышена (или некорректная) подача");
  if (code == codeOf(CoreError::ArcRadiusMismatch) || code == codeOf(CoreError::ShuttleArcRadiusMismatch))
    out.push_back(formatText(u"Начальный и конечный радиусы дуги не совпадают (%.3lf мм)",
                             {double(std::fabs(value)) * double(resolution0)}));
  return out;
}

}  // namespace kadex
