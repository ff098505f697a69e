#pragma once

#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>

namespace ostrevan {

// The dialogs that the body and headers editors open, as the widget that shows the renderer
// draws them: modal over its window, waited for; any way of closing them other than their
// confirming button counts as "Cancel". Until that widget installs them they fail with
// "<what> is not available in this view".

// The texts of two fields as typed.
struct KeyValueText
{
    std::string key;
    std::string value;
};

// Two text fields, "Cancel" and "Add".
struct KeyValueDialogRequest
{
    std::string title;
    std::string keyLabel;
    std::string valueLabel;
    enum class Spacing
    {
        // A gap of 8 between the fields; "Cancel" takes the keyboard focus away first.
        Card,
        // The fields directly one above the other.
        Tight
    };
    Spacing spacing = Spacing::Card;
};

// One multi-line, outlined text field of 560 by 420 holding `text`, "Cancel" and "Apply".
struct JsonTextDialogRequest
{
    std::string title;
    std::string label;
    std::string hint;
    std::string text;
};

struct RequestEditorDialogs
{
    // The fields' texts after "Add"; none after "Cancel".
    std::function<QCoro::Task<std::optional<KeyValueText>>(KeyValueDialogRequest)> askKeyValue;
    // The text as last edited after "Apply"; none after "Cancel".
    std::function<QCoro::Task<std::optional<std::string>>(JsonTextDialogRequest)> editJsonText;
};

// Dialogs that fail with "<what> is not available in this view", for a renderer without a window.
RequestEditorDialogs unavailableRequestEditorDialogs();

} // namespace ostrevan
