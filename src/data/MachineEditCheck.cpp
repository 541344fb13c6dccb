// Machine editor checks and its save question.
#include "data/MachineEditCheck.h"

#include <cmath>
#include <cstdio>

#include "platform/Format.h"
#include "platform/OperatorMessage.h"
#include "platform/Text.h"

namespace kadex {

namespace {

// Axis sizes are decimal texts compared with a product of a single-precision
// step size: 0.0025 is stored as 0.00249999994..., so the size an operator
// computes from the model's figures lies a little above the product. The
// limit is widened by the relative precision of a float, far below 0.0001 mm
// on any real axis.
constexpr double kFloatPrecision = 1.0 / (1 << 23);

// The editor shows sizes with two decimals and the end-switch values with
// three, never as "-0.000".
std::u16string numberText(const char* conversion, double v) {
  std::string t = formatNumber(conversion, v);
  if (t.find_first_not_of("-0.") == std::string::npos && t[0] == '-') t.erase(0, 1);
  return fromUtf8(t);
}

}  // namespace

bool readNumberLg(std::u16string_view text, double& value) {
  std::string narrow = toUtf8(text);
  double v = 0;
  if (std::sscanf(narrow.c_str(), "%lg", &v) != 1 || !std::isfinite(v)) return false;
  value = v;
  return true;
}

MachineEditTexts MachineEditTexts::fromRecord(const MachineRecord& m) {
  MachineEditTexts t;
  for (size_t a = 0; a < size_t(MachineRecord::kAxes); ++a) {
    t.maxTouchError[a] = numberText("%.3lf", m.maxTouchError[a]);
    t.nominalGap[a] = numberText("%.3lf", m.nominalGap[a]);
    t.gapDeviation[a] = numberText("%.3lf", m.gapDeviation[a]);
    t.axisTravel[a] = numberText("%.2lf", m.axisTravel[a]);
  }
  return t;
}

MachineEditCheck checkMachineEdit(MachineRecord& edited, const MachineEditTexts& texts) {
  MachineEditCheck result;
  auto fail = [&](const char16_t* fmt, int axis) {
    result.ok = false;
    result.message = formatText(fmt, {edited.axisName(axis)});
  };
  if (edited.params.axisCount() == 0) {
    result.ok = false;
    result.message = u"Необходимо задать тип станка";
  }
  for (int a = 0; a < edited.linearAxisCount(); ++a) {
    size_t i = size_t(a);
    double v = 0;
    if (readNumberLg(texts.maxTouchError[i], v) && v >= 0)
      edited.maxTouchError[i] = v;
    else
      fail(u"Ошибка: неверно заполнена максимальная ошибка касания у оси %s", a);
    if (readNumberLg(texts.nominalGap[i], v) && v >= 0)
      edited.nominalGap[i] = v;
    else
      fail(u"Ошибка: неверно заполнен номинальный зазор срабатывание-отпускание у оси %s", a);
    if (readNumberLg(texts.gapDeviation[i], v) && v >= 0)
      edited.gapDeviation[i] = v;
    else
      fail(u"Ошибка: неверно заполнено допустимое отклонение зазора у оси %s", a);
    double limit = (double(edited.params.travelSteps(a)) + 2.0) * double(edited.params.stepSize(a));
    if (readNumberLg(texts.axisTravel[i], v) && v > 0 && v <= limit + std::fabs(limit) * kFloatPrecision)
      edited.axisTravel[i] = v;
    else
      fail(u"Ошибка: неверно заполнен размер оси %s", a);
  }
  return result;
}

MachineEditOutcome closeMachineEditor(const MachineRecord& opened, MachineRecord& edited,
                                      const MachineEditTexts& texts, bool isNew, OperatorMessage& msg) {
  MachineEditCheck check = checkMachineEdit(edited, texts);
  bool changed = isNew || !(edited == opened) || !check.ok;
  if (!changed) return MachineEditOutcome::Discard;
  switch (msg.ask(kMachineChangedQuestion, MessageButtons::YesNoCancel, MessageIcon::Question)) {
    case MessageAnswer::No: return MachineEditOutcome::Discard;
    case MessageAnswer::Yes: break;
    default: return MachineEditOutcome::StayOpen;
  }
  if (!check.ok) {
    msg.tell(check.message.empty() ? std::u16string(kBadParameterText) : check.message, MessageIcon::Error);
    return MachineEditOutcome::StayOpen;
  }
  if (edited.simulated) edited.linkInterface = kLinkUsb;
  return MachineEditOutcome::Save;
}

}  // namespace kadex
