#include "requestviews/widgets/CollectionDialogWidgets.h"

#include "uikit/widgets/ActionDialogs.h"
#include "common/Failure.h"
#include "common/Text.h"
#include "common/UnwaitedTask.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/widgets/RuntimeRenderer.h"
#include "uikit/widgets/Navigator.h"

#include <QApplication>
#include <QCheckBox>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace ostrevan {
namespace {

constexpr QSize createCollectionContentSize(360, 80);
constexpr QSize moveContentSize(600, 560);
constexpr QSize saveContentSize(600, 620);

enum ItemRole
{
    KindRole = Qt::UserRole,
    CollectionRole,
    FolderRole,
    IdentityRole
};

QString qText(const std::string &text)
{
    return QString::fromStdString(text);
}

QIcon icon(const char *path)
{
    return QIcon(QString::fromLatin1(path));
}

Navigator *navigatorOf(const QPointer<QWidget> &anchor, const std::string &title)
{
    Navigator *navigator = anchor ? Navigator::of(anchor) : nullptr;
    if (!navigator)
        throw Failure("The dialog \"" + title + "\" cannot be shown outside a window");
    return navigator;
}

void popWith(QWidget *dialog, Json result)
{
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
    if (Navigator *navigator = Navigator::of(dialog))
        navigator->pop(std::move(result));
}

QCoro::Task<> createCollectionFrom(CollectionTargetPickerPtr picker,
                                   QPointer<CollectionTargetDialog> dialog)
{
    auto creating = picker->createCollection();
    const bool created = co_await creating;
    if (created && dialog)
        dialog->redraw();
}

// A small caption under a row's title.
QString titled(const std::string &title, const std::string &subtitle)
{
    return subtitle.empty() ? qText(title) : qText(title) + u'\n' + qText(subtitle);
}

} // namespace

CreateCollectionDialog::CreateCollectionDialog(QWidget *parent)
    : DialogFrame(QStringLiteral("New Collection"), createCollectionContentSize, parent)
{
    setObjectName(QStringLiteral("createCollectionDialog"));
    field = addLabelledField(contentLayout(), QStringLiteral("Collection Name"), QString(),
                             QStringLiteral("createCollectionName"), 0);
    contentLayout()->addStretch(1);
    QPushButton *cancel =
        addButton(QStringLiteral("Cancel"), QStringLiteral("createCollectionCancel"));
    QPushButton *createButton = addButton(QStringLiteral("Create"),
                                          QStringLiteral("createCollectionCreate"),
                                          ButtonStyle::Raised);
    connect(cancel, &QPushButton::clicked, this, [this] { closeWithoutSaving(); });
    connect(createButton, &QPushButton::clicked, this, [this] { saveAndClose(); });
    connect(field, &QLineEdit::returnPressed, this, [this] { saveAndClose(); });
}

void CreateCollectionDialog::saveAndClose()
{
    const std::string name = trimmedText(field->text().toStdString());
    if (name.empty())
        return;
    popWith(this, Json(name));
}

void CreateCollectionDialog::closeWithoutSaving()
{
    popWith(this, nullptr);
}

CollectionTargetDialog::CollectionTargetDialog(CollectionTargetPickerPtr chosen, QWidget *parent)
    : DialogFrame(qText(chosen->title()),
                  chosen->kind() == TargetDialogKind::Save ? saveContentSize : moveContentSize,
                  parent),
      picker(std::move(chosen))
{
    const bool save = picker->kind() == TargetDialogKind::Save;
    setObjectName(save ? QStringLiteral("saveRequestDialog") : QStringLiteral("moveRequestDialog"));
    QVBoxLayout *content = contentLayout();

    tree_ = new QTreeWidget;
    tree_->setObjectName(QStringLiteral("collectionTargetTree"));
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->setIndentation(10);
    tree_->setUniformRowHeights(false);
    tree_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree_->setSelectionMode(QAbstractItemView::NoSelection);
    tree_->setExpandsOnDoubleClick(false);
    tree_->setFrameShape(QFrame::NoFrame);

    if (save) {
        auto *summaryBox = new QFrame;
        summaryBox->setObjectName(QStringLiteral("saveRequestSummary"));
        summaryBox->setStyleSheet(
            QStringLiteral("#saveRequestSummary { border: 1px solid palette(highlight); "
                           "border-radius: 8px; background: palette(alternate-base); }"));
        auto *summaryRow = new QHBoxLayout(summaryBox);
        summaryRow->setContentsMargins(10, 10, 10, 10);
        summaryRow->setSpacing(8);
        auto *summaryIcon = new QLabel;
        summaryIcon->setPixmap(icon(":/icons/runtime/save.svg").pixmap(18, 18));
        summaryRow->addWidget(summaryIcon);
        summary = new QLabel;
        summary->setObjectName(QStringLiteral("saveRequestSummaryText"));
        summary->setTextFormat(Qt::PlainText);
        summaryRow->addWidget(summary, 1);
        content->addWidget(summaryBox);
        content->addSpacing(10);

        create = new QPushButton(icon(":/icons/add_box.svg"), QStringLiteral("Create Collection"));
        create->setObjectName(QStringLiteral("saveRequestCreateCollection"));
        auto *createRow = new QHBoxLayout;
        createRow->addWidget(create);
        createRow->addStretch(1);
        content->addLayout(createRow);
        content->addSpacing(12);

        auto *treeBox = new QFrame;
        treeBox->setObjectName(QStringLiteral("saveRequestTreeBox"));
        treeBox->setStyleSheet(QStringLiteral(
            "#saveRequestTreeBox { border: 1px solid palette(mid); border-radius: 8px; }"));
        auto *treeLayout = new QVBoxLayout(treeBox);
        treeLayout->setContentsMargins(1, 6, 1, 6);
        treeLayout->addWidget(tree_);
        content->addWidget(treeBox, 1);
        content->addSpacing(10);

        overwriteBox = new QCheckBox(QStringLiteral("Overwrite existing request"));
        overwriteBox->setObjectName(QStringLiteral("saveRequestOverwrite"));
        content->addWidget(overwriteBox);
        auto *overwriteHint =
            new QLabel(QStringLiteral("If off, a duplicate request will be saved with the same name."));
        QFont small = overwriteHint->font();
        small.setPixelSize(12);
        overwriteHint->setFont(small);
        content->addWidget(overwriteHint);

        connect(create, &QPushButton::clicked, this, [this] { runCreateCollection(); });
        connect(overwriteBox, &QCheckBox::toggled, this, [this](bool on) {
            picker->setOverwrite(on);
            redraw();
        });
    } else {
        content->addWidget(tree_, 1);
    }

    QPushButton *cancel = addButton(QStringLiteral("Cancel"), QStringLiteral("collectionTargetCancel"));
    confirm = addButton(QString(), QStringLiteral("collectionTargetConfirm"), ButtonStyle::Raised);
    confirm->setIcon(save ? icon(":/icons/runtime/save.svg") : icon(":/icons/folder_open.svg"));
    connect(cancel, &QPushButton::clicked, this, [this] { popWith(this, false); });
    connect(confirm, &QPushButton::clicked, this, [this] {
        if (picker->canConfirm())
            popWith(this, true);
    });

    connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *item) {
        if (!drawing)
            picker->setOpen(item->data(0, IdentityRole).toString().toStdString(), true);
    });
    connect(tree_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem *item) {
        if (!drawing)
            picker->setOpen(item->data(0, IdentityRole).toString().toStdString(), false);
    });
    connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) {
        // The row the user clicked is the target, tile or row alike.
        picker->selectTapped(TargetTreeTile::Kind(item->data(0, KindRole).toInt()),
                             item->data(0, CollectionRole).toString().toStdString(),
                             item->data(0, FolderRole).toString().toStdString());
        // Not inside the view's own click handling: the items are drawn anew.
        QTimer::singleShot(0, this, [this] { redraw(); });
    });
    redraw();
}

void CollectionTargetDialog::addTiles(QTreeWidgetItem *parent,
                                      const std::vector<TargetTreeTile> &tiles)
{
    const bool save = picker->kind() == TargetDialogKind::Save;
    for (const TargetTreeTile &tile : tiles) {
        auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
        item->setData(0, KindRole, int(tile.kind));
        item->setData(0, CollectionRole, qText(tile.collectionId));
        item->setData(0, FolderRole, qText(tile.folderId));
        item->setData(0, IdentityRole, qText(tile.identity));
        item->setText(0, titled(tile.title, tile.subtitle));
        item->setToolTip(0, qText(tile.title));
        QFont font = item->font(0);
        switch (tile.kind) {
        case TargetTreeTile::Kind::Collection:
            item->setIcon(0, icon(tile.isTarget ? ":/icons/runtime/folder.svg"
                                                : ":/icons/folder_open.svg"));
            font.setBold(tile.isTarget);
            break;
        case TargetTreeTile::Kind::Folder:
            item->setIcon(0, tile.isTarget && save ? icon(":/icons/check.svg")
                             : tile.isTarget       ? icon(":/icons/folder_open.svg")
                                                   : icon(":/icons/runtime/folder.svg"));
            font.setBold(tile.isTarget);
            break;
        case TargetTreeTile::Kind::Root:
            item->setIcon(0, tile.isTarget ? icon(":/icons/check.svg")
                                           : icon(":/icons/folder_open.svg"));
            break;
        case TargetTreeTile::Kind::Action:
            item->setIcon(0, save ? icon(":/icons/runtime/save.svg")
                                  : icon(":/icons/folder_open.svg"));
            break;
        }
        item->setFont(0, font);
        const bool row = tile.kind == TargetTreeTile::Kind::Root ||
                         tile.kind == TargetTreeTile::Kind::Action;
        if (row && tile.isTarget)
            item->setBackground(0, tree_->palette().brush(QPalette::AlternateBase));
        addTiles(item, tile.children);
        if (!row)
            item->setExpanded(tile.open);
    }
}

void CollectionTargetDialog::redraw()
{
    drawing = true;
    const int scrolled = tree_->verticalScrollBar()->value();
    tree_->clear();
    addTiles(nullptr, picker->tree());
    tree_->verticalScrollBar()->setValue(scrolled);
    drawing = false;
    confirm->setText(qText(picker->confirmText()));
    confirm->setEnabled(picker->canConfirm());
    if (summary)
        summary->setText(qText(picker->summaryText()));
    if (picker->takeScrollRequest())
        QTimer::singleShot(0, this, [this] { scrollToTargetFolder(); });
}

QTreeWidgetItem *CollectionTargetDialog::tileItem(const std::string &collectionId,
                                                  const std::string &folderId) const
{
    const auto kind = folderId.empty() ? TargetTreeTile::Kind::Collection
                                       : TargetTreeTile::Kind::Folder;
    for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
        QTreeWidgetItem *item = *it;
        if (TargetTreeTile::Kind(item->data(0, KindRole).toInt()) == kind &&
            item->data(0, CollectionRole).toString() == qText(collectionId) &&
            item->data(0, FolderRole).toString() == qText(folderId))
            return item;
    }
    return nullptr;
}

QTreeWidgetItem *CollectionTargetDialog::rowItem(const std::string &collectionId,
                                                 const std::string &folderId) const
{
    const auto kind = folderId.empty() ? TargetTreeTile::Kind::Root : TargetTreeTile::Kind::Action;
    for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
        QTreeWidgetItem *item = *it;
        if (TargetTreeTile::Kind(item->data(0, KindRole).toInt()) == kind &&
            item->data(0, CollectionRole).toString() == qText(collectionId) &&
            item->data(0, FolderRole).toString() == qText(folderId))
            return item;
    }
    return nullptr;
}

void CollectionTargetDialog::scrollToTargetFolder()
{
    const CollectionTarget &target = picker->target();
    if (!target.collectionId || !target.folderId)
        return;
    QTreeWidgetItem *item = tileItem(*target.collectionId, *target.folderId);
    for (QTreeWidgetItem *above = item ? item->parent() : nullptr; above; above = above->parent())
        if (!above->isExpanded())
            return;
    if (!item)
        return;
    const QRect rect = tree_->visualItemRect(item);
    if (!rect.isValid())
        return;
    QScrollBar *bar = tree_->verticalScrollBar();
    const int wanted =
        bar->value() + rect.top() - int(tree_->viewport()->height() * 0.25);
    auto *animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(350);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(bar->value());
    animation->setEndValue(std::clamp(wanted, bar->minimum(), bar->maximum()));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    Q_EMIT scrolledToTarget();
}

void CollectionTargetDialog::runCreateCollection()
{
    logUnwaited(createCollectionFrom(picker, QPointer<CollectionTargetDialog>(this)),
                "Create Collection");
}

QCoro::Task<std::optional<std::string>> askCollectionName(QPointer<QWidget> anchor)
{
    Navigator *navigator = navigatorOf(anchor, "New Collection");
    auto shown = navigator->showDialog(new CreateCollectionDialog);
    const Json result = co_await shown;
    if (!result.is_string())
        co_return std::nullopt;
    co_return trimmedText(result.get<std::string>());
}

QCoro::Task<bool> chooseCollectionTarget(QPointer<QWidget> anchor,
                                         CollectionTargetPickerPtr picker)
{
    Navigator *navigator = navigatorOf(anchor, picker->title());
    auto shown = navigator->showDialog(new CollectionTargetDialog(picker));
    const Json result = co_await shown;
    co_return result.is_boolean() && result.get<bool>();
}

void installCollectionDialogs(RuntimeRenderer &renderer, CollectionDialogs &collectionDialogs)
{
    QPointer<QWidget> guard(&renderer);
    CollectionDialogPorts &dialogs = collectionDialogs.dialogs;
    dialogs.askCollectionName = [guard] { return askCollectionName(guard); };
    dialogs.chooseTarget = [guard](CollectionTargetPickerPtr picker) {
        return chooseCollectionTarget(guard, std::move(picker));
    };
}

} // namespace ostrevan
