// The toolpath pane: the toolpath view with its bar (the view's plane, fit,
// close) and the building of the path on a worker thread. The program lines,
// the machine and the tool library are copied when a build starts, so the
// editor goes on while the path builds; a newer build or the pane's end
// cancels the one running. The bar shows the build's progress and, when the
// program does not translate, the failing line.
#pragma once

#include <QWidget>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/ToolpathView.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QToolButton;

namespace kadex {

inline constexpr char16_t kToolpathViewNames[][12] = {u"Z–X", u"X–Y", u"X–Z", u"Y–Z", u"Изометрия"};
inline constexpr char16_t kToolpathFitText[] = u"Вписать";
inline constexpr char16_t kToolpathCloseText[] = u"Закрыть";
inline constexpr char16_t kToolpathBuildingText[] = u"Построение траектории";
inline constexpr char16_t kToolpathErrorText[] = u"Траектория до строки %d";

class ToolpathPane : public QWidget {
  Q_OBJECT
 public:
  explicit ToolpathPane(QWidget* parent = nullptr);
  ~ToolpathPane() override;

  ToolpathView* view() const { return view_; }
  // Starts building the path of `lines` on `machine` (both copied).
  void build(std::vector<std::u16string> lines, const MachineRecord& machine, const ToolLibrary& library);
  // Waits for the running build and delivers its path (tests, the end of the
  // window).
  void waitForBuild();
  bool building() const { return worker_.joinable() && !delivered_; }
  QComboBox* viewBox() const { return viewBox_; }

 signals:
  void closeRequested();
  void pathBuilt();

 private:
  void deliver(uint64_t generation, std::shared_ptr<const Toolpath> path);
  void stopWorker();

  ToolpathView* view_;
  QComboBox* viewBox_;
  QProgressBar* progress_;
  QLabel* state_;
  std::thread worker_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  uint64_t generation_ = 0;
  bool delivered_ = true;
  // The finished path waiting to be delivered on the window's thread.
  std::shared_ptr<const Toolpath> pending_;
};

}  // namespace kadex
