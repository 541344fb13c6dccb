// One-item help menus; see HelpMenu.h.
#include "ui/HelpMenu.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QWidget>

#include "ui/CCustomEdit.h"
#include "ui/MachinePanel.h"
#include "ui/QtText.h"

namespace kadex {

namespace {

// One filter serves every tagged widget under a root, and it reads the topic at the moment of the
// right click, so a topic changed later is the one that gets shown.
class HelpMenuFilter final : public QObject {
 public:
  HelpMenuFilter(QObject* parent, std::function<void(const std::u16string&)> showHelp)
      : QObject(parent), showHelp_(std::move(showHelp)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::ContextMenu) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w) return false;
    const QString topic = w->property(kHelpTopicProperty).toString();
    // An empty topic returns false, so the widget's own context menu handling runs.
    if (topic.isEmpty()) return false;
    QMenu menu(w);
    connect(menu.addAction(qs(kHelpItemText)), &QAction::triggered, this, [this, topic] {
      if (showHelp_) showHelp_(ws(topic));
    });
    // exec waits until the menu closes, and returning true keeps the widget's own menu from
    // showing.
    menu.exec(static_cast<QContextMenuEvent*>(e)->globalPos());
    return true;
  }

 private:
  std::function<void(const std::u16string&)> showHelp_;
};

}  // namespace

void offerHelpMenus(QWidget* root, std::function<void(const std::u16string& topic)> showHelp) {
  auto* filter = new HelpMenuFilter(root, std::move(showHelp));
  auto tagged = [](QWidget* w) { return !w->property(kHelpTopicProperty).toString().isEmpty(); };
  // Only widgets tagged at the time of this call are watched; a widget created or tagged
  // afterwards gets no menu from here.
  if (tagged(root)) root->installEventFilter(filter);
  for (QWidget* w : root->findChildren<QWidget*>())
    if (tagged(w)) w->installEventFilter(filter);
}

}  // namespace kadex
