#include "runtime/widgets/ViewWidgetFactory.h"

#include "common/DebugLog.h"

namespace ostrevan {

void noteForeignProps(const ViewNode &view)
{
    debugPrint("RUNTIME VIEW PROPS MISMATCH kind=" + view.kind + " key=" + view.key);
}

void ViewWidgetRegistry::add(const char *kind, std::shared_ptr<const ViewWidgetFactory> factory)
{
    factories[kind] = std::move(factory);
}

const ViewWidgetFactory *ViewWidgetRegistry::find(const std::string &kind) const
{
    const auto found = factories.find(kind);
    return found == factories.end() ? nullptr : found->second.get();
}

ViewWidgetRegistry builtinViewWidgets()
{
    ViewWidgetRegistry registry;
    registerLayoutWidgets(registry);
    registerDisplayWidgets(registry);
    registerInputWidgets(registry);
    registerChoiceWidgets(registry);
    registerPlaceholderWidgets(registry);
    registerContainerWidgets(registry);
    registerWebWidgets(registry);
    registerSplitterWidgets(registry);
    registerKeyValueWidgets(registry);
    return registry;
}

} // namespace ostrevan
