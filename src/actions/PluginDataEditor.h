#pragma once

#include "common/Json.h"

#include <cstddef>
#include <string>
#include <vector>

namespace ostrevan {

// One line of the plugin data editor: a variable's name and value as typed.
struct PluginDataRow
{
    std::string key;
    std::string value;

    bool operator==(const PluginDataRow &) const = default;
};

// The working state of the plugin data editor while its dialog is open: the `pluginData` key it
// writes on Save, the entry being edited (a copy of the action's `value`) and the rows made from
// the entry's `variables`. Nothing here reaches plugin data: the dialog writes savedEntry() on
// Save, and a raw JSON apply changes only this working state.
class PluginDataEditor
{
public:
    // Reads an editPluginData action. Fails, before any dialog is shown, when the action has no
    // key (or a blank one), or when its `value`, or the `variables` inside it, is present but not
    // an object.
    static PluginDataEditor fromAction(const Json &action);

    const std::string &key() const { return key_; }
    // "Edit " and the entry's name, else "Edit Environment".
    std::string title() const;

    const std::vector<PluginDataRow> &rows() const { return rows_; }
    void setRowKey(std::size_t index, std::string key);
    void setRowValue(std::size_t index, std::string value);
    void addRow();
    void removeRow(std::size_t index);

    // The variables the rows stand for: keys trimmed, rows with a blank key skipped, values as
    // typed; of rows with the same trimmed key the later value wins, at the first one's place.
    Json variablesFromRows() const;
    // The entry with `variables` set from the rows: what Save writes.
    Json savedEntry() const;
    // The text of the raw JSON view: savedEntry() indented by two spaces per level.
    std::string rawJson() const;
    // Takes an edited raw JSON text: it must be an object whose `variables`, when present, is an
    // object too. On success the entry becomes that object and the rows its variables; on
    // failure (a Failure) nothing changes.
    void applyRawJson(const std::string &text);

    // A variable's text as a row shows it: null as the empty text, texts as they are, anything
    // else as its JSON text.
    static std::string variableText(const Json &value);

private:
    void takeVariables(const Json &variables);

    std::string key_;
    Json entry = Json::object();
    std::vector<PluginDataRow> rows_;
};

} // namespace ostrevan
