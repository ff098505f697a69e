#include "runtime/RuntimeElementStates.h"

#include <algorithm>

namespace ostrevan {

RuntimeElementStates::RuntimeElementStates(std::function<void()> refresh)
    : refresh(std::move(refresh))
{}

RuntimeElementStates::~RuntimeElementStates()
{
    // The timers go first: no step may run into the maps while they are destroyed.
    timers_.reset();
}

void RuntimeElementStates::setTimers(std::unique_ptr<RuntimeTimers> timers)
{
    for (auto &[key, element] : expanders)
        cancel(element.pending);
    for (auto &[key, batch] : batches)
        cancel(batch.timer);
    timers_ = std::move(timers);
}

RuntimeTimers &RuntimeElementStates::timers()
{
    if (!timers_)
        timers_ = makeEventLoopTimers();
    return *timers_;
}

void RuntimeElementStates::cancel(std::optional<RuntimeTimers::Handle> &handle)
{
    if (handle && timers_)
        timers_->cancel(*handle);
    handle.reset();
}

// --- Build cycle ------------------------------------------------------------------------------

void RuntimeElementStates::beginBuild()
{
    occurrences.clear();
    for (auto &[key, element] : expanders)
        element.drawn = false;
    for (auto &[key, batch] : batches)
        batch.drawn = false;
    for (auto &[key, tabs] : tabSets)
        tabs.drawn = false;
}

void RuntimeElementStates::endBuild()
{
    for (auto it = expanders.begin(); it != expanders.end();) {
        if (it->second.drawn) {
            ++it;
            continue;
        }
        cancel(it->second.pending);
        it = expanders.erase(it);
    }
    for (auto it = batches.begin(); it != batches.end();) {
        if (it->second.drawn) {
            ++it;
            continue;
        }
        cancel(it->second.timer);
        it = batches.erase(it);
    }
    std::erase_if(tabSets, [](const auto &entry) { return !entry.second.drawn; });
}

std::string RuntimeElementStates::elementKey(const std::string &base)
{
    const int occurrence = occurrences[base]++;
    return base + '#' + std::to_string(occurrence);
}

// --- Open state -------------------------------------------------------------------------------

RuntimeElementStates::Resolution
RuntimeElementStates::resolveOpenState(const std::string &id, bool expanded, int revision)
{
    if (const auto seen = expanderSeenRevisions.find(id);
        seen == expanderSeenRevisions.end()) {
        expanderSeenRevisions[id] = revision;
    } else if (seen->second != revision) {
        seen->second = revision;
        if (revision > 0)
            expanderOpenStates[id] = expanded;
    }
    if (const auto last = expanderLastExpandedProps.find(id);
        last == expanderLastExpandedProps.end()) {
        expanderLastExpandedProps[id] = expanded;
    } else if (last->second != expanded) {
        last->second = expanded;
        expanderOpenStates[id] = expanded;
    }
    const auto open = expanderOpenStates.find(id);
    return {open != expanderOpenStates.end() ? open->second : expanded, revision};
}

void RuntimeElementStates::setOpenState(const std::string &id, bool open)
{
    expanderOpenStates[id] = open;
}

std::optional<bool> RuntimeElementStates::openState(const std::string &id) const
{
    const auto found = expanderOpenStates.find(id);
    if (found == expanderOpenStates.end())
        return std::nullopt;
    return found->second;
}

// --- Expanders --------------------------------------------------------------------------------

const RuntimeElementStates::Expander &
RuntimeElementStates::expander(const std::string &key, const std::string &id, ExpanderKind kind,
                               const Resolution &resolution)
{
    auto [it, made] = expanders.try_emplace(key);
    Expander &element = it->second;
    element.drawn = true;
    element.id = id;
    element.kind = kind;
    if (made) {
        element.initiallyExpanded = resolution.initiallyExpanded;
        element.resetToken = resolution.resetToken;
        element.expanded = element.childrenMounted = resolution.initiallyExpanded;
        return element;
    }
    const bool reset = (resolution.resetToken != element.resetToken && resolution.resetToken > 0) ||
                       resolution.initiallyExpanded != element.initiallyExpanded;
    element.initiallyExpanded = resolution.initiallyExpanded;
    element.resetToken = resolution.resetToken;
    if (reset) {
        // Straight to the new state, children included: no delayed step is waited for.
        element.expanded = element.childrenMounted = resolution.initiallyExpanded;
        ++element.generation;
        cancel(element.pending);
    }
    return element;
}

const RuntimeElementStates::Expander *RuntimeElementStates::findExpander(const std::string &key) const
{
    const auto found = expanders.find(key);
    return found == expanders.end() ? nullptr : &found->second;
}

void RuntimeElementStates::toggleExpander(const std::string &key)
{
    if (const auto found = expanders.find(key); found != expanders.end())
        setExpanded(key, !found->second.expanded);
}

void RuntimeElementStates::setExpanded(const std::string &key, bool expanded)
{
    const auto found = expanders.find(key);
    if (found == expanders.end())
        return;
    Expander &element = found->second;
    const int generation = ++element.generation;
    cancel(element.pending);
    element.expanded = expanded;
    if (element.kind == ExpanderKind::RightPanelCard) {
        element.childrenMounted = expanded;
    } else {
        element.pending = timers().start(
            expanded ? mountDelayMillis : unmountDelayMillis, [this, key, generation, expanded] {
                const auto still = expanders.find(key);
                if (still == expanders.end() || still->second.generation != generation)
                    return;
                still->second.pending.reset();
                still->second.childrenMounted = expanded;
                refresh();
            });
    }
    // The choice outlives the element; it is not a reason to rebuild the app definition. The
    // next render resolves the open state to this choice: the element takes it as its initial
    // state now, so that render does not count it as a change and skip the delayed steps.
    expanderOpenStates[element.id] = expanded;
    element.initiallyExpanded = expanded;
    refresh();
}

// --- Batched children -------------------------------------------------------------------------

std::size_t RuntimeElementStates::batchedCount(const std::string &key, const std::string &signature,
                                               const std::string &layoutKind, std::size_t entries)
{
    auto [it, made] = batches.try_emplace(key);
    Batch &batch = it->second;
    batch.drawn = true;
    if (made || batch.signature != signature || batch.layoutKind != layoutKind) {
        cancel(batch.timer);
        batch.signature = signature;
        batch.layoutKind = layoutKind;
        batch.entries = entries;
        batch.visibleCount = std::min(initialBatch, entries);
        scheduleNextBatch(key, batch);
    }
    return batch.visibleCount;
}

void RuntimeElementStates::scheduleNextBatch(const std::string &key, Batch &batch)
{
    if (batch.visibleCount >= batch.entries)
        return;
    batch.timer = timers().start(batchDelayMillis, [this, key] {
        const auto found = batches.find(key);
        if (found == batches.end())
            return;
        Batch &current = found->second;
        current.timer.reset();
        current.visibleCount = std::min(current.visibleCount + batchSize, current.entries);
        scheduleNextBatch(key, current);
        refresh();
    });
}

// --- Tab sets ---------------------------------------------------------------------------------

int RuntimeElementStates::selectedTab(const std::string &key, int count)
{
    Tabs &tabs = tabSets[key];
    tabs.drawn = true;
    tabs.selected = std::clamp(tabs.selected, 0, std::max(count - 1, 0));
    return tabs.selected;
}

void RuntimeElementStates::selectTab(const std::string &key, int index)
{
    const auto found = tabSets.find(key);
    if (found == tabSets.end() || found->second.selected == index || index < 0)
        return;
    found->second.selected = index;
    refresh();
}

} // namespace ostrevan
