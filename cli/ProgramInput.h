// What the commands that work on a program file share: the one program file
// named after the options, the operator's settings of the data folder (tool
// library, editor switches), record bytes as hex text, and large output
// written through one buffer.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Cli.h"
#include "data/SettingsFile.h"
#include "language/ControlProgram.h"
#include "language/ProgramBuffer.h"

namespace kadex::cli {

// Loads the one program file left in ctx.args. Returns kExitOk, or
// kExitUsage with the message on ctx.err: "kadex-cli <command>: give exactly
// one program file", or the load's own error text (a missing file, no
// regular file, above the size limit, a NUL byte). A split long line is
// warned about on ctx.err.
int loadProgramArgument(CliContext& ctx, const char* command, ControlProgram& text);
int loadProgramArgument(CliContext& ctx, const char* command, ProgramBuffer& text);

// The settings file of ctx.dataDir when there is one; otherwise empty
// settings, so a machine built from a model alone starts with an empty
// magazine and no tools. A file that is there but unreadable, of an unknown
// version or damaged is said on ctx.err (with why), so that a later missing
// tool is not a riddle; what was read before a damage is still used.
Settings operatorSettings(CliContext& ctx);

// "0a ff 12": lower-case hex pairs separated by spaces.
std::string hexBytes(std::span<const uint8_t> bytes);

// Writes the decimal digits of `v` at `at` (room for 20 characters) and
// returns the end of them.
char* putDecimal(char* at, uint64_t v);

// Large output made in one buffer and handed to the stream a MiB at a time:
// the line table and records of a big program are tens of MiB of text, and
// a stream call per number or per piece costs more than making the text.
// Whatever is left goes out on flush() or when the writer ends.
class ChunkedWriter {
 public:
  static constexpr size_t kChunk = size_t(1) << 20;

  explicit ChunkedWriter(std::ostream& out);
  ~ChunkedWriter();
  ChunkedWriter(const ChunkedWriter&) = delete;
  ChunkedWriter& operator=(const ChunkedWriter&) = delete;

  void put(char c) {
    if (used_ >= kChunk) flush();
    buf_[used_++] = c;
  }
  void put(std::string_view text);
  void putDecimal(uint64_t v) {
    if (used_ >= kChunk) flush();
    used_ = size_t(cli::putDecimal(buf_.get() + used_, v) - buf_.get());
  }
  // The text of hexBytes(bytes).
  void putHexBytes(std::span<const uint8_t> bytes);
  void flush();

 private:
  std::ostream& out_;
  // kChunk and room for one number past it.
  std::unique_ptr<char[]> buf_;
  size_t used_ = 0;
};

}  // namespace kadex::cli
