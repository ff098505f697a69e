#pragma once

#include "common/Json.h"

#include <optional>
#include <string>
#include <vector>

// The props of the AI builder panel's pieces, filled by the panel and shown by its widgets.

namespace ostrevan {

// The controller ids of one builder card (its node's properties, defaults filled in).
struct AiBuilderFieldIds
{
    std::string prompt = "pluginBuilder.prompt";
    std::string name = "pluginBuilder.name";
    std::string placement = "pluginBuilder.placement";
    std::string apiKey = "pluginBuilder.openAiApiKey";
    std::string buildInstructions = "pluginBuilder.aiBuildInstructions";

    static AiBuilderFieldIds of(const Json &node);

    bool operator==(const AiBuilderFieldIds &) const = default;
};

// "aiPluginBuilderCard": the title over the build's fields, the key buttons, the instructions
// line, the build button and the busy bar, then the console.
struct AiBuilderCardProps
{
    std::string title = "Ostrevan";
    double padding = 12;
    // A card's fields show the models of the ids of its first view.
    AiBuilderFieldIds ids = {};
    // The line under the instructions button.
    std::string preview = {};
    bool buildEnabled = true;
    // A build runs: the busy bar shows.
    bool busy = false;

    bool operator==(const AiBuilderCardProps &) const = default;
};

// One diagnostic of the console, as shown.
struct AiConsoleEntry
{
    std::string level = {};
    // Empty: no message line.
    std::string message = {};
    std::optional<std::string> details = std::nullopt;

    bool operator==(const AiConsoleEntry &) const = default;
};

// "aiPluginConsole": the newest diagnostics, or the line that says there are none.
struct AiConsoleProps
{
    std::vector<AiConsoleEntry> entries = {};
    std::string empty = "No AI/plugin diagnostics yet.";

    bool operator==(const AiConsoleProps &) const = default;
};

// "aiBuilderButton": the plugin list's builder entry and the history button, flat and
// left-aligned.
struct AiBuilderButtonProps
{
    enum class Style
    {
        // The history button.
        Text,
        // The builder entry: bold, with the plugin icon.
        Toggle
    };
    // What a press does: "toggleBuilder" or "clearGeneratedAiCards".
    std::string action = {};
    std::string text = {};
    Style style = Style::Text;
    bool enabled = true;

    bool operator==(const AiBuilderButtonProps &) const = default;
};

// "aiLastGeneratedCard": the record of the last generated plugin with its two repair buttons.
struct AiLastGeneratedCardProps
{
    std::string title = "Generated plugin loaded";
    std::vector<std::string> lines = {};
    // Each shown, when not empty, in a few lines of selectable text.
    std::string path = {};
    std::string prompt = {};

    bool operator==(const AiLastGeneratedCardProps &) const = default;
};

} // namespace ostrevan
