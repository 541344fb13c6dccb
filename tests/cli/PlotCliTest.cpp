// kadex-cli plot on the demo programs: the SVG's path elements and the PNG's
// drawn pixels lie in the part's box as the projection places it (and reach
// its edges), the highlighted line is marked, a translation error is drawn up
// to its line with exit 1, and usage errors give exit 2.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "CliRunner.h"
#include "data/SettingsFile.h"
#include "language/ControlProgram.h"
#include "toolpath/ToolpathDrawing.h"

namespace {

namespace fs = std::filesystem;
using namespace kadex;
using namespace kadex::clitest;

// Puts the demo data folder and the plot subcommand in front of the test's options, so each test
// passes only plot's own arguments; the CLI runs in this process and the result holds the exit
// code and both output streams.
CliRun plot(std::vector<std::string> args) {
  std::vector<std::string> all = {"--data-dir", KADEX_DEMO_DIR, "plot"};
  all.insert(all.end(), args.begin(), args.end());
  return runCliInProcess(all);
}

// Reads the whole file as bytes; if the file cannot be opened nothing is copied and the result is
// empty, so the later searches in it fail.
std::string readAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

struct OutFile {
  fs::path path;
  // The process id in the name keeps test processes running at the same time from writing to the
  // same file, and the destructor removes the file even when an ASSERT leaves the test early.
  explicit OutFile(const std::string& name) {
    path = fs::temp_directory_path() / ("kadex_plot_" + std::to_string(getpid()) + "_" + name);
  }
  ~OutFile() { fs::remove(path); }
};

// The pixel box of a demo program's path, as the command draws it.
struct PixelBox {
  // The edges start inverted, so the first point sets all four; a box that saw no point keeps x0
  // greater than x1.
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
};

// Repeats what the command does: reads the demo settings, takes the last mill or lathe machine by
// the file's extension, builds the toolpath with that machine kind's tools, projects it at the
// same picture size, and takes the minimum and maximum over all stroke points.
PixelBox expectedBox(const char* file, PathView view, int w, int h) {
  Settings settings;
  readSettings(fs::path(KADEX_DEMO_DIR) / "KadEX.cfg", settings);
  ControlProgram text;
  text.load(fs::path(KADEX_DEMO_DIR) / file);
  const bool mill = fs::path(file).extension() == ".mll";
  // The result of find is dereferenced without a check, so the demo settings must hold the last
  // machine of the chosen kind.
  MachineRecord m = *settings.machines.find(mill ? settings.lastMillMachine : settings.lastLatheMachine);
  const Toolpath path = buildToolpath(text.lines, m, settings.tools.of(m.kind()));
  const PathProjection proj(path, view, w, h);
  PixelBox b;
  for (const PathStroke& s : pathStrokes(path, proj, 0))
    for (const auto& p : s.points) {
      b.x0 = std::min(b.x0, p[0]), b.x1 = std::max(b.x1, p[0]);
      b.y0 = std::min(b.y0, p[1]), b.y1 = std::max(b.y1, p[1]);
    }
  return b;
}

struct Png {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// Reads a big-endian 32-bit value, as PNG stores lengths and sizes. Each char goes through uint8_t
// first so bytes above 0x7F are not sign-extended; for example, bytes 00 00 01 40 give 320.
uint32_t be32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint32_t(uint8_t(s[at + 3]));
}

// An 8-bit RGB PNG without filters other than "none", as the command writes
// it; the checksums of the chunks are checked.
std::optional<Png> readPng(const std::string& s) {
  if (s.size() < 8 || s.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  Png png;
  std::string idat;
  // Each chunk has a 4-byte length, a 4-byte type, n data bytes and a 4-byte CRC, so it needs 12
  // bytes besides its data; the loop ends when fewer than 12 bytes are left.
  for (size_t at = 8; at + 12 <= s.size();) {
    const uint32_t n = be32(s, at);
    if (at + 12 + n > s.size()) return std::nullopt;
    const std::string type = s.substr(at + 4, 4);
    // The CRC covers the type and the data but not the length, so it starts at at + 4 and runs
    // over n + 4 bytes.
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(s.data() + at + 4), uInt(n + 4));
    if (crc != be32(s, at + 8 + n)) return std::nullopt;
    if (type == "IHDR") {
      png.width = int(be32(s, at + 8));
      png.height = int(be32(s, at + 12));
      // The bytes at these offsets are the bit depth and the color type; 8 and 2 mean 8-bit
      // truecolor RGB, the only form this reader decodes.
      if (s[at + 16] != 8 || s[at + 17] != 2) return std::nullopt;
    } else if (type == "IDAT") {
      idat += s.substr(at + 8, n);
    }
    at += 12 + n;
  }
  // Each row holds one filter byte and then 3 bytes per pixel; a width of 320 gives 961 bytes per
  // row.
  const size_t row = size_t(png.width) * 3 + 1;
  std::vector<uint8_t> raw(row * size_t(png.height));
  uLongf size = uLongf(raw.size());
  // The inflated data must fill exactly height rows, so a stream that is short or fails to inflate
  // rejects the file.
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), uLong(idat.size())) != Z_OK ||
      size != raw.size())
    return std::nullopt;
  for (int y = 0; y < png.height; ++y) {
    // Only filter type 0 is decoded, so any row with another filter byte rejects the whole image.
    if (raw[size_t(y) * row] != 0) return std::nullopt;
    png.rgb.insert(png.rgb.end(), raw.begin() + std::ptrdiff_t(size_t(y) * row + 1),
                   raw.begin() + std::ptrdiff_t(size_t(y + 1) * row));
  }
  return png;
}

struct DemoCase {
  const char* file;
  const char* machine;
  PathView view;
  const char* viewName;  // nullptr: the default view
};

// The lathe demo is drawn in its default ZX view and the mill demo in three views; a null view
// name means no --view option is passed.
const DemoCase kDemos[] = {
    {"turning_thread.lth", kLathe, PathView::ZX, nullptr},
    {"pocket_arcs.mll", kMill, PathView::XY, nullptr},
    {"pocket_arcs.mll", kMill, PathView::XZ, "xz"},
    {"pocket_arcs.mll", kMill, PathView::Iso, "iso"},
};

TEST(PlotCli, SvgPathsLieInThePartsBox) {
  for (const DemoCase& c : kDemos) {
    SCOPED_TRACE(std::string(c.file) + " " + (c.viewName ? c.viewName : "default"));
    OutFile out("demo.svg");
    std::vector<std::string> args = {"--machine", c.machine, demo(c.file), "--size", "640x480", "-o",
                                     out.path.string()};
    if (c.viewName) args.insert(args.end(), {"--view", c.viewName});
    const CliRun r = plot(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string svg = readAll(out.path);
    EXPECT_NE(svg.find("width=\"640\" height=\"480\""), std::string::npos);
    const PixelBox box = expectedBox(c.file, c.view, 640, 480);
    // The first group captures the class attribute and the second the d attribute. numRe matches
    // only coordinate pairs that have decimal points, so integer pairs would not widen the box.
    const std::regex pathRe("<path class=\"([a-z ]+)\"[^>]* d=\"([^\"]*)\"");
    const std::regex numRe("-?[0-9]+\\.[0-9]+ -?[0-9]+\\.[0-9]+");
    PixelBox seen;
    int paths = 0, rapids = 0;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), pathRe); it != std::sregex_iterator(); ++it) {
      ++paths;
      if ((*it)[1].str().find("rapid") != std::string::npos) {
        ++rapids;
        // Any path whose class contains "rapid" must be drawn dashed.
        EXPECT_NE(it->str().find("stroke-dasharray"), std::string::npos);
      }
      const std::string d = (*it)[2].str();
      for (auto n = std::sregex_iterator(d.begin(), d.end(), numRe); n != std::sregex_iterator(); ++n) {
        double x = 0, y = 0;
        std::istringstream(n->str()) >> x >> y;
        seen.x0 = std::min(seen.x0, x), seen.x1 = std::max(seen.x1, x);
        seen.y0 = std::min(seen.y0, y), seen.y1 = std::max(seen.y1, y);
      }
    }
    EXPECT_GT(paths, 1);
    EXPECT_GT(rapids, 0);
    // Inside the part's box and reaching its edges; the box fills the picture.
    EXPECT_NEAR(seen.x0, box.x0, 0.01);
    EXPECT_NEAR(seen.x1, box.x1, 0.01);
    EXPECT_NEAR(seen.y0, box.y0, 0.01);
    EXPECT_NEAR(seen.y1, box.y1, 0.01);
    EXPECT_GE(seen.x0, 0);
    EXPECT_LE(seen.x1, 640);
    EXPECT_GE(seen.y0, 0);
    EXPECT_LE(seen.y1, 480);
    // The plane views fit the path's box to the picture; the isometric view
    // fits the box's corners, which the path need not reach.
    if (c.view != PathView::Iso) {
      // A plane view must fill at least one side: more than 600 of 640 pixels across or more than
      // 440 of 480 down.
      EXPECT_TRUE(seen.x1 - seen.x0 > 600 || seen.y1 - seen.y0 > 440);
    }
  }
}

TEST(PlotCli, PngPixelsWhereThePartIs) {
  for (const DemoCase& c : kDemos) {
    SCOPED_TRACE(std::string(c.file) + " " + (c.viewName ? c.viewName : "default"));
    OutFile out("demo.png");
    std::vector<std::string> args = {"--machine", c.machine, demo(c.file), "--size", "320x200", "-o",
                                     out.path.string()};
    if (c.viewName) args.insert(args.end(), {"--view", c.viewName});
    const CliRun r = plot(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto png = readPng(readAll(out.path));
    ASSERT_TRUE(png);
    ASSERT_EQ(png->width, 320);
    ASSERT_EQ(png->height, 200);
    const PixelBox box = expectedBox(c.file, c.view, 320, 200);
    int drawn = 0, outside = 0;
    PixelBox seen;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) {
        const uint8_t* p = &png->rgb[(size_t(y) * 320 + size_t(x)) * 3];
        // Pure white is taken as background; every other color counts as a drawn pixel.
        if (p[0] == 255 && p[1] == 255 && p[2] == 255) continue;
        ++drawn;
        seen.x0 = std::min(seen.x0, double(x)), seen.x1 = std::max(seen.x1, double(x));
        seen.y0 = std::min(seen.y0, double(y)), seen.y1 = std::max(seen.y1, double(y));
        // A drawn pixel is allowed one pixel beyond the projected stroke box on each side before
        // it counts as outside.
        if (x < box.x0 - 1 || x > box.x1 + 1 || y < box.y0 - 1 || y > box.y1 + 1) ++outside;
      }
    EXPECT_GT(drawn, 100);
    EXPECT_EQ(outside, 0);
    // The seen edges are whole pixel indices while the expected box is fractional, hence the
    // looser 1.5 tolerance.
    EXPECT_NEAR(seen.x0, box.x0, 1.5);
    EXPECT_NEAR(seen.x1, box.x1, 1.5);
    EXPECT_NEAR(seen.y0, box.y0, 1.5);
    EXPECT_NEAR(seen.y1, box.y1, 1.5);
  }
}

TEST(PlotCli, HighlightedLineAndTranslationError) {
  {
    OutFile out("line.svg");
    const CliRun r = plot({"--machine", kMill, demo("pocket_arcs.mll"), "--line", "18", "-o", out.path.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string svg = readAll(out.path);
    // Line 18 is one arc: one highlighted path, drawn as many chords.
    const size_t at = svg.find("class=\"feed current\"");
    ASSERT_NE(at, std::string::npos);
    // The string "class=\"feed current\"" is 20 characters long, so this search starts just after
    // it; finding "current" again would mean a second highlighted element.
    EXPECT_EQ(svg.find("current", at + 20), std::string::npos);
    const std::string element = svg.substr(at, svg.find("/>", at) - at);
    // The element runs up to its "/>"; each 'L' is a line-to command, so at least four of them
    // show the arc drawn as chords.
    EXPECT_GE(std::count(element.begin(), element.end(), 'L'), 4);
  }
  {
    OutFile out("error.svg");
    const CliRun r = plot({"--machine", kMill, demo("travel_error.mll"), "-o", out.path.string()});
    // Exit 1 marks the translation error; stdout holds the error text and then the line it refers
    // to.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Ошибка в строке 7: выход за допустимые координаты по оси x\nline 7\n");
    const std::string svg = readAll(out.path);
    // The error is drawn as a circle, and at least one path before it is still drawn.
    EXPECT_NE(svg.find("<circle class=\"error\""), std::string::npos);
    EXPECT_NE(svg.find("<path "), std::string::npos);
  }
}

TEST(PlotCli, UsageErrors) {
  OutFile out("usage.svg");
  const std::string o = out.path.string();
  const std::string file = demo("pocket_arcs.mll");
  const std::vector<std::vector<std::string>> cases = {
      {"--machine", kMill, file},
      {"--machine", kMill, file, "-o", "out.txt"},
      {"--machine", kMill, file, "--view", "zy", "-o", o},
      {"--machine", kMill, file, "--size", "10x10", "-o", o},
      {"--machine", kMill, file, "--size", "640", "-o", o},
      {"--machine", kMill, file, "--line", "0", "-o", o},
      {"--machine", kMill, "-o", o},
      {file, "-o", o},
      {"--machine", kMill, file, "-o", "/nonexistent-folder/x.svg"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const CliRun r = plot(args);
    // A usage error must give exit 2 and explain itself on stderr; on failure stdout is printed to
    // help find the cause.
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_FALSE(r.err.empty());
  }
}

}  // namespace
