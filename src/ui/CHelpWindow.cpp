// The help window; see CHelpWindow.h.
#include "ui/CHelpWindow.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "data/HelpFile.h"
#include "data/HelpPictureFile.h"
#include "data/HelpPlacement.h"
#include "machine/StatusDisplay.h"
#include "platform/Profile.h"
#include "ui/PanelIcons.h"
#include "ui/QtOperatorMessage.h"
#include "ui/QtText.h"

namespace kadex {

namespace {

// Side in pixels of the state icons drawn inside the help text.
constexpr int kIconSide = 32;
// Scroll units moved per wheel notch.
constexpr int kWheelLines = 3;

// The state icons the help file names "pict_err_math" … "pict_soff", in the
// order of kHelpIconNames.
constexpr uint32_t kHelpIcons[kHelpIconCount] = {kIconRoot,  kIconCoolant,         kIconClock,
                                                 kIconBurst, kIconStop,            kIconSpindleForward,
                                                 kIconSpindleReverse, kIconPause,  kIconSpiral,
                                                 kIconSpindleStopped};

QColor toQColor(uint32_t c) { return QColor(colourRed(c), colourGreen(c), colourBlue(c)); }

// The pixels are row-major, width values per row, each taken as an ARGB32 QRgb: pixel (2,1) of a
// 10-wide image is pixels[12]. The size_t casts keep the index product out of int arithmetic.
QPixmap toPixmap(const HelpImage& image) {
  QImage q(image.width, image.height, QImage::Format_ARGB32);
  for (int y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(q.scanLine(y));
    for (int x = 0; x < image.width; ++x) row[x] = image.pixels[size_t(y) * size_t(image.width) + size_t(x)];
  }
  return QPixmap::fromImage(q);
}

// A white question mark on blue: the window's icon.
QIcon helpIcon() {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(30, 90, 170));
  p.setPen(Qt::NoPen);
  p.drawEllipse(1, 1, 30, 30);
  QFont f = p.font();
  f.setBold(true);
  f.setPixelSize(24);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("?"));
  return QIcon(pm);
}

}  // namespace

CFindDlg::CFindDlg(const QString& text, QWidget* parent) : QDialog(parent) {
  setWindowTitle(qs(kFindTitle));
  auto* col = new QVBoxLayout(this);
  field_ = new QLineEdit(text, this);
  field_->selectAll();
  col->addWidget(field_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  col->addWidget(buttons);
  resize(320, sizeHint().height());
}

QString CFindDlg::text() const { return field_->text(); }

CHelpWindow::CHelpWindow(const std::vector<std::u16string>& lines, const std::filesystem::path& pictureDir,
                         const DisplaySettings& display, Profile* profile, OperatorMessage* messages, QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      display_(display),
      profile_(profile),
      messages_(messages) {
  // Without a message sink the window makes and owns its own, so messages_ is never null
  // afterwards.
  if (!messages_) {
    ownMessages_ = std::make_unique<QtOperatorMessage>(this);
    messages_ = ownMessages_.get();
  }
  // Closing destroys the window; the destructor's savePlacement then does nothing, because
  // closeEvent already saved.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(qs(kHelpWindowTitle));
  setWindowIcon(helpIcon());
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);

  // A font size of zero or less falls back to 10; lineHeight_ is kept at least 1 because it is the
  // pixel height of one scroll unit.
  font_ = QFont(qs(display_.helpFontName), display_.helpFontSize > 0 ? display_.helpFontSize : 10);
  lineHeight_ = std::max(1, QFontMetrics(font_).height());

  // Called for each picture the topic names: state icon names take the built-in icon, other names
  // are read from pictureDir. A found picture is kept in pictures_ and its pixel height returned;
  // a name that yields nothing returns nullopt.
  doc_.setSource(lines, [&](std::u16string_view name) -> std::optional<int> {
    QPixmap pm;
    if (const auto icon = helpIconIndex(name)) {
      pm = stateIconPixmap(kHelpIcons[*icon], kIconSide);
    } else if (const auto image = readHelpPicture(pictureDir, name)) {
      pm = toPixmap(*image);
    }
    if (pm.isNull()) return std::nullopt;
    pictures_.push_back(pm);
    return pm.height();
  });

  bar_ = new QScrollBar(Qt::Vertical, this);
  bar_->setFocusPolicy(Qt::NoFocus);
  bar_->setSingleStep(1);
  bar_->hide();
  // Moves of the bar made by the user scroll the document; the position check skips the work when
  // the document already stands there.
  connect(bar_, &QScrollBar::valueChanged, this, [this](int v) {
    if (v == doc_.position()) return;
    doc_.scrollTo(v);
    update(textArea());
  });

  // The placement is restored before the first layout so the text wraps to the restored width.
  restorePlacement();
  layoutText();
}

CHelpWindow::~CHelpWindow() { savePlacement(); }

QRect CHelpWindow::textArea() const {
  const int barWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  return QRect(0, 0, std::max(0, width() - barWidth), height());
}

void CHelpWindow::layoutText() {
  const int barWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  bar_->setGeometry(width() - barWidth, 0, barWidth, height());
  const QFontMetrics fm(font_);
  // Wrap width is the window minus the bar strip and both side margins: 600 wide, a 16 px bar and
  // an offset of 8 give 568.
  const int wrapWidth = width() - barWidth - 2 * display_.helpXOffset;
  doc_.wrap(wrapWidth, lineHeight_, [&fm](std::u16string_view piece) { return fm.horizontalAdvance(qs(piece)); });
  applyRelayout();
}

// Every layout starts at the top with the scroll range of the new text.
void CHelpWindow::applyRelayout() {
  // takeRelayout says whether the bar is needed. Signals are blocked so setting the range and
  // value 0 does not run the bar's slot and scroll the document again.
  const bool shown = doc_.takeRelayout(height(), display_.helpYOffset);
  const QSignalBlocker block(bar_);
  bar_->setRange(0, doc_.maximum());
  bar_->setPageStep(doc_.pageUnits(height(), display_.helpYOffset));
  bar_->setValue(0);
  bar_->setVisible(shown);
  update();
}

void CHelpWindow::scrollTo(int position) {
  doc_.scrollTo(position);
  const QSignalBlocker block(bar_);
  // The bar shows the document's position after the scroll, not the requested one, so it follows
  // whatever the document made of an out-of-range request.
  bar_->setValue(doc_.position());
  update(textArea());
}

void CHelpWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect area = textArea();
  // The whole client: the scroll bar's strip too while the bar is hidden.
  p.fillRect(rect(), toQColor(display_.helpBackColor));
  p.setFont(font_);
  p.setPen(toQColor(display_.helpTextColor));
  const int ascent = QFontMetrics(font_).ascent();
  // paintStart gives the first display line at this position and how many of its units lie above
  // the top; only a multi-unit picture can be partly scrolled out.
  const HelpPaintStart start = doc_.paintStart(doc_.position());
  const auto& lines = doc_.lines();
  int y = display_.helpYOffset;
  int skipped = start.skippedUnits;
  for (size_t i = start.line; i < lines.size() && y < area.height(); ++i) {
    const HelpDisplayLine& line = lines[i];
    const int units = doc_.unitsOf(i);
    if (line.picture >= 0) {
      const QPixmap& pm = pictures_[size_t(line.picture)];
      // A partly scrolled picture loses its top skipped * lineHeight_ pixels: a 100 px picture
      // with 20 px lines and 2 units skipped draws rows 40 to 99, and y advances by the remaining
      // units.
      const int cut = std::min(pm.height(), skipped * lineHeight_);
      p.drawPixmap(QPoint(display_.helpXOffset, y), pm, QRect(0, cut, pm.width(), pm.height() - cut));
      y += (units - skipped) * lineHeight_;
    } else {
      // Text lines are drawn on the baseline, ascent below the line's top, and each takes one
      // unit.
      p.drawText(display_.helpXOffset, y + ascent, qs(line.text));
      y += lineHeight_;
    }
    // Only the first painted line can start partway through.
    skipped = 0;
  }
}

// Every resize rewraps, and applyRelayout puts the view back at the top.
void CHelpWindow::resizeEvent(QResizeEvent*) { layoutText(); }

void CHelpWindow::keyPressEvent(QKeyEvent* e) {
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  const int page = doc_.pageUnits(height(), display_.helpYOffset);
  switch (e->key()) {
    case Qt::Key_F3: searchAgain(); return;
    case Qt::Key_F:
      if (ctrl) {
        openSearch();
        return;
      }
      break;
    case Qt::Key_Home: scrollTo(0); return;
    case Qt::Key_Escape: close(); return;
    case Qt::Key_PageUp: scrollTo(doc_.position() - page); return;
    case Qt::Key_PageDown: scrollTo(doc_.position() + page); return;
    case Qt::Key_Up: scrollTo(doc_.position() - 1); return;
    case Qt::Key_Down: scrollTo(doc_.position() + 1); return;
    default: break;
  }
  QWidget::keyPressEvent(e);
}

void CHelpWindow::wheelEvent(QWheelEvent* e) {
  // One notch is 120 in angleDelta; smaller deltas round to zero and are dropped. One notch away
  // from the user scrolls up three units.
  const int notches = e->angleDelta().y() / 120;
  if (notches != 0) scrollTo(doc_.position() - notches * kWheelLines);
  e->accept();
}

void CHelpWindow::openSearch() {
  // findDialog_ points at the stack dialog only while exec runs, so Ctrl+F pressed during it opens
  // no second dialog.
  if (findDialog_) return;
  CFindDlg dlg(qs(doc_.searchText()), this);
  findDialog_ = &dlg;
  const bool ok = dlg.exec() == QDialog::Accepted;
  findDialog_ = nullptr;
  if (!ok) return;
  const std::u16string text = ws(dlg.text());
  // An empty search text clears the search and returns to the top without a "not found" message.
  if (text.empty()) {
    doc_.searchNew(text);
    scrollTo(0);
    return;
  }
  found(doc_.searchNew(text).has_value());
}

void CHelpWindow::searchAgain() {
  // F3 does nothing until a search text exists.
  if (!doc_.hasSearchText()) return;
  found(doc_.searchAgain().has_value());
}

void CHelpWindow::found(bool ok) {
  if (!ok) {
    messages_->ask(kTextNotFound, MessageButtons::Ok, MessageIcon::Info);
    return;
  }
  // The found line is the top line even near the end, where the position
  // lies beyond the scroll bar's range; the bar then stands at its end.
  const QSignalBlocker block(bar_);
  bar_->setValue(doc_.position());
  update(textArea());
}

void CHelpWindow::closeEvent(QCloseEvent* e) {
  savePlacement();
  e->accept();
}

void CHelpWindow::savePlacement() {
  // placementSaved_ lets only the first of closeEvent and the destructor write.
  if (!profile_ || placementSaved_) return;
  placementSaved_ = true;
  // When maximised, the normal geometry is saved with the flag, so a restore gets back the
  // unmaximised size as well.
  const QRect g = isMaximized() ? normalGeometry() : geometry();
  HelpPlacement p{g.left(), g.top(), g.left() + g.width(), g.top() + g.height(), isMaximized()};
  profile_->setBinary(kHelpPlacementSection, kHelpPlacementKey, encodeHelpPlacement(p));
}

void CHelpWindow::restorePlacement() {
  // The default HelpPlacement is used when there is no profile, nothing is stored or the bytes do
  // not decode.
  HelpPlacement p;
  if (profile_) {
    if (const auto bytes = profile_->getBinary(kHelpPlacementSection, kHelpPlacementKey))
      if (const auto saved = decodeHelpPlacement(*bytes)) p = *saved;
  }
  setGeometry(p.left, p.top, p.right - p.left, p.bottom - p.top);
  if (p.maximised) setWindowState(windowState() | Qt::WindowMaximized);
}

}  // namespace kadex
