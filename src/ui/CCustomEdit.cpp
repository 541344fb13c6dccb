// Drawing and input of the program editor; see CCustomEdit.h.
#include "ui/CCustomEdit.h"
#include "ui/CCmdInfoDlg.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "editor/EditorModelPaint.h"
#include "editor/EditorModelText.h"
#include "platform/Format.h"
#include "platform/OperatorMessage.h"
#include "ui/QtText.h"

namespace kadex {

namespace {

// Splits a packed colour into its red, green and blue parts with full alpha. Every fill and pen in
// the painting code below goes through it.
QColor toQColor(uint32_t c) { return QColor(colourRed(c), colourGreen(c), colourBlue(c)); }

}  // namespace

// Builds four fonts from one base font, converting the point size to pixels at the widget's
// vertical DPI, then connects the scroll bars to the model. For example, size 10 at 96 dpi gives
// 10*96/72 = 13 pixels after integer division, and any result under 6 is raised to 6.
CCustomEdit::CCustomEdit(const DisplaySettings& settings, QWidget* parent)
    : QAbstractScrollArea(parent), settings_(settings) {
  setFocusPolicy(Qt::StrongFocus);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setCursor(Qt::IBeamCursor);
  // paintEvent fills the whole viewport with the back colour before drawing anything, so Qt does
  // not need to clear it first.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // With input methods off, typed text reaches the editor only through e->text() in keyPressEvent.
  setAttribute(Qt::WA_InputMethodEnabled, false);

  QFont base(qs(settings_.editorFontName));
  base.setStyleHint(QFont::Monospace, QFont::PreferMatch);
  base.setFixedPitch(true);
  base.setPixelSize(std::max(6, settings_.editorFontSize * logicalDpiY() / 72));
  // Bit 0 of the index selects italic and bit 1 selects bold: 0 regular, 1 italic, 2 bold, 3 bold
  // italic. fontFor indexes the array in this same order.
  for (int style = 0; style < 4; ++style) {
    fonts_[style] = base;
    fonts_[style].setItalic(style & 1);
    fonts_[style].setBold(style & 2);
  }
  stopFont_ = QFont(QStringLiteral("Arial"));
  // The stop message font is twice the editor size in pixels, and never smaller than 8.
  stopFont_.setPixelSize(std::max(8, 2 * settings_.editorFontSize * logicalDpiY() / 72));
  updateMetrics();

  // A scroll bar move becomes a relative scroll of the model. syncing_ is set while updateView
  // writes the bars, so its own setValue calls do not feed back into the model a second time.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
    if (syncing_) return;
    model_.scrollLines(v - model_.topLine());
    viewport()->update();
  });
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
    if (syncing_) return;
    model_.scrollColumns(v - model_.firstColumn());
    viewport()->update();
  });
  // The default hook hands a local file to the desktop and returns false when the desktop cannot
  // open it. The window may replace the hook.
  openDocument = [](const std::u16string& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(qs(path)));
  };
}

// Called from the constructor and at the start of every paint. charWidth_ stays at least 1 because
// updateView divides the viewport width by it.
void CCustomEdit::updateMetrics() {
  // One quarter of "AXW0" in the bold font: wide enough for every glyph.
  charWidth_ = std::max(1, QFontMetrics(fonts_[2]).horizontalAdvance(QStringLiteral("AXW0")) / 4);
}

// The value of colourStyle is used directly as an index into fonts_, so it must lie in 0..3 in
// regular, italic, bold, bold-italic order.
const QFont& CCustomEdit::fontFor(uint32_t colour) const { return fonts_[int(colourStyle(colour))]; }

// Resetting measuredLines_ to -1 makes updateView measure every line again, because the whole text
// was replaced. textChanged is emitted whatever FileResult the model returns.
EditorModel::FileResult CCustomEdit::loadFromFile(const std::u16string& path) {
  EditorModel::FileResult r = model_.loadFromFile(std::filesystem::path(path));
  measuredLines_ = -1;
  updateView();
  emit textChanged();
  return r;
}

// textChanged is emitted whether or not the save succeeded, so listeners can re-read isModified.
bool CCustomEdit::saveToFile(const std::u16string& path) {
  bool ok = model_.saveToFile(std::filesystem::path(path));
  emit textChanged();
  return ok;
}

// The replaced text is measured in full again, then it goes through the usual after-edit path.
void CCustomEdit::setLines(std::vector<std::u16string> lines) {
  model_.setLines(std::move(lines));
  measuredLines_ = -1;
  edited();
}

void CCustomEdit::insertDirectiveLine(std::u16string_view line) {
  model_.insertDirectiveLine(line);
  edited();
}

void CCustomEdit::goToLine(int n) {
  // The cursor hold range from the settings goes to the model, which decides where the target line
  // lands in the view.
  model_.goToLine(n, settings_.editorCursorHoldMin, settings_.editorCursorHoldMax);
  updateView();
}

// widestLine_ only grows here. It takes the display width of the cursor line and the cursor
// column, which may lie beyond the line's end. A full re-measure happens in updateView only when
// the line count changes.
void CCustomEdit::edited() {
  int l = model_.currentLine();
  std::u16string scratch;
  // The guard skips a cursor line at or past the line count. scratch is the buffer that line() may
  // fill for the returned text.
  if (l < model_.lineCount()) widestLine_ = std::max(widestLine_, displayWidth(model_.lines().line(size_t(l), scratch)));
  widestLine_ = std::max(widestLine_, model_.cursor().column);
  updateView();
  emit textChanged();
}

// Without an OperatorMessage set, messages are dropped silently.
void CCustomEdit::tell(const std::u16string& text, MessageIcon icon) {
  if (messages_) messages_->tell(text, icon);
}

void CCustomEdit::copy() {
  // The clipboard is left unchanged when the model returns no text.
  if (auto text = model_.copyText()) QApplication::clipboard()->setText(qs(*text));
}

void CCustomEdit::cut() {
  // It counts as an edit only when the model actually removed text.
  if (auto text = model_.cut()) {
    QApplication::clipboard()->setText(qs(*text));
    edited();
  }
}

// An empty clipboard does nothing. Pasted text may add lines, so a full re-measure is forced.
void CCustomEdit::paste() {
  QString text = QApplication::clipboard()->text();
  if (text.isEmpty()) return;
  model_.paste(text.toStdU16String());
  measuredLines_ = -1;
  edited();
}

void CCustomEdit::undo() {
  // The view and signal are updated only when the model reports that something was undone.
  if (model_.undo()) edited();
}

// Four outcomes are possible. With no hook, or a failure without error text, an info message is
// shown. A failure with text shows an error. Success with empty text does nothing. Success with
// text opens a modal dialog with a selectable label.
void CCustomEdit::showCommandInformation() {
  if (!commandInformation) {
    tell(kEstimateUnavailableText, MessageIcon::Info);
    return;
  }
  CommandInformation info = commandInformation(model_.currentLine());
  if (!info.ok) {
    if (info.errorText.empty())
      tell(kEstimateUnavailableText, MessageIcon::Info);
    else
      tell(info.errorText, MessageIcon::Error);
    return;
  }
  if (info.text.empty()) return;  // the hook showed its own dialog, or there was nothing to show
  // The dialog lives on the stack. The layout, label and buttons are its children and are freed
  // with it. exec() blocks until OK or close.
  QDialog dialog(this);
  dialog.setWindowTitle(qs(kCmdInfoDlgName));
  auto* layout = new QVBoxLayout(&dialog);
  auto* label = new QLabel(qs(info.text), &dialog);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(label);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  layout->addWidget(buttons);
  dialog.exec();
}

// The strips change leftTextOffset(), so the visible column count and the scroll bars must be
// recomputed.
void CCustomEdit::setStrips(bool modeStrip, bool pauseStrip) {
  modeStrip_ = modeStrip;
  pauseStrip_ = pauseStrip;
  updateView();
}

// Repaints only when the flag changes. The message itself is drawn at the end of paintEvent.
void CCustomEdit::setStopWaiting(bool waiting) {
  if (stopWaiting_ == waiting) return;
  stopWaiting_ = waiting;
  viewport()->update();
}

// Derives the view size in whole lines and columns. For example, height 400, y offset 4 and line
// height 18 give (400-4)/18 = 22 lines. Width 600, left offset 30 and character width 8 give
// (600-30)/8 = 71 columns.
void CCustomEdit::updateView() {
  // A text put into the model directly: measure it once.
  if (model_.lineCount() != measuredLines_) {
    measuredLines_ = model_.lineCount();
    widestLine_ = 0;
    std::u16string scratch;
    const EditorLines& text = model_.lines();
    for (size_t i = 0; i < text.size(); ++i) widestLine_ = std::max(widestLine_, displayWidth(text.line(i, scratch)));
  }
  int lh = std::max(1, settings_.editorLineHeight);
  int lines = std::max(1, (viewport()->height() - settings_.editorYTextOffset) / lh);
  int columns = std::max(1, (viewport()->width() - leftTextOffset()) / charWidth_);
  model_.setViewSize(lines, columns);
  // syncing_ keeps the valueChanged handlers from scrolling the model while the bars are being set
  // to match it.
  syncing_ = true;
  QScrollBar* v = verticalScrollBar();
  v->setRange(0, model_.maxTop());
  v->setPageStep(lines);
  v->setValue(model_.topLine());
  QScrollBar* h = horizontalScrollBar();
  // The +1 allows one column beyond the widest line. The firstColumn term keeps the current scroll
  // inside the range so setValue is not clamped. For example, widest 100 with 71 columns gives a
  // maximum of 30, unless the view is already scrolled further.
  int hmax = std::max(0, std::max(widestLine_ + 1 - columns, model_.firstColumn()));
  h->setRange(0, hmax);
  h->setPageStep(columns);
  h->setValue(model_.firstColumn());
  syncing_ = false;
  viewport()->update();
}

void CCustomEdit::resizeEvent(QResizeEvent* e) {
  // After the base class adjusts the viewport, the line and column counts follow the new size.
  QAbstractScrollArea::resizeEvent(e);
  updateView();
}

// Each visible line is drawn as its row background, its colour runs and its strip marks. The
// cursor bar is drawn after all lines and the stop message last, on top of everything.
void CCustomEdit::paintEvent(QPaintEvent*) {
  updateMetrics();
  painted_ = true;
  QPainter p(viewport());
  const int width = viewport()->width();
  const int lh = std::max(1, settings_.editorLineHeight);
  const int yofs = settings_.editorYTextOffset;
  const int left = leftTextOffset();
  const int half = lh / 2;
  const bool focused = hasFocus();
  p.fillRect(viewport()->rect(), toQColor(settings_.editorBackColor));

  const int visible = std::max(1, (viewport()->height() - yofs) / lh);
  const int top = model_.topLine();
  const int first = model_.firstColumn();
  // The +1 also draws the partly visible line at the bottom edge.
  for (int line = top; line < std::min(model_.lineCount(), top + visible + 1); ++line) {
    const int y = (line - top) * lh + yofs;
    uint32_t rowBg = rowBackground(model_, line, settings_);
    // A row fill is needed only when it differs, because the whole viewport was already filled
    // with the back colour.
    if (rowBg != settings_.editorBackColor) p.fillRect(QRect(left, y, width - left, lh), toQColor(rowBg));
    for (const PaintRun& run : paintRuns(model_, line, settings_, focused)) {
      // A run that starts left of the first visible column gets a negative x and is clipped at the
      // viewport's edge.
      const int x = left + (run.column - first) * charWidth_;
      const int n = int(run.text.size());
      const QFont& font = fontFor(run.colour);
      if (run.background != rowBg) {
        // The background of a bold or bold-italic run is drawn 2 pixels wider than its cells.
        bool widen = colourStyle(run.colour) == FontStyle::Bold || colourStyle(run.colour) == FontStyle::BoldItalic;
        p.fillRect(QRect(x, y, n * charWidth_ + (widen ? 2 : 0), lh), toQColor(run.background));
      }
      p.setFont(font);
      p.setPen(toQColor(run.colour));
      QFontMetrics fm(font);
      // Centres the glyphs vertically in the line. For example, line height 18, ascent 12 and
      // descent 3 give a baseline at y + (18+12-3)/2 = y + 13.
      const int base = y + (lh + fm.ascent() - fm.descent()) / 2;
      // Character by character, so every glyph stands in its own cell even
      // when the font is not strictly fixed-pitch.
      for (int i = 0; i < n; ++i)
        if (run.text[size_t(i)] != u' ') p.drawText(QPoint(x + i * charWidth_, base), QString(QChar(run.text[size_t(i)])));
    }
    // The strips sit in the left margin, each half a line height wide. The mode strip is right
    // next to the text, and the pause strip is left of it when both are on. With line height 18,
    // the mode strip is at left-9 and the pause strip at left-18.
    LineMarks marks = model_.lineMarks(line);
    if (modeStrip_ && marks.mode) p.fillRect(QRect(left - half, y, half, lh), toQColor(kModeStripColour));
    if (pauseStrip_ && marks.pause) {
      int x = left - half - (modeStrip_ ? half : 0);
      p.fillRect(QRect(x, y, half, lh), toQColor(kPauseStripColour));
    }
  }

  TextPosition c = model_.cursor();
  // The 2-pixel black cursor is drawn only with focus, while enabled, on a visible line, and when
  // its column is not scrolled off to the left.
  if (focused && isEnabled() && c.line >= top && c.line < top + visible && c.column >= first) {
    int x = left + (c.column - first) * charWidth_;
    p.fillRect(QRect(x, (c.line - top) * lh + yofs, 2, lh), Qt::black);
  }
  // Drawn only while a stop is waiting and the model has a message for it.
  if (stopWaiting_)
    if (auto text = model_.stopMessage()) drawStopMessage(p, *text);
}

// The box is the right half of the upper half of the viewport. w - w/2 covers an odd pixel: w =
// 601 gives x 300 and width 301. The text is wrapped to the box width minus 10 using the stop
// font's metrics, then joined with newlines and centred.
void CCustomEdit::drawStopMessage(QPainter& p, const std::u16string& text) {
  const int w = viewport()->width();
  const int h = viewport()->height();
  QRect box(w / 2, 0, w - w / 2, h / 2);
  p.fillRect(box, toQColor(kStopMessageFill));
  p.setPen(QPen(Qt::black, 2));
  // Inset by one pixel so the 2-pixel pen stays inside the filled box.
  p.drawRect(box.adjusted(1, 1, -1, -1));
  QFontMetrics fm(stopFont_);
  auto lines = wrapStopMessage(text, box.width() - 10,
                               [&](std::u16string_view s) { return fm.horizontalAdvance(qs(s)); });
  QStringList parts;
  for (const auto& l : lines) parts << qs(l);
  p.setFont(stopFont_);
  p.drawText(box, Qt::AlignCenter, parts.join(QLatin1Char('\n')));
}

// Keys are tried in a fixed order: Ctrl combinations without Alt, then anything with Alt, then
// navigation and editing keys, then typed text. Every ignored event goes on to the parent window.
void CCustomEdit::keyPressEvent(QKeyEvent* e) {
  const auto mods = e->modifiers();
  const bool ctrl = mods & Qt::ControlModifier;
  const bool shift = mods & Qt::ShiftModifier;
  const bool alt = mods & Qt::AltModifier;
  const int key = e->key();
  // With Shift held, a move extends the selection instead of collapsing it.
  auto moveBy = [&](EditorMove how) {
    model_.move(how, shift);
    updateView();
  };
  if (ctrl && !alt) {
    switch (key) {
      case Qt::Key_C:
      case Qt::Key_Insert: copy(); return;
      case Qt::Key_X: cut(); return;
      case Qt::Key_V: paste(); return;
      case Qt::Key_Z: undo(); return;
      case Qt::Key_I: showCommandInformation(); return;
      case Qt::Key_Home: moveBy(EditorMove::DocumentStart); return;
      case Qt::Key_End: moveBy(EditorMove::DocumentEnd); return;
      default: break;
    }
    e->ignore();  // Ctrl+O, Ctrl+S, Ctrl+R, Ctrl+1..8: the window's commands
    return;
  }
  if (alt) {
    e->ignore();
    return;
  }
  switch (key) {
    case Qt::Key_Left: moveBy(EditorMove::Left); return;
    case Qt::Key_Right: moveBy(EditorMove::Right); return;
    case Qt::Key_Up: moveBy(EditorMove::Up); return;
    case Qt::Key_Down: moveBy(EditorMove::Down); return;
    case Qt::Key_PageUp: moveBy(EditorMove::PageUp); return;
    case Qt::Key_PageDown: moveBy(EditorMove::PageDown); return;
    case Qt::Key_Home: moveBy(EditorMove::Home); return;
    case Qt::Key_End: moveBy(EditorMove::End); return;
    // Shift+Insert pastes. A plain Insert is consumed without effect.
    case Qt::Key_Insert:
      if (shift) paste();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter: model_.enter(); edited(); return;
    case Qt::Key_Backspace: model_.backspace(); edited(); return;
    case Qt::Key_Delete: model_.deleteForward(); edited(); return;
    // A tab goes into the text as a character. The focusNextPrevChild override keeps Qt from using
    // it to move focus.
    case Qt::Key_Tab: model_.typeCharacter(u'\t'); edited(); return;
    default: break;
  }
  const QString text = e->text();
  // Typed text is dropped until the first paint has happened. Each UTF-16 unit goes to the model
  // separately. The key counts as an edit if the model accepted at least one unit; otherwise it is
  // ignored and passes to the window.
  if (!text.isEmpty() && painted_) {
    bool any = false;
    for (QChar ch : text) any |= model_.typeCharacter(ch.unicode());
    if (any) {
      edited();
      return;
    }
  }
  e->ignore();  // F1, F5, F9, Escape and the rest belong to the window
}

// The y coordinate is made relative to the top of the text area. The model maps the pixels to a
// line and column, or returns nullopt.
std::optional<TextPosition> CCustomEdit::cellUnder(QPoint pos) const {
  return model_.cellAt(pos.x(), pos.y() - settings_.editorYTextOffset, leftTextOffset(), charWidth_,
                       std::max(1, settings_.editorLineHeight));
}

// Shift+click extends the selection. Any left press that hits a cell starts a drag, which
// mouseReleaseEvent ends.
void CCustomEdit::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  auto cell = cellUnder(e->position().toPoint());
  if (!cell) return;
  model_.clickCell(cell->line, cell->column, e->modifiers() & Qt::ShiftModifier);
  dragging_ = true;
  updateView();
}

void CCustomEdit::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_ || !(e->buttons() & Qt::LeftButton)) return;
  QPoint pos = e->position().toPoint();
  // x is clamped to the text's left edge, so a pointer over the strip margin is treated as being
  // at the left edge of the text.
  pos.setX(std::max(pos.x(), leftTextOffset()));
  if (auto cell = cellUnder(pos)) {
    // While dragging, every move extends the selection from its anchor.
    model_.clickCell(cell->line, cell->column, true);
    updateView();
  }
}

void CCustomEdit::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

// The clicked line's text and the program folder go to viewDocumentPath. When it yields a path,
// the openDocument hook opens it. An error naming the path is shown when the hook is missing or
// fails.
void CCustomEdit::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  auto cell = cellUnder(e->position().toPoint());
  if (!cell || cell->line >= model_.lineCount()) return;
  auto doc = viewDocumentPath(model_.lines()[size_t(cell->line)], programPath_);
  if (!doc) return;
  if (!openDocument || !openDocument(*doc)) tell(formatText(kDocumentOpenFailedText, {*doc}), MessageIcon::Error);
}

void CCustomEdit::wheelEvent(QWheelEvent* e) {
  // 120 angle units make one notch, and smaller deltas are ignored. Each notch scrolls 3 lines. A
  // positive y, with the wheel turned away from the user, scrolls towards the top.
  int notches = e->angleDelta().y() / 120;
  if (notches == 0) return;
  model_.scrollLines(-3 * notches);
  updateView();
}

// Each strip item toggles only its own strip and keeps the other. onStripsChanged then lets the
// window store the new pair. The help item passes the editor's topic to onHelp.
void CCustomEdit::contextMenuEvent(QContextMenuEvent* e) {
  QMenu menu(this);
  QAction* mode = menu.addAction(qs(kEditorModeStripText));
  mode->setCheckable(true);
  mode->setChecked(modeStrip_);
  QAction* pause = menu.addAction(qs(kEditorPauseStripText));
  pause->setCheckable(true);
  pause->setChecked(pauseStrip_);
  menu.addSeparator();
  connect(menu.addAction(qs(kHelpItemText)), &QAction::triggered, this, [this] {
    if (onHelp) onHelp(u"editor_field");
  });
  QAction* chosen = menu.exec(e->globalPos());
  if (chosen == mode || chosen == pause) {
    setStrips(chosen == mode ? !modeStrip_ : modeStrip_, chosen == pause ? !pauseStrip_ : pauseStrip_);
    if (onStripsChanged) onStripsChanged();
  }
}

// A repaint shows the cursor, and paintRuns receives the new focus state.
void CCustomEdit::focusInEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusInEvent(e);
  viewport()->update();
}

// A repaint hides the cursor and redraws the runs for the unfocused state.
void CCustomEdit::focusOutEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusOutEvent(e);
  viewport()->update();
}

void CCustomEdit::changeEvent(QEvent* e) {
  QAbstractScrollArea::changeEvent(e);
  // The cursor is drawn only while enabled, so a change in enabled state needs a repaint.
  if (e->type() == QEvent::EnabledChange) viewport()->update();
}

}  // namespace kadex
