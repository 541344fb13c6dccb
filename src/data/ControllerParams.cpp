// Text fields of the parameter block.
#include "data/ControllerParams.h"

namespace kadex {

std::u16string ControllerParams::modelName() const {
  std::u16string name;
  for (size_t k = 0; k < 16; ++k) {
    // Each unit is a 16-bit value at kModelName + 2k, so the 16 units fill the 32 bytes that end
    // where kAxisLetters begins.
    char16_t c = char16_t(u16(kModelName + 2 * k));
    if (c == 0) break;
    name.push_back(c);
  }
  return name;
}

std::u16string ControllerParams::axisName(int i) const {
  std::u16string name;
  if (i < 0 || i >= kMaxAxes) return name;
  char16_t a = axisLetter(i), b = axisLetter2(i);
  if (a) name.push_back(a);
  if (b) name.push_back(b);
  return name;
}

void ControllerParams::setModelName(std::u16string_view name) {
  // Positions past the end of the name are written as zero, so a shorter name also clears what a
  // longer one left behind; units after the sixteenth are dropped.
  for (size_t k = 0; k < 16; ++k) setU16(kModelName + 2 * k, k < name.size() ? uint16_t(name[k]) : 0);
}

void ControllerParams::setAxisName(int i, std::u16string_view name) {
  // The first character goes to the kAxisLetters table and the second to kAxisLetters2; further
  // characters are dropped, and an empty name zeroes both.
  setU16(kAxisLetters + 2 * size_t(i), name.size() > 0 ? uint16_t(name[0]) : 0);
  setU16(kAxisLetters2 + 2 * size_t(i), name.size() > 1 ? uint16_t(name[1]) : 0);
}

}  // namespace kadex
