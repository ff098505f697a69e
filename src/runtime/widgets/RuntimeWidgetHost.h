#pragma once

#include "runtime/ViewNode.h"
#include "runtime/widgets/ViewWidgetFactory.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrevan {

class RuntimeRendererState;

// The element of every drawn target, by target id, shared by every renderer; entries are
// overwritten, never removed.
std::map<std::string, QPointer<QWidget>> &sharedTargetContexts();

// Turns each built view tree into widgets inside one container widget. The node pipeline runs
// over the whole tree on every build; here only what changed is touched: a child keeps its
// widget from the last render when its key (target id or input id), its kind and, among
// siblings without a key, its position match, so focus, cursor, selection and scroll survive a
// full re-render. A widget whose view is gone is hidden and deleted later.
class RuntimeWidgetHost : public QObject
{
    Q_OBJECT

public:
    RuntimeWidgetHost(RuntimeRendererState &state, QWidget *container,
                      ViewWidgetRegistry factories = builtinViewWidgets());
    ~RuntimeWidgetHost() override;

    // Shows `view` in the container.
    void reconcile(ViewNode view);

    QWidget *rootWidget() const;
    // The drawn, measured targets of the last render in drawing order.
    const std::vector<std::pair<std::string, QPointer<QWidget>>> &targets() const
    {
        return measuredTargets;
    }
    // The widget of a target of the last render, or nullptr.
    QWidget *widgetForTarget(const std::string &targetId) const;

    // What the last reconcile did, for tests and benchmarks.
    struct Changes
    {
        int created = 0;
        int updated = 0;
        int removed = 0;
    };
    const Changes &lastChanges() const { return changes; }

    ViewWidgetRegistry &factories() { return registry; }

    // A context menu asked for over `textField` (a text field, or a selectable label, inside
    // `widget` or `widget` itself): when `widget` is a drawn target of this host that offers the
    // inspector, reports it and gives true. Text fields bring menus of their own, so they are
    // watched for the whole program and reach their nearest target through here.
    bool offerTextFieldMenu(QWidget *widget, QWidget *textField, const QPoint &globalPos);

Q_SIGNALS:
    // A right click on a drawn target (the innermost one under the pointer). `textField` is the
    // text field or selectable label under the pointer, whose own menu items stay beside the
    // inspector's; null over anything else.
    void targetContextMenuRequested(const std::string &targetId, const QPoint &globalPos,
                                    QWidget *textField);
    // A drawn target was shown, moved or resized (the layouts place new widgets after the
    // render).
    void targetGeometryChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Hosted;
    std::unique_ptr<Hosted> create(ViewNode &view, QWidget *parent);
    void reconcile(Hosted &hosted, ViewNode &view);
    void reconcileChildren(Hosted &hosted, std::vector<ViewNode> &views);
    void place(Hosted &hosted, bool force);
    void remove(std::unique_ptr<Hosted> hosted);
    void noteTarget(Hosted &hosted, bool changed);
    const ViewWidgetFactory &factory(const std::string &kind) const;

    RuntimeRendererState &state;
    QPointer<QWidget> container;
    ViewWidgetRegistry registry;
    std::unique_ptr<Hosted> root;
    std::vector<std::pair<std::string, QPointer<QWidget>>> measuredTargets;
    std::unordered_map<const QWidget *, Hosted *> targetOfWidget;
    Changes changes;
};

} // namespace ostrevan
