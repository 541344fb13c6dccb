// Drawing a toolpath without a display: the projection of a view (lathe Z–X,
// mill X–Y, the side views X–Z and Y–Z, an isometric view) fitted into a
// picture, and the picture as SVG text or as a PNG file (an RGB raster of
// our own, compressed with zlib). The window's view projects with the same
// functions, so a point lands on the same pixel in both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolpath/Toolpath.h"

namespace kadex {

enum class PathView { ZX, XY, XZ, YZ, Iso };

// "zx", "xy", "xz", "yz", "iso"; nullopt for anything else.
std::optional<PathView> pathViewOf(std::string_view name);
// The view a machine's path is shown in first: Z–X on a lathe, X–Y on a mill.
PathView defaultView(const Toolpath& path);

// Projection of program coordinates into a picture of width × height pixels
// (y downward), the path's box fitted with a margin; `zoom` and the pan
// (pixels) move the fitted picture.
class PathProjection {
 public:
  PathProjection(const Toolpath& path, PathView view, int width, int height, float chordError = 0.01f);

  // Plane coordinates of a point (horizontal, vertical upward), mm.
  std::array<double, 2> plane(const PathPoint& p) const;
  // Pixel of a point.
  std::array<double, 2> pixel(const PathPoint& p) const;
  // mm per pixel at the current zoom.
  double mmPerPixel() const { return 1.0 / scale_; }
  void setZoom(double zoom, double panX, double panY);
  double zoom() const { return zoom_; }
  double panX() const { return panX_; }
  double panY() const { return panY_; }
  // Zooms by `factor` keeping the point under pixel (x, y) where it is.
  void zoomAt(double factor, double x, double y);
  // Axis letters of the plane's horizontal and vertical (empty for iso).
  std::u16string axisNames() const;
  PathView view() const { return view_; }

 private:
  int h_ = -1, v_ = -1;  // axis indexes; -1 = none
  PathView view_;
  int width_, height_;
  double fitScale_ = 1, scale_ = 1, zoom_ = 1, panX_ = 0, panY_ = 0;
  double cx_ = 0, cy_ = 0;  // plane centre of the box
};

struct PathStyle {
  uint32_t background = 0xFFFFFF;
  uint32_t rapid = 0x808080;
  uint32_t feed = 0x0050C0;
  uint32_t thread = 0x008000;
  uint32_t shuttle = 0xA000A0;
  uint32_t highlight = 0xE00000;
  uint32_t error = 0xFF0000;
};

struct PathPicture {
  int width = 800, height = 600;
  PathView view = PathView::XY;
  int highlightLine = 0;  // 0: none
  PathStyle style;
};

// One drawn stroke: a polyline of pixels of one kind of move.
struct PathStroke {
  MoveKind kind = MoveKind::Feed;
  bool highlighted = false;
  uint32_t line = 0;
  std::vector<std::array<double, 2>> points;
  std::vector<uint32_t> lines;  // the program line of each point's piece (the first point: the first piece's)
};

// The path as strokes in pixels: arcs tessellated below half a pixel, runs of
// pieces of one kind (and highlight) joined into one stroke, jumps left out.
std::vector<PathStroke> pathStrokes(const Toolpath& path, const PathProjection& projection, int highlightLine);

std::string toolpathSvg(const Toolpath& path, const PathPicture& picture);

// The picture's RGB pixels, row by row from the top.
std::vector<uint8_t> toolpathRaster(const Toolpath& path, const PathPicture& picture);

// An 8-bit RGB PNG of `rgb` (width × height × 3 bytes).
std::vector<uint8_t> encodePng(const std::vector<uint8_t>& rgb, int width, int height);

}  // namespace kadex
