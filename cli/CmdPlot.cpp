// kadex-cli plot: the toolpath of a program file on a machine drawn without
// a display, as SVG or PNG (chosen by the output file's extension). The path
// is the controller's: translated and run through the motion core, contour
// correction, repeat copies, threads and shuttle moves included. --view picks
// the plane (zx on a lathe and xy on a mill by default), --size the picture
// in pixels, --line N the line drawn highlighted.
// Exit 0 with the picture written; 1 when the program does not translate or
// the run stops with an error (the picture shows the path up to that line and
// is written all the same; the text and line are printed); 2 for a usage
// error, an unreadable program or an output file that cannot be written.
#include <charconv>
#include <fstream>
#include <ostream>

#include "Cli.h"
#include "MachineSelect.h"
#include "ProgramInput.h"
#include "platform/Text.h"
#include "toolpath/ToolpathDrawing.h"

namespace kadex::cli {
namespace {

constexpr int kMinSide = 16, kMaxSide = 8192;

bool readInt(std::string_view s, int& v) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

bool endsWith(const std::string& s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  std::string end = s.substr(s.size() - tail.size());
  for (char& c : end) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return end == tail;
}

int cmdPlot(CliContext& ctx) {
  bool missing = false;
  const std::optional<std::string> out = takeOption(ctx.args, "-o", &missing);
  if (missing || !out) {
    ctx.err << "kadex-cli plot: give the output file with -o OUT.svg or -o OUT.png\n";
    return kExitUsage;
  }
  const bool png = endsWith(*out, ".png");
  if (!png && !endsWith(*out, ".svg")) {
    ctx.err << "kadex-cli plot: the output file must end in .svg or .png, not '" << *out << "'\n";
    return kExitUsage;
  }
  const std::optional<std::string> viewArg = takeOption(ctx.args, "--view", &missing);
  std::optional<PathView> view;
  if (missing || (viewArg && !(view = pathViewOf(*viewArg)))) {
    ctx.err << "kadex-cli plot: --view takes zx, xy, xz, yz or iso\n";
    return kExitUsage;
  }
  PathPicture picture;
  const std::optional<std::string> sizeArg = takeOption(ctx.args, "--size", &missing);
  if (missing) {
    ctx.err << "kadex-cli plot: --size needs WIDTHxHEIGHT\n";
    return kExitUsage;
  }
  if (sizeArg) {
    const size_t x = sizeArg->find_first_of("xX");
    int w = 0, h = 0;
    if (x == std::string::npos || !readInt(std::string_view(*sizeArg).substr(0, x), w) ||
        !readInt(std::string_view(*sizeArg).substr(x + 1), h) || w < kMinSide || h < kMinSide || w > kMaxSide ||
        h > kMaxSide) {
      ctx.err << "kadex-cli plot: --size needs WIDTHxHEIGHT, each from " << kMinSide << " to " << kMaxSide
              << ", not '" << *sizeArg << "'\n";
      return kExitUsage;
    }
    picture.width = w;
    picture.height = h;
  }
  const std::optional<std::string> lineArg = takeOption(ctx.args, "--line", &missing);
  if (missing || (lineArg && (!readInt(*lineArg, picture.highlightLine) || picture.highlightLine < 1))) {
    ctx.err << "kadex-cli plot: --line needs a line number from 1\n";
    return kExitUsage;
  }
  MachineRecord machine;
  if (int rc = selectMachine(ctx, machine); rc != kExitOk) return rc;
  ProgramBuffer text;
  if (int rc = loadProgramArgument(ctx, "plot", text); rc != kExitOk) return rc;
  const Settings settings = operatorSettings(ctx);
  const ToolLibrary& library = settings.tools.of(machine.kind());

  const Toolpath path = buildToolpath(text, machine, library);
  picture.view = view ? *view : defaultView(path);

  std::ofstream f(*out, std::ios::binary | std::ios::trunc);
  if (f) {
    if (png) {
      const std::vector<uint8_t> bytes = encodePng(toolpathRaster(path, picture), picture.width, picture.height);
      f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    } else {
      const std::string svg = toolpathSvg(path, picture);
      f.write(svg.data(), std::streamsize(svg.size()));
    }
    f.close();
  }
  if (!f) {
    ctx.err << "kadex-cli plot: cannot write '" << *out << "'\n";
    return kExitUsage;
  }
  if (!path.ok()) {
    ctx.out << toUtf8(path.errorText) << "\n";
    ctx.out << "line " << path.errorLine << "\n";
    return kExitRefused;
  }
  return kExitOk;
}

}  // namespace

KADEX_CLI_COMMAND("plot",
                  "plot (--model NAME | --machine NAME) FILE [--view zx|xy|xz|yz|iso] [--size WxH] [--line N] "
                  "-o OUT.svg|OUT.png  draw the toolpath of a program",
                  cmdPlot);

}  // namespace kadex::cli
