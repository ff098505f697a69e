#pragma once

#include "common/Json.h"
#include "runtime/ViewNode.h"

#include <cstdint>
#include <optional>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ostrevan {

class RuntimeRendererState;
class TextModel;
struct NodeBuildContext;

// The slug of a pair in a key/value table: "<key heading>_<key>" with every run of characters
// other than ASCII letters, digits and "_" made one "_".
std::string keyValueSlug(const std::string &keyLabel, const std::string &key);
// The slugs of a table's keys, in order. Keys that differ only in the characters the slug
// replaces would share cells, text models and targets; a slug that an earlier key took
// already gets "_2", "_3", ... (the first free one), so every pair keeps its own.
std::vector<std::string> keyValueSlugs(const std::string &keyLabel,
                                        const std::vector<std::string> &keys);

// What a key/value table asks its owner to do; the owner changes the data, which reaches the
// table at a later build. Each may be empty.
struct KeyValueTableCallbacks
{
    // A pair to add (trimmed key, value as typed); awaited.
    std::function<QCoro::Task<>(std::string key, std::string value)> onAdd;
    // The pair to delete; the owner asks for the next build itself.
    std::function<void(std::string key)> onDelete;
    // Old and new (trimmed) key; awaited.
    std::function<QCoro::Task<>(std::string oldKey, std::string newKey)> onRename;
    // A value cell's text: on every change (not awaited) and on submit (awaited).
    std::function<QCoro::Task<>(std::string key, std::string value)> onValueChanged;
};

// One line of a key/value table: a row whose children keep their slots (it is keyed by `key`),
// on its own background, with a line along its top when `borderColor` is given.
ViewNode tableLine(std::string key, std::uint32_t background,
                   std::optional<std::uint32_t> borderColor);
// The thin vertical line between the cells of a key/value table line.
ViewNode verticalDivider(double height, std::uint32_t color);

// The generic editable key/value table: a heading line, one line of two cells per pair whose
// key is not blank, and an add line. Every cell is a UI target ("kvTable.<slug>.key" and
// ".value", "kvTable.<key heading>.add.key" and ".add.value") with a text model of the same id.
ViewNode keyValueEditorTable(NodeBuildContext &context,
                              const std::vector<std::pair<std::string, std::string>> &entries,
                              const std::string &keyLabel, KeyValueTableCallbacks callbacks,
                              const std::string &valueLabel);

// The key/value tables drawn by one renderer in its current build, and what their cells and
// buttons do. The widgets name a table by the number its views carry; every build starts the
// numbering again, so a widget only ever reaches the table of the build that drew it.
class KeyValueTables
{
public:
    explicit KeyValueTables(RuntimeRendererState &state);
    ~KeyValueTables();

    enum class CellKind
    {
        Key,
        Value,
        AddKey,
        AddValue
    };
    struct Cell
    {
        CellKind kind = CellKind::Key;
        // The pair's key (empty for the add cells).
        std::string key;
        // The cell's target node.
        Json node;
    };
    struct Table
    {
        std::string keyLabel;
        std::string valueLabel;
        KeyValueTableCallbacks callbacks;
        std::string addKeyId;
        std::string addValueId;
        std::map<std::string, Cell> cells;
    };

    // Forgets the tables of the last build.
    void beginBuild();
    // A table of this build; the number goes into the views of its cells and buttons.
    int addTable(Table table);
    const Table *table(int number) const;

    // A cell's text model, made on first use with `currentText`. It takes `currentText` when
    // the texts differ and nobody has placed a cursor in it: a cell the user works in keeps
    // its typed text across builds, every other cell follows the data.
    TextModel &controllerFor(const std::string &cellId, const std::string &currentText);

    // What the widgets report.
    void cellChanged(int table, const std::string &cellId, const std::string &text);
    void cellSubmitted(int table, const std::string &cellId, const std::string &text);
    void deletePressed(int table, const std::string &key);
    void addPressed(int table);

    // A table command run at once, outside the plugin command queue, with the UI state of
    // every text model beside the payload; a map or list result is applied. A blank command
    // does nothing.
    QCoro::Task<> runTableCommand(std::string command, Json payload);
    // The "JSON" button of a compact table: its command started without waiting; a failure is
    // logged.
    void jsonPressed(const std::string &command);

private:
    void recordStep(const char *kind, Json fields);
    QCoro::Task<> submitAddRow(Table table);
    QCoro::Task<> renameAndRebuild(KeyValueTableCallbacks callbacks, std::string oldKey,
                                   std::string newKey);
    QCoro::Task<> submitValueAndRebuild(KeyValueTableCallbacks callbacks, std::string key,
                                        std::string value);

    RuntimeRendererState &state;
    std::vector<Table> tables;
    // Cleared when this object goes: the awaited steps check it before they go on.
    std::shared_ptr<bool> alive;
};

} // namespace ostrevan
