// The program editor widget: draws an EditorModel (only the visible lines, in
// runs of equal colour and background), turns keys, clicks, drags and the
// wheel into model calls, and offers the clipboard, the context menu with the
// two colour strips, "VIEW:" documents and command information (Ctrl+I).
// The text rules live in the model (language/EditorModel*.h); keys the
// editor does not use (F5, F9, Ctrl+O, Ctrl+S, F1, ...) go on to the window.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <functional>
#include <string>

#include "data/DisplaySettings.h"
#include "editor/EditorModel.h"
#include "platform/OperatorMessage.h"

namespace kadex {

// What the run-time estimate reports for one program line (Ctrl+I).
struct CommandInformation {
  bool ok = false;
  std::u16string text;       // shown in the "Информация о команде" dialog when ok; empty: nothing more to show
  std::u16string errorText;  // the translation error when not ok
};

inline constexpr char16_t kEditorModeStripText[] = u"цветовая полоса 'режим'";
inline constexpr char16_t kEditorPauseStripText[] = u"цветовая полоса 'пауза'";
inline constexpr char16_t kHelpItemText[] = u"Помощь";
inline constexpr char16_t kEstimateUnavailableText[] =
    u"Оценка времени выполнения для этой строки недоступна";
inline constexpr char16_t kDocumentOpenFailedText[] = u"Не могу открыть документ '%s'";

class CCustomEdit : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit CCustomEdit(const DisplaySettings& settings, QWidget* parent = nullptr);

  EditorModel& model() { return model_; }
  const EditorModel& model() const { return model_; }

  EditorModel::FileResult loadFromFile(const std::u16string& path);
  bool saveToFile(const std::u16string& path);
  void setLines(std::vector<std::u16string> lines);
  void insertDirectiveLine(std::u16string_view line);
  void goToLine(int n);
  int currentLine() const { return model_.currentLine(); }
  bool isModified() const { return model_.isModified(); }

  void copy();
  void cut();
  void paste();
  void undo();
  void showCommandInformation();

  void setStrips(bool modeStrip, bool pauseStrip);
  bool modeStrip() const { return modeStrip_; }
  bool pauseStrip() const { return pauseStrip_; }
  // The run waits at an M0 stop: the cursor line's stop message is drawn.
  void setStopWaiting(bool waiting);
  // Folder of relative "VIEW:" documents.
  void setProgramPath(const std::u16string& path) { programPath_ = path; }
  void setOperatorMessage(OperatorMessage* messages) { messages_ = messages; }

  int leftTextOffset() const { return settings_.editorLeftTextOffset(modeStrip_, pauseStrip_); }
  int charWidth() const { return charWidth_; }
  bool paintedOnce() const { return painted_; }

  // Hooks the window fills in.
  std::function<void(const std::u16string& topic)> onHelp;
  std::function<void()> onStripsChanged;
  // Opens a document; false when the desktop could not. Default: QDesktopServices.
  std::function<bool(const std::u16string& path)> openDocument;
  // The run-time estimate of one line (0-based). Empty until the estimate exists.
  std::function<CommandInformation(int line)> commandInformation;

 signals:
  void textChanged();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void changeEvent(QEvent* e) override;
  // Tab is a character of the program, not a focus move.
  bool focusNextPrevChild(bool) override { return false; }

 private:
  void updateMetrics();
  void updateView();  // view size, scroll bars, repaint
  void edited();      // after every change of the text
  void tell(const std::u16string& text, MessageIcon icon);
  std::optional<TextPosition> cellUnder(QPoint p) const;
  const QFont& fontFor(uint32_t colour) const;
  void drawStopMessage(class QPainter& p, const std::u16string& text);

  const DisplaySettings& settings_;
  EditorModel model_;
  OperatorMessage* messages_ = nullptr;
  std::u16string programPath_;
  bool modeStrip_ = false;
  bool pauseStrip_ = false;
  bool stopWaiting_ = false;
  bool painted_ = false;
  bool dragging_ = false;
  bool syncing_ = false;
  int charWidth_ = 8;
  int widestLine_ = 0;     // display columns of the widest line (at least)
  int measuredLines_ = -1;  // line count when widestLine_ was last measured in full
  QFont fonts_[4];  // regular, italic, bold, bold italic
  QFont stopFont_;
};

}  // namespace kadex
