// The reachable title bar; see WindowPlacement.h.
#include "app/WindowPlacement.h"

#include <algorithm>

namespace kadex {

namespace {

bool titleBarReachable(const QRect& frame, int titleHeight, const QRect& screen) {
  const bool topInside = frame.top() >= screen.top() && frame.top() + titleHeight - 1 <= screen.bottom();
  // QRect's right() is left + width - 1, hence the +1. For example, frames 0..99 and 50..199
  // overlap by 99 - 50 + 1 = 50 pixels.
  const int overlap = std::min(frame.right(), screen.right()) - std::max(frame.left(), screen.left()) + 1;
  return topInside && overlap >= std::min(kTitleBarGrip, frame.width());
}

// Width times height is taken in 64 bits, and an empty rectangle such as a disjoint intersection
// counts as zero.
qint64 area(const QRect& r) { return r.isEmpty() ? 0 : qint64(r.width()) * r.height(); }

}  // namespace

std::optional<QPoint> titleBarCorrection(const QRect& frame, int titleHeight, const QList<QRect>& screens) {
  if (screens.isEmpty()) return std::nullopt;
  for (const QRect& s : screens)
    if (titleBarReachable(frame, titleHeight, s)) return std::nullopt;
  // Only a strictly larger overlap replaces the first screen, so ties and frames lying on no
  // screen keep the earlier one.
  const QRect* best = &screens.front();
  for (const QRect& s : screens)
    if (area(s.intersected(frame)) > area(best->intersected(frame))) best = &s;
  const QRect& s = *best;
  // Example: a frame 800 wide at left 1500 on a screen spanning 0..1919 is clamped to 1920 - 800 =
  // 1120.
  const int x = frame.width() <= s.width() ? std::clamp(frame.left(), s.left(), s.right() + 1 - frame.width()) : s.left();
  const int y = frame.height() <= s.height() ? std::clamp(frame.top(), s.top(), s.bottom() + 1 - frame.height()) : s.top();
  return QPoint(x, y);
}

}  // namespace kadex
