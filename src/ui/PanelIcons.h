// The machine panel's pictures: the state icons and the marker of the tool
// in working position, drawn as SVG files of the project (resources/icons)
// and rendered at the size the panel asks for, so they stay sharp on any
// screen. StateIconStrip shows the icons of a status as one row.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QWidget>
#include <cstdint>

namespace kadex {

// One icon by its StateIcon bit (machine/StatusDisplay.h); a null pixmap for
// anything else.
QPixmap stateIconPixmap(uint32_t icon, int size);
// The grey tick that marks the magazine position in working position.
QIcon toolMarkerIcon();

class StateIconStrip final : public QWidget {
  Q_OBJECT

 public:
  explicit StateIconStrip(QWidget* parent = nullptr);
  // StateIcon bits; repaints only on a change.
  void setIcons(uint32_t icons);
  uint32_t icons() const { return icons_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  uint32_t icons_ = 0;
};

}  // namespace kadex
