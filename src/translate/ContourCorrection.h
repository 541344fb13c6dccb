// Contour correction of a mill: shifts the programmed path in the plane of
// axes 0 and 1 sideways by the "#CCR"/"#CCL" value, right or left of the
// direction of travel, and joins consecutive offset moves.
// The translator hands every command record to ContourCorrector::add, which
// appends it (and any records it inserts) to the program bytes. Because the
// joint of a move depends on the move after it, the end point of the last
// move record stays open: it is patched in place when the next move (or the
// end of the program) is known. Patching may insert a missing end-point or
// centre field into that record; the caller is told how many bytes moved so
// that its offsets (line table, tool change map) stay right.
// Units: positions in machine steps, correction values in mm.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "language/Directives.h"
#include "record/CommandRecord.h"

namespace kadex {

namespace contour_text {
inline constexpr char16_t kEndNotOnArc[] = u"конечная точка должна лежать на дуге";
inline constexpr char16_t kParallel[] = u"Ошибка: коррекция контура невозможна (параллельные прямые)";
inline constexpr char16_t kDegenerate[] = u"Ошибка: коррекция контура невозможна (отрезок выродился)";
inline constexpr char16_t kRadiusBelowZero[] =
    u"Ошибка: коррекция контура невозможна (радиус дуги стал меньше нуля)";
}  // namespace contour_text

// Correction in force for a command: ContourCorrection::kOff, kRight (CCR)
// or kLeft (CCL).
struct CorrectionSetting {
  double value_mm = 0;
  int32_t mode = ContourCorrection::kOff;
};

struct CorrectionOutcome {
  bool ok = true;
  std::u16string errorText;  // the bare message
  // True when the message belongs inside "Ошибка в строке '%d':\n%s" (the
  // end point off the arc); the other messages stand alone.
  bool wrapInLineMessage = false;
};

// Record kinds whose axis fields are target positions (moves, tool change
// and program end with their change points).
bool hasAxisTargets(CommandKind kind);

class ContourCorrector {
 public:
  using Position = std::array<int32_t, 8>;
  // Called after `delta` bytes were inserted into the record at `recordOffset`:
  // every offset greater than recordOffset moved up by delta.
  using InsertNotice = std::function<void(uint32_t recordOffset, uint32_t delta)>;

  // stepSize0_mm: step size of axis 0 (the correction value is converted
  // with it on both plane axes); axisCount: N of the machine.
  ContourCorrector(double stepSize0_mm, int axisCount);

  // Corrects one command record (when the correction is on), applies a
  // pending end-point offset to the previous move where due, appends the
  // resulting record(s) to `program` and moves `position` (the running
  // position) to the end of what was appended. On failure nothing more is
  // appended.
  CorrectionOutcome add(const CommandRecord& record, const CorrectionSetting& setting, std::vector<uint8_t>& program,
                        Position& position, const InsertNotice& notice);

  // The bytes of `program` (of `programSize` bytes) that no later add() or
  // finish() changes or moves: all before the last move record.
  size_t settledEnd(size_t programSize) const { return lastMove_ ? std::min<size_t>(*lastMove_, programSize) : programSize; }

  // End of the program: a pending end-point offset is applied to the last move.
  void finish(std::vector<uint8_t>& program, Position& position, const InsertNotice& notice);

 private:
  struct Pt {
    double x = 0, y = 0;
  };

  CorrectionOutcome addOne(const CommandRecord& record, const CorrectionSetting& setting,
                           std::vector<uint8_t>& program, Position& position, const InsertNotice& notice);
  void flushPending(std::vector<uint8_t>& program, Position& position, const InsertNotice& notice);
  bool patchLastMove(std::vector<uint8_t>& program, int64_t x, int64_t y, const InsertNotice& notice);
  void appendStraight(std::vector<uint8_t>& program, int64_t x, int64_t y);
  // Ends the previous move at (x, y) and moves the running position there.
  void endPreviousAt(std::vector<uint8_t>& program, Position& position, int64_t x, int64_t y,
                     const InsertNotice& notice);
  // Ends the previous move at (sx, sy) and bridges to (bx, by) with a straight move.
  void bridgeTo(std::vector<uint8_t>& program, Position& position, int64_t sx, int64_t sy, int64_t bx, int64_t by,
                const InsertNotice& notice);
  // Appends the corrected move record; its plane end is (ex, ey).
  void appendMove(const CommandRecord& record, std::vector<uint8_t>& program, Position& position, int64_t ex,
                  int64_t ey);
  CorrectionOutcome correctLine(const CommandRecord& record, std::vector<uint8_t>& program, Position& position,
                                const InsertNotice& notice, double d);
  CorrectionOutcome correctArc(const CommandRecord& record, std::vector<uint8_t>& program, Position& position,
                               const InsertNotice& notice, double e);

  double stepSize0_;
  int n_;
  double arcTolerance_steps_;

  double lastOffset_ = 0;               // steps
  CommandKind previousKind_ = CommandKind::None;
  std::optional<uint32_t> lastMove_;    // program offset of the last move record
  std::array<int64_t, 2> pending_{};    // still to add to the last move's end
  std::array<int64_t, 2> previousStart_{};
  std::array<int64_t, 2> previousCentre_{};
  std::array<int64_t, 2> centreShift_{};
};

// Record surgery shared with the translator: the value of field `field` of
// the record at `offset` set (inserted when absent; following bytes move
// up). Returns the number of bytes inserted (0 or 4); -1 when the record
// cannot hold another field.
int setRecordField(std::vector<uint8_t>& program, uint32_t offset, int field, uint32_t value);

}  // namespace kadex
