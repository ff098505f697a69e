#include "common/Text.h"
#include "requestviews/CollectionsTree.h"
#include "requestviews/CollectionsTreeProps.h"
#include "requestviews/widgets/RequestViewWidgets.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeIcons.h"
#include "runtime/widgets/ViewProps.h"
#include "runtime/widgets/ViewWidgetFactory.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

// The widget side of the collections tree: collection and folder tiles (a header row over the
// tiles inside, which exist only while the tile is open), request rows and the "New Folder"
// row. Presses go to the renderer's collections tree, which writes the workspace; the next
// render shows the result.

namespace ostrevan {
namespace {

QToolButton *iconButton(const char *icon, const QString &tooltip, const QString &objectName,
                        int size)
{
    auto *button = new QToolButton;
    const Json name = icon;
    button->setIcon(runtimeIcon(&name));
    button->setIconSize(QSize(size, size));
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A row that reports a left click inside it.
class PressRow : public QWidget
{
public:
    std::function<void()> pressed;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            pressed)
            pressed();
    }
};

class ElidingLabel : public QLabel
{
public:
    void setFullText(const QString &text)
    {
        full = text;
        setToolTip(text);
        elide();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() { setText(fontMetrics().elidedText(full, Qt::ElideRight, std::max(0, width()))); }
    QString full;
};

class TreeTile : public QWidget
{
public:
    TreeTile(RuntimeRendererState &state, CollectionsTree &tree) : state(state), tree(tree)
    {
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(0);
        header = new PressRow;
        header->setCursor(Qt::PointingHandCursor);
        row = new QHBoxLayout(header);
        row->setContentsMargins(4, 4, 0, 4);
        row->setSpacing(8);
        icon = new QLabel;
        row->addWidget(icon);
        title = new ElidingLabel;
        title->setTextFormat(Qt::PlainText);
        title->setMinimumWidth(0);
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(title, 1);
        newSubfolder = iconButton("add", QStringLiteral("New Subfolder"),
                                  QStringLiteral("treeNewSubfolder"), 18);
        row->addWidget(newSubfolder);
        remove = iconButton("delete", QString(), QStringLiteral("treeDelete"), 18);
        row->addWidget(remove);
        outer->addWidget(header);
        body = new QWidget;
        column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        outer->addWidget(body);

        header->pressed = [this] {
            if (!this->state.isDisposed())
                this->tree.setTileOpenInBackground(kind, id, !open);
        };
        connect(newSubfolder, &QToolButton::clicked, this, [this] { act("newSubfolder"); });
        connect(remove, &QToolButton::clicked, this, [this] {
            act(kind == "collection" ? "deleteCollection" : "deleteFolder");
        });
    }

    void apply(const TreeTileProps &props)
    {
        kind = props.tile;
        id = props.id;
        name = props.title;
        open = props.expanded;
        const bool folder = kind == "folder";
        setContentsMargins(px(props.indent), 0, 0, 0);
        header->setObjectName(QString::fromStdString(kind + "Tile:" + id));
        title->setFullText(QString::fromStdString(name));
        icon->setVisible(folder);
        if (folder) {
            const Json iconName = "folder";
            icon->setPixmap(runtimeIcon(&iconName).pixmap(18, 18));
        }
        newSubfolder->setVisible(folder);
        remove->setToolTip(folder ? QStringLiteral("Delete Folder")
                                  : QStringLiteral("Delete Collection"));
        QFont font = title->font();
        font.setBold(!folder);
        title->setFont(font);
    }

    QWidget *childParent() const { return body; }

    void placeChildren(const std::vector<HostedChild> &children)
    {
        clearLayout(column);
        for (const HostedChild &child : children)
            column->addWidget(child.widget);
        body->setVisible(!children.empty());
    }

    QWidget *body;

private:
    void act(const char *action)
    {
        if (!state.isDisposed())
            tree.tileActionInBackground(action, id, name);
    }

    RuntimeRendererState &state;
    CollectionsTree &tree;
    PressRow *header;
    QHBoxLayout *row;
    QLabel *icon;
    ElidingLabel *title;
    QToolButton *newSubfolder;
    QToolButton *remove;
    QVBoxLayout *column;
    std::string kind;
    std::string id;
    std::string name;
    bool open = false;
};

class RequestRow : public PressRow
{
public:
    RequestRow(RuntimeRendererState &state, CollectionsTree &tree) : state(state), tree(tree)
    {
        setCursor(Qt::PointingHandCursor);
        setAutoFillBackground(true);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 2, 0, 2);
        row->setSpacing(4);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        title = new ElidingLabel;
        title->setTextFormat(Qt::PlainText);
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        subtitle = new ElidingLabel;
        subtitle->setTextFormat(Qt::PlainText);
        subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QFont small = subtitle->font();
        small.setPixelSize(12);
        subtitle->setFont(small);
        texts->addWidget(title);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        move = iconButton("upload", QStringLiteral("Move Request"),
                          QStringLiteral("treeMoveRequest"), 18);
        remove = iconButton("delete", QStringLiteral("Delete Request"), QString(), 18);
        row->addWidget(move);
        row->addWidget(remove);
        pressed = [this] { act("select"); };
        connect(move, &QToolButton::clicked, this, [this] { act("moveRequest"); });
        connect(remove, &QToolButton::clicked, this, [this] { act("deleteRequest"); });
    }

    void apply(const RequestRowProps &props)
    {
        id = props.id;
        name = props.title;
        setObjectName(QString::fromStdString("requestTile:" + id));
        remove->setObjectName(QString::fromStdString("deleteRequest." + id));
        title->setFullText(QString::fromStdString(name));
        subtitle->setFullText(QString::fromStdString(props.subtitle));
        const bool selected = props.selected;
        QPalette palette = this->palette();
        QColor fill = qColor(props.selectedColor).value_or(QColor(Qt::blue));
        fill.setAlphaF(0.14);
        palette.setColor(QPalette::Window, selected ? fill : QColor(Qt::transparent));
        setPalette(palette);
    }

private:
    void act(const char *action)
    {
        if (!state.isDisposed())
            tree.tileActionInBackground(action, id, name);
    }

    RuntimeRendererState &state;
    CollectionsTree &tree;
    ElidingLabel *title;
    ElidingLabel *subtitle;
    QToolButton *move;
    QToolButton *remove;
    std::string id;
    std::string name;
};


class ActionRow : public PressRow
{
public:
    ActionRow(RuntimeRendererState &state, CollectionsTree &tree) : state(state), tree(tree)
    {
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 4, 0, 4);
        row->setSpacing(8);
        icon = new QLabel;
        text = new QLabel;
        text->setTextFormat(Qt::PlainText);
        row->addWidget(icon);
        row->addWidget(text, 1);
        pressed = [this] {
            if (!this->state.isDisposed())
                this->tree.tileActionInBackground(action, id, std::string());
        };
    }

    void apply(const TreeActionRowProps &props)
    {
        action = props.action;
        id = props.id;
        setObjectName(QString::fromStdString(action + ":" + id));
        text->setText(QString::fromStdString(props.text));
        const Json iconName = "add";
        icon->setPixmap(runtimeIcon(&iconName).pixmap(18, 18));
    }

private:
    RuntimeRendererState &state;
    CollectionsTree &tree;
    QLabel *icon;
    QLabel *text;
    std::string action;
    std::string id;
};


} // namespace

void registerCollectionsTreeWidgets(ViewWidgetRegistry &registry, CollectionsTree &tree)
{
    registry.add("treeTile",
                 std::make_shared<FeatureWidgets<TreeTile, CollectionsTree, TreeTileProps>>(tree));
    registry.add(
        "requestRow",
        std::make_shared<FeatureWidgets<RequestRow, CollectionsTree, RequestRowProps>>(tree));
    registry.add(
        "treeActionRow",
        std::make_shared<FeatureWidgets<ActionRow, CollectionsTree, TreeActionRowProps>>(tree));
}

} // namespace ostrevan
