#include "actions/PluginForm.h"

#include "common/JsonRead.h"
#include "common/Text.h"
#include "runtime/RuntimeText.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <set>

namespace ostrevan {
namespace {

// The form's entry for the name when its `value` map holds it (null included), else the field's
// `defaultValue`, else its `value`, else null.
Json initialValue(const Json &formValues, const Json &field, const std::string &name)
{
    for (const Json *source :
         {findMember(formValues, name), findMember(field, "defaultValue"), findMember(field, "value")}) {
        if (source)
            return *source;
    }
    return nullptr;
}

std::vector<std::string> optionTexts(const Json &field)
{
    const Json *options = findMember(field, "options");
    if (!options || options->is_null())
        options = findMember(field, "items");
    std::vector<std::string> texts;
    if (options && options->is_array()) {
        for (const Json &option : *options)
            texts.push_back(valueText(option));
    }
    return texts;
}

bool isOption(const std::vector<std::string> &options, const std::string &text)
{
    return std::find(options.begin(), options.end(), text) != options.end();
}

std::uint64_t nextRowNumber()
{
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

// A number field's text: an integer when the trimmed text is one (and fits), else a finite
// floating-point number when it is one, else the text as typed.
Json numberValue(const std::string &typed)
{
    const std::string trimmed = trimmedText(typed);
    if (trimmed.empty())
        return typed;
    const bool decimalCharacters = std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
    });
    if (!decimalCharacters)
        return typed;
    // from_chars takes no leading plus.
    std::string_view digits = trimmed;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '-' || digits.front() == '+')
            return typed;
    }
    const char *end = digits.data() + digits.size();
    std::int64_t integer = 0;
    if (auto [at, error] = std::from_chars(digits.data(), end, integer);
        error == std::errc() && at == end)
        return integer;
    double number = 0;
    if (auto [at, error] = std::from_chars(digits.data(), end, number);
        error == std::errc() && at == end && std::isfinite(number))
        return number;
    return typed;
}

} // namespace

MapEditorRow::MapEditorRow(std::string keyText, std::string valueText)
    : id(std::to_string(nextRowNumber())), keyText(std::move(keyText)),
      valueText(std::move(valueText))
{}

std::optional<PluginForm> PluginForm::fromAction(const Json &action)
{
    const Json *fields = findMember(action, "fields");
    if (!fields || !fields->is_array())
        return std::nullopt;
    PluginForm form;
    form.title_ = presentText(action, "title").value_or("Plugin Form");
    if (std::optional<std::string> command = presentText(action, "submitCommand");
        command && !trimmedText(*command).empty())
        form.submitCommand_ = std::move(command);
    form.submitText_ = presentText(action, "submitText").value_or("Save");
    if (const Json *width = findMember(action, "width"); width && width->is_number())
        form.width_ = width->get<double>();
    if (const Json *height = findMember(action, "height"); height && height->is_number())
        form.height_ = height->get<double>();

    const Json *given = findMember(action, "value");
    const Json formValues = given && given->is_object() ? *given : Json::object();
    for (const Json &entry : *fields) {
        Field field;
        if (!entry.is_object()) {
            form.fields_.push_back(std::move(field));
            continue;
        }
        field.name = presentText(entry, "name").value_or(std::string());
        field.type = presentText(entry, "type").value_or("text");
        field.label = presentText(entry, "label").value_or(field.name);
        field.options = optionTexts(entry);
        field.addText = presentText(entry, "addText").value_or("Add Row");
        field.keyLabel = presentText(entry, "keyLabel").value_or("Key");
        field.valueLabel = presentText(entry, "valueLabel").value_or("Value");
        const std::string name = field.name;
        const std::string type = field.type;
        const std::vector<std::string> options = field.options;
        form.fields_.push_back(std::move(field));
        if (name.empty())
            continue;

        Json initial = initialValue(formValues, entry, name);
        if (type == "hidden") {
            form.plainValues[name] = std::move(initial);
        } else if (type == "checkbox") {
            form.plainValues[name] = initial == Json(true) || initial == Json("true");
        } else if (type == "select") {
            const std::string text = valueTextOrEmpty(initial);
            form.plainValues[name] = isOption(options, text) && !initial.is_null()
                                         ? text
                                         : (options.empty() ? std::string() : options.front());
        } else if (type == "mapEditor") {
            std::vector<MapEditorRow> rows;
            if (initial.is_object()) {
                for (const auto &[key, value] : initial.items())
                    rows.emplace_back(key, valueTextOrEmpty(value));
            }
            const auto same = std::find_if(form.mapEditors.begin(), form.mapEditors.end(),
                                           [&name](const auto &editor) { return editor.first == name; });
            if (same != form.mapEditors.end())
                same->second = std::move(rows);
            else
                form.mapEditors.emplace_back(name, std::move(rows));
        } else {
            form.texts[name] = valueTextOrEmpty(initial);
        }
    }
    return form;
}

std::string PluginForm::text(const std::string &name) const
{
    const Json *value = findMember(texts, name);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

void PluginForm::setText(const std::string &name, std::string text)
{
    if (findMember(texts, name))
        texts[name] = std::move(text);
}

bool PluginForm::checked(const std::string &name) const
{
    const Json *value = findMember(plainValues, name);
    return value && *value == Json(true);
}

void PluginForm::setChecked(const std::string &name, bool ticked)
{
    plainValues[name] = ticked;
}

std::string PluginForm::selected(const Field &field)
{
    const Json *value = findMember(plainValues, field.name);
    const std::string current = value && value->is_string() ? value->get<std::string>() : "";
    if (isOption(field.options, current))
        return current;
    const std::string first = field.options.empty() ? std::string() : field.options.front();
    plainValues[field.name] = first;
    return first;
}

void PluginForm::select(const Field &field, std::string option)
{
    if (option.empty() && !field.options.empty())
        option = field.options.front();
    plainValues[field.name] = std::move(option);
}

const std::vector<MapEditorRow> &PluginForm::rows(const std::string &name) const
{
    static const std::vector<MapEditorRow> none;
    for (const auto &[editorName, rows] : mapEditors) {
        if (editorName == name)
            return rows;
    }
    return none;
}

void PluginForm::addRow(const std::string &name)
{
    for (auto &[editorName, rows] : mapEditors) {
        if (editorName == name) {
            rows.emplace_back();
            return;
        }
    }
}

void PluginForm::removeRow(const std::string &name, const std::string &rowId)
{
    for (auto &[editorName, rows] : mapEditors) {
        if (editorName == name)
            std::erase_if(rows, [&rowId](const MapEditorRow &row) { return row.id == rowId; });
    }
}

MapEditorRow *PluginForm::findRow(const std::string &name, const std::string &rowId)
{
    for (auto &[editorName, rows] : mapEditors) {
        if (editorName != name)
            continue;
        for (MapEditorRow &row : rows) {
            if (row.id == rowId)
                return &row;
        }
    }
    return nullptr;
}

void PluginForm::setRowKey(const std::string &name, const std::string &rowId, std::string text)
{
    if (MapEditorRow *row = findRow(name, rowId))
        row->keyText = std::move(text);
}

void PluginForm::setRowValue(const std::string &name, const std::string &rowId, std::string text)
{
    if (MapEditorRow *row = findRow(name, rowId))
        row->valueText = std::move(text);
}

Json PluginForm::values() const
{
    std::set<std::string> numberNames;
    for (const Field &field : fields_) {
        if (field.type == "number" && !field.name.empty())
            numberNames.insert(field.name);
    }
    Json values = Json::object();
    for (const auto &[name, text] : texts.items()) {
        const std::string typed = text.get<std::string>();
        values[name] = numberNames.contains(name) ? numberValue(typed) : Json(typed);
    }
    for (const auto &[name, value] : plainValues.items())
        values[name] = value;
    for (const auto &[name, rows] : mapEditors) {
        Json map = Json::object();
        for (const MapEditorRow &row : rows) {
            const std::string key = trimmedText(row.keyText);
            if (!key.empty())
                map[key] = row.valueText;
        }
        values[name] = std::move(map);
    }
    return values;
}

} // namespace ostrevan
