#pragma once

#include "theme/AppThemeTokens.h"

#include <optional>
#include <string>

// The props of the workflow recorder's controls, filled by the controls and shown by their
// widgets.

namespace ostrevan {

// "workflowRecorderPanel": the recorder's buttons over a line of status.
struct RecorderPanelProps
{
    std::string status = {};
    std::optional<AppThemeTokens::Color> border = std::nullopt;
    std::optional<AppThemeTokens::Color> color = std::nullopt;
    // The status line's text size.
    double statusSize = 12;

    bool operator==(const RecorderPanelProps &) const = default;
};

// "workflowRecorderButton": one of the buttons "record", "play", "save" and "load".
struct RecorderButtonProps
{
    std::string action = {};
    std::string label = {};
    bool enabled = true;
    // The record button while recording: it stops, in the danger colour.
    bool stop = false;
    std::optional<AppThemeTokens::Color> color = std::nullopt;
    std::optional<AppThemeTokens::Color> danger = std::nullopt;

    bool operator==(const RecorderButtonProps &) const = default;
};

} // namespace ostrevan
