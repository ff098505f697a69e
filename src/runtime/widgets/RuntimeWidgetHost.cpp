/*
 * Keeps a tree of `Hosted` records beside the widgets and brings both in line with each new view
 * tree. `reconcile()` starts at the root: a view that matches a record updates its widget only
 * when the props differ, one without a match goes through `create()`, and records left over go
 * through `remove()`. Children are settled before `place()` hands their list to the parent's
 * factory. Along the way `measuredTargets` is rebuilt and `targetOfWidget` kept current, which the
 * two event filters use to turn a context menu into a signal carrying the target id.
 */
#include "runtime/widgets/RuntimeWidgetHost.h"

#include "common/DebugLog.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QMetaMethod>
#include <QVBoxLayout>

#include <unordered_map>

namespace ostrevan {

// The map is made on the first call and handed out by reference, so all callers write to the same
// one. An entry whose widget has been deleted stays in the map and reads as null.
std::map<std::string, QPointer<QWidget>> &sharedTargetContexts()
{
    static std::map<std::string, QPointer<QWidget>> contexts;
    return contexts;
}

namespace {

// The text field that a context menu event to `widget` is for: a line edit, a text edit (whose
// viewport receives the event) or a label whose text can be selected; null for anything else.
QWidget *textFieldOf(QWidget *widget)
{
    if (qobject_cast<QLineEdit *>(widget) || qobject_cast<QTextEdit *>(widget) ||
        qobject_cast<QPlainTextEdit *>(widget))
        return widget;
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->textInteractionFlags() & Qt::TextSelectableByMouse ? label : nullptr;
    // A text edit's viewport is a child of the edit, so the parent is checked. Comparing with
    // `viewport()` keeps other children, such as scroll bars, from counting as text.
    if (auto *area = qobject_cast<QAbstractScrollArea *>(widget ? widget->parentWidget() : nullptr);
        area && area->viewport() == widget &&
        (qobject_cast<QTextEdit *>(area) || qobject_cast<QPlainTextEdit *>(area)))
        return area;
    return nullptr;
}

// Watches the whole program for context menus over text fields, which handle them themselves
// before any target above them could; the nearest drawn target of a live host answers instead.
class TextFieldMenus final : public QObject
{
public:
    // Made on first use, with the application; none without one.
    static TextFieldMenus *instance()
    {
        // The application owns the object as its parent, so this pointer turns null when the
        // application goes; the `qApp` test then keeps a host destroyed later from making a new
        // one.
        static QPointer<TextFieldMenus> menus;
        if (!menus && qApp) {
            menus = new TextFieldMenus(qApp);
            qApp->installEventFilter(menus);
        }
        return menus;
    }

    // Not owned: a host adds itself in its constructor and takes itself out in its destructor, so
    // each pointer here is to a live host.
    std::vector<RuntimeWidgetHost *> hosts;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // An application filter sees the events of all objects in the GUI thread, so the cheap
        // tests come first. `isWidgetType()` is also what makes the cast below valid.
        if (event->type() != QEvent::ContextMenu || !watched->isWidgetType() || hosts.empty())
            return false;
        QWidget *field = textFieldOf(static_cast<QWidget *>(watched));
        if (!field)
            return false;
        const QPoint globalPos = static_cast<QContextMenuEvent *>(event)->globalPos();
        // The walk goes outward from the field, and each widget is offered to every host before
        // its parent is tried. So the nearest target wins whichever host drew it, as when one
        // renderer is nested in another's dialog.
        for (QWidget *widget = field; widget; widget = widget->parentWidget()) {
            for (RuntimeWidgetHost *host : hosts) {
                if (host->offerTextFieldMenu(widget, field, globalPos))
                    return true;
            }
        }
        return false;
    }

private:
    using QObject::QObject;
};

} // namespace

// One drawn view and its widget, with the hosted views of its children.
struct RuntimeWidgetHost::Hosted
{
    std::string kind;
    std::string key;
    std::string targetId;
    bool measured = false;
    QPointer<QWidget> widget;
    // Points into the registry, which must keep the factory for as long as this record lives.
    const ViewWidgetFactory *factory = nullptr;
    // The props the widget shows now; the next render compares against them to decide whether to
    // update.
    ViewProps props;
    ViewSlot slot;
    std::optional<double> width;
    std::vector<std::unique_ptr<Hosted>> children;
    // The children as last placed in the widget's layout.
    std::vector<HostedChild> placed;
};

RuntimeWidgetHost::RuntimeWidgetHost(RuntimeRendererState &state, QWidget *container,
                                     ViewWidgetRegistry factories)
    : QObject(container), state(state), container(container), registry(std::move(factories))
{
    if (!container->layout()) {
        auto *layout = new QVBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    if (TextFieldMenus *menus = TextFieldMenus::instance())
        menus->hosts.push_back(this);
}

RuntimeWidgetHost::~RuntimeWidgetHost()
{
    if (TextFieldMenus *menus = TextFieldMenus::instance())
        std::erase(menus->hosts, this);
}

bool RuntimeWidgetHost::offerTextFieldMenu(QWidget *widget, QWidget *textField,
                                           const QPoint &globalPos)
{
    const auto found = targetOfWidget.find(widget);
    if (found == targetOfWidget.end() || !found->second->measured)
        return false;
    // With no listener the menu is declined, so the event goes on and the field opens its own
    // menu.
    if (!isSignalConnected(QMetaMethod::fromSignal(&RuntimeWidgetHost::targetContextMenuRequested)))
        return false;
    Q_EMIT targetContextMenuRequested(found->second->targetId, globalPos, textField);
    return true;
}

QWidget *RuntimeWidgetHost::rootWidget() const
{
    return root ? root->widget.data() : nullptr;
}

QWidget *RuntimeWidgetHost::widgetForTarget(const std::string &targetId) const
{
    for (const auto &[id, widget] : measuredTargets) {
        if (id == targetId)
            return widget;
    }
    return nullptr;
}

const ViewWidgetFactory &RuntimeWidgetHost::factory(const std::string &kind) const
{
    if (const ViewWidgetFactory *factory = registry.find(kind))
        return *factory;
    // A view kind without widgets is a fault of its node type; show it like an unknown type.
    debugPrint("RUNTIME VIEW KIND MISSING kind=" + kind);
    // Dereferenced without a test, so the registry must always hold `unknownType`.
    return *registry.find("unknownType");
}

void RuntimeWidgetHost::reconcile(ViewNode view)
{
    // Both are reset before the container is tested, so after the container is gone a render
    // reports no changes and no targets.
    changes = {};
    measuredTargets.clear();
    if (!container)
        return;
    // The root is matched by kind alone; its key plays no part.
    if (root && root->kind == view.kind) {
        reconcile(*root, view);
    } else {
        if (root)
            remove(std::move(root));
        root = create(view, container);
        container->layout()->addWidget(root->widget);
    }
}

std::unique_ptr<RuntimeWidgetHost::Hosted> RuntimeWidgetHost::create(ViewNode &view,
                                                                      QWidget *parent)
{
    auto hosted = std::make_unique<Hosted>();
    hosted->kind = view.kind;
    hosted->key = view.key;
    hosted->factory = &factory(view.kind);
    ViewWidgetContext context{state, *this};
    QWidget *widget = hosted->factory->create(view, context);
    widget->setParent(parent);
    hosted->widget = widget;
    // Moved only after the factory has read the view, which would otherwise see emptied props.
    hosted->props = std::move(view.props);
    hosted->slot = view.slot;
    hosted->width = view.width;
    ++changes.created;

    QWidget *childParent = hosted->factory->childParent(widget);
    for (ViewNode &child : view.children)
        hosted->children.push_back(create(child, childParent));
    // Forced, because a new record has an empty `placed`: with no children, 0 equals 0 and the
    // call would be skipped, so the factory would never be given the empty list.
    place(*hosted, true);

    hosted->targetId = view.targetId;
    hosted->measured = view.measured;
    if (!hosted->targetId.empty()) {
        widget->setObjectName(QString::fromStdString(hosted->targetId));
        // The raw pointer stays good when siblings are reordered, since only the `unique_ptr`
        // moves between vectors and the record keeps its address.
        targetOfWidget[widget] = hosted.get();
        if (hosted->measured)
            widget->installEventFilter(this);
    }
    noteTarget(*hosted, true);
    return hosted;
}

void RuntimeWidgetHost::noteTarget(Hosted &hosted, bool changed)
{
    if (hosted.targetId.empty() || !hosted.measured)
        return;
    measuredTargets.emplace_back(hosted.targetId, hosted.widget);
    // Another renderer may have drawn the same id since; its element stays until this one's
    // widget changes.
    if (changed)
        sharedTargetContexts()[hosted.targetId] = hosted.widget;
}

void RuntimeWidgetHost::reconcile(Hosted &hosted, ViewNode &view)
{
    if (view.props != hosted.props) {
        ViewWidgetContext context{state, *this};
        hosted.factory->update(hosted.widget, view, context);
        hosted.props = std::move(view.props);
        ++changes.updated;
    }
    // Slot and width are only stored here. The parent's `place()` compares them with what it
    // placed last and lays out again if they differ.
    hosted.slot = view.slot;
    hosted.width = view.width;
    const bool targetChanged = hosted.targetId != view.targetId || hosted.measured != view.measured;
    if (targetChanged) {
        hosted.targetId = view.targetId;
        hosted.measured = view.measured;
        hosted.widget->setObjectName(QString::fromStdString(hosted.targetId));
        if (hosted.targetId.empty()) {
            targetOfWidget.erase(hosted.widget);
        } else {
            targetOfWidget[hosted.widget] = &hosted;
        }
        // Taken off first, which covers a target that is no longer measured; removing a filter
        // that was not installed does nothing.
        hosted.widget->removeEventFilter(this);
        if (!hosted.targetId.empty() && hosted.measured)
            hosted.widget->installEventFilter(this);
    }
    noteTarget(hosted, targetChanged);
    reconcileChildren(hosted, view.children);
}

void RuntimeWidgetHost::reconcileChildren(Hosted &hosted, std::vector<ViewNode> &views)
{
    std::vector<std::unique_ptr<Hosted>> old = std::move(hosted.children);
    hosted.children.clear();
    hosted.children.reserve(views.size());
    QWidget *childParent = hosted.factory->childParent(hosted.widget);

    // Usually nothing moved: each old child matches the view at its own position.
    bool samePlaces = old.size() == views.size();
    for (std::size_t i = 0; samePlaces && i < views.size(); ++i)
        samePlaces = old[i]->key == views[i].key && old[i]->kind == views[i].kind;
    if (samePlaces) {
        for (std::size_t i = 0; i < views.size(); ++i) {
            reconcile(*old[i], views[i]);
            hosted.children.push_back(std::move(old[i]));
        }
        // Still needed when nothing moved, because a child's slot or width may have changed.
        place(hosted, false);
        return;
    }

    // Otherwise match by key and kind; a key that repeats, or no key at all, matches by its
    // position among the siblings that share it.
    std::unordered_map<std::string, std::vector<std::size_t>> byKey;
    // The separator keeps pairs apart that would join to the same text: key `ab` with kind `c` and
    // key `a` with kind `bc`.
    const auto matchKey = [](const std::string &key, const std::string &kind) {
        return key + '\x1f' + kind;
    };
    // Filled from the end so that `back()` gives the lowest index. Three old children without a
    // key and of one kind give {2, 1, 0}; two new views then take 0 and 1, and child 2 is removed.
    for (std::size_t i = old.size(); i-- > 0;)
        byKey[matchKey(old[i]->key, old[i]->kind)].push_back(i);
    for (ViewNode &view : views) {
        auto found = byKey.find(matchKey(view.key, view.kind));
        if (found != byKey.end() && !found->second.empty()) {
            const std::size_t index = found->second.back();
            found->second.pop_back();
            reconcile(*old[index], view);
            // The move leaves null in `old`, which is how the loop below tells used children from
            // leftovers.
            hosted.children.push_back(std::move(old[index]));
        } else {
            hosted.children.push_back(create(view, childParent));
        }
    }
    for (auto &unused : old) {
        if (unused)
            remove(std::move(unused));
    }
    place(hosted, false);
}

// Calls the factory only when a child's widget, slot or width, or their number or order, differs
// from the last placement, so an unchanged container is not laid out again.
void RuntimeWidgetHost::place(Hosted &hosted, bool force)
{
    if (!force && hosted.placed.size() == hosted.children.size()) {
        bool same = true;
        for (std::size_t i = 0; same && i < hosted.children.size(); ++i) {
            const Hosted &child = *hosted.children[i];
            const HostedChild &before = hosted.placed[i];
            same = before.widget == child.widget && before.slot == child.slot &&
                   before.width == child.width;
        }
        if (same)
            return;
    }
    std::vector<HostedChild> placed;
    placed.reserve(hosted.children.size());
    for (const auto &child : hosted.children)
        placed.push_back({child->widget, child->slot, child->width});
    if (!force && placed == hosted.placed)
        return;
    hosted.factory->placeChildren(hosted.widget, placed);
    hosted.placed = std::move(placed);
}

// The whole subtree leaves `targetOfWidget` first, as its records die when this returns. Only the
// top widget is deleted, since Qt deletes descendants with it. `removed` therefore counts one per
// subtree, while `created` counts each widget: a panel with three children adds 4 when made and 1
// when removed.
void RuntimeWidgetHost::remove(std::unique_ptr<Hosted> hosted)
{
    std::vector<Hosted *> pending{hosted.get()};
    while (!pending.empty()) {
        Hosted *next = pending.back();
        pending.pop_back();
        targetOfWidget.erase(next->widget);
        for (const auto &child : next->children)
            pending.push_back(child.get());
    }
    if (hosted->widget) {
        hosted->widget->hide();
        // Deletion waits for the event loop, so a handler of this widget that is still running
        // does not lose its object.
        hosted->widget->deleteLater();
    }
    ++changes.removed;
}

bool RuntimeWidgetHost::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
        // Only reported; the widget must still get the event itself.
        Q_EMIT targetGeometryChanged();
        return false;
    case QEvent::ContextMenu:
        break;
    default:
        return false;
    }
    const auto found = targetOfWidget.find(static_cast<QWidget *>(watched));
    // A removed widget keeps its filter until it is deleted, but no longer has an entry here.
    if (found == targetOfWidget.end())
        return false;
    if (!isSignalConnected(QMetaMethod::fromSignal(&RuntimeWidgetHost::targetContextMenuRequested)))
        return false;
    const auto *menuEvent = static_cast<QContextMenuEvent *>(event);
    Q_EMIT targetContextMenuRequested(found->second->targetId, menuEvent->globalPos(), nullptr);
    // Stops the event, so it does not travel on to an enclosing target and open a second menu.
    return true;
}

} // namespace ostrevan
