#pragma once

#include "runtime/RuntimeTimers.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace ostrevan {

// The state of the renderer's stateful containers: the open state of every expander (sections,
// accordions, plugin cards and the collapsible built-in panels) by expander id, and the state of
// each drawn container element (an expander's header and mounted children, a batched child
// list, a tab set's selection).
//
// The open-state maps outlive every element: they hold the user's last choice, so a container
// removed and drawn anew (filtered out and shown again, a tab page switched away and back)
// opens as it was left. The element states are those of the widgets of one render: each build
// names the elements it draws (by key and occurrence), an element drawn again keeps its state,
// and one that a build no longer draws is dropped with its pending steps.
class RuntimeElementStates
{
public:
    // `refresh` posts one render of the renderer; element changes (a toggle, a delayed step)
    // go through it, never render in place.
    explicit RuntimeElementStates(std::function<void()> refresh);
    ~RuntimeElementStates();

    void setTimers(std::unique_ptr<RuntimeTimers> timers);

    // --- Build cycle --------------------------------------------------------------------------
    void beginBuild();
    // Drops the elements this build did not draw, with their pending steps.
    void endBuild();
    // The key of the next element drawn under `base` in this build: the base and its occurrence,
    // so that containers sharing one id (and one open state) are still elements of their own.
    std::string elementKey(const std::string &base);

    // --- Open state ---------------------------------------------------------------------------
    struct Resolution
    {
        bool initiallyExpanded = false;
        int resetToken = 0;
    };
    // Whether the user's last choice, the node's `expanded` property or a runtime override of
    // `expanded` (its revision) decides the open state of expander `id`, run at every render.
    Resolution resolveOpenState(const std::string &id, bool expanded, int revision);
    // The user's choice (a toggle, a press by target id).
    void setOpenState(const std::string &id, bool open);
    std::optional<bool> openState(const std::string &id) const;

    // --- Expanders ----------------------------------------------------------------------------
    enum class ExpanderKind
    {
        // Mounts its children 260 ms after it opens, unmounts them 120 ms after it closes.
        Local,
        // The plugin card: opens and closes its children at once.
        RightPanelCard
    };
    struct Expander
    {
        std::string id;
        ExpanderKind kind = ExpanderKind::Local;
        bool initiallyExpanded = false;
        int resetToken = 0;
        bool expanded = false;
        bool childrenMounted = false;
        int generation = 0;
        std::optional<RuntimeTimers::Handle> pending;
        bool drawn = false;

        bool childrenShown() const { return expanded && childrenMounted; }
    };
    // The element `key` of expander `id` as this build draws it: set up from the resolution
    // when new; reset to it when its reset token rose or its initial state changed.
    const Expander &expander(const std::string &key, const std::string &id, ExpanderKind kind,
                             const Resolution &resolution);
    const Expander *findExpander(const std::string &key) const;
    // A tap on the header: the opposite open state.
    void toggleExpander(const std::string &key);
    void setExpanded(const std::string &key, bool expanded);

    // --- Batched children ---------------------------------------------------------------------
    static constexpr std::size_t initialBatch = 2;
    static constexpr std::size_t batchSize = 2;
    static constexpr int batchDelayMillis = 16;
    // How many leading entries of the list element `key` shows in this build; a list whose
    // signature or layout kind changed starts again from the first batch.
    std::size_t batchedCount(const std::string &key, const std::string &signature,
                             const std::string &layoutKind, std::size_t entries);

    // --- Tab sets -----------------------------------------------------------------------------
    // The selected tab of tab set `key` (the first at first), within its `count` tabs.
    int selectedTab(const std::string &key, int count);
    void selectTab(const std::string &key, int index);

    static constexpr int mountDelayMillis = 260;
    static constexpr int unmountDelayMillis = 120;

private:
    struct Batch
    {
        std::string signature;
        std::string layoutKind;
        std::size_t visibleCount = 0;
        std::size_t entries = 0;
        std::optional<RuntimeTimers::Handle> timer;
        bool drawn = false;
    };
    struct Tabs
    {
        int selected = 0;
        bool drawn = false;
    };

    void scheduleNextBatch(const std::string &key, Batch &batch);
    void cancel(std::optional<RuntimeTimers::Handle> &handle);
    RuntimeTimers &timers();

    std::function<void()> refresh;
    std::unique_ptr<RuntimeTimers> timers_;

    std::map<std::string, bool> expanderOpenStates;
    std::map<std::string, bool> expanderLastExpandedProps;
    std::map<std::string, int> expanderSeenRevisions;

    std::map<std::string, int> occurrences;
    std::map<std::string, Expander> expanders;
    std::map<std::string, Batch> batches;
    std::map<std::string, Tabs> tabSets;
};

} // namespace ostrevan
