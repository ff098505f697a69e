#include "runtime/KeyValueTables.h"
#include "runtime/ViewKindProps.h"

#include "common/Text.h"
#include "common/UnwaitedTask.h"
#include "plugins/PluginManager.h"
#include "runtime/NodePipeline.h"
#include "runtime/NodePresentation.h"
#include "runtime/NodeTypes.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/TextModels.h"

#include <set>

namespace ostrevan {
namespace {

bool slugCharacter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::uint32_t withAlpha(AppThemeTokens::Color color, int alpha)
{
    return (color.argb & 0x00FFFFFFu) | (std::uint32_t(alpha) << 24);
}

ViewNode headingCell(const std::string &text, int flex, const AppThemeTokens &theme)
{
    ViewNode cell;
    cell.kind = "kvHeading";
    cell.props =
        KeyValueHeadingProps{.text = text, .fontSize = 13, .centered = true, .color = theme.text};
    cell.slot.fit = ViewSlot::Fit::Expanded;
    cell.slot.flex = flex;
    return cell;
}

ViewNode fixedSpace(double width)
{
    ViewNode space = ViewNode::emptyBox();
    space.slot.width = width;
    return space;
}

ViewNode tableButton(int table, const char *action, const std::string &key, const char *icon,
                     const char *tooltip)
{
    ViewNode button;
    button.kind = "kvButton";
    button.props = KeyValueButtonProps{
        .table = table, .action = action, .key = key, .icon = icon, .tooltip = tooltip};
    button.slot.width = 44;
    return button;
}

// An editable cell: its text model made or brought in line with the data, its target node
// registered, and a view that names the table and the cell.
ViewNode editableCell(NodeBuildContext &context, int table, const std::string &cellId,
                      const Json &targetNode, const std::string &hint, int flex,
                      const std::string &currentText)
{
    context.state.keyValueTables().controllerFor(cellId, currentText);
    const double fontSize = context.theme.bodySize;
    ViewNode view = context.pipeline.inspectableNativeNode(targetNode, [&](const Json &) {
        ViewNode cell;
        cell.kind = "kvCell";
        cell.props =
            KeyValueCellProps{.table = table, .cellId = cellId, .hint = hint, .fontSize = fontSize};
        return cell;
    });
    if (view.kind != "empty") {
        view.slot.fit = ViewSlot::Fit::Expanded;
        view.slot.flex = flex;
    }
    return view;
}

} // namespace

// One line of the table: a row whose children keep their slots, on its own background, with
// a line along its top when `borderColor` is given.
ViewNode tableLine(std::string key, std::uint32_t background,
                   std::optional<std::uint32_t> borderColor)
{
    ViewNode line;
    line.kind = "row";
    // Lines keep their widgets when pairs come and go above them, so a cell keeps its focus.
    line.key = std::move(key);
    line.props = RowProps{
        .align = RowProps::Align::Center,
        .decoration = RowDecoration{
            .background = PropsColor{background},
            .borderColor = borderColor ? std::optional(PropsColor{*borderColor}) : std::nullopt,
            .borderTop = borderColor.has_value()}};
    return line;
}

ViewNode verticalDivider(double height, std::uint32_t color)
{
    ViewNode divider;
    divider.kind = "kvDivider";
    divider.props = KeyValueDividerProps{.height = height, .color = PropsColor{color}};
    divider.width = 1;
    return divider;
}

std::string keyValueSlug(const std::string &keyLabel, const std::string &key)
{
    const std::string text = keyLabel + "_" + key;
    std::string slug;
    slug.reserve(text.size());
    bool replacing = false;
    for (const char c : text) {
        if (slugCharacter(static_cast<unsigned char>(c))) {
            slug += c;
            replacing = false;
        } else if (!replacing) {
            slug += '_';
            replacing = true;
        }
    }
    return slug;
}

std::vector<std::string> keyValueSlugs(const std::string &keyLabel,
                                        const std::vector<std::string> &keys)
{
    std::vector<std::string> slugs;
    slugs.reserve(keys.size());
    std::set<std::string> taken;
    for (const std::string &key : keys) {
        const std::string slug = keyValueSlug(keyLabel, key);
        std::string unique = slug;
        for (int suffix = 2; taken.contains(unique); ++suffix)
            unique = slug + "_" + std::to_string(suffix);
        taken.insert(unique);
        slugs.push_back(std::move(unique));
    }
    return slugs;
}

ViewNode keyValueEditorTable(NodeBuildContext &context,
                              const std::vector<std::pair<std::string, std::string>> &entries,
                              const std::string &keyLabel, KeyValueTableCallbacks callbacks,
                              const std::string &valueLabel)
{
    using Kind = KeyValueTables::CellKind;
    std::vector<std::pair<std::string, std::string>> kept;
    std::vector<std::string> keys;
    for (const auto &entry : entries) {
        if (trimmedText(entry.first).empty())
            continue;
        kept.push_back(entry);
        keys.push_back(entry.first);
    }
    const std::vector<std::string> slugs = keyValueSlugs(keyLabel, keys);

    KeyValueTables::Table table;
    table.keyLabel = keyLabel;
    table.valueLabel = valueLabel;
    table.callbacks = std::move(callbacks);
    table.addKeyId = "kvTable." + keyLabel + ".add.key";
    table.addValueId = "kvTable." + keyLabel + ".add.value";
    struct Line
    {
        std::string keyCellId;
        std::string valueCellId;
    };
    std::vector<Line> lines;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto &[key, value] = kept[i];
        Line line{"kvTable." + slugs[i] + ".key", "kvTable." + slugs[i] + ".value"};
        table.cells[line.keyCellId] = {Kind::Key, key,
                                       Json{{"type", "keyValueCell"},
                                            {"id", line.keyCellId},
                                            {"targetId", line.keyCellId},
                                            {"label", keyLabel + " Key"},
                                            {"value", key}}};
        table.cells[line.valueCellId] = {Kind::Value, key,
                                         Json{{"type", "keyValueCell"},
                                              {"id", line.valueCellId},
                                              {"targetId", line.valueCellId},
                                              {"label", keyLabel + " Value"},
                                              {"key", key},
                                              {"value", value}}};
        lines.push_back(std::move(line));
    }
    table.cells[table.addKeyId] = {Kind::AddKey, std::string(),
                                   Json{{"type", "keyValueAddCell"},
                                        {"id", table.addKeyId},
                                        {"targetId", table.addKeyId},
                                        {"label", "Add " + keyLabel},
                                        {"value", ""}}};
    table.cells[table.addValueId] = {Kind::AddValue, std::string(),
                                     Json{{"type", "keyValueAddCell"},
                                          {"id", table.addValueId},
                                          {"targetId", table.addValueId},
                                          {"label", "Add " + valueLabel},
                                          {"value", ""}}};
    const std::string addKeyId = table.addKeyId;
    const std::string addValueId = table.addValueId;
    KeyValueTables &tables = context.state.keyValueTables();
    const int number = tables.addTable(std::move(table));
    const KeyValueTables::Table &added = *tables.table(number);

    const AppThemeTokens &theme = context.theme;
    const std::uint32_t divider = dividerColor(theme).argb;
    const std::uint32_t background = theme.surface.argb;

    ViewNode box;
    box.kind = "kvTable";
    box.props = KeyValueTableProps{.border = PropsColor{divider}, .radius = 8};

    ViewNode heading = tableLine("kvLine:heading", withAlpha(theme.primary, 15), std::nullopt);
    heading.children.push_back(headingCell(keyLabel, 2, theme));
    heading.children.push_back(verticalDivider(38, divider));
    heading.children.push_back(headingCell(valueLabel, 3, theme));
    heading.children.push_back(verticalDivider(38, divider));
    heading.children.push_back(fixedSpace(44));
    box.children.push_back(std::move(heading));

    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto &[key, value] = kept[i];
        const Line &line = lines[i];
        ViewNode row = tableLine("kvLine:" + line.keyCellId, background, divider);
        row.children.push_back(editableCell(context, number, line.keyCellId,
                                            added.cells.at(line.keyCellId).node, keyLabel, 2, key));
        row.children.push_back(verticalDivider(42, divider));
        row.children.push_back(editableCell(context, number, line.valueCellId,
                                            added.cells.at(line.valueCellId).node, valueLabel, 3,
                                            value));
        row.children.push_back(verticalDivider(42, divider));
        row.children.push_back(tableButton(number, "delete", key, "delete", "Delete"));
        box.children.push_back(std::move(row));
    }

    ViewNode addLine = tableLine("kvLine:add", background, divider);
    addLine.children.push_back(editableCell(context, number, addKeyId,
                                            added.cells.at(addKeyId).node, "Add " + keyLabel, 2,
                                            std::string()));
    addLine.children.push_back(verticalDivider(42, divider));
    addLine.children.push_back(editableCell(context, number, addValueId,
                                            added.cells.at(addValueId).node, valueLabel, 3,
                                            std::string()));
    addLine.children.push_back(verticalDivider(42, divider));
    addLine.children.push_back(tableButton(number, "add", std::string(), "add", "Add"));
    box.children.push_back(std::move(addLine));
    return box;
}

KeyValueTables::KeyValueTables(RuntimeRendererState &state)
    : state(state), alive(std::make_shared<bool>(true))
{}

KeyValueTables::~KeyValueTables()
{
    *alive = false;
}

void KeyValueTables::beginBuild()
{
    tables.clear();
}

int KeyValueTables::addTable(Table table)
{
    tables.push_back(std::move(table));
    return int(tables.size()) - 1;
}

const KeyValueTables::Table *KeyValueTables::table(int number) const
{
    if (number < 0 || std::size_t(number) >= tables.size())
        return nullptr;
    return &tables[std::size_t(number)];
}

TextModel &KeyValueTables::controllerFor(const std::string &cellId, const std::string &currentText)
{
    TextModels &models = state.textModels();
    const QString current = QString::fromStdString(currentText);
    TextModel *model = models.find(cellId);
    if (!model) {
        model = &models.modelFor(cellId);
        model->followText(current);
    } else if (model->text() != current && !model->selectionValid()) {
        model->followText(current);
    }
    return *model;
}

void KeyValueTables::recordStep(const char *kind, Json fields)
{
    state.recordWorkflowStep(kind, std::move(fields));
}

void KeyValueTables::cellChanged(int number, const std::string &cellId, const std::string &text)
{
    const Table *found = table(number);
    const auto cell =
        found ? found->cells.find(cellId) : std::map<std::string, Cell>::const_iterator();
    if (!found || cell == found->cells.end() || state.isDisposed())
        return;
    recordStep("setValue", Json{{"node", cell->second.node}, {"value", text}, {"notify", false}});
    if (cell->second.kind == CellKind::Value && found->callbacks.onValueChanged)
        logUnwaited(found->callbacks.onValueChanged(cell->second.key, text),
                    "Key/value cell change");
}

void KeyValueTables::cellSubmitted(int number, const std::string &cellId, const std::string &text)
{
    const Table *found = table(number);
    const auto cell =
        found ? found->cells.find(cellId) : std::map<std::string, Cell>::const_iterator();
    if (!found || cell == found->cells.end() || state.isDisposed())
        return;
    recordStep("setValue", Json{{"node", cell->second.node}, {"value", text}, {"notify", true}});
    const std::string key = cell->second.key;
    switch (cell->second.kind) {
    case CellKind::Key: {
        const std::string renamed = trimmedText(text);
        if (renamed.empty() || renamed == key)
            return;
        logUnwaited(renameAndRebuild(found->callbacks, key, renamed), "Key/value rename");
        return;
    }
    case CellKind::Value:
        logUnwaited(submitValueAndRebuild(found->callbacks, key, text), "Key/value value submit");
        return;
    case CellKind::AddKey:
    case CellKind::AddValue:
        logUnwaited(submitAddRow(*found), "Key/value add");
        return;
    }
}

void KeyValueTables::deletePressed(int number, const std::string &key)
{
    const Table *found = table(number);
    if (!found || !found->callbacks.onDelete || state.isDisposed())
        return;
    // A copy: the owner's delete may ask for a build, never run one, but stay on the safe side.
    const auto onDelete = found->callbacks.onDelete;
    onDelete(key);
}

void KeyValueTables::addPressed(int number)
{
    const Table *found = table(number);
    if (!found || state.isDisposed())
        return;
    logUnwaited(submitAddRow(*found), "Key/value add");
}

QCoro::Task<> KeyValueTables::renameAndRebuild(KeyValueTableCallbacks callbacks, std::string oldKey,
                                               std::string newKey)
{
    const std::shared_ptr<bool> guard = alive;
    if (callbacks.onRename) {
        auto renaming = callbacks.onRename(oldKey, newKey);
        co_await renaming;
    }
    if (*guard)
        state.scheduleLocalRefresh();
}

QCoro::Task<> KeyValueTables::submitValueAndRebuild(KeyValueTableCallbacks callbacks,
                                                    std::string key, std::string value)
{
    const std::shared_ptr<bool> guard = alive;
    if (callbacks.onValueChanged) {
        auto changing = callbacks.onValueChanged(key, value);
        co_await changing;
    }
    if (*guard)
        state.scheduleLocalRefresh();
}

QCoro::Task<> KeyValueTables::submitAddRow(Table table)
{
    const std::shared_ptr<bool> guard = alive;
    const auto textOf = [this](const std::string &cellId) {
        const TextModel *model = state.textModels().find(cellId);
        return model ? model->text().toStdString() : std::string();
    };
    const std::string key = trimmedText(textOf(table.addKeyId));
    const std::string value = textOf(table.addValueId);
    if (key.empty())
        co_return;
    recordStep("setValue", Json{{"targetId", table.addKeyId}, {"value", key}, {"notify", false}});
    recordStep("setValue",
               Json{{"targetId", table.addValueId}, {"value", value}, {"notify", false}});
    const std::string clickId = lowerAscii(table.keyLabel).find("header") != std::string::npos
                                    ? "core.button.click-add-header"
                                    : "core.button.click-add-body";
    recordStep("click", Json{{"targetId", clickId},
                             {"node",
                              {{"type", "iconButton"},
                               {"id", clickId},
                               {"targetId", clickId},
                               {"label", "Add " + table.keyLabel}}},
                             {"notify", true}});
    if (table.callbacks.onAdd) {
        auto adding = table.callbacks.onAdd(key, value);
        co_await adding;
    }
    if (!*guard || state.isDisposed())
        co_return;
    for (const std::string &cellId : {table.addKeyId, table.addValueId}) {
        if (TextModel *model = state.textModels().find(cellId))
            model->setText(QString());
    }
    state.scheduleLocalRefresh();
}

QCoro::Task<> KeyValueTables::runTableCommand(std::string command, Json payload)
{
    const std::shared_ptr<bool> guard = alive;
    const std::string trimmed = trimmedText(command);
    if (trimmed.empty() || state.isDisposed())
        co_return;
    state.actions().syncPluginManagerStateFromRenderer();
    Json context{{"payload", std::move(payload)},
                 {"uiState", state.actions().uiStateFromControllers()}};
    auto running = state.pluginManager.runCommand(trimmed, std::move(context));
    Json result = co_await running;
    if (!*guard || state.isDisposed())
        co_return;
    if (result.is_object() || result.is_array()) {
        auto handling = state.actions().handlePluginCommandResult(std::move(result), trimmed);
        co_await handling;
    }
}

void KeyValueTables::jsonPressed(const std::string &command)
{
    logUnwaited(runTableCommand(command, Json::object()),
                "Key/value table JSON command " + trimmedText(command));
}

} // namespace ostrevan
