// Where the main window may stand: its title bar must be reachable on a
// screen, whatever the saved placement says (a screen that is gone, a frame
// that landed above the top edge). Pure geometry, so each case is checked
// without a window manager.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <optional>

namespace kadex {

// The least part of the title bar's width that must lie on a screen for the
// operator to grab it.
inline constexpr int kTitleBarGrip = 100;

// `frame` is the window with its frame, `titleHeight` the height of its title
// bar, `screens` the available areas of the screens (without task bars).
// nullopt when the title bar is reachable: its top edge lies on a screen
// that also holds kTitleBarGrip pixels of its width (or all of it, when
// narrower). Otherwise the new frame corner: on the screen that holds most
// of the frame (the first screen when none does), the whole frame inside it
// when it fits, else its top-left corner at the screen's.
std::optional<QPoint> titleBarCorrection(const QRect& frame, int titleHeight, const QList<QRect>& screens);

}  // namespace kadex
