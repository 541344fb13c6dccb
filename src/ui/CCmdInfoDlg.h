// The dialog "Информация о команде" that Ctrl+I in the program editor opens:
// what one program line does on the machine. The title bar carries the time
// line (the command's own time, the time at its end, the program's total);
// a list holds one description line per motion piece; the fields show the
// spindle (rpm and surface speed, before -> after), the feed (per revolution,
// per minute, per second) and whether a pause is possible; the field of the
// active mode is bold; two warning icons flag a spindle held below its speed
// by a limit and a feed that only has maxima. The time line also stands
// inside the dialog, and the dialog is wide enough for its whole title. The
// figures come ready-made in a CommandInfo (estimate/RunEstimate.h); the
// dialog only presents them.
#pragma once

#include <QDialog>
#include <array>

#include "estimate/RunEstimate.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QVBoxLayout;

namespace kadex {

inline constexpr char16_t kCmdInfoDlgName[] = u"Информация о команде";
inline constexpr char16_t kCmdInfoSpindleLabel[] = u"Шпиндель";
inline constexpr char16_t kCmdInfoFeedLabel[] = u"Подача";
inline constexpr char16_t kCmdInfoPauseLabel[] = u"Пауза";
inline constexpr char16_t kCmdInfoLimitTip[] = u"Скорость шпинделя ограничена";
inline constexpr char16_t kCmdInfoMaximaTip[] = u"Нет участка с постоянной подачей: показаны наибольшие значения";

class CCmdInfoDlg : public QDialog {
 public:
  explicit CCmdInfoDlg(const CommandInfo& info, QWidget* parent = nullptr);

  const CommandInfo& info() const { return info_; }
  QListWidget* descriptionList() const { return list_; }
  QLineEdit* field(CommandInfo::Field f) const { return fields_[size_t(f)]; }
  // Icon 0: the spindle limit; icon 1: no uniform piece (feed maxima).
  QLabel* warningIcon(int i) const { return icons_[size_t(i)]; }
  // The time line shown inside the dialog too; null when there is none.
  QLabel* timeLine() const { return timeLine_; }

 private:
  void addTimeLine(QVBoxLayout* layout);
  void fitTitle();

  CommandInfo info_;
  QLabel* timeLine_ = nullptr;
  QListWidget* list_ = nullptr;
  std::array<QLineEdit*, CommandInfo::kFieldCount> fields_{};
  std::array<QLabel*, 2> icons_{};
};

}  // namespace kadex
