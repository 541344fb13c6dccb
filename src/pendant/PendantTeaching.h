// Teaching a pendant by pressing its controls: the assignment being edited
// in the settings dialog, the field that waits for a control, the texts of
// the assignment fields, and the checks before the settings are stored. No
// widgets here: the dialog feeds the decoded items it read and shows the
// texts; reading the device is the dialog's reader.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "data/PendantEntry.h"
#include "pendant/PendantDevices.h"
#include "platform/HidDescriptor.h"

namespace kadex::pendant_text {
inline constexpr char16_t kSettingsTitle[] = u"Настройки пульта";
inline constexpr char16_t kNone[] = u"нет";
inline constexpr char16_t kPressButton[] = u"нажмите кнопку";
inline constexpr char16_t kMoveAxis[] = u"сместите ось";
inline constexpr char16_t kButton[] = u"кнопка %d";
inline constexpr char16_t kAxis[] = u"ось %d";
inline constexpr char16_t kLeverTaught[] = u"ось %d [макс=%d]";
inline constexpr char16_t kLeverSeen[] = u"ось %d [max=%d]";
inline constexpr char16_t kDefaultStep[] = u"шаг по умолчанию";
inline constexpr char16_t kBadStep[] = u"Ошибка: шаг по умолчанию должен быть положительным числом";
inline constexpr char16_t kSharedButton[] = u"Ошибка: одна кнопка назначена двум или более действиям";
// The labels of the actions 0..17.
inline constexpr std::array<const char16_t*, 18> kActionLabels = {
    u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"F", u"S", u"Дискретное движение", u"Непрерывное движение",
    u"Запуск/приостановка УП", u"Запуск/приостановка УП", u"Выезд на 0 станка",
    u"Принятие текущего положения за 0 детали", u"Калибровка", u"Смена инструмента"};
}  // namespace kadex::pendant_text

namespace kadex {

class PendantTeaching {
 public:
  // `device`: the device being taught; null when it is not present (the
  // fields then number controls by their data index).
  PendantTeaching(PendantEntry entry, const PendantDevice* device);

  // Clicking a field: arms teaching for that action, or disarms it when it
  // was the armed one. Only one field is armed at a time.
  void click(int action);
  int armed() const { return armed_; }

  // One report's items, on the dialog's timer. Returns the actions whose
  // field text changed.
  std::vector<int> feed(const std::vector<HidDataItem>& items);

  std::u16string fieldText(int action) const;
  const PendantEntry& entry() const { return entry_; }

  // OK: the default step text ("%lg", above 0) and no button taught to two
  // actions; the operator's message when not. On success the entry carries
  // the step.
  std::optional<std::u16string> accept(std::u16string_view stepText);

 private:
  std::u16string assignedText(int action) const;
  int buttonNumber(uint32_t index) const;
  int valueNumber(uint32_t index) const;

  PendantEntry entry_;
  std::optional<PendantDevice> device_;
  int armed_ = -1;
  std::map<uint32_t, int32_t> lastValue_;
  bool leverSeen_ = false;  // the lever's field shows the maximum seen since
};

}  // namespace kadex
