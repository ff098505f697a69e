#include "actions/PluginDataEditor.h"

#include "common/Text.h"
#include "runtime/RuntimeText.h"


namespace ostrevan {
namespace {

// An object member, or an empty object when absent or null; any other kind fails with `what`.
Json objectOrEmpty(const Json &object, std::string_view key, const std::string &what)
{
    const Json *value = findMember(object, key);
    if (!value || value->is_null())
        return Json::object();
    if (!value->is_object())
        throw Failure(what + " must be an object, not " + jsonTypeName(*value));
    return *value;
}

} // namespace

PluginDataEditor PluginDataEditor::fromAction(const Json &action)
{
    const Json *key = findMember(action, "key");
    // Without a key the entry would be written under a made-up name.
    const std::string keyText = key && !key->is_null() ? valueText(*key) : std::string();
    if (trimmedText(keyText).empty())
        throw Failure("editPluginData requires a key");

    PluginDataEditor editor;
    editor.key_ = keyText;
    editor.entry = objectOrEmpty(action, "value", "The editPluginData value");
    editor.takeVariables(objectOrEmpty(editor.entry, "variables", "The editPluginData variables"));
    return editor;
}

std::string PluginDataEditor::title() const
{
    const Json *name = findMember(entry, "name");
    return "Edit " + (name && !name->is_null() ? valueText(*name) : std::string("Environment"));
}

void PluginDataEditor::setRowKey(std::size_t index, std::string key)
{
    if (index < rows_.size())
        rows_[index].key = std::move(key);
}

void PluginDataEditor::setRowValue(std::size_t index, std::string value)
{
    if (index < rows_.size())
        rows_[index].value = std::move(value);
}

void PluginDataEditor::addRow()
{
    rows_.push_back({});
}

void PluginDataEditor::removeRow(std::size_t index)
{
    if (index < rows_.size())
        rows_.erase(rows_.begin() + std::ptrdiff_t(index));
}

Json PluginDataEditor::variablesFromRows() const
{
    // An ordered map keeps the first row's place when a later row has the same key.
    Json variables = Json::object();
    for (const PluginDataRow &row : rows_) {
        const std::string key = trimmedText(row.key);
        if (key.empty())
            continue;
        variables[key] = row.value;
    }
    return variables;
}

Json PluginDataEditor::savedEntry() const
{
    Json saved = entry;
    saved["variables"] = variablesFromRows();
    return saved;
}

std::string PluginDataEditor::rawJson() const
{
    return dumpJson(savedEntry(), 2);
}

void PluginDataEditor::applyRawJson(const std::string &text)
{
    Json parsed = parseJson(text);
    if (!parsed.is_object())
        throw Failure("JSON must be an object");
    const Json variables = objectOrEmpty(parsed, "variables", "JSON variables");
    entry = std::move(parsed);
    takeVariables(variables);
}

std::string PluginDataEditor::variableText(const Json &value)
{
    if (value.is_null())
        return {};
    return valueText(value);
}

void PluginDataEditor::takeVariables(const Json &variables)
{
    rows_.clear();
    for (const auto &[name, value] : variables.items())
        rows_.push_back({name, variableText(value)});
}

} // namespace ostrevan
