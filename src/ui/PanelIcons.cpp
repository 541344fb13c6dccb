// Panel pictures; see PanelIcons.h.
#include "ui/PanelIcons.h"

#include <QPainter>
#include <QSvgRenderer>

#include "machine/StatusDisplay.h"

namespace kadex {
namespace {

// Maps one icon bit to its resource path; combined bits or unknown values give nullptr.
const char* iconFile(uint32_t icon) {
  switch (icon) {
    case kIconClock: return ":/icons/clock.svg";
    case kIconBurst: return ":/icons/burst.svg";
    case kIconRoot: return ":/icons/sqrt.svg";
    case kIconCoolant: return ":/icons/coolant.svg";
    case kIconStop: return ":/icons/stop.svg";
    case kIconPause: return ":/icons/pause.svg";
    case kIconSpindleForward: return ":/icons/spindle_forward.svg";
    case kIconSpindleReverse: return ":/icons/spindle_reverse.svg";
    case kIconSpindleStopped: return ":/icons/spindle_stopped.svg";
    case kIconSpiral: return ":/icons/spiral_crossed.svg";
    default: return nullptr;
  }
}

// Draws the SVG over a transparent size×size pixmap; an unreadable file gives a null pixmap.
QPixmap render(const char* file, int size) {
  QSvgRenderer svg{QString::fromLatin1(file)};
  if (!svg.isValid()) return {};
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  svg.render(&p);
  return pm;
}

// paintEvent tries only bits 0..9, so a bit at 10 or above is never drawn.
constexpr int kIconCount = 10;
constexpr int kStripIcon = 28;

}  // namespace

QPixmap stateIconPixmap(uint32_t icon, int size) {
  const char* file = iconFile(icon);
  return file ? render(file, size) : QPixmap();
}

QIcon toolMarkerIcon() {
  QIcon icon;
  // Three sizes let the button pick a sharp pixmap for its icon size.
  for (int size : {16, 24, 32}) icon.addPixmap(render(":/icons/tool_marker.svg", size));
  return icon;
}

StateIconStrip::StateIconStrip(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

void StateIconStrip::setIcons(uint32_t icons) {
  if (icons == icons_) return;
  icons_ = icons;
  update();
}

// Room for four icons of 28 px plus 4 px spacing: 128 wide, 32 high.
QSize StateIconStrip::sizeHint() const { return {4 * (kStripIcon + 4), kStripIcon + 4}; }

void StateIconStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Icons go left to right in bit order from x = 2, 32 px apart; the first one that would pass the
  // right edge, and all after it, are dropped. Example: at width 100 they take x = 2, 34 and 66,
  // and the fourth at 98 would end at 126, so three show.
  int x = 2;
  for (int i = 0; i < kIconCount; ++i) {
    const uint32_t bit = 1u << i;
    if (!(icons_ & bit)) continue;
    if (x + kStripIcon > width()) break;
    p.drawPixmap(x, 2, stateIconPixmap(bit, kStripIcon));
    x += kStripIcon + 4;
  }
}

}  // namespace kadex
