// Contour correction: offset moves in the plane of axes 0/1 and their joints.
//
// The idea: every corrected move is shifted by the offset vector (the left
// normal of its direction scaled by the signed correction). Where two offset
// moves meet, the earlier one must end at their intersection (inside corner)
// or at its own offset end followed by a short connecting move (outside
// corner). The earlier move's record is already in the program, so its end
// point is left open ("pending offset") and patched once the next move is
// known. Invariants kept between commands:
//   - lastMove_ is the offset of the last record that moved axes 0/1 (or was
//     an arc); pending_ is what its end still lacks; centreShift_ is what the
//     centre offsets of that record (an arc) still lack because its start
//     moved;
//   - previousStart_ is the corrected start of the last corrected move and
//     previousCentre_ the centre of the last corrected arc;
//   - the running position is the programmed (uncorrected) end of the last
//     appended record, or the corrected end once pending_ has been applied.
// Kinds 3 (clockwise) and 4, 9, 10 (counter-clockwise) are arcs.
#include "translate/ContourCorrection.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/ByteIO.h"

namespace kadex {
namespace {

// position[j] = record.valueI(4 + j) for every axis target the record has,
// found in one walk over its fields (they lie in mask order).
void takeAxisTargets(const CommandRecord& record, int n, std::array<int32_t, 8>& position) {
  const uint16_t mask = record.mask();
  const std::span<const uint8_t> bytes = record.bytes();
  size_t at = 4 + 4 * size_t(popcount16(uint16_t(mask & 0xF)));
  for (int j = 0; j < n; ++j) {
    if (!((mask >> (4 + j)) & 1)) continue;
    position[size_t(j)] = at + 4 <= bytes.size() ? int32_t(loadU32(&bytes[at])) : 0;
    at += 4;
  }
}

constexpr double kPi = std::numbers::pi;
constexpr double kSplitAngle = 3.455751918948773;  // 1.1 pi

int64_t roundStep(double v) { return int64_t(std::floor(v + 0.5)); }

// Only G2's kind counts as clockwise here; the shuttle arcs keep the
// counter-clockwise end rule.
bool isClockwise(CommandKind kind) { return kind == CommandKind::ArcCw; }

double angleOf(double x, double y, double cx, double cy) { return std::atan2(y - cy, x - cx); }

// End angle moved to the arc's direction: below the start angle for a
// clockwise arc, above it otherwise (a full circle spans 2 pi).
double adjustEnd(double a1, double a2, bool clockwise) {
  if (clockwise) {
    while (a2 >= a1) a2 -= 2 * kPi;
  } else {
    while (a2 <= a1) a2 += 2 * kPi;
  }
  return a2;
}

bool within(double phi, double lo, double hi) { return phi >= lo && phi <= hi; }

// Whether phi lies between a and b (ends included), also after adding or
// subtracting a whole turn.
bool liesIn(double phi, double a, double b) {
  const double lo = std::min(a, b), hi = std::max(a, b);
  return within(phi, lo, hi) || within(phi + 2 * kPi, lo, hi) || within(phi - 2 * kPi, lo, hi);
}

struct Fields {
  std::array<uint32_t, CommandRecord::kSlots> slots{};
  uint32_t mask = 0;
};

Fields fieldsOf(const CommandRecord& r) {
  Fields f;
  for (int i = 0; i < int(CommandRecord::kMaskBits); ++i) {
    if (r.has(i)) {
      f.slots[size_t(i)] = r.value(i);
      f.mask |= 1u << i;
    }
  }
  return f;
}

void setField(Fields& f, int field, int64_t v) {
  f.slots[size_t(field)] = uint32_t(int32_t(v));
  f.mask |= 1u << field;
}

CommandRecord buildFrom(CommandKind kind, const Fields& f) {
  // Fields only ever come from a valid record or from the plane/centre fields
  // (all below 16), so the build cannot be refused.
  return *CommandRecord::build(kind, f.slots, f.mask);
}

uint32_t appendRecord(std::vector<uint8_t>& program, const CommandRecord& r) {
  const uint32_t at = uint32_t(program.size());
  auto b = r.bytes();
  program.insert(program.end(), b.begin(), b.end());
  return at;
}

CorrectionOutcome failure(const char16_t* text, bool wrap) {
  CorrectionOutcome o;
  o.ok = false;
  o.errorText = text;
  o.wrapInLineMessage = wrap;
  return o;
}

}  // namespace

bool hasAxisTargets(CommandKind kind) {
  return isMoveKind(kind) || kind == CommandKind::ToolChange || kind == CommandKind::ProgramEnd;
}

int setRecordField(std::vector<uint8_t>& program, uint32_t offset, int field, uint32_t value) {
  if (field < 0 || field >= int(CommandRecord::kMaskBits) || size_t(offset) + 4 > program.size()) return -1;
  uint8_t* head = program.data() + offset;
  const uint8_t length = head[1];
  const uint16_t mask = loadU16(head + 2);
  const uint16_t bit = uint16_t(1u << field);
  const size_t index = size_t(popcount16(uint16_t(mask & (bit - 1))));
  const size_t at = size_t(offset) + 4 + 4 * index;
  if (mask & bit) {
    if (at + 4 > program.size()) return -1;
    storeU32(program.data() + at, value);
    return 0;
  }
  if (length + 4u > CommandRecord::kMaxLength || at > program.size()) return -1;
  uint8_t bytes[4];
  storeU32(bytes, value);
  program.insert(program.begin() + ptrdiff_t(at), bytes, bytes + 4);
  head = program.data() + offset;
  head[1] = uint8_t(length + 4);
  storeU16(head + 2, uint16_t(mask | bit));
  return 4;
}

ContourCorrector::ContourCorrector(double stepSize0_mm, int axisCount)
    : stepSize0_(stepSize0_mm > 0 && std::isfinite(stepSize0_mm) ? stepSize0_mm : 1.0),
      n_(std::clamp(axisCount, 2, 8)),
      arcTolerance_steps_(0.005 / stepSize0_) {}

void ContourCorrector::appendStraight(std::vector<uint8_t>& program, int64_t x, int64_t y) {
  Fields f;
  setField(f, 4, x);
  setField(f, 5, y);
  appendRecord(program, buildFrom(CommandKind::FeedMove, f));
}

bool ContourCorrector::patchLastMove(std::vector<uint8_t>& program, int64_t x, int64_t y,
                                     const InsertNotice& notice) {
  if (!lastMove_ || *lastMove_ >= program.size()) return false;
  const uint32_t at = *lastMove_;
  const CommandKind kind = CommandKind(program[at]);
  if (!isPlainMoveKind(kind)) return false;
  auto set = [&](int field, uint32_t v) {
    const int inserted = setRecordField(program, at, field, v);
    if (inserted > 0 && notice) notice(at, uint32_t(inserted));
  };
  set(4, uint32_t(int32_t(x)));
  set(5, uint32_t(int32_t(y)));
  if (isArcKind(kind)) {
    for (int k = 0; k < 2; ++k) {
      if (centreShift_[size_t(k)] == 0) continue;
      const int field = 4 + n_ + k;
      auto rec = CommandRecord::read(std::span<const uint8_t>(program).subspan(at));
      const int32_t old = rec ? rec->valueI(field) : 0;
      set(field, uint32_t(int32_t(int64_t(old) + centreShift_[size_t(k)])));
    }
    centreShift_ = {};
  }
  return true;
}

void ContourCorrector::endPreviousAt(std::vector<uint8_t>& program, Position& position, int64_t x, int64_t y,
                                     const InsertNotice& notice) {
  patchLastMove(program, x, y, notice);
  position[0] = int32_t(x);
  position[1] = int32_t(y);
}

void ContourCorrector::bridgeTo(std::vector<uint8_t>& program, Position& position, int64_t sx, int64_t sy, int64_t bx,
                                int64_t by, const InsertNotice& notice) {
  patchLastMove(program, sx, sy, notice);
  appendStraight(program, bx, by);
  position[0] = int32_t(bx);
  position[1] = int32_t(by);
}

void ContourCorrector::appendMove(const CommandRecord& record, std::vector<uint8_t>& program, Position& position,
                                  int64_t ex, int64_t ey) {
  const uint32_t at = appendRecord(program, record);
  for (int j = 0; j < n_; ++j)
    if (record.has(4 + j)) position[size_t(j)] = record.valueI(4 + j);
  // The plane position is the programmed end; the pending offset completes it.
  position[0] = int32_t(ex);
  position[1] = int32_t(ey);
  lastMove_ = at;
  previousKind_ = record.kind();
}

void ContourCorrector::flushPending(std::vector<uint8_t>& program, Position& position,
                                    const InsertNotice& notice) {
  if (pending_[0] == 0 && pending_[1] == 0 && centreShift_[0] == 0 && centreShift_[1] == 0) return;
  const int64_t x = int64_t(position[0]) + pending_[0];
  const int64_t y = int64_t(position[1]) + pending_[1];
  // A record that cannot be patched (a shuttle arc) keeps its programmed end,
  // so the running position stays where that record really ends.
  if (patchLastMove(program, x, y, notice)) {
    position[0] = int32_t(x);
    position[1] = int32_t(y);
  }
  pending_ = {};
}

void ContourCorrector::finish(std::vector<uint8_t>& program, Position& position, const InsertNotice& notice) {
  flushPending(program, position, notice);
}

CorrectionOutcome ContourCorrector::add(const CommandRecord& record, const CorrectionSetting& setting,
                                        std::vector<uint8_t>& program, Position& position,
                                        const InsertNotice& notice) {
  const bool on = setting.mode != ContourCorrection::kOff && setting.value_mm > 0;
  const CommandKind kind = record.kind();
  if (!on || !isArcKind(kind)) return addOne(record, setting, program, position, notice);

  // Arc preparation: the end point must lie on the circle, and an arc of
  // more than 1.1 pi is corrected as two halves.
  const double px = position[0], py = position[1];
  const double cx = px + record.valueI(4 + n_), cy = py + record.valueI(5 + n_);
  const double ex = record.has(4) ? record.valueI(4) : px;
  const double ey = record.has(5) ? record.valueI(5) : py;
  const double r1 = std::hypot(px - cx, py - cy), r2 = std::hypot(ex - cx, ey - cy);
  if (std::fabs(r1 - r2) >= arcTolerance_steps_) return failure(contour_text::kEndNotOnArc, true);
  const double a1 = angleOf(px, py, cx, cy);
  const double a2 = adjustEnd(a1, angleOf(ex, ey, cx, cy), isClockwise(kind));
  if (std::fabs(a2 - a1) < kSplitAngle) return addOne(record, setting, program, position, notice);

  const double m = (a1 + a2) / 2, r = (r1 + r2) / 2;
  const int64_t sx = int64_t(cx) + roundStep(std::cos(m) * r);
  const int64_t sy = int64_t(cy) + roundStep(std::sin(m) * r);
  Fields first = fieldsOf(record);
  setField(first, 4, sx);
  setField(first, 5, sy);
  if (n_ >= 3 && record.has(6)) setField(first, 6, (int64_t(position[2]) + record.valueI(6)) / 2);
  for (int j = 3; j < n_; ++j) first.mask &= ~(1u << (4 + j));
  Fields second = fieldsOf(record);
  setField(second, 4 + n_, int64_t(cx) - sx);
  setField(second, 5 + n_, int64_t(cy) - sy);
  CorrectionOutcome o = addOne(buildFrom(kind, first), setting, program, position, notice);
  if (!o.ok) return o;
  return addOne(buildFrom(kind, second), setting, program, position, notice);
}

CorrectionOutcome ContourCorrector::addOne(const CommandRecord& record, const CorrectionSetting& setting,
                                           std::vector<uint8_t>& program, Position& position,
                                           const InsertNotice& notice) {
  const bool on = setting.mode != ContourCorrection::kOff && setting.value_mm > 0;
  const CommandKind kind = record.kind();
  const double d = on ? (setting.mode == ContourCorrection::kLeft ? 1.0 : -1.0) * setting.value_mm / stepSize0_ : 0.0;

  if (std::fabs(d - lastOffset_) >= 1.0) {
    if (!(lastOffset_ == 0 && previousKind_ == CommandKind::RapidMove)) previousKind_ = CommandKind::None;
    flushPending(program, position, notice);
    lastOffset_ = d;
  }

  const bool movesPlane = isArcKind(kind) || (hasAxisTargets(kind) && (record.has(4) || record.has(5)));
  const auto changesPlane = [&] {
    return (record.has(4) && record.valueI(4) != position[0]) || (record.has(5) && record.valueI(5) != position[1]);
  };
  if (on && kind == CommandKind::FeedMove && changesPlane())
    return correctLine(record, program, position, notice, d);
  if (on && isArcKind(kind)) {
    // The radius grows or shrinks by the value: it shrinks on the inner side
    // (right of a clockwise arc, left of a counter-clockwise one).
    const bool clockwise = kind == CommandKind::ArcCw;
    const bool shrinks = (setting.mode == ContourCorrection::kRight && clockwise) ||
                         (setting.mode == ContourCorrection::kLeft && !clockwise);
    return correctArc(record, program, position, notice, (shrinks ? -1.0 : 1.0) * setting.value_mm / stepSize0_);
  }

  if (movesPlane) flushPending(program, position, notice);
  const uint32_t at = appendRecord(program, record);
  if (hasAxisTargets(kind)) takeAxisTargets(record, n_, position);
  if (movesPlane) {
    lastMove_ = at;
    previousKind_ = kind;
  }
  return {};
}

CorrectionOutcome ContourCorrector::correctLine(const CommandRecord& record, std::vector<uint8_t>& program,
                                                Position& position, const InsertNotice& notice, double d) {
  const double px = position[0], py = position[1];
  const double ex = record.has(4) ? record.valueI(4) : px;
  const double ey = record.has(5) ? record.valueI(5) : py;
  const double vx = ex - px, vy = ey - py;
  const double len = std::hypot(vx, vy);
  const int64_t ox = int64_t(std::floor(0.5 - vy * d / len));
  const int64_t oy = int64_t(std::floor(vx * d / len + 0.5));
  const int64_t bx = int64_t(px) + ox, by = int64_t(py) + oy;  // offset start of this move
  const int64_t sx = int64_t(px) + pending_[0], sy = int64_t(py) + pending_[1];  // offset end of the previous

  switch (previousKind_) {
    case CommandKind::FeedMove: {
      const double ax = double(previousStart_[0]), ay = double(previousStart_[1]);
      const double ux = double(sx) - ax, uy = double(sy) - ay;
      const double cross = vx * uy - vy * ux;
      // Parallel within rounding (relative to both lengths; this also covers
      // two moves along axis 1, where both x components are 0).
      if (std::fabs(cross) <= 1e-12 * len * std::hypot(ux, uy)) {
        if (bx != sx || by != sy) return failure(contour_text::kParallel, false);
        endPreviousAt(program, position, sx, sy, notice);
        break;
      }
      double t = (vy * (ax - double(bx)) + vx * (double(by) - ay)) / cross;  // along the previous move
      double s = (ux * (double(by) - ay) + uy * (ax - double(bx))) / cross;  // along this move
      if (t > 1 && std::fabs(ax + t * ux - double(sx)) <= 0.5 && std::fabs(ay + t * uy - double(sy)) <= 0.5) t = 1;
      if (s < 0 && std::fabs(s * vx) <= 0.5 && std::fabs(s * vy) <= 0.5) s = 0;
      if (t < 0 || s > 1) {
        if (std::hypot(double(bx - sx), double(by - sy)) > 3) return failure(contour_text::kDegenerate, false);
        endPreviousAt(program, position, sx, sy, notice);
      } else if (t > 1 || s < 0) {
        bridgeTo(program, position, sx, sy, bx, by, notice);
      } else {
        const int64_t jx = roundStep(ax + t * ux), jy = roundStep(ay + t * uy);
        endPreviousAt(program, position, jx, jy, notice);
      }
      break;
    }
    case CommandKind::ArcCw: case CommandKind::ArcCcw: case CommandKind::ShuttleArcCw:
    case CommandKind::ShuttleArcCcw: {
      const double cx = double(previousCentre_[0]), cy = double(previousCentre_[1]);
      const double r = std::hypot(double(previousStart_[0]) - cx, double(previousStart_[1]) - cy);
      if (std::fabs(std::hypot(double(sx) - cx, double(sy) - cy) - r) >= arcTolerance_steps_)
        return failure(contour_text::kEndNotOnArc, true);
      const double pa1 = angleOf(double(previousStart_[0]), double(previousStart_[1]), cx, cy);
      const double pa2 = adjustEnd(pa1, angleOf(px, py, cx, cy), isClockwise(previousKind_));
      const double a = vx * vx + vy * vy;
      const double b = 2 * (vx * (double(bx) - cx) + vy * (double(by) - cy));
      const double c = (double(bx) - cx) * (double(bx) - cx) + (double(by) - cy) * (double(by) - cy) - r * r;
      const double disc = b * b - 4 * a * c;
      std::optional<double> best;
      if (disc >= 0) {
        const double root = std::sqrt(disc);
        for (double s : {(-b - root) / (2 * a), (-b + root) / (2 * a)}) {
          if (s < 0 || s >= 1) continue;
          if (!liesIn(angleOf(double(bx) + s * vx, double(by) + s * vy, cx, cy), pa1, pa2)) continue;
          if (!best || s < *best) best = s;
        }
      }
      if (best) {
        const int64_t jx = roundStep(double(bx) + *best * vx), jy = roundStep(double(by) + *best * vy);
        endPreviousAt(program, position, jx, jy, notice);
      } else {
        bridgeTo(program, position, sx, sy, bx, by, notice);
      }
      break;
    }
    case CommandKind::RapidMove:
      endPreviousAt(program, position, bx, by, notice);
      break;
    default:
      flushPending(program, position, notice);
      break;
  }

  pending_ = {ox, oy};
  previousStart_ = {position[0], position[1]};
  appendMove(record, program, position, int64_t(ex), int64_t(ey));
  return {};
}

CorrectionOutcome ContourCorrector::correctArc(const CommandRecord& record, std::vector<uint8_t>& program,
                                               Position& position, const InsertNotice& notice, double e) {
  const CommandKind kind = record.kind();
  const int64_t px = position[0], py = position[1];
  const int64_t cxi = px + record.valueI(4 + n_), cyi = py + record.valueI(5 + n_);
  const double cx = double(cxi), cy = double(cyi);
  const double ex = record.has(4) ? record.valueI(4) : double(px);
  const double ey = record.has(5) ? record.valueI(5) : double(py);
  const double r1 = std::hypot(double(px) - cx, double(py) - cy);
  const double a1 = angleOf(double(px), double(py), cx, cy);
  const double a2 = adjustEnd(a1, angleOf(ex, ey, cx, cy), isClockwise(kind));
  const double rr = r1 + e;
  if (rr <= 0) return failure(contour_text::kRadiusBelowZero, false);
  const int64_t bx = cxi + roundStep(std::cos(a1) * rr), by = cyi + roundStep(std::sin(a1) * rr);
  const int64_t sx = px + pending_[0], sy = py + pending_[1];
  auto moveTo = [&](int64_t x, int64_t y) {
    position[0] = int32_t(x);
    position[1] = int32_t(y);
  };
  auto farFrom = [](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    return std::llabs(x0 - x1) >= 2 || std::llabs(y0 - y1) >= 2;
  };

  switch (previousKind_) {
    case CommandKind::FeedMove: {
      const double ax = double(previousStart_[0]), ay = double(previousStart_[1]);
      const double ux = double(sx) - ax, uy = double(sy) - ay;
      const double a = ux * ux + uy * uy;
      const double b = 2 * (ux * (ax - cx) + uy * (ay - cy));
      const double c = (ax - cx) * (ax - cx) + (ay - cy) * (ay - cy) - rr * rr;
      const double disc = b * b - 4 * a * c;
      std::optional<double> best;
      if (a > 0 && disc >= 0) {
        const double root = std::sqrt(disc);
        for (double t : {(-b - root) / (2 * a), (-b + root) / (2 * a)}) {
          if (t < 0 || t > 1) continue;
          if (!liesIn(angleOf(ax + t * ux, ay + t * uy, cx, cy), a1, a2)) continue;
          if (!best || t > *best) best = t;
        }
      }
      if (best) {
        const int64_t jx = roundStep(ax + *best * ux), jy = roundStep(ay + *best * uy);
        endPreviousAt(program, position, jx, jy, notice);
      } else {
        bridgeTo(program, position, sx, sy, bx, by, notice);
      }
      break;
    }
    case CommandKind::ArcCw: case CommandKind::ArcCcw: {
      const double pcx = double(previousCentre_[0]), pcy = double(previousCentre_[1]);
      const double rp = std::hypot(double(previousStart_[0]) - pcx, double(previousStart_[1]) - pcy);
      if (std::fabs(std::hypot(double(sx) - pcx, double(sy) - pcy) - rp) >= arcTolerance_steps_)
        return failure(contour_text::kEndNotOnArc, true);
      const double pa1 = angleOf(double(previousStart_[0]), double(previousStart_[1]), pcx, pcy);
      const double pa2 = adjustEnd(pa1, angleOf(double(px), double(py), pcx, pcy), isClockwise(previousKind_));
      const double dx = pcx - cx, dy = pcy - cy;
      const double k = (rr * rr - rp * rp - dx * dx - dy * dy) / 2;
      std::vector<std::array<double, 2>> candidates;  // relative to the previous centre
      if (dx != 0) {
        const double qa = dx * dx + dy * dy, qb = -2 * k * dy, qc = k * k - rp * rp * dx * dx;
        const double disc = qb * qb - 4 * qa * qc;
        if (disc >= 0) {
          for (double y : {(-qb - std::sqrt(disc)) / (2 * qa), (-qb + std::sqrt(disc)) / (2 * qa)})
            candidates.push_back({(k - y * dy) / dx, y});
        }
      } else if (dy != 0) {
        const double y = k / dy, rest = rp * rp - y * y;
        if (rest >= 0) {
          candidates.push_back({std::sqrt(rest), y});
          candidates.push_back({-std::sqrt(rest), y});
        }
      }
      std::optional<double> best;  // angle about the previous centre
      for (const auto& q : candidates) {
        const double phi = std::atan2(q[1], q[0]);
        if (!liesIn(phi, pa1, pa2)) continue;
        if (!liesIn(angleOf(pcx + q[0], pcy + q[1], cx, cy), a1, a2)) continue;
        if (!best || phi < *best) best = phi;
      }
      if (best) {
        const int64_t jx = roundStep(pcx + rp * std::cos(*best)), jy = roundStep(pcy + rp * std::sin(*best));
        endPreviousAt(program, position, jx, jy, notice);
      } else {
        const int64_t qx = roundStep(pcx + rp * std::cos(pa2)), qy = roundStep(pcy + rp * std::sin(pa2));
        patchLastMove(program, qx, qy, notice);
        if (farFrom(qx, qy, bx, by)) appendStraight(program, bx, by);
        moveTo(bx, by);
      }
      break;
    }
    case CommandKind::RapidMove:
      endPreviousAt(program, position, bx, by, notice);
      break;
    default:
      flushPending(program, position, notice);
      if (farFrom(position[0], position[1], bx, by)) appendStraight(program, bx, by);
      moveTo(bx, by);
      break;
  }

  // The record's centre offsets are still relative to the programmed start;
  // the next patch of this record moves them by the shift of its start.
  centreShift_ = {px - position[0], py - position[1]};
  pending_ = {roundStep(std::cos(a2) * rr + cx - ex), roundStep(std::sin(a2) * rr + cy - ey)};
  previousCentre_ = {cxi, cyi};
  previousStart_ = {position[0], position[1]};
  appendMove(record, program, position, int64_t(ex), int64_t(ey));
  return {};
}

}  // namespace kadex
