// make_help: builds the help of the demo data folder. Reads the help text
// (UTF-8 in the repository, so it is reviewed as text), checks that every
// character exists in Windows-1251 and that every section that opens also
// closes, and writes "KadEX.txt" in Windows-1251, the encoding the help
// window reads. It also draws the two pictures the text names, the lathe's
// axes as an uncompressed bitmap and the mill's axes as a JPEG file, with
// the same writers the tests use, so the pictures are made here and not
// kept as binary files.
//
// usage: make_help HELP_UTF8.txt OUT_DIR
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "data/HelpPictureFile.h"
#include "platform/Text.h"

using namespace kadex;

namespace {

struct Canvas {
  HelpImage image;
  Canvas(int w, int h, uint32_t background) { image = HelpImage{w, h, std::vector<uint32_t>(size_t(w * h), background)}; }
  void put(int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < image.width && y < image.height) image.pixels[size_t(y * image.width + x)] = c;
  }
  void rect(int x0, int y0, int x1, int y1, uint32_t c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) put(x, y, c);
  }
  void disc(double cx, double cy, double r, uint32_t c) {
    for (int y = int(cy - r) - 1; y <= int(cy + r) + 1; ++y)
      for (int x = int(cx - r) - 1; x <= int(cx + r) + 1; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) put(x, y, c);
  }
  void line(double x0, double y0, double x1, double y1, double width, uint32_t c) {
    const double len = std::hypot(x1 - x0, y1 - y0);
    for (double t = 0; t <= len; t += 0.5) disc(x0 + (x1 - x0) * t / len, y0 + (y1 - y0) * t / len, width / 2, c);
  }
  void triangle(double ax, double ay, double bx, double by, double cx, double cy, uint32_t c) {
    auto edge = [](double px, double py, double qx, double qy, double x, double y) {
      return (qx - px) * (y - py) - (qy - py) * (x - px);
    };
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        const double e0 = edge(ax, ay, bx, by, x, y), e1 = edge(bx, by, cx, cy, x, y), e2 = edge(cx, cy, ax, ay, x, y);
        if ((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0)) put(x, y, c);
      }
  }
  void arrow(double x0, double y0, double x1, double y1, uint32_t c) {
    const double len = std::hypot(x1 - x0, y1 - y0), ux = (x1 - x0) / len, uy = (y1 - y0) / len;
    const double bx = x1 - ux * 14, by = y1 - uy * 14;
    line(x0, y0, bx, by, 4, c);
    triangle(x1, y1, bx - uy * 7, by + ux * 7, bx + uy * 7, by - ux * 7, c);
  }
};

constexpr uint32_t kBack = 0xFFF4F6F8, kDark = 0xFF505860, kSteel = 0xFFB8C0C8, kTool = 0xFFE0B030;
constexpr uint32_t kRed = 0xFFD02020, kGreen = 0xFF20A040, kBlue = 0xFF2050D0;

// A chuck with a workpiece, a tool above it, Z along the spindle, X across.
HelpImage latheAxes() {
  Canvas c(260, 150, kBack);
  c.rect(10, 25, 50, 125, kDark);                      // chuck
  c.rect(50, 40, 62, 58, kDark), c.rect(50, 92, 62, 110, kDark);  // jaws
  c.rect(50, 58, 200, 92, kSteel);                     // workpiece
  for (int x = 20; x < 200; x += 12) c.line(x, 75, x + 6, 75, 1, kDark);  // spindle axis
  c.triangle(160, 58, 150, 20, 178, 20, kTool);        // tool
  c.rect(150, 5, 178, 20, kTool);
  c.arrow(200, 75, 252, 75, kBlue);                    // Z
  c.arrow(200, 75, 200, 12, kRed);                     // X
  c.disc(200, 75, 4, kDark);
  return c.image;
}

// A table with a workpiece, the spindle and tool above, X, Y and Z.
HelpImage millAxes() {
  Canvas c(260, 180, kBack);
  c.rect(20, 140, 240, 160, kDark);   // table
  c.rect(90, 110, 200, 140, kSteel);  // workpiece
  c.rect(130, 5, 160, 55, kDark);     // spindle
  c.rect(140, 55, 150, 95, kTool);    // tool
  c.arrow(40, 120, 110, 120, kRed);   // X
  c.arrow(40, 120, 80, 85, kGreen);   // Y, into the picture
  c.arrow(40, 120, 40, 40, kBlue);    // Z
  c.disc(40, 120, 4, kDark);
  return c.image;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_help HELP_UTF8.txt OUT_DIR\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "make_help: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string out;
  std::map<std::string, int> open;  // key -> line of its opening marker while open
  std::map<std::string, int> seen;
  std::string line;
  int number = 0, failures = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::u16string text = fromUtf8(line);
    for (char16_t ch : text)
      if (ch != u'\t' && ch != u'\r' && (unicodeToCp1251(ch) == '?' && ch != u'?')) {
        std::fprintf(stderr, "%s:%d: a character Windows-1251 does not have\n", argv[1], number);
        ++failures;
        break;
      }
    if (line.size() > 2 && line.front() == '<' && line.back() == '>' && line.find(' ') == std::string::npos) {
      const bool closing = line[1] == '/';
      const std::string key = line.substr(closing ? 2 : 1, line.size() - (closing ? 3 : 2));
      if (!closing) {
        if (seen.count(key)) {
          std::fprintf(stderr, "%s:%d: section <%s> again (first at line %d)\n", argv[1], number, key.c_str(), seen[key]);
          ++failures;
        }
        seen[key] = number;
        open[key] = number;
      } else if (!open.erase(key)) {
        std::fprintf(stderr, "%s:%d: </%s> closes no section\n", argv[1], number, key.c_str());
        ++failures;
      }
    }
    out += toCp1251(text);
    out += '\n';
  }
  for (const auto& [key, at] : open) {
    std::fprintf(stderr, "%s:%d: section <%s> is not closed\n", argv[1], at, key.c_str());
    ++failures;
  }
  if (failures) return 1;
  const std::string dir = argv[2];
  const auto bmp = encodeBmp(latheAxes());
  const auto jpg = encodeJpeg(millAxes(), 92);
  if (!writeFile(dir + "/KadEX.txt", out) || !writeFile(dir + "/lathe_axes.bmp", std::string(bmp.begin(), bmp.end())) ||
      !writeFile(dir + "/mill_axes.jpg", std::string(jpg.begin(), jpg.end()))) {
    std::fprintf(stderr, "make_help: cannot write into %s\n", argv[2]);
    return 1;
  }
  return 0;
}
