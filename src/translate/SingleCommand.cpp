// Single commands and the manual path; see SingleCommand.h.
#include "translate/SingleCommand.h"

#include <cmath>
#include <optional>

#include "language/CommandParser.h"
#include "language/MachineSteps.h"
#include "language/ProgramCommand.h"
#include "language/ScanFormat.h"
#include "platform/Text.h"

namespace kadex {
namespace {

// Words of one manual move: value is a target on a linear axis but an increment on a rotary axis.
struct ManualWords {
  std::u16string letters;  // one or two axis letters, lower case
  double value = 0;
  double feed_mm_min = 0;
};

// Reads a lower-cased line as "g0 %2[a-z]%lf" or "g1 %2[a-z]%lf fa%lf": the
// command word, optional blanks, one or two letters a-z, the value, and for
// G1 the "fa" feed. Values that are not finite are not read.
std::optional<ManualWords> readManualMove(std::u16string_view s) {
  // "g0" is rapid and reads no feed, so its feed stays 0.
  const bool rapid = s.starts_with(u"g0");
  if (!rapid && !s.starts_with(u"g1")) return std::nullopt;
  size_t p = 2;
  while (p < s.size() && isScanBlank(s[p])) ++p;
  ManualWords w;
  while (p < s.size() && w.letters.size() < 2 && s[p] >= u'a' && s[p] <= u'z') w.letters += s[p++];
  if (w.letters.empty()) return std::nullopt;
  const std::u16string_view rest = s.substr(p);
  if (rapid) {
    if (scan(rest, "%lf", &w.value) != 1 || !std::isfinite(w.value)) return std::nullopt;
    return w;
  }
  // G1 needs both numbers: "g1 x10 fa500" gives value 10 and feed 500; without "fa" fewer than 2
  // are read and nothing is returned.
  if (scan(rest, "%lf fa%lf", &w.value, &w.feed_mm_min) != 2) return std::nullopt;
  if (!std::isfinite(w.value) || !std::isfinite(w.feed_mm_min)) return std::nullopt;
  return w;
}

std::array<double, 8> currentPositions(const MachineRecord& machine) {
  std::array<double, 8> p{};
  for (int i = 0; i < machine.axisCount(); ++i)
    p[size_t(i)] = toProgramCoordinate(machine, machine.live.axisSteps[size_t(i)], i, false);
  return p;
}

void recordManualMove(const MachineRecord& machine, SingleCommandState& state, std::u16string_view lowered) {
  const std::array<double, 8> here = currentPositions(machine);
  // The first call after the path was emptied stores the current position as the path's start,
  // even when the line then proves to be no manual move.
  if (state.manualMoves.empty()) state.manualMoves.push_back({here, 0});
  const std::optional<ManualWords> words = readManualMove(lowered);
  if (!words) return;
  for (int i = 0; i < machine.axisCount(); ++i) {
    // The letters must equal the whole lower-cased axis name; a line naming no axis records
    // nothing.
    if (toLower(machine.params.axisName(i)) != words->letters) continue;
    ManualMove move{here, words->feed_mm_min};
    // Every other axis keeps its current position; a rotary axis at 30 degrees with "g0 a15"
    // records 45.
    if (i < machine.linearAxisCount())
      move.position[size_t(i)] = words->value;
    else
      move.position[size_t(i)] += words->value;
    state.manualMoves.push_back(move);
    return;
  }
}

}  // namespace

void sendSingleCommand(MachineRecord& machine, const ToolLookup& tools, SingleCommandState& state,
                       std::u16string_view line, CommandSink& sink) {
  state.lastLine = std::u16string(line);
  // Recording comes before parsing, so a move is kept even when the parser then refuses the line.
  if (machine.live.statusFlags & kStatusSuspended) recordManualMove(machine, state, toLower(line));

  ProgramCommand command;
  if (!parseCommand(line, machine, tools, command).ok) return;
  std::vector<uint8_t> message{1};
  const auto record = command.record.bytes();
  message.insert(message.end(), record.begin(), record.end());
  sink.send(message);
}

bool zeroRotaryAxis(const MachineRecord& machine, int axis, CommandSink& sink) {
  // Rotary axes are the indices from linearAxisCount up to axisCount - 1.
  if (axis < machine.linearAxisCount() || axis >= machine.axisCount()) return false;
  const uint32_t a = uint32_t(axis);
  // Mask 1 is written as the bytes 1, 0, then the axis index in four bytes, low byte first.
  const uint8_t message[9] = {1, 25, 8, 1, 0, uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24)};
  sink.send(message);
  return true;
}

}  // namespace kadex
