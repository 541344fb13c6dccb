// "KadEX.cfg": the operator data that outlives a run (machines, tool
// libraries, the current magazine assignment, recent-file lists, last used
// machines, run count, pendant table, two editor options), one binary file.
// Reading accepts file versions 0..3 and every older record version, and
// stops without harm where the file ends early or holds an impossible count:
// what was read completely stays, the rest keeps its previous values. Writing
// always produces version 3 through a temporary file that replaces the old
// one only once it is complete and flushed to disk. A file that exists but
// was not read whole is copied aside (keepUnreadableSettings) by whoever is
// about to write over it, so what the reader could not take is never lost.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/MachineList.h"
#include "data/PendantEntry.h"
#include "data/ToolLibrary.h"
#include "data/ToolSet.h"

namespace kadex {

inline constexpr char kSettingsFileName[] = "KadEX.cfg";
inline constexpr int32_t kSettingsFileVersion = 3;
inline constexpr int32_t kToolRecordVersion = 3;
inline constexpr int32_t kMachineRecordVersion = 3;
inline constexpr int32_t kToolSetRecordVersion = 0;

struct Settings {
  std::vector<std::u16string> recentPrograms;       // newest first
  std::vector<std::u16string> recentUpdateSources;  // newest first
  ToolLibraries tools;
  ToolSet currentToolSet;           // the current machine's magazine assignment
  int32_t currentToolSetKind = 0;   // 1: the current machine is a mill
  MachineList machines;
  int32_t runCount = 1;
  std::u16string lastMillMachine;
  std::u16string lastLatheMachine;
  std::u16string pendantProduct;       // the chosen pendant; empty = none
  std::u16string pendantManufacturer;
  PendantTable pendants;
  int32_t editorModeStrip = 0;   // 0 or 1
  int32_t editorPauseStrip = 0;  // 0 or 1
};

enum class SettingsReadStatus {
  Missing,         // no file: defaults kept
  Unreadable,      // the file exists but cannot be opened or is too large: defaults kept
  BadVersion,      // empty file or version outside 0..3: defaults kept
  Complete,        // every field of the version was read
  StoppedEarly,    // the file ended early or held an impossible count
};

struct SettingsReadReport {
  SettingsReadStatus status = SettingsReadStatus::Missing;
  int32_t version = -1;
  size_t stoppedAt = 0;  // byte offset where reading stopped (StoppedEarly)
};

// Far above any real settings file; a larger one is not read at all, and
// nothing larger is ever written.
inline constexpr size_t kMaxSettingsFileBytes = size_t(64) << 20;
// The longest text of any one field (a name, a path), in UTF-16 units; the
// reader stops at a longer string as at an impossible count.
inline constexpr size_t kMaxSettingsTextUnits = 32767;

// A file that exists but was not read whole: writing the settings over it
// would lose what it holds beyond what was read.
inline bool settingsNeedKeeping(SettingsReadStatus status) {
  return status == SettingsReadStatus::Unreadable || status == SettingsReadStatus::BadVersion ||
         status == SettingsReadStatus::StoppedEarly;
}

// Operator texts about a settings file that was not read whole.
inline constexpr char16_t kSettingsKeptText[] = u"Файл настроек '%s' не прочитан (%s).\nОн сохранён как '%s'.";
inline constexpr char16_t kSettingsNotKeptText[] =
    u"Файл настроек '%s' не прочитан (%s), и сохранить его копию не удалось.\nФайл не будет перезаписан.";
// What was wrong with the file, for the texts above.
std::u16string settingsProblemText(const SettingsReadReport& report);

// Copies `file` (an unreadable settings file) to "<name>.bad-<stamp>" beside
// it, before anything is written over it; the stamp is the local date and
// time as "YYYYMMDD-HHMMSS". An existing copy is never replaced: the name
// then gets "-2", "-3", ... The path of the copy, or nullopt when none could
// be made.
std::optional<std::filesystem::path> keepUnreadableSettings(const std::filesystem::path& file,
                                                            std::string_view stamp);

// Decodes a settings image into `settings`, which holds the values to keep
// for whatever the image does not provide. With applyCurrentToolSet false
// the machines keep the tool sets of their own records (the file as it is,
// for a faithful copy) instead of taking the current tool set of their kind.
SettingsReadReport decodeSettings(std::span<const uint8_t> image, Settings& settings,
                                  bool applyCurrentToolSet = true);

// Encodes the settings at the current versions. When `currentMachine` is
// given (the live record of the connected machine), its magazine is written as
// the current tool set, its kind as the current tool set kind, and it is
// written in place of the stored machine of the same name.
std::vector<uint8_t> encodeSettings(const Settings& settings, const MachineRecord* currentMachine = nullptr);

// Reads `file` (normally dataDir / "KadEX.cfg") into `settings`. Being the
// first thing done with the file at start-up, it also removes temporaries
// that an earlier save left behind when its process was killed.
SettingsReadReport readSettings(const std::filesystem::path& file, Settings& settings,
                                bool applyCurrentToolSet = true);

// Writes the whole file anew. False when it could not be written; the old
// file is then left as it was.
bool writeSettings(const std::filesystem::path& file, const Settings& settings,
                   const MachineRecord* currentMachine = nullptr);

// Writes `bytes` to a temporary file beside `file`, flushes it to disk and
// renames it over `file`. False (old file untouched, temporary removed) on
// any failure. The new file keeps the old one's permission bits; when
// `file` is a symbolic link, its target is replaced and the link kept.
bool replaceFileAtomically(const std::filesystem::path& file, std::span<const uint8_t> bytes);

// Removes the temporaries "<name>.tmp<pid>_<n>" beside `file` (or beside
// its target, for a link) whose process no longer runs. Returns how many.
size_t removeStaleTemporaries(const std::filesystem::path& file);

}  // namespace kadex
