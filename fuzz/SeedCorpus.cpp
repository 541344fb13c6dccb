// Writes the seed inputs of fuzz/corpus/: valid settings images from the
// encoder, valid controller frames and messages, and small low-level programs
// built from command records, so the fuzzers start from inputs that reach
// deep into each reader.   fuzz_seed_corpus <corpus folder>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "controller/LowLevelProgram.h"
#include "data/HelpPictureFile.h"
#include "data/SettingsFile.h"
#include "link/StreamFrame.h"
#include "platform/ByteIO.h"
#include "record/CommandRecord.h"

using namespace kadex;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Root of the corpus tree, set by main from its one argument before any writer runs; every file
// lands in a subfolder of it.
fs::path g_root;

// Each target gets its own subfolder, created on demand; an existing file of the same name is
// truncated and rewritten, and a failed open or write is not reported.
void write(const std::string& target, const std::string& name, const Bytes& b) {
  fs::create_directories(g_root / target);
  std::ofstream out(g_root / target / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Builds a command record from (slot, value) pairs: each pair fills its slot and sets its bit in
// the presence mask, so {{0, a}, {1, b}} gives mask 0b11 and the other slots stay zero. Slot
// numbers must stay below kSlots.
CommandRecord rec(uint8_t kind, std::initializer_list<std::pair<int, uint32_t>> fields) {
  std::array<uint32_t, CommandRecord::kSlots> slots{};
  uint32_t mask = 0;
  for (auto [f, v] : fields) {
    slots[size_t(f)] = v;
    mask |= 1u << f;
  }
  return *CommandRecord::build(kind, slots, mask);
}

uint32_t fb(float f) { return CommandRecord::floatBits(f); }

// The leading byte is the machine selector the motion-core target reads: bit 0 picks the mill, and
// bit 1 clear keeps the axes starting mid-travel at 50000. The record bytes of the program follow
// it.
Bytes programBytes(uint8_t machine, std::initializer_list<CommandRecord> records) {
  LowLevelProgram p;
  for (const auto& r : records) p.append(r);
  Bytes b{machine};
  b.insert(b.end(), p.bytes().begin(), p.bytes().end());
  return b;
}

// Both programs pass selector 0 or 1, so the moves start from 50000 per axis. Targets such as
// 60000 or 40000 therefore move in both directions, and the negative arc offsets are stored as
// two's-complement words.
void motionCore() {
  // Lathe: spindle on, rapid, feed line, both arcs, a thread, a dwell, a
  // per-revolution line, spindle off.
  write("MotionCore", "lathe-moves.bin",
        programBytes(0, {rec(14, {{0, 800 * 1024}, {1, 2}}), rec(2, {{4, 60000}, {5, 60000}}),
                         rec(1, {{2, fb(10.0f)}, {4, 55000}, {5, 40000}}),
                         rec(3, {{4, 65000}, {5, 30000}, {6, 10000}, {7, 0}}),
                         rec(4, {{4, 55000}, {5, 20000}, {6, 0}, {7, uint32_t(-10000)}}),
                         rec(7, {{0, 1000 * 1024}, {1, (uint32_t(0.25 * 4194304) << 8) | 1},
                                 {2, fb(-1.0f / 60)}, {3, 512}, {4, 55000}, {5, 10000}}),
                         rec(5, {{0, fb(0.5f)}}), rec(1, {{2, fb(-0.002f)}, {4, 50000}, {5, 50000}}),
                         rec(14, {{0, 0}, {1, 0}})}));
  // Mill: helices and lines on three axes.
  write("MotionCore", "mill-helix.bin",
        programBytes(1, {rec(1, {{2, fb(20.0f)}, {4, 60000}, {5, 50000}, {6, 50000}}),
                         rec(3, {{4, 60000}, {5, 50000}, {6, 45000}, {7, uint32_t(-10000)}, {8, 0}}),
                         rec(4, {{4, 50000}, {5, 60000}, {6, 44000}, {7, uint32_t(-5000)}, {8, 5000}}),
                         rec(2, {{4, 10000}, {5, 10000}, {6, 90000}})}));
}

// One image holds only defaults. The other fills lathe and mill tools, a machine with parameters,
// a tool set, a pendant and recent lists. Its Cyrillic names make the encoder emit non-ASCII text,
// and the machine is passed separately to encodeSettings.
void settingsFile() {
  write("SettingsFile", "empty-defaults.cfg", encodeSettings(Settings{}));
  Settings s;
  s.recentPrograms = {u"/home/op/деталь.lth", u"b.mll"};
  s.recentUpdateSources = {u"fw.ldr"};
  ToolRecord t;
  t.name = u"Резец";
  t.geometry = {1, 2, 3, 4, 5};
  t.referenceMachine = u"Токарь";
  s.tools.lathe.insert(t);
  t.name = u"Фреза 6";
  s.tools.mill.insert(t);
  MachineRecord m;
  m.name = u"Токарь";
  ControllerParams p;
  p.setU32(ControllerParams::kAxisCount, 2);
  p.setModelName(u"Токарь");
  m.applyParams(p);
  m.toolSet.name = u"Набор";
  m.toolSet.positions[0] = u"Резец";
  s.machines.put(m);
  s.currentToolSet = m.toolSet;
  s.runCount = 5;
  s.lastLatheMachine = u"Токарь";
  s.pendantProduct = u"Pad";
  s.pendantManufacturer = u"Acme";
  PendantEntry e;
  e.product = u"Pad";
  e.manufacturer = u"Acme";
  e.controls = {{1, 7}, {10, 2}};
  s.pendants[{e.product, e.manufacturer}] = e;
  s.editorModeStrip = 1;
  write("SettingsFile", "lathe-tools-pendant.cfg", encodeSettings(s, &m));
}

// A zero-filled message of the given size whose first two bytes carry the type, so each decoder
// sees a plausible header and zero fields.
Bytes message(uint16_t type, size_t size) {
  Bytes b(size, 0);
  storeU16(b.data(), type);
  return b;
}

// The five leading bytes configure the parse, and the framed messages follow. The stray byte
// between frames makes the parser search for the next preamble.
void frameParser() {
  Bytes status = message(1, 152);
  storeU16(&status[134], 520);
  Bytes stream{0, 3, 17, 64, 200};  // reader capacity, piece sizes
  appendControllerFrame(stream, '2', status);
  appendControllerFrame(stream, '3', message(2, 8));
  stream.push_back('k');  // noise before the next preamble
  appendControllerFrame(stream, '1', message(5, 10));
  write("FrameParser", "three-frames.bin", stream);

  Bytes small{130, 0, 0, 0, 0};  // small caller buffer, one byte per piece
  appendControllerFrame(small, '3', message(2, 8));
  appendControllerFrame(small, '3', message(4, 448));
  write("FrameParser", "small-buffer.bin", small);

  // An 18-byte datagram built from two fixed 32-bit words and two 16-bit fields, with the
  // remaining bytes zero.
  Bytes datagram(10 + 8, 0);
  storeU32(&datagram[0], 0x7B7A8ACB);
  storeU32(&datagram[4], 0x84857534);
  storeU16(&datagram[8], 10);
  storeU16(&datagram[10], 2);
  write("FrameParser", "datagram-block-ack.bin", datagram);
}

// One file per message type 1 to 7. Type 7 appears twice with different sizes, 8 and 106 bytes, so
// each of its size-dependent forms gets a seed.
void messageDecoders() {
  Bytes status = message(1, 152);
  storeU16(&status[2], 0x0202);
  storeU32(&status[40], 0x80200);
  storeU16(&status[134], 520);
  write("MessageDecoders", "status.bin", status);
  write("MessageDecoders", "block-ack.bin", message(2, 8));
  Bytes announce = message(3, 6);
  storeU16(&announce[4], 0xFFFF);
  write("MessageDecoders", "announce.bin", announce);
  write("MessageDecoders", "params.bin", message(4, 444));
  write("MessageDecoders", "event.bin", message(5, 10));
  Bytes text = message(6, 9);
  storeU16(&text[2], 1);
  text[4] = 'O';
  text[5] = 'K';
  write("MessageDecoders", "slave-text.bin", text);
  Bytes button = message(7, 8);
  storeU16(&button[4], 7);
  storeU16(&button[6], 1);
  write("MessageDecoders", "push-button.bin", button);
  Bytes table = message(7, 106);
  storeU16(&table[2], 1);
  storeU16(&table[4], 3);
  write("MessageDecoders", "spindle-table.bin", table);
}

}  // namespace

// The help readers: the first byte picks the reader (0 text, 1 bitmap, 2 JPEG).
void helpFile() {
  // Prefixes the reader-selecting byte to the file body.
  auto tagged = [](uint8_t reader, const Bytes& file) {
    Bytes b{reader};
    b.insert(b.end(), file.begin(), file.end());
    return b;
  };
  // The text covers content outside any section, a tab, image tags with both attribute spellings,
  // a line long enough to wrap, an empty line, a stray tag and a final line with no newline.
  const std::string text =
      "outside\n<help_f1>\nline one\twith a tab\n<img src=\"pict_stop\">\n<img SRC=\"draw.bmp\">\n"
      "a long line with many words to wrap around the window width again and again\n\n</help_f1>\n<a>\nno end";
  write("HelpFile", "text.bin", tagged(0, Bytes(text.begin(), text.end())));
  // 6 × 4 = 24 opaque pixels whose low byte steps by 10, from 0 to 230, so the encoded picture is
  // not uniform.
  HelpImage image{6, 4, {}};
  for (int i = 0; i < 24; ++i) image.pixels.push_back(0xFF000000u | uint32_t(i * 10));
  write("HelpFile", "picture.bmp.bin", tagged(1, encodeBmp(image)));
  write("HelpFile", "picture.jpg.bin", tagged(2, encodeJpeg(image, 75)));
}

// Any other argument count prints the usage and returns 2. The root is set before the writers,
// which each fill their own subfolders.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seed_corpus <corpus folder>\n");
    return 2;
  }
  g_root = argv[1];
  motionCore();
  settingsFile();
  frameParser();
  messageDecoders();
  helpFile();
  return 0;
}
