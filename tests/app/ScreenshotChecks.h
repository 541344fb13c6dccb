// Checks shared by the screenshot tests: how much text a line edit has room
// for, and how many colours a picture shows.
#pragma once

#include <QImage>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <cstddef>
#include <set>

namespace kadex::test {

// The width of a line edit's text area: its contents less the 2 pixels it
// keeps on either side and its text margins.
inline int textRoom(const QLineEdit& f) {
  QStyleOptionFrame opt;
  opt.initFrom(&f);
  opt.rect = f.rect();
  opt.lineWidth = f.hasFrame() ? f.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, &f) : 0;
  opt.midLineWidth = 0;
  opt.state |= QStyle::State_Sunken;
  const QRect contents = f.style()->subElementRect(QStyle::SE_LineEditContents, &opt, &f);
  return contents.width() - 2 * 2 - f.textMargins().left() - f.textMargins().right();
}

// Distinct colours in a sample of the picture taken every `stride` pixels
// each way: a blank or half-drawn window has few.
inline size_t coloursIn(const QImage& img, int stride) {
  std::set<QRgb> seen;
  for (int y = 0; y < img.height(); y += stride)
    for (int x = 0; x < img.width(); x += stride) seen.insert(img.pixel(x, y));
  return seen.size();
}

}  // namespace kadex::test
