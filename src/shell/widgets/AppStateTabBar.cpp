#include "shell/widgets/AppStateTabBar.h"

#include "uikit/widgets/AppIcons.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>

namespace ostrevan {
namespace {

constexpr int barHeight = 44;
constexpr QSize tabSize(148, 36);
constexpr QSize closeSize(22, 22);
constexpr int tabFontPixels = 13;
constexpr int tabPadding = 10;

QString css(const AppThemeTokens::Color &color, double alpha = 1.0)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alpha() / 255.0 * alpha, 'f', 3));
}

} // namespace

AppStateTabBar::AppStateTabBar(Measure measure, QWidget *parent)
    : QWidget(parent), measure(std::move(measure)), row(new QHBoxLayout(this))
{
    setObjectName(QStringLiteral("appStateTabBar"));
    setFixedHeight(barHeight);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    QToolButton *newWorkspace =
        iconButton("appStateNewWorkspaceButton", "add_box", QStringLiteral("New workspace"));
    QToolButton *saveFile = iconButton("appStateSaveWorkspaceFileButton", "save",
                                        QStringLiteral("Save workspace state"));
    QToolButton *loadFile = iconButton("appStateLoadWorkspaceFileButton", "folder_open",
                                        QStringLiteral("Load workspace state"));
    // "New workspace" answers to two target ids; both report the button's rectangle.
    row->addWidget(this->measure("appStateSaveTabButton",
                                 this->measure("appStateNewWorkspaceButton", newWorkspace)));
    row->addWidget(this->measure("appStateSaveWorkspaceFileButton", saveFile));
    row->addWidget(this->measure("appStateLoadWorkspaceFileButton", loadFile));
    row->addStretch(1);

    connect(newWorkspace, &QToolButton::clicked, this, [this] { Q_EMIT newWorkspaceRequested(); });
    connect(saveFile, &QToolButton::clicked, this, [this] { Q_EMIT saveWorkspaceFileRequested(); });
    connect(loadFile, &QToolButton::clicked, this, [this] { Q_EMIT loadWorkspaceFileRequested(); });
}

QToolButton *AppStateTabBar::iconButton(const char *objectName, const char *icon,
                                         const QString &tooltip)
{
    auto *button = new QToolButton;
    button->setObjectName(QString::fromLatin1(objectName));
    button->setIcon(appIcon(icon));
    button->setIconSize(QSize(20, 20));
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setFixedSize(40, 40);
    return button;
}

AppStateTabBar::TabControls AppStateTabBar::makeTab(const std::string &id)
{
    TabControls controls;
    controls.holder = new QWidget;
    auto *layout = new QHBoxLayout(controls.holder);
    // 4 pixels after the previous control, 4 between the tab and its cross.
    layout->setContentsMargins(4, 0, 0, 0);
    layout->setSpacing(4);

    controls.tab = new QPushButton;
    controls.tab->setObjectName(QString::fromStdString("appStateTab." + id));
    controls.tab->setFixedSize(tabSize);
    QFont font = controls.tab->font();
    font.setPixelSize(tabFontPixels);
    controls.tab->setFont(font);

    controls.close = new QToolButton;
    controls.close->setObjectName(QString::fromStdString("appStateTabClose." + id));
    controls.close->setIcon(appIcon("close"));
    controls.close->setIconSize(QSize(15, 15));
    controls.close->setAutoRaise(true);
    controls.close->setFixedSize(closeSize);

    // A tab without an id is drawn but is no target: nothing could find it.
    const bool targets = !id.empty();
    layout->addWidget(targets ? measure("appStateTab." + id, controls.tab) : controls.tab, 0,
                      Qt::AlignVCenter);
    layout->addWidget(targets ? measure("appStateTabClose." + id, controls.close) : controls.close,
                      0, Qt::AlignVCenter);

    connect(controls.tab, &QPushButton::clicked, this, [this, id] { Q_EMIT switchRequested(id); });
    connect(controls.close, &QToolButton::clicked, this, [this, id] { Q_EMIT closeRequested(id); });
    return controls;
}

void AppStateTabBar::styleTab(TabControls &controls, const QString &name, bool active,
                               const AppThemeTokens &theme)
{
    // The theme has no container colours of its own: the active tab takes the primary colour
    // with its foreground (white); the others the surface, the text colour and a divider edge.
    // The bar itself is primary, so the active tab is outlined in the foreground: an edge in
    // the primary colour would leave it indistinguishable from the bar.
    const QString fill = active ? css(theme.primary) : css(theme.surface);
    const QString text = active ? QStringLiteral("white") : css(theme.text);
    const QString edge = active ? QStringLiteral("white") : css(theme.secondary, 0.32);
    const QString sheet =
        QStringLiteral("QPushButton { background-color: %1; color: %2; border: 1px solid %3; "
                       "border-radius: %4px; padding: 0 %5px; text-align: center; }")
            .arg(fill, text, edge, QString::number(theme.radius), QString::number(tabPadding));
    // The bar is shown again on every workspace change; a new style sheet re-polishes.
    if (controls.tab->styleSheet() != sheet)
        controls.tab->setStyleSheet(sheet);
    controls.tab->setProperty("activeTab", active);
    if (controls.shownName == name && !controls.tab->text().isEmpty())
        return;
    controls.shownName = name;
    const int room = tabSize.width() - 2 * tabPadding - 2;
    controls.tab->setText(
        controls.tab->fontMetrics().elidedText(name, Qt::ElideRight, room, Qt::TextSingleLine));
    // The whole name, when the button had to cut it.
    controls.tab->setToolTip(controls.tab->text() == name ? QString() : name);
    controls.close->setToolTip(QStringLiteral("Close ") + name);
}

void AppStateTabBar::showTabs(const Json &tabs, const std::optional<std::string> &activeId,
                              const AppThemeTokens &theme)
{
    std::map<std::string, TabControls> kept;
    std::map<std::string, int> seen;
    // The first index after the three buttons.
    int index = 3;
    for (const Json &tab : tabs) {
        const Json *idMember = findMember(tab, "id");
        const std::string id =
            idMember && !idMember->is_null() ? lenientText(tab, "id") : std::string();
        const std::string key = id + '\n' + std::to_string(seen[id]++);
        TabControls controls;
        if (auto found = tabControls.find(key); found != tabControls.end()) {
            controls = found->second;
            tabControls.erase(found);
        } else {
            controls = makeTab(id);
        }
        if (row->indexOf(controls.holder) != index) {
            row->removeWidget(controls.holder);
            row->insertWidget(index, controls.holder);
        }
        ++index;
        const bool active = !id.empty() && activeId && *activeId == id;
        styleTab(controls, QString::fromStdString(lenientText(tab, "name")), active, theme);
        kept.emplace(key, controls);
    }
    // Later: one of them may be the button whose press removed its tab.
    for (auto &[key, controls] : tabControls) {
        if (controls.holder) {
            controls.holder->hide();
            row->removeWidget(controls.holder);
            controls.holder->deleteLater();
        }
    }
    tabControls = std::move(kept);
}

QPushButton *AppStateTabBar::tabButton(const std::string &id) const
{
    if (auto found = tabControls.find(id + "\n0"); found != tabControls.end())
        return found->second.tab;
    return nullptr;
}

QToolButton *AppStateTabBar::closeButton(const std::string &id) const
{
    if (auto found = tabControls.find(id + "\n0"); found != tabControls.end())
        return found->second.close;
    return nullptr;
}

} // namespace ostrevan
