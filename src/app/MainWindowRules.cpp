// Window-free rules of the main window; see MainWindowRules.h.
#include "app/MainWindowRules.h"

#include <algorithm>

#include "platform/Format.h"
#include "platform/Text.h"

namespace kadex {

void pushRecent(std::vector<std::u16string>& list, std::u16string_view path, int maxLength) {
  std::erase_if(list, [&](const std::u16string& e) { return e == path; });
  list.insert(list.begin(), std::u16string(path));
  while (int(list.size()) > std::max(0, maxLength)) list.pop_back();
}

std::vector<std::u16string> recentEntriesFor(const std::vector<std::u16string>& list,
                                             std::optional<MachineKind> machineKind) {
  std::vector<std::u16string> out;
  for (const auto& p : list) {
    if (machineKind) {
      std::u16string ext = fileExtension(p);
      if (ext != (*machineKind == MachineKind::Mill ? u".mll" : u".lth")) continue;
    }
    out.push_back(p);
  }
  return out;
}

std::u16string fileExtension(std::u16string_view path) {
  size_t dot = path.rfind(u'.');
  if (dot == std::u16string_view::npos || dot == 0) return {};
  return toLower(path.substr(dot));
}

FileKind fileKindOf(std::u16string_view path) {
  std::u16string ext = fileExtension(path);
  if (ext == u".mll") return FileKind::Mill;
  if (ext == u".lth") return FileKind::Lathe;
  return FileKind::None;
}

std::u16string fileNameOf(std::u16string_view path) {
  size_t sep = path.find_last_of(u"/\\");
  return std::u16string(sep == std::u16string_view::npos ? path : path.substr(sep + 1));
}

std::u16string commandLineProgram(std::u16string_view commandLine) {
  std::u16string s = trim(commandLine);
  if (!s.empty() && s.front() == u'"') s.erase(0, 1);
  if (!s.empty() && s.back() == u'"') s.pop_back();
  return s;
}

std::u16string titleText(std::u16string_view text) {
  if (text.empty()) return u"KadEX " + formatText(u"версия %d.%02d", {kVersionMajor, kVersionMinor});
  return u"KadEX " + std::u16string(text);
}

std::u16string periodicTitleText(std::u16string_view path, bool modified, std::u16string_view suffix) {
  return fileNameOf(path) + (modified ? u" (*) " : u" ") + std::u16string(suffix);
}

bool panelLocked(const PanelInputs& in) { return in.linkUp && (in.busy || !in.ready); }

PanelEnable computePanelEnable(const PanelInputs& in) {
  PanelEnable e;
  const bool machineMode = in.mode == WindowMode::Machine;
  const bool locked = panelLocked(in);
  const bool panel = machineMode && !locked && in.machineSelected;
  for (int i = 0; i < 4; ++i) {
    bool axisExists = !(i == 2 && in.axisCount <= 2) && !(i == 3 && in.axisCount <= 3);
    bool free = i == in.focusedAxisField ? !in.busy : !locked;
    e.axisField[size_t(i)] = machineMode && in.machineSelected && free && axisExists;
    e.axisButton[size_t(i)] = panel && axisExists;
  }
  e.zeroButtons = panel;
  e.countRuns = panel;
  e.start = panel;
  e.runCount = panel && !in.countRunsOn;
  e.magazine = panel;
  e.cutting = panel;
  e.machineList = machineMode && !locked;
  e.fileButtons = !machineMode;
  e.editor = !machineMode;
  e.secondJogPad = panel && in.axisCount > 2;
  return e;
}

std::u16string axisButtonLabel(const MachineRecord* machine, int i) {
  if (!machine || i < 0 || i >= machine->axisCount()) return {};
  return std::u16string(1, toUpperChar(machine->params.axisLetter(i))) + u"=";
}

std::u16string zeroButtonLabel(const MachineRecord* machine, int i) {
  if (!machine || i < 0 || i >= machine->axisCount()) return {};
  char16_t letter = toUpperChar(machine->params.axisLetter(i));
  return u"MZ" + std::u16string(1, letter) + u" Shift+" + std::u16string(1, letter);
}

std::vector<std::u16string> filteredMachineNames(const MachineList& machines, FileKind kind) {
  std::vector<std::u16string> names;
  for (const auto& [name, m] : machines.machines()) {
    if (kind == FileKind::Mill && m.kind() != MachineKind::Mill) continue;
    if (kind == FileKind::Lathe && m.kind() != MachineKind::Lathe) continue;
    names.push_back(name);
  }
  return names;
}

const MachineRecord* findMachineIgnoringCase(const MachineList& machines, std::u16string_view name) {
  if (const MachineRecord* m = machines.find(name)) return m;
  std::u16string wanted = toLower(name);
  for (const auto& [n, m] : machines.machines())
    if (toLower(n) == wanted) return &m;
  return nullptr;
}

namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::vector<std::u16string> splitWords(std::u16string_view s) {
  std::vector<std::u16string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isBlank(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !isBlank(s[i])) ++i;
    if (i > start) words.emplace_back(s.substr(start, i - start));
  }
  return words;
}

bool isNote(std::u16string_view line) {
  std::u16string t = trim(line);
  return t.starts_with(u"//");
}

// Text before an end-of-line "//" comment and the comment itself.
std::pair<std::u16string, std::u16string> splitComment(std::u16string_view line) {
  size_t c = line.find(u"//");
  if (c == std::u16string_view::npos) return {std::u16string(line), {}};
  return {std::u16string(line.substr(0, c)), std::u16string(line.substr(c))};
}

bool hasFix(std::u16string_view word) { return toLower(word).find(u":fix") != std::u16string::npos; }

std::u16string carryMarks(const std::u16string& current, const std::u16string& partner) {
  auto [curText, curComment] = splitComment(current);
  auto [newText, newComment] = splitComment(partner);
  std::vector<std::u16string> curWords = splitWords(curText);
  std::vector<std::u16string> fixed;
  for (size_t i = 1; i < curWords.size(); ++i)
    if (hasFix(curWords[i])) fixed.push_back(curWords[i]);
  bool takeComment = !curComment.empty() && newComment.empty();
  if (fixed.empty() && !takeComment) return partner;

  std::u16string text = newText;
  if (!fixed.empty()) {
    std::vector<std::u16string> words = splitWords(newText);
    for (const auto& f : fixed) {
      char16_t letter = toLowerChar(f[0]);
      bool placed = false;
      for (size_t i = 1; i < words.size() && !placed; ++i)
        if (toLowerChar(words[i][0]) == letter) {
          words[i] = f;
          placed = true;
        }
      if (!placed) words.push_back(f);
    }
    size_t lead = 0;
    while (lead < newText.size() && isBlank(newText[lead])) ++lead;
    text = newText.substr(0, lead);
    for (size_t i = 0; i < words.size(); ++i) text += (i ? u" " : u"") + words[i];
    if (!newComment.empty() || takeComment) text += u' ';
  }
  if (takeComment) {
    if (!text.empty() && !isBlank(text.back())) text += u' ';
    return text + curComment;
  }
  return text + newComment;
}

}  // namespace

std::vector<std::u16string> mergeUpdatedProgram(const std::vector<std::u16string>& current,
                                                const std::vector<std::u16string>& incoming) {
  std::vector<std::u16string> out;
  std::vector<std::u16string> notes;
  size_t k = 0;
  for (const auto& line : current) {
    if (isNote(line)) {
      notes.push_back(line);
      continue;
    }
    out.insert(out.end(), notes.begin(), notes.end());
    notes.clear();
    std::vector<std::u16string> words = splitWords(line);
    bool firstFixed = !words.empty() && hasFix(words[0]);
    if (k < incoming.size()) {
      const std::u16string& partner = incoming[k++];
      out.push_back(firstFixed ? line : carryMarks(line, partner));
    } else if (firstFixed) {
      out.push_back(line);
    }
  }
  for (; k < incoming.size(); ++k) out.push_back(incoming[k]);
  out.insert(out.end(), notes.begin(), notes.end());
  return out;
}

}  // namespace kadex
