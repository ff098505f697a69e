#pragma once

#include "common/Json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ostrevan {

// One row of a form's map editor. The id keys the row's line, so a row keeps its place and its
// fields when others are removed; ids come from a counter and never repeat while the program
// runs.
class MapEditorRow
{
public:
    explicit MapEditorRow(std::string keyText = {}, std::string valueText = {});

    std::string id;
    std::string keyText;
    std::string valueText;
};

// The working state of a plugin form (a showForm action) while its dialog is open: the fields
// in display order and the three stores the fields edit, keyed by field name — texts (text,
// textarea, number and unlisted types), plain values (hidden, checkbox, select) and map-editor
// rows. Nothing here reaches plugin data: values() is what the submit command receives.
class PluginForm
{
public:
    // One entry of the action's `fields`. An entry that is not a map, or has no name, is shown
    // as nothing and has no value.
    struct Field
    {
        std::string name;
        // "text", "textarea", "number", "hidden", "checkbox", "select", "mapEditor" or any
        // other text, which is shown as unsupported.
        std::string type;
        std::string label;
        // The select's choices, as texts (`options`, else `items`).
        std::vector<std::string> options;
        // The map editor's texts.
        std::string addText;
        std::string keyLabel;
        std::string valueLabel;

        bool shown() const { return !name.empty() && type != "hidden"; }
    };

    static constexpr double defaultWidth = 620;
    static constexpr double defaultHeight = 420;

    // None when the action's `fields` is not a list: no form is shown.
    static std::optional<PluginForm> fromAction(const Json &action);

    const std::string &title() const { return title_; }
    // The command the values are submitted to; none disables the save button.
    const std::optional<std::string> &submitCommand() const { return submitCommand_; }
    const std::string &submitText() const { return submitText_; }
    double width() const { return width_; }
    double height() const { return height_; }
    const std::vector<Field> &fields() const { return fields_; }

    // Texts of text, textarea, number and unlisted fields.
    std::string text(const std::string &name) const;
    void setText(const std::string &name, std::string text);
    // A checkbox is ticked only for the boolean true.
    bool checked(const std::string &name) const;
    void setChecked(const std::string &name, bool ticked);
    // A select's choice, made valid first: kept when it is one of the options, else the first
    // option (the empty text without options).
    std::string selected(const Field &field);
    void select(const Field &field, std::string option);

    const std::vector<MapEditorRow> &rows(const std::string &name) const;
    void addRow(const std::string &name);
    // The row with this id; nothing when there is none.
    void removeRow(const std::string &name, const std::string &rowId);
    void setRowKey(const std::string &name, const std::string &rowId, std::string text);
    void setRowValue(const std::string &name, const std::string &rowId, std::string text);

    // What Save submits: the texts (a number field's trimmed text read as an integer, else a
    // floating-point number, else the text as typed), then the plain values over them, then one
    // map per map editor (keys trimmed, blank keys left out, a later key's value winning).
    Json values() const;

private:
    MapEditorRow *findRow(const std::string &name, const std::string &rowId);

    std::string title_;
    std::optional<std::string> submitCommand_;
    std::string submitText_;
    double width_ = defaultWidth;
    double height_ = defaultHeight;
    std::vector<Field> fields_;
    Json texts = Json::object();
    Json plainValues = Json::object();
    std::vector<std::pair<std::string, std::vector<MapEditorRow>>> mapEditors;
};

} // namespace ostrevan
