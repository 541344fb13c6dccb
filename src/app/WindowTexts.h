// The operator texts of the main window: its messages and questions, the
// labels of its buttons, groups and menus. Printf-style placeholders are
// filled by formatText. The machine panel's own texts are in
// ui/MachinePanel.h.
#pragma once

#include "language/ControlProgram.h"
#include "machine/ManualOperations.h"
#include "machine/RunControl.h"
#include "ui/CRememDlg.h"

namespace kadex {

// --- Messages and questions ---
inline constexpr char16_t kFileChangedQuestion[] = u"Файл программы изменен. Сохранить?";
inline constexpr const auto& kCannotOpenFile = kProgramCannotOpen;
inline constexpr char16_t kFileExistsQuestion[] = u"Файл '%s' существует.\nПерезаписать?";
inline constexpr const auto& kWrongDirectiveForMachine = manual_text::kWrongDirective;
inline constexpr char16_t kCannotWriteFile[] = u"Ошибка: не удалось записать файл '%s'";
inline constexpr char16_t kWorkingPositionNeeds[] = u"Нужна связь со станком, который стоит в готовности";
inline constexpr char16_t kNoMachineSelected[] = u"Ошибка: не выбран станок";
// Follows the settings file's "kept as" text at start-up.
inline constexpr char16_t kSettingsDefaultsText[] = u"\nНастройки, которые не удалось прочитать, заменены значениями по умолчанию.";
// The title's suffix while a suspended program finishes its block.
inline constexpr char16_t kPauseReachingText[] = u"(пауза после текущего кадра)";
inline constexpr const auto& kRepeatDoneText = run_text::kRepeatDone;

// --- Text the window writes into the program ---
inline constexpr char16_t kToolDirective[] = u"#TOOL%d \"%s\"";

// --- Labels ---
inline constexpr char16_t kOpenLabel[] = u"Открыть";
inline constexpr char16_t kSaveLabel[] = u"Сохранить";
inline constexpr char16_t kSaveAsLabel[] = u"Сохранить как";
inline constexpr char16_t kUpdateLabel[] = u"Обновить УП";
inline constexpr const auto& kServiceLabel = kServiceTitle;
inline constexpr char16_t kExitLabel[] = u"Выход Alt+F4";
inline constexpr char16_t kMachineGroupTitle[] = u"Станок";
inline constexpr char16_t kUploadTitle[] = u"Процесс загрузки";
inline constexpr char16_t kCountRunsLabel[] = u"Считать количество запусков";
inline constexpr char16_t kStartLabel[] = u"Старт F9";
inline constexpr char16_t kMagazineTitle[] = u"Магазин инструментов";
inline constexpr char16_t kEmptyPosition[] = u" ОТСУТСТВУЕТ";
inline constexpr char16_t kWorkTimeFormat[] = u"%.1lf";  // minutes, from 1/10 s

// --- Menu items ---
inline constexpr char16_t kMenuEdit[] = u"Редактировать";
inline constexpr char16_t kMenuCopy[] = u"Копировать";
inline constexpr char16_t kMenuCreate[] = u"Создать";
inline constexpr char16_t kMenuDelete[] = u"Удалить";
inline constexpr char16_t kMenuWorkingPosition[] = u"В рабочем положении";
inline constexpr char16_t kMenuInsert[] = u"Вставить в УП";
inline constexpr char16_t kMenuInsertAll[] = u"Вставить все в УП";
inline constexpr char16_t kMenuAbout[] = u"О программе...";

}  // namespace kadex
