#pragma once

#include "ai/AiServiceCopy.h"
#include "common/Json.h"

#include <optional>
#include <set>
#include <string>

namespace ostrevan {

class RuntimeRendererState;
struct ActionRuntimePorts;

// The command context that a queued plugin command receives as members of its `ctx`, built
// from one renderer when the command starts: the bound inputs written back first, the UI state
// of the inputs, the UI targets merged with the definition's nodes, the node summaries and the
// app definition; and the sync of the renderer's workspace into the plugin host.
class PluginCommandContext
{
public:
    PluginCommandContext(RuntimeRendererState &state, ActionRuntimePorts &ports);

    // Writes every drawn, bound input into its bind, then stores the active request into the
    // active request tab.
    void flushControllerBinds();
    // Target id -> {value: current text}: the four core inputs first, then every input of this
    // renderer, then every bound registry record; `targetIds` limits the last two. Secret inputs
    // (isSecretInputId) are never in it.
    Json uiStateFromControllers(const std::optional<std::set<std::string>> &targetIds = {});
    // The summaries of the typed nodes of the current app definition, in document order.
    Json pluginCommandUiNodesSnapshot();
    // The response targets of the current response go into the live registry.
    void preparePluginCommandContextTargets();
    // The JSON text of the registry a command receives: the live registry put over `under` (the
    // caller's records, by key), every node summary of the definition put over both (by target
    // id, else id): for an id that the definition names, the command sees the node. Written
    // from the records where they are: a large interface has thousands.
    std::string pluginCommandContextTargetsText(const Json &under);
    // Copies the renderer's active collection, request, response, loading flag and plugin data
    // into the plugin host's workspace when that is another one.
    void syncPluginManagerStateFromRenderer();
    // The node's payload with input references replaced by input texts, and `key` and `value`
    // filled from inputs whose ids name them.
    Json resolvedPayloadForNode(const Json &node);
    // The caller's part of a node command's context: the resolved payload, the UI state and
    // the registry records of the ids the node names.
    Json nodeCommandContext(const Json &node);

    // The published app definition as commands see it: without the copies of the plugin data,
    // bus and workspace state that the definition's transforms were handed. The command has
    // those in its own state, bounded per value; three more unbounded copies in every queued
    // command would make each press cost as much as the plugin data is large, many times over.
    Json pluginCommandAppDefinition();

    // {payload} when the action has a non-null one, then each after-send key it holds.
    static Json pluginCommandContextFromAction(const Json &action);
    // The short form of a node: id, targetId, type, label/text/value when present, its class
    // tokens, className and class.
    static Json uiNodeSummary(const Json &node);
    // One line for the command log: "List(<n>)", "Map(action=... command=... keys=[...])".
    static std::string summarizePluginResult(const Json &result);

private:
    RuntimeRendererState &state;
    ActionRuntimePorts &ports;
};

} // namespace ostrevan
