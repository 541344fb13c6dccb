// The toolpath of a program: per program line the pieces the tool moves
// through, in program (workpiece) coordinates, as the controller will move:
// the program is translated (contour correction and the repeat grid
// included) and run once through the motion core on a translation-only
// interpreter, and the motion segments it emits are gathered back into one
// piece per record (a straight move, or an arc with its centre and sweep).
// A program that fails to translate gives the path up to the failing line
// and that line; a run that stops with an error likewise.
// Units: mm (degrees on rotary axes, which are not drawn); angles in radians.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/MachineRecord.h"
#include "data/ToolLibrary.h"
#include "language/ProgramBuffer.h"

namespace kadex {

enum class MoveKind : uint8_t {
  Rapid = 0,    // G0
  Feed = 1,     // G1, G2, G3
  Thread = 2,   // G32
  Shuttle = 3,  // shuttle moves
  Jump = 4,     // no motion: the coordinates move because the tool offset changed
};

using PathPoint = std::array<float, 3>;  // program coordinates of axes 0..2

// One piece: from the end of the piece before (or the path's start) to `end`.
// 20 bytes; arcs keep their centre and sweep in Toolpath::arcs.
struct PathPiece {
  PathPoint end{};
  uint32_t line = 0;     // 1-based program line
  MoveKind kind = MoveKind::Feed;
  uint8_t arc = 0;       // 1: arcs[arcIndex] holds the circle
  uint16_t reserved = 0;
};

// A circular piece in axes 0 and 1 (helical when axis 2 changes as well).
struct PathArc {
  uint32_t piece = 0;  // index into pieces
  float cx = 0, cy = 0;
  float sweep = 0;     // signed, counter-clockwise positive in program coordinates; ±2π a full circle
};

struct PathBox {
  PathPoint lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
  bool empty() const { return lo[0] > hi[0]; }
  void add(const PathPoint& p) {
    for (size_t i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], p[i]);
      hi[i] = std::max(hi[i], p[i]);
    }
  }
};

struct Toolpath {
  PathPoint start{};
  int axes = 0;                          // linear axes drawn (at most 3)
  std::array<char16_t, 3> letters{};     // their letters, lower case
  bool mill = false;
  std::vector<PathPiece> pieces;
  std::vector<PathArc> arcs;             // ascending piece
  int errorLine = 0;                     // 0: the whole program; else the line the path ends at
  std::u16string errorText;
  uint32_t lineCount = 0;                // program lines

  bool ok() const { return errorLine == 0 && errorText.empty(); }
  const PathPoint& pieceStart(size_t i) const { return i == 0 ? start : pieces[i - 1].end; }
  // The circle of piece i; nullptr for a straight piece.
  const PathArc* arcOf(size_t i) const;
  // Axis index of a letter ('x', 'y', 'z'); -1 when the machine has none.
  int axisOf(char16_t letter) const;
  // Bytes of path data held.
  size_t storageBytes() const { return pieces.capacity() * sizeof(PathPiece) + arcs.capacity() * sizeof(PathArc); }
};

// Points of piece i after its start up to its end: the end alone for a
// straight piece, for an arc points on the circle whose chords stay within
// `chordError` mm of it.
void tessellatePiece(const Toolpath& path, size_t i, float chordError, std::vector<PathPoint>& out);

// The box of every drawn piece (jumps left out), arcs through their points.
PathBox pathBounds(const Toolpath& path, float chordError = 0.01f);

struct ToolpathProgress {
  // Share done, 0..1; called now and then from the building thread.
  std::function<void(double)> progress;
  // Set from another thread to give up; the path built so far is returned.
  const std::atomic<bool>* cancel = nullptr;
};

// Translates `lines` for `machine` (its context is restored afterwards, as
// by any translation) and runs the result through the motion core from the
// machine's current axis positions and tool.
Toolpath buildToolpath(ProgramLines lines, MachineRecord& machine, const ToolLibrary& library,
                       const ToolpathProgress& progress = {});

namespace toolpath_text {
inline constexpr char16_t kInternalError[] = u"Ошибка: траектория не построена";
}

}  // namespace kadex
