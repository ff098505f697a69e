#include "automation/robot/widgets/UiRobotGeometry.h"

#include "automation/robot/widgets/RobotSpace.h"
#include "automation/robot/widgets/UiRobotInput.h"
#include "common/DebugLog.h"
#include "common/Failure.h"
#include "common/Text.h"
#include "runtime/ShellTargets.h"
#include "runtime/UiTargetRegistration.h"
#include "runtime/widgets/RuntimeWidgetHost.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace ostrevan {

RobotTargetKey robotTargetKey(const std::string &id)
{
    std::string key = trimmedText(id);
    if (!key.empty() && key.front() == '#')
        key = trimmedText(std::string_view(key).substr(1));
    std::string canonical = canonicalTargetId(key);
    return {std::move(key), std::move(canonical)};
}

UiRobotGeometry::UiRobotGeometry(const RobotSpace &space, UiRobotInput &input, RobotSleeper sleep)
    : space(space), input(input), sleep(std::move(sleep))
{}

UiRobotGeometry::~UiRobotGeometry() = default;

namespace {

bool laidOut(const QWidget *widget)
{
    return widget && widget->isVisible() && !widget->size().isEmpty();
}

std::optional<QRectF> storedRect(const std::map<std::string, QRectF> &rects, const std::string &id)
{
    const auto found = rects.find(id);
    if (found == rects.end())
        return std::nullopt;
    return found->second;
}

QRectF windowRectOf(const QWidget *widget)
{
    return {QPointF(widget->mapTo(widget->window(), QPoint(0, 0))), QSizeF(widget->size())};
}

bool nonEmpty(const QRectF &rect)
{
    return rect.left() < rect.right() && rect.top() < rect.bottom();
}

} // namespace

QWidget *UiRobotGeometry::liveElement(const std::string &id) const
{
    const auto &contexts = sharedTargetContexts();
    const auto found = contexts.find(id);
    if (found == contexts.end() || !laidOut(found->second))
        return nullptr;
    return found->second;
}

std::optional<UiRobotGeometry::Located> UiRobotGeometry::locate(const std::string &id) const
{
    const RobotTargetKey target = robotTargetKey(id);
    for (const std::string *candidate : {&target.canonical, &target.key}) {
        if (QWidget *element = liveElement(*candidate))
            return Located{space.globalRectToRobotLocal(windowRectOf(element)), element};
    }
    std::optional<QRectF> rect;
    for (const auto *rects : {&sharedTargetRects(), &shellTargetRects()}) {
        for (const std::string *candidate : {&target.canonical, &target.key}) {
            if (!rect)
                rect = storedRect(*rects, *candidate);
        }
    }
    if (!rect) {
        // Core ids stand for the controls that carry them out.
        static const std::map<std::string, std::vector<std::string>> standIns = {
            {"core.request.sendButton", {"sendButton"}},
            {"core.headers.addButton", {"headersEditor.addButton", "kvTable.Header.addButton"}},
            {"core.body.addButton", {"bodyEditor.addButton", "kvTable.Field.addButton"}},
        };
        if (const auto found = standIns.find(target.canonical); found != standIns.end()) {
            for (const std::string &standIn : found->second) {
                if (!rect)
                    rect = storedRect(sharedTargetRects(), standIn);
            }
        }
    }
    if (!rect)
        return std::nullopt;
    return Located{space.globalRectToRobotLocal(*rect), nullptr};
}

std::optional<QRectF> UiRobotGeometry::targetRectForTarget(const std::string &id) const
{
    const std::optional<Located> located = locate(id);
    if (!located)
        return std::nullopt;
    return located->rect;
}

std::optional<QRectF> UiRobotGeometry::visibleRobotRectForTarget(const std::string &id) const
{
    const std::optional<Located> located = locate(id);
    if (!located || !nonEmpty(located->rect))
        return std::nullopt;
    QRectF visible = located->rect.intersected(space.viewport());
    // What a parent does not show of its child, a person does not see either: scroll areas'
    // viewports, collapsed panels, splitters.
    if (located->element) {
        for (QWidget *parent = located->element->parentWidget(); parent && !parent->isWindow();
             parent = parent->parentWidget())
            visible = visible.intersected(space.globalRectToRobotLocal(windowRectOf(parent)));
    }
    if (!nonEmpty(visible) || visible.width() * visible.height() < minimumVisibleArea)
        return std::nullopt;
    return visible;
}

QCoro::Task<QPointF> UiRobotGeometry::visibleRobotPointForTarget(std::string id)
{
    std::optional<QRectF> visible = visibleRobotRectForTarget(id);
    if (!visible) {
        std::weak_ptr<int> alive = life;
        const bool revealed = co_await scrollRobotTargetIntoView(id);
        if (alive.expired())
            throw Failure("UI target is not visibly clickable in the current viewport: " + id);
        if (revealed)
            visible = visibleRobotRectForTarget(id);
    }
    if (!visible)
        throw Failure("UI target is not visibly clickable in the current viewport: " + id);
    co_return visible->center();
}

QPointF UiRobotGeometry::robotPointForTarget(const std::string &id) const
{
    if (const std::optional<QRectF> visible = visibleRobotRectForTarget(id))
        return visible->center();
    if (const std::optional<QRectF> rect = targetRectForTarget(id))
        return rect->center();
    const QSizeF window = space.captureBoundarySize();
    const double w = window.width();
    const double h = window.height();
    std::string k = robotTargetKey(id).canonical;
    std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto has = [&k](const char *word) { return k.find(word) != std::string::npos; };
    if (has("right") || has("plugin"))
        return {w - 180, 180};
    if (has("left") || has("collection"))
        return {180, 180};
    if (has("url"))
        return {0.48 * w, 96};
    if (has("send"))
        return {0.78 * w, 96};
    return {0.5 * w, 0.35 * h};
}

void UiRobotGeometry::revealThroughScrollAreas(QWidget *element) const
{
    for (QWidget *parent = element->parentWidget(); parent; parent = parent->parentWidget()) {
        auto *area = qobject_cast<QAbstractScrollArea *>(parent);
        if (!area || !area->viewport() || !area->viewport()->isAncestorOf(element))
            continue;
        const QRect inViewport(element->mapTo(area->viewport(), QPoint(0, 0)), element->size());
        const QSize viewport = area->viewport()->size();
        const auto align = [](QScrollBar *bar, int leading, int extent, int viewportExtent) {
            if (!bar || bar->maximum() <= bar->minimum())
                return;
            const double wanted = revealAlignment * (viewportExtent - extent);
            bar->setValue(bar->value() + int(std::lround(leading - wanted)));
        };
        align(area->verticalScrollBar(), inViewport.top(), inViewport.height(), viewport.height());
        align(area->horizontalScrollBar(), inViewport.left(), inViewport.width(), viewport.width());
    }
}

QCoro::Task<bool> UiRobotGeometry::scrollRobotTargetIntoView(std::string id)
{
    const RobotTargetKey target = robotTargetKey(id);
    QPointer<QWidget> element = liveElement(target.canonical);
    if (!element)
        element = liveElement(target.key);
    if (!element)
        co_return co_await scrollRobotTargetRectIntoView(id);
    bool revealed = true;
    try {
        revealThroughScrollAreas(element);
    } catch (const std::exception &error) {
        debugPrint("UI ROBOT ensureVisible failed target=" + id + " error=" + failureText(error));
        revealed = false;
    }
    if (!revealed)
        co_return co_await scrollRobotTargetRectIntoView(id);
    std::weak_ptr<int> alive = life;
    RobotSleeper wait = sleep;
    co_await wait(8);
    if (alive.expired())
        co_return false;
    co_return visibleRobotRectForTarget(id).has_value();
}

QCoro::Task<bool> UiRobotGeometry::scrollRobotTargetRectIntoView(std::string id)
{
    std::weak_ptr<int> alive = life;
    RobotSleeper wait = sleep;
    for (int pass = 0; pass < wheelPasses; ++pass) {
        if (visibleRobotRectForTarget(id))
            co_return true;
        const std::optional<QRectF> rect = targetRectForTarget(id);
        if (!rect)
            co_return false;
        const QRectF viewport = space.viewport();
        double amount = 0;
        if (rect->top() > viewport.bottom())
            amount = wheelPassDistance;
        else if (rect->bottom() < viewport.top())
            amount = -wheelPassDistance;
        else
            co_return false;
        const QPointF at(viewport.width() - 132, viewport.height() * 0.58);
        co_await input.dispatchRobotPointerScroll(at, 0, 8, amount);
        if (alive.expired())
            co_return false;
        co_await wait(8);
        if (alive.expired())
            co_return false;
    }
    co_return visibleRobotRectForTarget(id).has_value();
}

} // namespace ostrevan
