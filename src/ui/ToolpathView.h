// The toolpath view beside the editor: the path of the program drawn in the
// machine's plane (lathe Z–X, mill X–Y, the side views X–Z and Y–Z and an
// isometric view), rapids dashed, the editor's current line highlighted, and
// during a run the executing line, the part already run and the tool mark at
// the machine's position. A click on the path names its line (lineClicked);
// the wheel zooms about the pointer, a drag pans, a double click fits the
// path again. The projection is the one kadex-cli plot draws with.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>

#include "toolpath/ToolpathDrawing.h"

namespace kadex {

class ToolpathView : public QWidget {
  Q_OBJECT
 public:
  explicit ToolpathView(QWidget* parent = nullptr);

  void setPath(std::shared_ptr<const Toolpath> path);
  const Toolpath* path() const { return path_.get(); }
  void setView(PathView view);
  PathView view() const { return view_; }
  // The editor's line (1-based); 0 = none.
  void setCurrentLine(int line);
  int currentLine() const { return currentLine_; }
  // The executing line of a run (0 = no run) and the machine's position in
  // program coordinates (nullopt = no tool mark).
  void setRunState(int executingLine, std::optional<PathPoint> tool);
  std::optional<PathPoint> toolMark() const { return tool_; }
  int executingLine() const { return executingLine_; }
  // The projection as painted now (fitted, zoomed and panned).
  PathProjection projection() const;
  void fit();
  void setStyle(const PathStyle& style);

 signals:
  void lineClicked(int line);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;

 private:
  void rebuild();
  int lineAt(double x, double y) const;

  std::shared_ptr<const Toolpath> path_;
  PathView view_ = PathView::XY;
  PathStyle style_;
  int currentLine_ = 0;
  int executingLine_ = 0;
  std::optional<PathPoint> tool_;
  double zoom_ = 1, panX_ = 0, panY_ = 0;
  std::vector<PathStroke> strokes_;
  QPoint pressAt_;
  double panAtPress_[2] = {0, 0};
  bool dragging_ = false;
};

}  // namespace kadex
