// Painting, hit testing, zoom and pan of the toolpath view.
#include "ui/ToolpathView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <cmath>

#include "ui/QtText.h"

namespace kadex {

namespace {

// Splits a 0xRRGGBB value into its channels, e.g. 0x336699 gives (51, 102, 153); bits above the
// low 24 are ignored.
QColor colour(uint32_t rgb) { return QColor(int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF)); }

// Pixels a click may miss the path by.
constexpr double kHitPixels = 6;
// A press that moves at most 3 pixels (Manhattan) stays a click; beyond that it becomes a drag.
constexpr int kClickSlop = 3;

}  // namespace

ToolpathView::ToolpathView(QWidget* parent) : QWidget(parent) {
  setMinimumSize(120, 90);
  setMouseTracking(false);
  // paintEvent fills the whole rectangle with the background first, so Qt need not clear it.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void ToolpathView::setPath(std::shared_ptr<const Toolpath> path) {
  // The current plane is kept for a new path of the same machine kind; a first path, a cleared
  // path or a change between mill and lathe takes the path's default plane.
  const bool firstOrOther = !path_ || !path || path_->mill != path->mill;
  path_ = std::move(path);
  if (path_ && firstOrOther) view_ = defaultView(*path_);
  fit();
}

void ToolpathView::setView(PathView view) {
  view_ = view;
  fit();
}

// The highlight is part of the strokes, so a new line rebuilds them rather than only repainting.
void ToolpathView::setCurrentLine(int line) {
  if (line == currentLine_) return;
  currentLine_ = line;
  rebuild();
}

// Only a repaint: which strokes count as already run is worked out at paint time from
// executingLine_.
void ToolpathView::setRunState(int executingLine, std::optional<PathPoint> tool) {
  executingLine_ = executingLine;
  tool_ = tool;
  update();
}

void ToolpathView::setStyle(const PathStyle& style) {
  style_ = style;
  update();
}

PathProjection ToolpathView::projection() const {
  // An empty path lets a projection, and so the axis label, exist before any path is set.
  static const Toolpath empty;
  PathProjection p(path_ ? *path_ : empty, view_, width(), height());
  p.setZoom(zoom_, panX_, panY_);
  return p;
}

void ToolpathView::fit() {
  zoom_ = 1;
  panX_ = panY_ = 0;
  rebuild();
}

// Strokes are held in pixel coordinates, so any change of zoom, pan, size, plane, path or current
// line has to rebuild them.
void ToolpathView::rebuild() {
  strokes_.clear();
  if (path_) strokes_ = pathStrokes(*path_, projection(), currentLine_);
  update();
}

void ToolpathView::resizeEvent(QResizeEvent*) { rebuild(); }

void ToolpathView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), colour(style_.background));
  p.setRenderHint(QPainter::Antialiasing, true);
  auto paintStroke = [&](const PathStroke& s, bool done) {
    QPen pen(colour(s.highlighted ? style_.highlight : s.kind == MoveKind::Rapid ? style_.rapid
                                                   : s.kind == MoveKind::Thread ? style_.thread
                                                   : s.kind == MoveKind::Shuttle ? style_.shuttle
                                                                                 : style_.feed));
    if (done && !s.highlighted) pen.setColor(pen.color().lighter(160));
    pen.setWidthF(s.highlighted ? 2.5 : 1.0);
    if (s.kind == MoveKind::Rapid) pen.setStyle(Qt::DashLine);
    p.setPen(pen);
    QPainterPath pp;
    pp.moveTo(s.points[0][0], s.points[0][1]);
    for (size_t i = 1; i < s.points.size(); ++i) pp.lineTo(s.points[i][0], s.points[i][1]);
    p.drawPath(pp);
  };
  // Two passes draw the highlighted strokes over all others. With executingLine_ 5, a stroke whose
  // last line is 4 is drawn lighter as already run.
  for (const PathStroke& s : strokes_)
    if (!s.highlighted) paintStroke(s, executingLine_ > 0 && s.lines.back() < uint32_t(executingLine_));
  for (const PathStroke& s : strokes_)
    if (s.highlighted) paintStroke(s, false);
  const PathProjection proj = projection();
  if (path_ && !path_->ok()) {
    // The error ring sits where the path stops: the start of the piece after the last one built.
    const auto at = proj.pixel(path_->pieceStart(path_->pieces.size()));
    p.setPen(QPen(colour(style_.error), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(at[0], at[1]), 6, 6);
    p.drawText(QPointF(4, height() - 6), qs(path_->errorText));
  }
  if (tool_) {
    const auto at = proj.pixel(*tool_);
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(QColor(255, 200, 0));
    p.drawEllipse(QPointF(at[0], at[1]), 5, 5);
  }
  p.setPen(Qt::darkGray);
  p.drawText(QPointF(4, 14), qs(u"Вид " + proj.axisNames()));
}

// Finds the nearest segment by projecting the point onto it with t clamped to 0..1. For a=(0,0),
// b=(10,0) and a click at (5,4), t is 0.5 and the distance is 4, a hit. At (15,0), t clamps to 1
// and the distance is 5. Returns 0 when nothing lies within kHitPixels.
int ToolpathView::lineAt(double x, double y) const {
  double best = kHitPixels;
  int line = 0;
  for (const PathStroke& s : strokes_)
    for (size_t i = 1; i < s.points.size(); ++i) {
      const auto& a = s.points[i - 1];
      const auto& b = s.points[i];
      const double dx = b[0] - a[0], dy = b[1] - a[1];
      const double len2 = dx * dx + dy * dy;
      double t = len2 > 0 ? ((x - a[0]) * dx + (y - a[1]) * dy) / len2 : 0;
      t = std::clamp(t, 0.0, 1.0);
      const double d = std::hypot(a[0] + t * dx - x, a[1] + t * dy - y);
      if (d < best) {
        best = d;
        // A segment belongs to the line of its end point.
        line = int(s.lines[i]);
      }
    }
  return line;
}

void ToolpathView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  pressAt_ = e->position().toPoint();
  panAtPress_[0] = panX_;
  panAtPress_[1] = panY_;
  dragging_ = false;
}

void ToolpathView::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton)) return;
  const QPoint d = e->position().toPoint() - pressAt_;
  if (!dragging_ && d.manhattanLength() <= kClickSlop) return;
  dragging_ = true;
  // The pan is the pan at the press plus the whole offset since the press, so move events do not
  // add up on one another.
  panX_ = panAtPress_[0] + d.x();
  panY_ = panAtPress_[1] + d.y();
  rebuild();
}

void ToolpathView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // A drag never counts as a click, even if it ends where it began.
  if (!dragging_) {
    const int line = lineAt(e->position().x(), e->position().y());
    if (line > 0) emit lineClicked(line);
  }
  dragging_ = false;
}

void ToolpathView::mouseDoubleClickEvent(QMouseEvent*) { fit(); }

void ToolpathView::wheelEvent(QWheelEvent* e) {
  // A wheel notch is 120 units. One notch up zooms by 1.25, one down by 0.8, and a half step of 60
  // by about 1.118.
  const double steps = e->angleDelta().y() / 120.0;
  if (steps == 0) return;
  PathProjection proj = projection();
  // The projection's zoom and pan are copied back after zooming about the pointer.
  proj.zoomAt(std::pow(1.25, steps), e->position().x(), e->position().y());
  zoom_ = proj.zoom();
  panX_ = proj.panX();
  panY_ = proj.panY();
  rebuild();
}

}  // namespace kadex
