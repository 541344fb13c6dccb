// The help window "KadEX Help": one topic of the help file, word-wrapped,
// with its pictures, a vertical scroll bar and a text search. What goes on
// which line, the scroll units and the search live in HelpDocument (no
// toolkit); this widget measures with the help font, draws, turns keys,
// wheel and scroll bar into scroll steps, and keeps its placement in the
// profile. The main window creates a new one for every topic (the old one
// saves its placement as it goes), so a topic always opens at the
// remembered place, scrolled to the top.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "data/DisplaySettings.h"
#include "data/HelpDocument.h"

class QLineEdit;
class QScrollBar;

namespace kadex {

class OperatorMessage;
class Profile;
class QtOperatorMessage;

inline constexpr char16_t kHelpWindowTitle[] = u"KadEX Help";
inline constexpr char16_t kFindTitle[] = u"Введите строку для поиска";
inline constexpr char16_t kTextNotFound[] = u"Текст не найден";

// The search prompt: one edit box with OK and Cancel.
class CFindDlg final : public QDialog {
  Q_OBJECT

 public:
  CFindDlg(const QString& text, QWidget* parent);
  QLineEdit* field() const { return field_; }
  QString text() const;

 private:
  QLineEdit* field_ = nullptr;
};

class CHelpWindow final : public QWidget {
  Q_OBJECT

 public:
  // `lines`: the topic's section; pictures named in it are looked up in
  // `pictureDir`. `profile` keeps the placement (may be null); `messages`
  // says "Текст не найден" (null: a plain message box of its own).
  CHelpWindow(const std::vector<std::u16string>& lines, const std::filesystem::path& pictureDir,
              const DisplaySettings& display, Profile* profile, OperatorMessage* messages, QWidget* owner);
  ~CHelpWindow() override;

  const HelpDocument& document() const { return doc_; }
  QScrollBar* scrollBar() const { return bar_; }
  int lineHeight() const { return lineHeight_; }
  // The dialog of Ctrl+F while it is open.
  CFindDlg* findDialog() const { return findDialog_; }

  // Ctrl+F and F3.
  void openSearch();
  void searchAgain();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void layoutText();
  void applyRelayout();
  void scrollTo(int position);
  void found(bool ok);
  void savePlacement();
  void restorePlacement();
  QRect textArea() const;

  DisplaySettings display_;
  Profile* profile_;
  OperatorMessage* messages_;
  std::unique_ptr<QtOperatorMessage> ownMessages_;
  QFont font_;
  int lineHeight_ = 1;
  HelpDocument doc_;
  std::vector<QPixmap> pictures_;
  QScrollBar* bar_ = nullptr;
  QPointer<CFindDlg> findDialog_;
  bool placementSaved_ = false;
};

}  // namespace kadex
