// What the motion core reports when a command cannot run: the error classes
// (bits of the error word, each with its operator text in CoreErrorText) and
// the codes that tell which check failed. Both numbers are the controller's
// own and reach the operator's log unchanged, so they are fixed here once.
#pragma once

#include <cstdint>

namespace kadex {

// Error classes reported through ReportError.
enum ErrorClass : uint32_t {
  kErrParameters = 0x02,        // "Ошибка в параметрах команды"
  kErrSpindleStopped = 0x08,    // "Ошибка: шпиндель не вращается"
  kErrFeed = 0x20,              // "Ошибка: превышена (или некорректная) подача"
  kErrMath0 = 0x400,            // arithmetic failure; error word >> 28 gives 0, 1, 2
  kErrMath1 = 0x10000400,
  kErrMath2 = 0x20000400,
};
// Error-word bits that stop the interpreter from continuing a program.
constexpr uint32_t kErrStopsProgram = 0x42A;

// Code reported with the class: the failed check.
enum class CoreError : uint32_t {
  BadRecord = 1,  // record shorter than its mask, too many parts, grid beyond any program
  // M0 with a spindle or axis index
  StopIndexTooHigh = 2,
  StopIndexWithoutRole = 3,
  StopAxisResolution = 4,
  StopOtherAxisTurns = 5,
  // M3
  SpindleFieldsMissing = 6,
  SpindleIndexTooHigh = 7,
  SpindleModeTooHigh = 8,
  SpindleAboveMaxRpm = 9,
  AxisSpindleUnusable = 10,  // resolution ≤ 0 or no usable role
  AxisSpindleOtherTurns = 11,
  // M8
  OutputFieldsMissing = 12,
  OutputIndexTooHigh = 13,
  // lines (G0, G1, G32)
  LineFeed = 14,
  LineSpindleStopped = 15,
  LineAxisSpeed = 16,
  LineCannotSlowDown = 17,
  LineNegativeRamp = 18,
  // arcs (G2, G3)
  ArcDegenerate = 19,
  ArcRadiusMismatch = 20,  // reported with the radius difference (steps)
  ArcFeed = 21,
  ArcSpindleStopped = 22,
  ArcAxisSpeed = 23,
  ArcProfile = 24,
  // shuttle line
  ShuttleLineFields = 25,  // a field missing or out of range, or a degenerate path
  ShuttleLineEncoder = 26,
  ShuttleLineNotPerRev = 27,
  ShuttleLineAxes = 28,
  ShuttleLineSpindle = 29,
  ShuttleLineFeed = 30,
  ShuttleLineProfile = 31,
  ShuttleLineNegativeRamp = 32,
  // shuttle arcs
  ShuttleArcFields = 33,   // a field missing or out of range, or axes other than 0 and 1
  ShuttleArcEncoder = 34,
  ShuttleArcNotPerRev = 35,
  ShuttleArcDegenerate = 36,
  ShuttleArcRadiusMismatch = 37,  // reported with the radius difference (steps)
  ShuttleArcFeed = 38,
  ShuttleArcSpindle = 39,
  ShuttleArcProfile = 40,
};

constexpr uint32_t codeOf(CoreError e) { return uint32_t(e); }

}  // namespace kadex
