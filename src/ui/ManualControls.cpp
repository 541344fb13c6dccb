// Panel controls of manual operations; see ManualControls.h.
#include "ui/ManualControls.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>

#include "ui/JogPad.h"
#include "ui/PanelIcons.h"
#include "ui/QtText.h"

namespace kadex {

// Copies the widget pointers into w_ (the panel keeps ownership), then wires each non-null control
// to ops_ and installs this object as event filter where presses, keys or window deactivation must
// be watched. Null entries are skipped throughout, so a panel with fewer controls still works.
ManualControls::ManualControls(ManualOperations& ops, const PanelWidgets& widgets, QObject* parent)
    : QObject(parent), ops_(ops), w_(widgets) {
  // Large figures that read from a step away from the machine.
  for (size_t i = 0; i < w_.axisFields.size(); ++i) {
    CExtEdit* f = w_.axisFields[i];
    if (!f) continue;
    // Enter in a position field moves its axis there at once.
    connect(f, &CExtEdit::enterTyped, this,
            [this, i] { ops_.moveAxisTo(int(i), w_.axisFields[i]->text().toStdU16String()); });
    // The font is set here, before any status arrives, because fitPositionField measures the
    // longest value with the field's own font metrics.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(14);
    font.setBold(true);
    f->setFont(font);
    // The filter swallows Up and Down in the field; every other key reaches it unchanged.
    f->installEventFilter(this);
  }
  // Axis and magazine buttons are filtered so their mouse press, move and release reach ops_ as
  // long-press steps, keyed by pressId.
  for (QPushButton* b : w_.axisButtons)
    if (b) b->installEventFilter(this);
  for (QPushButton* b : w_.magazineButtons)
    if (b) b->installEventFilter(this);
  // The window is watched only for WindowDeactivate, which ends a running jog.
  if (w_.window) w_.window->installEventFilter(this);
  if (w_.wzp) w_.wzp->installEventFilter(this);

  // Each pad forwards press and release with its own pad index; losing the focus calls
  // jogFocusLost before the hints are redrawn, while gaining it only redraws them.
  for (JogPad* pad : w_.pads) {
    if (!pad) continue;
    connect(pad, &JogPad::jogPressed, this,
            [this](int p, JogKey key, bool shift, bool ctrl) { ops_.jogKeyDown(p, key, shift, ctrl); });
    connect(pad, &JogPad::jogReleased, this, [this](int p, JogKey key) { ops_.jogKeyUp(p, key); });
    connect(pad, &JogPad::focusChanged, this, [this](int, bool in) {
      if (!in) ops_.jogFocusLost();
      showPadFocus();
    });
  }
  // MZP passes -1, the same value the keyboard's SearchEndSwitch command forwards when its arg is
  // -1; each MZ button passes its axis index 0..3.
  if (w_.mzp) connect(w_.mzp, &QPushButton::clicked, this, [this] { ops_.searchEndSwitch(-1); });
  for (int i = 0; i < 4; ++i)
    if (w_.mz[size_t(i)]) connect(w_.mz[size_t(i)], &QPushButton::clicked, this, [this, i] { ops_.searchEndSwitch(i); });
  if (w_.wzp) connect(w_.wzp, &QPushButton::clicked, this, [this] { ops_.takeWorkpieceZero(); });
  if (w_.tcp) connect(w_.tcp, &QPushButton::clicked, this, [this] { ops_.takeToolChangePoint(); });
  if (w_.wcp) connect(w_.wcp, &QPushButton::clicked, this, [this] { ops_.takeWorkpieceChangePoint(); });
  // The error panel starts hidden; showStatus shows it only while the hardware text is non-empty.
  if (w_.hardwareErrors) w_.hardwareErrors->hide();
  // Runs after the buttons have their labels: it stores the MZ texts that showStatus puts back
  // once no gap is shown.
  machineChanged();
  showPadFocus();
}

// Stores each MZ button's current text as the label to restore. Call it after the axis labels
// change, or showStatus brings back the old label; if a gap text is on the button at that moment,
// the gap text is what gets stored.
void ManualControls::machineChanged() {
  for (size_t i = 0; i < 4; ++i)
    if (w_.mz[i]) mzText_[i] = w_.mz[i]->text();
}

// Letters and digits keep Qt's key value (Qt::Key_A is 'A', Qt::Key_0 is '0'); the listed special
// keys go through keyCode, and any other key gives nullopt so the caller ignores it. Example:
// Ctrl+Shift+Z gives {'Z', kModShift | kModCtrl}.
std::optional<std::pair<int, unsigned>> ManualControls::keyOf(const QKeyEvent& e) {
  unsigned mods = 0;
  if (e.modifiers() & Qt::ShiftModifier) mods |= kModShift;
  if (e.modifiers() & Qt::ControlModifier) mods |= kModCtrl;
  if (e.modifiers() & Qt::AltModifier) mods |= kModAlt;
  const int k = e.key();
  if ((k >= Qt::Key_A && k <= Qt::Key_Z) || (k >= Qt::Key_0 && k <= Qt::Key_9)) return std::pair{k, mods};
  switch (k) {
    case Qt::Key_Escape: return std::pair{keyCode(Key::Escape), mods};
    case Qt::Key_Space: return std::pair{keyCode(Key::Space), mods};
    case Qt::Key_Insert: return std::pair{keyCode(Key::Insert), mods};
    case Qt::Key_F1: return std::pair{keyCode(Key::F1), mods};
    case Qt::Key_F5: return std::pair{keyCode(Key::F5), mods};
    case Qt::Key_F9: return std::pair{keyCode(Key::F9), mods};
    case Qt::Key_F11: return std::pair{keyCode(Key::F11), mods};
    case Qt::Key_F12: return std::pair{keyCode(Key::F12), mods};
    default: return std::nullopt;
  }
}

// Returns true for every manual command even when nothing happens, e.g. GaugeZero outside machine
// mode, while the machine is busy or with no dialog callback set, so the window does not handle it
// a second time.
bool ManualControls::runCommand(const KeyCommand& c) {
  switch (c.command) {
    case WindowCommand::SwitchJogPad: switchPadFocus(); return true;
    case WindowCommand::GaugeZero:
      if (ops_.machineMode() && ops_.machineIdle() && openGaugeDialog) openGaugeDialog();
      return true;
    // arg -1 searches via searchEndSwitch(-1), 'A' searches the rotary axis, and any other value
    // is passed on as an axis letter.
    case WindowCommand::SearchEndSwitch:
      if (c.arg == -1) ops_.searchEndSwitch(-1);
      else if (c.arg == 'A') ops_.searchEndSwitchRotary();
      else ops_.searchEndSwitchOfLetter(char16_t(c.arg));
      return true;
    case WindowCommand::TakeRotaryZero: ops_.takeRotaryZero(); return true;
    case WindowCommand::TakeWorkpieceZero: ops_.takeWorkpieceZero(); return true;
    case WindowCommand::TakeAxisZero: ops_.takeAxisZero(char16_t(c.arg)); return true;
    case WindowCommand::TakeWorkpieceChangePoint: ops_.takeWorkpieceChangePoint(); return true;
    case WindowCommand::TakeToolChangePoint: ops_.takeToolChangePoint(); return true;
    case WindowCommand::ChangeTool: ops_.changeTool(c.arg); return true;
    default: return false;
  }
}

// The second pad gets the focus only when it is enabled and the first one has it; in every other
// case the first pad takes it. Repeated calls therefore alternate between the pads, and with one
// pad keep returning to the first.
void ManualControls::switchPadFocus() {
  JogPad* first = w_.pads[0];
  JogPad* second = w_.pads[1];
  if (!first) return;
  if (second && second->isEnabled() && first->hasFocus())
    second->setFocus(Qt::ShortcutFocusReason);
  else
    first->setFocus(Qt::ShortcutFocusReason);
  showPadFocus();
}

void ManualControls::showPadFocus() {
  // The "F12" mark and the key hints follow the pad that has the focus; the
  // titles stay. Page Up/Down and Home/End move axes 3 and 4 from the first
  // pad, which exist when the second pad is enabled (more than 2 axes).
  JogPad* second = w_.pads[1];
  const bool moreAxes = second && second->isEnabled();
  for (size_t i = 0; i < 2; ++i) {
    JogPad* pad = w_.pads[i];
    if (!pad) continue;
    QString hints;
    // A pad without the focus gets an empty hint string, so the mark leaves the pad that lost it.
    if (pad->hasFocus()) {
      hints = qs(kPadFocusMark);
      if (i == 0 && moreAxes) hints += QLatin1Char(' ') + qs(kPadPageKeys);
    }
    pad->setHints(hints);
  }
}

// Axis buttons give ids 0..3 and magazine button p gives 4 + p (4..11); any other object gives -1,
// which eventFilter takes as not a press button.
int ManualControls::pressId(QObject* w) const {
  for (size_t i = 0; i < 4; ++i)
    if (w == w_.axisButtons[i]) return int(i);
  for (size_t p = 0; p < 8; ++p)
    if (w == w_.magazineButtons[p]) return 4 + int(p);
  return -1;
}

// Only Up and Down in an axis field are consumed; every other event returns false so the widgets
// still handle it as usual.
bool ManualControls::eventFilter(QObject* watched, QEvent* e) {
  if (watched == w_.window) {
    if (e->type() == QEvent::WindowDeactivate) ops_.jogFocusLost();
    return false;
  }
  // A left press starts, a move with the left button held continues, and a left release ends a
  // long press; other buttons and event types pass through untouched.
  if (const int id = pressId(watched); id >= 0) {
    const QEvent::Type t = e->type();
    if (t != QEvent::MouseButtonPress && t != QEvent::MouseMove && t != QEvent::MouseButtonRelease) return false;
    auto* me = static_cast<QMouseEvent*>(e);
    if (t == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) ops_.pressDown(id);
    else if (t == QEvent::MouseMove && (me->buttons() & Qt::LeftButton)) ops_.pressMove(id);
    else if (t == QEvent::MouseButtonRelease && me->button() == Qt::LeftButton) ops_.pressUp(id);
    return false;
  }
  for (size_t i = 0; i < 4; ++i) {
    if (watched != w_.axisFields[i]) continue;
    if (e->type() == QEvent::KeyPress) {
      auto* ke = static_cast<QKeyEvent*>(e);
      if (ke->key() == Qt::Key_Up || ke->key() == Qt::Key_Down) return true;  // does nothing in a field
    }
    return false;
  }
  return false;
}

// The width a line edit needs to show `text` whole in its own font.
static int lineEditWidthFor(const QLineEdit& f, const QString& text) {
  // Fills a frame option from the field, so the style can add its frame width and padding around
  // the measured text box.
  QStyleOptionFrame opt;
  opt.initFrom(&f);
  opt.rect = f.rect();
  opt.lineWidth = f.hasFrame() ? f.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, &f) : 0;
  opt.midLineWidth = 0;
  opt.state |= QStyle::State_Sunken;
  opt.features = QStyleOptionFrame::None;
  const QMargins m = f.textMargins();
  // The line edit keeps 2 pixels on either side of its text, and one more
  // for the cursor.
  const int inner = f.fontMetrics().horizontalAdvance(text) + 2 * 2 + 1 + m.left() + m.right();
  const QSize need(inner, f.fontMetrics().height());
  // sizeFromContents turns the text box into the full widget size for the current style.
  return f.style()->sizeFromContents(QStyle::CT_LineEdit, &opt, need, &f).width();
}

// Takes the widest text of the lower end, the upper end and the negated span. Example: range
// -500..100 gives -500, 100 and -(100 - -500) = -600; on a tie the earlier value is kept. Widths
// only grow, so a narrower result never shrinks a field.
void ManualControls::fitPositionField(size_t axis) {
  const auto [lower, upper] = ops_.axisRange(int(axis));
  QString longest;
  for (double v : {lower, upper, -(upper - lower)}) {
    const QString t = qs(positionText(v));
    if (t.size() > longest.size()) longest = t;
  }
  if (QLineEdit* f = w_.axisFields[axis]) {
    const int width = lineEditWidthFor(*f, longest);
    if (f->minimumWidth() < width) f->setMinimumWidth(width);
  }
  // The live field keeps its small fixed size unless a value needs more.
  if (QLineEdit* live = w_.axisLive[axis]) {
    const int width = lineEditWidthFor(*live, longest);
    // The live field is resized only when both its current width and its minimum are narrower than
    // needed, so one already wide enough keeps its size.
    if (live->width() < width && live->minimumWidth() < width) live->setFixedWidth(width);
  }
}

// Called for each status notification; text, icons and styles are compared with what is shown and
// set only on a change.
void ManualControls::showStatus(const PanelStatus& s) {
  // Positions: the focused field keeps what the operator types; its live
  // value goes to the small field above it.
  for (size_t i = 0; i < 4; ++i) {
    QLineEdit* f = w_.axisFields[i];
    if (!f) continue;
    // Only axes below s.axisCount are refitted; the fields above it keep their width.
    if (int(i) < s.axisCount) fitPositionField(i);
    const QString text = int(i) < 8 ? qs(positionText(ops_.workpiecePosition(int(i)))) : QString();
    // While the operator types in a focused field, the live value goes to the small field; once
    // the focus leaves, the big field shows the position and the small one is cleared.
    if (f->hasFocus()) {
      if (w_.axisLive[i]) w_.axisLive[i]->setText(text);
    } else {
      if (f->text() != text) f->setText(text);
      if (w_.axisLive[i]) w_.axisLive[i]->clear();
    }
  }
  // The marker follows the reported position; only that button carries it.
  const int magazine = shownMagazinePosition(s.magazinePosition);
  for (size_t p = 0; p < 8; ++p) {
    QPushButton* b = w_.magazineButtons[p];
    if (!b) continue;
    const bool marked = int(p) == magazine;
    if (marked && (b->icon().isNull() || magazine != shownMagazine_)) b->setIcon(toolMarkerIcon());
    if (!marked && !b->icon().isNull()) b->setIcon(QIcon());
  }
  shownMagazine_ = magazine;
  // The work time is written only when workTimeText returns a text, into the field of the marked
  // slot.
  if (auto t = workTimeText(s.workTime_ds); t && w_.workTimes[size_t(magazine)])
    w_.workTimes[size_t(magazine)]->setText(qs(*t));

  const CuttingValues v = cuttingValues(s.cutting);
  // The order here matches the cutting fields n, Vc, np, fn/fz, Vf mm/min, Vf mm/s; reordering
  // either list puts values into the wrong fields.
  const std::u16string* texts[6] = {&v.n, &v.vc, &v.np, &v.feedPerTooth, &v.vfPerMin, &v.vfPerSec};
  for (size_t i = 0; i < 6; ++i)
    if (w_.cutting[i]) w_.cutting[i]->setText(qs(*texts[i]));
  if (w_.speedLabel) w_.speedLabel->setText(qs(v.nLabel));
  if (w_.feedLabel) w_.feedLabel->setText(qs(v.feedLabel));

  // The third argument is true while the status reports a manual step or ops_ reports a non-zero
  // jog code.
  if (w_.icons) w_.icons->setIcons(stateIcons(s.flags, s.flags2, s.manualBusy || ops_.jogCode() != 0));
  // The label changes only when the text does; raise keeps the non-empty panel above the
  // zero-point buttons it sits over.
  if (w_.hardwareErrors && s.hardwareText != shownHardware_) {
    shownHardware_ = s.hardwareText;
    w_.hardwareErrors->setText(qs(s.hardwareText));
    w_.hardwareErrors->setVisible(!s.hardwareText.empty());
    if (!s.hardwareText.empty()) w_.hardwareErrors->raise();
  }

  // End-switch gaps in place of the MZ buttons' texts.
  ops_.statusTick();
  for (size_t i = 0; i < 4; ++i) {
    QPushButton* b = w_.mz[i];
    if (!b) continue;
    bool bad = false;
    // A gap text replaces the label, in red when gapText sets bad. Without a gap, the stored label
    // and the default style come back, but only when a label was stored and it differs from what
    // is shown.
    if (auto gap = ops_.gapText(int(i), &bad)) {
      b->setText(qs(*gap));
      b->setStyleSheet(bad ? QStringLiteral("font-weight: bold; color: #c00000;") : QStringLiteral("font-weight: bold;"));
    } else if (b->text() != mzText_[i] && !mzText_[i].isNull()) {
      b->setText(mzText_[i]);
      b->setStyleSheet({});
    }
  }
}

}  // namespace kadex
