// The main window's file commands: Open, Save, Save as, "Обновить УП", the
// questions they ask (save a modified program, overwrite a file) and the
// recent-file menus of the Open and "Обновить УП" buttons. The file rules
// that need no window are data/ProgramFiles.h; the merge is editor/ProgramUpdate.h.
#include <QComboBox>
#include <QFileDialog>
#include <QMenu>
#include <filesystem>

#include "app/CDozED2Dlg.h"
#include "editor/ProgramUpdate.h"
#include "language/ControlProgram.h"
#include "platform/Format.h"
#include "ui/BusyCursor.h"
#include "ui/QtText.h"

namespace kadex {

// The filters name the program kind: the save dialog the kind the program
// will be saved as, the open dialog the current machine's kind.
QString CDozED2Dlg::dialogFilter(bool save) const {
  FileKind kind = FileKind::None;
  if (save)
    kind = kindForSave(QStringLiteral("*"));
  else if (current_)
    kind = current_->kind() == MachineKind::Mill ? FileKind::Mill : FileKind::Lathe;
  if (kind == FileKind::Lathe) return QStringLiteral("Lathe files (*.lth);;All Files (*)");
  if (kind == FileKind::Mill) return QStringLiteral("Mill files (*.mll);;All Files (*)");
  if (save) return QStringLiteral("Mill files (*.mll);;Lathe files (*.lth);;All Files (*)");
  return QStringLiteral("Program files (*.lth *.mll);;Text files (*.txt);;All Files (*)");
}

FileKind CDozED2Dlg::kindForSave(const QString& chosenFilter) const {
  if (FileKind own = fileKindOf(path_); own != FileKind::None) return own;
  if (current_) return current_->kind() == MachineKind::Mill ? FileKind::Mill : FileKind::Lathe;
  if (chosenFilter.contains(QStringLiteral("*.lth"))) return FileKind::Lathe;
  if (chosenFilter.contains(QStringLiteral("*.mll")) || chosenFilter.isEmpty()) return FileKind::Mill;
  return FileKind::None;  // "All Files": the name stays as typed
}

bool CDozED2Dlg::askSaveModified() {
  if (!editor_->isModified()) return true;
  switch (OperatorMessage(kFileChangedQuestion, MessageButtons::YesNoCancel, MessageIcon::Question)) {
    case MessageAnswer::Yes: return saveCommand();
    case MessageAnswer::No: return true;
    default: return false;
  }
}

bool CDozED2Dlg::openProgram(const std::u16string& path) {
  if (!askSaveModified()) return false;
  setCountRuns(false);
  BusyCursor busy;
  path_ = path;
  editor_->setProgramPath(path);
  EditorModel::FileResult r = editor_->loadFromFile(path);
  if (!r.ok) {
    // Nothing was opened: the title and a later Save must not name the file.
    path_.clear();
    editor_->setProgramPath(path_);
    lastModifiedSeen_ = false;
    setTitle(u"");
    // The loader's own text when it has one (a NUL byte, not a file, too large).
    OperatorMessage(r.errorText.empty() ? formatText(kCannotOpenFile, {path}) : r.errorText, MessageButtons::Ok,
                    MessageIcon::Error);
    return false;
  }
  if (!r.warningText.empty()) OperatorMessage(r.warningText, MessageButtons::Ok, MessageIcon::Warning);
  lastModifiedSeen_ = false;
  setTitle(fileNameOf(path));
  machineForProgram(false);
  // The magazine panel shows the program's TOOL lines at once.
  readHeader(true);
  pushRecent(settings_.recentPrograms, path, display_.recentListLength);
  focusEditor();
  return true;
}

// The program file to open: from the test hook when one is set, else from
// the file dialog, starting in `start`; nullopt when the operator cancels.
static std::optional<std::u16string> askOpenPath(CDozED2Dlg* w, const QString& filter, const std::u16string& start) {
  if (w->chooseFile) return w->chooseFile(false, filter, qs(start));
  QString f = QFileDialog::getOpenFileName(w, QString(), qs(start), filter);
  if (f.isEmpty()) return std::nullopt;
  return ws(f);
}

void CDozED2Dlg::openCommand() {
  if (mode_ != WindowMode::Editor) return;
  const std::optional<std::u16string> chosen = askOpenPath(this, dialogFilter(false), lastDir_);
  if (!chosen) return;
  lastDir_ = std::filesystem::path(*chosen).parent_path().u16string();
  openProgram(*chosen);
}

bool CDozED2Dlg::writeProgram(const std::u16string& path) {
  {
    BusyCursor busy;
    if (editor_->saveToFile(path)) return true;
  }
  OperatorMessage(formatText(kCannotWriteFile, {path}), MessageButtons::Ok, MessageIcon::Error);
  return false;
}

bool CDozED2Dlg::confirmOverwrite(const std::u16string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::path(path), ec)) return true;
  return OperatorMessage(formatText(kFileExistsQuestion, {path}), MessageButtons::YesNo, MessageIcon::Question) ==
         MessageAnswer::Yes;
}

// The dialog's own overwrite question is off: the extension is added after
// the dialog, so only then is the real name known, and the question is the
// window's own Russian one (logged like every other).
std::optional<std::u16string> CDozED2Dlg::askSaveTarget(const std::u16string& start) {
  const QString filter = dialogFilter(true);
  QString chosenFilter;
  std::optional<std::u16string> chosen;
  if (chooseFile) {
    chosen = chooseFile(true, filter, qs(start));
  } else {
    QString f = QFileDialog::getSaveFileName(this, QString(), qs(start), filter, &chosenFilter,
                                             QFileDialog::DontConfirmOverwrite);
    if (!f.isEmpty()) chosen = ws(f);
  }
  if (!chosen || chosen->empty()) return std::nullopt;
  std::u16string path = withProgramExtension(*chosen, kindForSave(chosenFilter));
  if (!confirmOverwrite(path)) return std::nullopt;
  return path;
}

bool CDozED2Dlg::saveCommand() {
  std::u16string target = path_;
  bool asked = false;
  if (target.empty() || fileKindOf(target) == FileKind::None) {
    auto chosen = askSaveTarget(target.empty() ? lastDir_ : target);
    if (!chosen) return false;
    target = *chosen;
    asked = true;
  }
  path_ = target;
  editor_->setProgramPath(path_);
  setTitle(fileNameOf(path_));
  if (!writeProgram(path_)) return false;
  if (asked) pushRecent(settings_.recentPrograms, path_, display_.recentListLength);
  return true;
}

bool CDozED2Dlg::saveAsCommand() {
  std::u16string start = path_;
  size_t dot = start.rfind(u'.');
  size_t sep = start.find_last_of(u"/\\");
  if (dot != std::u16string::npos && (sep == std::u16string::npos || dot > sep + 1)) start.erase(dot);
  if (start.empty()) start = lastDir_;
  auto chosen = askSaveTarget(start);
  if (!chosen) return false;
  if (!writeProgram(*chosen)) return false;
  path_ = *chosen;
  editor_->setProgramPath(path_);
  lastDir_ = std::filesystem::path(path_).parent_path().u16string();
  setTitle(fileNameOf(path_));
  pushRecent(settings_.recentPrograms, path_, display_.recentListLength);
  return true;
}

void CDozED2Dlg::updateProgramCommand() {
  if (mode_ != WindowMode::Editor) return;
  setCountRuns(false);
  const std::optional<std::u16string> chosen = askOpenPath(this, dialogFilter(false), lastDir_);
  if (chosen) updateProgramFrom(*chosen);
}

bool CDozED2Dlg::updateProgramFrom(const std::u16string& path) {
  setCountRuns(false);
  ControlProgram incoming;
  bool loaded = false;
  std::u16string loadError;
  {
    BusyCursor busy;
    const ProgramLoadResult load = incoming.load(std::filesystem::path(path));
    loaded = load.ok;
    loadError = load.errorText;
    if (loaded) editor_->setLines(mergeUpdatedProgram(editor_->model().lines(), incoming.lines));
  }
  if (!loaded) {
    OperatorMessage(loadError.empty() ? formatText(kCannotOpenFile, {path}) : loadError, MessageButtons::Ok,
                    MessageIcon::Error);
    return false;
  }
  pushRecent(settings_.recentUpdateSources, path, display_.recentListLength);
  focusEditor();
  return true;
}

std::unique_ptr<QMenu> CDozED2Dlg::recentMenu(bool updateSources) {
  auto menu = std::make_unique<QMenu>(this);
  std::optional<MachineKind> kind;
  if (current_ && machineBox_->currentIndex() >= 0) kind = current_->kind();
  for (const auto& path : recentEntriesFor(updateSources ? settings_.recentUpdateSources : settings_.recentPrograms, kind)) {
    QAction* a = menu->addAction(qs(path));
    connect(a, &QAction::triggered, this, [this, path, updateSources] {
      if (updateSources)
        updateProgramFrom(path);
      else
        openProgram(path);
    });
  }
  menu->addSeparator();
  const char16_t* topic = updateSources ? u"update_content_button" : u"open_button";
  connect(menu->addAction(qs(kHelpItemText)), &QAction::triggered, this, [this, topic] { ShowHelp(topic); });
  return menu;
}

}  // namespace kadex
