// Projection, strokes, SVG text and the PNG raster of a toolpath.
#include "toolpath/ToolpathDrawing.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>

#include "platform/Text.h"

namespace kadex {

namespace {

// The cosine of 30 degrees, used by the isometric view to turn x and y onto the picture's
// horizontal, as in (x − y) · kCos30.
constexpr double kCos30 = 0.86602540378;
constexpr double kMargin = 12;  // pixels around the fitted path

// Gives the SVG class of a stroke. Feed and any kind not listed fall to "feed"; Jump never gets
// here because pathStrokes leaves jumps out.
const char* kindName(MoveKind k) {
  switch (k) {
    case MoveKind::Rapid: return "rapid";
    case MoveKind::Thread: return "thread";
    case MoveKind::Shuttle: return "shuttle";
    case MoveKind::Jump: return "jump";
    default: return "feed";
  }
}

// Highlight wins over the kind, so a highlighted rapid gets the highlight colour. Any kind not
// listed (Feed included) takes the feed colour.
uint32_t colourOf(const PathStyle& s, MoveKind k, bool highlighted) {
  if (highlighted) return s.highlight;
  switch (k) {
    case MoveKind::Rapid: return s.rapid;
    case MoveKind::Thread: return s.thread;
    case MoveKind::Shuttle: return s.shuttle;
    default: return s.feed;
  }
}

// Only the low 24 bits are printed, so 0x0050C0 gives "#0050C0". The buffer holds '#', six digits
// and the terminator.
std::string hexColour(uint32_t c) {
  char b[8];
  std::snprintf(b, sizeof b, "#%06X", unsigned(c & 0xFFFFFF));
  return b;
}

// Two decimals keep the SVG text short at sub-pixel precision; 3.14159 becomes "3.14".
std::string number(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// Attributes here are written in double quotes, so these four characters are enough and the single
// quote passes through unchanged.
std::string xmlEscaped(std::string_view s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '&': o += "&amp;"; break;
      case '"': o += "&quot;"; break;
      default: o += c;
    }
  }
  return o;
}

}  // namespace

// Matching is exact and case-sensitive, so "ZX" gives nullopt.
std::optional<PathView> pathViewOf(std::string_view name) {
  if (name == "zx") return PathView::ZX;
  if (name == "xy") return PathView::XY;
  if (name == "xz") return PathView::XZ;
  if (name == "yz") return PathView::YZ;
  if (name == "iso") return PathView::Iso;
  return std::nullopt;
}

PathView defaultView(const Toolpath& path) { return path.mill ? PathView::XY : PathView::ZX; }

// Sizes below 1 become 1, so the later divisions and the margin arithmetic never see zero. A view
// other than Iso leaves h_ and v_ at whatever axisOf returns.
PathProjection::PathProjection(const Toolpath& path, PathView view, int width, int height, float chordError)
    : view_(view), width_(std::max(width, 1)), height_(std::max(height, 1)) {
  switch (view) {
    case PathView::ZX: h_ = path.axisOf(u'z'), v_ = path.axisOf(u'x'); break;
    case PathView::XY: h_ = path.axisOf(u'x'), v_ = path.axisOf(u'y'); break;
    case PathView::XZ: h_ = path.axisOf(u'x'), v_ = path.axisOf(u'z'); break;
    case PathView::YZ: h_ = path.axisOf(u'y'), v_ = path.axisOf(u'z'); break;
    case PathView::Iso: break;
  }
  PathBox box = pathBounds(path, chordError);
  // Adding the start point makes the first move out of it fit into the picture as well.
  box.add(path.start);
  double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
  // All eight box corners are projected because the isometric plane mixes all three axes. A side
  // view could use two corners, but the loop serves every view.
  for (int corner = 0; corner < 8; ++corner) {
    PathPoint p{corner & 1 ? box.hi[0] : box.lo[0], corner & 2 ? box.hi[1] : box.lo[1],
                corner & 4 ? box.hi[2] : box.lo[2]};
    const auto q = plane(p);
    for (int i = 0; i < 2; ++i) {
      lo[i] = std::min(lo[i], q[size_t(i)]);
      hi[i] = std::max(hi[i], q[size_t(i)]);
    }
  }
  cx_ = (lo[0] + hi[0]) / 2;
  cy_ = (lo[1] + hi[1]) / 2;
  const double dx = hi[0] - lo[0], dy = hi[1] - lo[1];
  // Example: 800×600 pixels with extents dx 100 and dy 50 gives sx = 776/100 = 7.76 and sy =
  // 576/50 = 11.52. The smaller value, 7.76 pixels per mm, fits both directions.
  const double room = std::max(1.0, std::min(width_, height_) - 2 * kMargin);
  const double sx = dx > 1e-9 ? (width_ - 2 * kMargin) / dx : 1e300;
  const double sy = dy > 1e-9 ? (height_ - 2 * kMargin) / dy : 1e300;
  fitScale_ = std::min(sx, sy);
  // If both extents are zero (a single point), fitScale_ would be 1e300; it falls back to room/10,
  // which is 57.6 for 800×600. A picture narrower than the margins makes the scale negative, and
  // it also falls back, with room at its minimum of 1.
  if (fitScale_ >= 1e299 || !(fitScale_ > 0)) fitScale_ = room / 10.0;
  scale_ = fitScale_;
}

std::array<double, 2> PathProjection::plane(const PathPoint& p) const {
  if (view_ == PathView::Iso) {
    // x to the right and down, y to the left and down, z up.
    return {(double(p[0]) - double(p[1])) * kCos30, (double(p[0]) + double(p[1])) * 0.5 + double(p[2])};
  }
  // A negative axis index puts 0 on that coordinate, so the picture stays flat in that direction.
  return {h_ >= 0 ? double(p[size_t(h_)]) : 0.0, v_ >= 0 ? double(p[size_t(v_)]) : 0.0};
}

std::array<double, 2> PathProjection::pixel(const PathPoint& p) const {
  const auto q = plane(p);
  // The vertical is negated because pixel rows go downward. The pan is added after scaling, so it
  // is measured in pixels.
  return {width_ / 2.0 + (q[0] - cx_) * scale_ + panX_, height_ / 2.0 - (q[1] - cy_) * scale_ + panY_};
}

void PathProjection::setZoom(double zoom, double panX, double panY) {
  // Clamping keeps scale_ finite and non-zero, since zoomAt divides by it.
  zoom_ = std::clamp(zoom, 1e-3, 1e6);
  scale_ = fitScale_ * zoom_;
  panX_ = panX;
  panY_ = panY;
}

void PathProjection::zoomAt(double factor, double x, double y) {
  // qx and qy are the point's plane offset from the box centre, the vertical one negated. Example:
  // with scale 10 and x − w/2 − pan = 50, qx is 5; after a factor of 2 the new pan puts that point
  // back at pixel x.
  const double qx = (x - width_ / 2.0 - panX_) / scale_, qy = (y - height_ / 2.0 - panY_) / scale_;
  setZoom(zoom_ * factor, panX_, panY_);
  panX_ = x - width_ / 2.0 - qx * scale_;
  panY_ = y - height_ / 2.0 - qy * scale_;
}

std::u16string PathProjection::axisNames() const {
  switch (view_) {
    case PathView::ZX: return u"Z–X";
    case PathView::XY: return u"X–Y";
    case PathView::XZ: return u"X–Z";
    case PathView::YZ: return u"Y–Z";
    case PathView::Iso: return u"изометрия";
  }
  return {};
}

std::vector<PathStroke> pathStrokes(const Toolpath& path, const PathProjection& projection, int highlightLine) {
  std::vector<PathStroke> strokes;
  std::vector<PathPoint> pts;
  // Tessellating at half a pixel in mm keeps the arc chord error below what can be seen at the
  // current zoom.
  const float chord = float(projection.mmPerPixel() * 0.5);
  bool open = false;
  for (size_t i = 0; i < path.pieces.size(); ++i) {
    const PathPiece& piece = path.pieces[i];
    // A jump closes the open stroke, so the next drawn piece starts a new stroke at its own start
    // and no line crosses the gap.
    if (piece.kind == MoveKind::Jump) {
      open = false;
      continue;
    }
    // A highlightLine of 0 or below matches no piece.
    const bool hl = highlightLine > 0 && piece.line == uint32_t(highlightLine);
    // strokes.back() is read only when open is true, which can only follow a push, so the vector
    // is not empty there.
    if (!open || strokes.back().kind != piece.kind || strokes.back().highlighted != hl) {
      PathStroke s;
      s.kind = piece.kind;
      s.highlighted = hl;
      s.line = piece.line;
      // The new stroke starts at the piece's start, so it joins the previous stroke with no gap.
      s.points.push_back(projection.pixel(path.pieceStart(i)));
      s.lines.push_back(piece.line);
      strokes.push_back(std::move(s));
      open = true;
    }
    pts.clear();
    tessellatePiece(path, i, chord, pts);
    PathStroke& st = strokes.back();
    for (size_t k = 0; k < pts.size(); ++k) {
      const auto px = projection.pixel(pts[k]);
      // Level of detail: a point within half a pixel of the one before adds
      // nothing to the picture (the path's very end is always drawn).
      const auto& last = st.points.back();
      const bool pathEnd = k + 1 == pts.size() && i + 1 == path.pieces.size();
      if (!pathEnd && std::fabs(px[0] - last[0]) < 0.5 && std::fabs(px[1] - last[1]) < 0.5) continue;
      st.points.push_back(px);
      st.lines.push_back(piece.line);
    }
  }
  return strokes;
}

std::string toolpathSvg(const Toolpath& path, const PathPicture& pic) {
  // The projection here uses the default chord error and no zoom or pan, so the SVG shows the
  // fitted view.
  const PathProjection proj(path, pic.view, pic.width, pic.height);
  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(pic.width) + "\" height=\"" +
       std::to_string(pic.height) + "\" viewBox=\"0 0 " + std::to_string(pic.width) + " " +
       std::to_string(pic.height) + "\">\n";
  s += "<title>" + xmlEscaped(toUtf8(u"Траектория, вид " + proj.axisNames())) + "</title>\n";
  s += "<rect x=\"0\" y=\"0\" width=\"" + std::to_string(pic.width) + "\" height=\"" + std::to_string(pic.height) +
       "\" fill=\"" + hexColour(pic.style.background) + "\"/>\n";
  for (const PathStroke& st : pathStrokes(path, proj, pic.highlightLine)) {
    s += "<path class=\"";
    s += kindName(st.kind);
    if (st.highlighted) s += " current";
    s += "\" fill=\"none\" stroke=\"" + hexColour(colourOf(pic.style, st.kind, st.highlighted)) + "\" stroke-width=\"";
    s += st.highlighted ? "2.5" : "1";
    s += "\"";
    if (st.kind == MoveKind::Rapid) s += " stroke-dasharray=\"6 4\"";
    s += " d=\"";
    for (size_t i = 0; i < st.points.size(); ++i) {
      // The first point moves the pen and each later point draws a line to it.
      s += i == 0 ? "M" : " L";
      s += number(st.points[i][0]) + " " + number(st.points[i][1]);
    }
    s += "\"/>\n";
  }
  if (!path.ok()) {
    // The error ring is placed at pieceStart one past the last piece; errorText goes at the top
    // left.
    const PathPoint& at = path.pieceStart(path.pieces.size());
    const auto p = proj.pixel(at);
    s += "<circle class=\"error\" cx=\"" + number(p[0]) + "\" cy=\"" + number(p[1]) +
         "\" r=\"6\" fill=\"none\" stroke=\"" + hexColour(pic.style.error) + "\" stroke-width=\"2\"/>\n";
    s += "<text class=\"error\" x=\"4\" y=\"16\" font-size=\"12\" fill=\"" + hexColour(pic.style.error) + "\">" +
         xmlEscaped(toUtf8(path.errorText)) + "</text>\n";
  }
  s += "</svg>\n";
  return s;
}

std::vector<uint8_t> toolpathRaster(const Toolpath& path, const PathPicture& pic) {
  // The sizes are clamped the same way as in the projection, so the buffer and the pixel
  // coordinates agree.
  const int w = std::max(pic.width, 1), h = std::max(pic.height, 1);
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  // put drops pixels outside the picture, so strokes that leave it are clipped. It writes 0xRRGGBB
  // as the bytes R, G, B.
  auto put = [&](int x, int y, uint32_t c) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t* o = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
    o[0] = uint8_t(c >> 16), o[1] = uint8_t(c >> 8), o[2] = uint8_t(c);
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) put(x, y, pic.style.background);
  const PathProjection proj(path, pic.view, w, h);
  // Rapids dashed: 6 pixels drawn, 4 left out, counted along the stroke.
  for (const PathStroke& st : pathStrokes(path, proj, pic.highlightLine)) {
    const uint32_t c = colourOf(pic.style, st.kind, st.highlighted);
    // A highlighted stroke is stamped as a 3×3 block and any other stroke as a single pixel.
    const int thick = st.highlighted ? 1 : 0;
    double run = 0;
    for (size_t i = 1; i < st.points.size(); ++i) {
      const auto& a = st.points[i - 1];
      const auto& b = st.points[i];
      const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
      // About one sample per pixel of length, capped at 1e6. A zero-length segment gives one
      // sample at its first point.
      const int n = int(std::min(std::ceil(len), 1e6));
      for (int k = 0; k <= n; ++k) {
        const double t = n == 0 ? 0.0 : double(k) / n;
        // run is the stroke length before this segment. Example: run 8, len 5 and t 0.4 give 10
        // mod 10 = 0, so the sample is drawn; at 8.0 it would be skipped.
        if (st.kind == MoveKind::Rapid && std::fmod(run + len * t, 10.0) >= 6.0) continue;
        const int x = int(std::lround(a[0] + (b[0] - a[0]) * t)), y = int(std::lround(a[1] + (b[1] - a[1]) * t));
        for (int dy = -thick; dy <= thick; ++dy)
          for (int dx = -thick; dx <= thick; ++dx) put(x + dx, y + dy, c);
      }
      run += len;
    }
  }
  if (!path.ok()) {
    const auto p = proj.pixel(path.pieceStart(path.pieces.size()));
    // 64 samples on a ring of radius 6 around the point where the path stopped.
    for (int k = 0; k < 64; ++k) {
      const double ang = k * 6.283185307 / 64;
      put(int(std::lround(p[0] + 6 * std::cos(ang))), int(std::lround(p[1] + 6 * std::sin(ang))), pic.style.error);
    }
  }
  return rgb;
}

namespace {

// PNG stores its integers big-endian.
void putBE32(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(uint8_t(v >> 24));
  o.push_back(uint8_t(v >> 16));
  o.push_back(uint8_t(v >> 8));
  o.push_back(uint8_t(v));
}

// Each chunk is written as length, type, data, then a CRC. Only the 4 type characters are copied,
// never the literal's terminator.
void chunk(std::vector<uint8_t>& o, const char type[4], const uint8_t* data, size_t n) {
  putBE32(o, uint32_t(n));
  const size_t at = o.size();
  o.insert(o.end(), type, type + 4);
  o.insert(o.end(), data, data + n);
  // The CRC covers the type and the data but not the length field, hence the start at `at`.
  const uLong crc = crc32(0L, o.data() + at, uInt(n + 4));
  putBE32(o, uint32_t(crc));
}

}  // namespace

std::vector<uint8_t> encodePng(const std::vector<uint8_t>& rgb, int width, int height) {
  std::vector<uint8_t> o = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Non-positive sizes, or an rgb buffer shorter than width × height × 3, give an empty result
  // rather than a partial file.
  if (width <= 0 || height <= 0 || rgb.size() < size_t(width) * size_t(height) * 3) return {};
  std::vector<uint8_t> ihdr;
  putBE32(ihdr, uint32_t(width));
  putBE32(ihdr, uint32_t(height));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter method, no interlace
  chunk(o, "IHDR", ihdr.data(), ihdr.size());
  const size_t row = size_t(width) * 3;
  std::vector<uint8_t> raw;
  raw.reserve((row + 1) * size_t(height));
  for (int y = 0; y < height; ++y) {
    // Every scanline must begin with its filter byte; 0 leaves the bytes as they are.
    raw.push_back(0);  // filter: none
    raw.insert(raw.end(), rgb.begin() + std::ptrdiff_t(row * size_t(y)), rgb.begin() + std::ptrdiff_t(row * size_t(y + 1)));
  }
  // compressBound is the worst case; compress2 then cuts packedSize to the real length, and IDAT
  // writes only that many bytes.
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 6) != Z_OK) return {};
  chunk(o, "IDAT", packed.data(), packedSize);
  // IEND has no data; with n of 0 the insert copies nothing from the null pointer.
  chunk(o, "IEND", nullptr, 0);
  return o;
}

}  // namespace kadex
