#pragma once

namespace ostrevan {

class AiPluginBuilderPanel;
class PluginLibrary;
class PluginListPanel;
class RuntimeRenderer;
class ViewWidgetRegistry;

// Gives a renderer the widget side of its plugin library: the widgets of the plugin list's view
// kinds and the dialogs it asks for (view, edit, create and delete a plugin).
void attachPluginLibraryWidgets(RuntimeRenderer &renderer, PluginLibrary &library);

void registerPluginListWidgets(ViewWidgetRegistry &registry, PluginListPanel &panel);
void installPluginListDialogs(RuntimeRenderer &renderer, PluginListPanel &panel);
// The AI builder's card, console, entry buttons and last-generated card, and its two dialogs.
void registerAiPluginBuilderWidgets(ViewWidgetRegistry &registry, AiPluginBuilderPanel &panel);
void installAiPluginBuilderDialogs(RuntimeRenderer &renderer, AiPluginBuilderPanel &panel);

} // namespace ostrevan
