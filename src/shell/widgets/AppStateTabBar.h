#pragma once

#include "theme/AppThemeTokens.h"
#include "common/Json.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>

class QHBoxLayout;
class QPushButton;
class QToolButton;

namespace ostrevan {

// The workspace tab bar in the app bar: "New workspace", "Save workspace state" and "Load
// workspace state", then one outlined button per tab with its close cross. Every control is a
// measured UI target (made by `measure`). It only draws and reports presses; the shell decides.
class AppStateTabBar : public QWidget
{
    Q_OBJECT

public:
    // Wraps a control as the measured target `id` and returns what goes into the row.
    using Measure = std::function<QWidget *(const std::string &id, QWidget *control)>;

    explicit AppStateTabBar(Measure measure, QWidget *parent = nullptr);

    // Shows `tabs` (named, in order) with the one whose id is `activeId` highlighted. Controls
    // of tabs still shown are kept (a press that removes its own tab finishes safely).
    void showTabs(const Json &tabs, const std::optional<std::string> &activeId,
                  const AppThemeTokens &theme);

    // The tab button and the close button of the tab, or nullptr.
    QPushButton *tabButton(const std::string &id) const;
    QToolButton *closeButton(const std::string &id) const;

Q_SIGNALS:
    void newWorkspaceRequested();
    void saveWorkspaceFileRequested();
    void loadWorkspaceFileRequested();
    void switchRequested(const std::string &id);
    void closeRequested(const std::string &id);

private:
    struct TabControls
    {
        QPointer<QWidget> holder;
        QPointer<QPushButton> tab;
        QPointer<QToolButton> close;
        QString shownName;
    };

    QToolButton *iconButton(const char *objectName, const char *icon, const QString &tooltip);
    TabControls makeTab(const std::string &id);
    void styleTab(TabControls &controls, const QString &name, bool active,
                   const AppThemeTokens &theme);

    Measure measure;
    QHBoxLayout *row;
    // By the tab's key: its id, and how many tabs before it have the same id.
    std::map<std::string, TabControls> tabControls;
};

} // namespace ostrevan
