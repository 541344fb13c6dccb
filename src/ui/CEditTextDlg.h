// The one-line text prompt: the caller's title, one edit box (empty at
// first) and "Да" / "Отмена". "Да" returns the text as typed, "Отмена" (or
// the close box) nothing; the caller checks the text. Enter in the box is
// "Да". Run control asks the repetition copy with it.
#pragma once

#include <QDialog>
#include <optional>
#include <string>

class QPushButton;

namespace kadex {

class CExtEdit;

inline constexpr char16_t kTextPromptYes[] = u"Да";
inline constexpr char16_t kTextPromptCancel[] = u"Отмена";

class CEditTextDlg final : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kEditId = 1011;
  explicit CEditTextDlg(const std::u16string& title, QWidget* parent = nullptr);
  // The text when the dialog ended with "Да".
  std::optional<std::u16string> answer() const;
  CExtEdit* edit() const { return edit_; }
  QPushButton* yesButton() const { return yes_; }
  QPushButton* cancelButton() const { return cancel_; }

  // Shows the prompt modally; nullopt when cancelled.
  static std::optional<std::u16string> ask(const std::u16string& title, QWidget* parent);

 private:
  CExtEdit* edit_ = nullptr;
  QPushButton* yes_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace kadex
