/*
 * Walks a UI definition given as JSON and builds from it one JSON inventory of the targets an
 * assistant can name: nodes, actions, placements, lists by role and a registry by key. build()
 * runs one DefinitionWalk, which gathers facts on each map it reaches within the depth limit and
 * keeps entries up to fixed limits. It then feeds the live records, whole records, node entries,
 * action entries and fixed entries to RegistryBuilder in that order, so the later source wins
 * where two share a key. Fixed guidance texts are added, and their wording refers to field names
 * and values produced here.
 */
#include "runtime/AiUiContext.h"

#include "common/Text.h"
#include "runtime/RuntimeText.h"
#include "runtime/UiTargetIds.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrevan {
namespace {

// The roles that `targetsByRole` lists, in its order; the first lists action entries.
constexpr std::string_view sendRequestRole = "sendRequest";
// roleOf() can also give "method", "auth" and "general", which have no list here, so roleList()
// returns null for them. "sendRequest" is kept apart because its list holds action entries rather
// than node entries.
constexpr std::array<std::string_view, 8> nodeRoles = {"headers",    "body",   "url",
                                                       "response",   "collection", "plugin",
                                                       "environment", "tabs"};

// The fixed set of placements that every context offers.
constexpr std::array<const char *, 9> initialPlacements = {
    "rightPanel",   "mainPanel",  "pluginList",     "footer",       "headersEditor",
    "bodyEditor",   "responseViewer", "requestList", "pluginBuilder"};

// The match is exact and case-sensitive. A map of one of these types gets the "clickable" class
// and counts as an action even when it has neither a command nor an action.
bool isPressableType(const std::string &type)
{
    return type == "button" || type == "iconButton" || type == "tabButton";
}

// The set has already removed duplicates and put the items in byte order, so the same definition
// gives the same list each time. An empty set gives an empty array, not null.
Json sortedList(const std::set<std::string> &items)
{
    Json list = Json::array();
    for (const std::string &item : items)
        list.push_back(item);
    return list;
}

// Keeps the order as written, unlike sortedList(). Starting from Json::array() keeps the result an
// array however many items there are.
Json textList(std::initializer_list<const char *> items)
{
    Json list = Json::array();
    for (const char *item : items)
        list.push_back(item);
    return list;
}

// The aliases that a role brings with it.
std::vector<const char *> roleAliases(const std::string &role)
{
    if (role == "headers")
        return {"headers", "header editor", "request headers", "headersEditor"};
    if (role == "body")
        return {"body", "request body", "body editor", "bodyEditor"};
    if (role == "url")
        return {"url", "endpoint", "request url"};
    // The same four phrases stand in builtInUiActions() and in the fixed send button, so a change
    // here needs the same change in both.
    if (role == "sendRequest")
        return {"send", "send button", "run request", "execute request"};
    if (role == "response")
        return {"response", "response viewer", "right panel", "responseViewer"};
    if (role == "collection")
        return {"collections", "collection", "folder", "request list"};
    if (role == "plugin")
        return {"plugins", "plugin list", "plugin builder"};
    // "environment", "tabs", "method", "auth" and "general" bring no aliases; their maps are found
    // by id, type, name or command.
    return {};
}

// What one map of the definition is, read once.
struct MapFacts
{
    std::string type;     // the type as text, "unknown" when it has none
    bool typed = false;   // a non-empty type of its own
    bool hasId = false;   // a non-empty id
    std::string id;
    std::optional<std::string> command;   // non-null command as text
    // Points into the definition and is not a copy, so the facts must not outlive the JSON they
    // were read from.
    const Json *action = nullptr;         // the action when it is a map
    std::string displayName;
    std::string role;
};

// Run once for each visited map before anything is decided about it, so that classes, aliases,
// selector, placements and role all rest on the same reading.
MapFacts factsOf(const Json &map)
{
    MapFacts facts;
    const std::optional<std::string> type = presentText(map, "type");
    // A type that is present but empty stays empty here and leaves typed false, so it adds no
    // class or alias of its own.
    facts.type = type.value_or("unknown");
    facts.typed = type && !type->empty();
    facts.id = presentText(map, "id").value_or(std::string());
    facts.hasId = !facts.id.empty();
    facts.command = presentText(map, "command");
    if (const Json *action = findMember(map, "action"); action && action->is_object())
        facts.action = action;
    facts.displayName = "unknown";
    // The first key present wins, so {"label": "Go", "id": "go"} is shown as "Go" and {"type":
    // "row"} as "row". The search stops even at an empty text, which is why classesOf() checks for
    // one.
    for (const char *key : {"text", "label", "title", "name", "value", "id", "type"}) {
        if (std::optional<std::string> text = presentText(map, key)) {
            facts.displayName = std::move(*text);
            break;
        }
    }
    facts.role = AiUiContext::roleOf(map);
    return facts;
}

// The `action` value of an action map when it is non-empty text.
std::optional<std::string> actionName(const Json &action)
{
    // An action map may hold something other than text under this key; then there is no name, and
    // the map still gets "has-action" but no class or alias for the name.
    const Json *name = findMember(action, "action");
    if (name && name->is_string() && !name->get_ref<const std::string &>().empty())
        return name->get<std::string>();
    return std::nullopt;
}

// The role class is there for each map, "role-general" included. Ids, names and commands go
// through slugTargetPart() before they become part of a class, while the type is used as it is.
std::set<std::string> classesOf(const MapFacts &facts)
{
    std::set<std::string> classes;
    if (facts.typed)
        classes.insert(facts.type);
    classes.insert("role-" + facts.role);
    if (facts.hasId)
        classes.insert("id-" + slugTargetPart(facts.id));
    if (!facts.displayName.empty())
        classes.insert("text-" + slugTargetPart(facts.displayName));
    if (facts.command && !facts.command->empty()) {
        classes.insert("has-command");
        classes.insert("command-" + slugTargetPart(*facts.command));
    }
    if (facts.action) {
        classes.insert("has-action");
        if (std::optional<std::string> name = actionName(*facts.action))
            classes.insert("action-" + slugTargetPart(*name));
    }
    if (isPressableType(facts.type))
        classes.insert("clickable");
    return classes;
}

// Gathers candidates freely, with repeats and blanks, and lets the last loop and the set sort them
// out.
std::set<std::string> aliasesOf(const MapFacts &facts)
{
    std::vector<std::string> candidates;
    if (facts.hasId)
        candidates.push_back(facts.id);
    if (facts.typed)
        candidates.push_back(facts.type);
    candidates.push_back(facts.displayName);
    if (facts.command)
        candidates.push_back(*facts.command);
    if (facts.action) {
        // The plain word "action" is an alias of each map with an action object, whether or not
        // that action has a name.
        candidates.emplace_back("action");
        if (std::optional<std::string> name = actionName(*facts.action))
            candidates.push_back(std::move(*name));
    }
    // "general" means that no role word matched, so as an alias it would tell nothing.
    if (facts.role != "general")
        candidates.push_back(facts.role);
    for (const char *alias : roleAliases(facts.role))
        candidates.emplace_back(alias);

    std::set<std::string> aliases;
    for (std::string &alias : candidates) {
        // Trimming serves the test alone; an alias that passes is stored with its outer spaces.
        if (!trimmedText(alias).empty())
            aliases.insert(std::move(alias));
    }
    return aliases;
}

// An id is enough by itself and leaves out the classes. Otherwise the type is followed by the
// classes in set order: a plain button with the text "Send" starts as
// button.button.clickable.role-sendRequest, then its text class. Maps without an id that look
// alike therefore share one selector.
std::string selectorOf(const MapFacts &facts, const std::set<std::string> &classes)
{
    if (facts.hasId)
        return "#" + facts.id;
    std::string selector = facts.type;
    for (const std::string &name : classes)
        selector += "." + name;
    return selector;
}

// The walk over the definition. Entries are made only for maps that the context keeps: the
// first node and action entries, and those that the lists by role still take.
class DefinitionWalk
{
public:
    // Array items keep the parent id of the map around the array, and plain values are passed
    // over. Arrays count towards the depth as maps do, so an item of a list in the root map is at
    // depth 2.
    void visit(const Json &value, std::string_view parentId, int depth)
    {
        if (depth > AiUiContext::depthLimit)
            return;
        if (value.is_array()) {
            for (std::size_t index = 0; index < value.size(); ++index) {
                path.push_back("[" + std::to_string(index) + "]");
                visit(value[index], parentId, depth + 1);
                path.pop_back();
            }
        } else if (value.is_object()) {
            visitMap(value, parentId, depth);
        }
    }

    // Entries are in the order of the walk, a map before its children, so the limits keep the
    // earliest ones.
    std::vector<Json> nodes;
    std::vector<Json> actions;
    std::vector<Json> sendRequestActions;
    std::unordered_map<std::string, std::vector<Json>> nodesByRole;
    std::set<std::string> placements{initialPlacements.begin(), initialPlacements.end()};
    // The segments from the root to the value being visited. Each push has its pop in the same
    // call, so a new early return between the two would spoil the paths of all that follows.
    std::vector<std::string> path{"appDefinition"};

private:
    void visitMap(const Json &map, std::string_view parentId, int depth)
    {
        const MapFacts facts = factsOf(map);
        // Must come before an entry is made, as joinedPath() is to end with the map itself. Member
        // names are not recorded: a button in a list of an untyped root reads "appDefinition >
        // unknown > [0] > button#send".
        path.push_back(facts.hasId ? facts.type + "#" + facts.id : facts.type);
        // Done before the limits are looked at, so a map whose entry is dropped still offers its
        // id as a placement.
        addPlacements(facts);

        std::optional<Json> entry;
        // An entry costs several sets and strings, so it is built on first need and shared by the
        // node list, the role list and the action entry. A map that no list takes costs none of
        // that.
        auto ensureEntry = [&]() -> const Json & {
            if (!entry)
                entry = entryOf(map, facts, parentId);
            return *entry;
        };

        const std::size_t nodeIndex = nodeCount++;
        if (nodeIndex < AiUiContext::nodeLimit)
            nodes.push_back(ensureEntry());
        // Independent of nodeLimit: a rare role first met late in a large definition still gets
        // its targets listed.
        if (std::vector<Json> *byRole = roleList(facts.role);
            byRole && byRole->size() < AiUiContext::roleLimit)
            byRole->push_back(ensureEntry());

        const bool actionable = isPressableType(facts.type) || facts.command || facts.action;
        if (actionable) {
            const std::size_t actionIndex = actionCount++;
            const bool kept = actionIndex < AiUiContext::actionLimit;
            // The send list has its own limit, so a send button met after actionLimit is used up
            // can still be found by role.
            const bool listedByRole = facts.role == sendRequestRole &&
                                      sendRequestActions.size() < AiUiContext::roleLimit;
            if (kept || listedByRole) {
                Json actionEntry = actionEntryOf(ensureEntry(), map, facts);
                // Copied first, because the main list below takes the entry by move.
                if (listedByRole)
                    sendRequestActions.push_back(actionEntry);
                if (kept)
                    actions.push_back(std::move(actionEntry));
            }
        }

        // Children take the map's id as their parent id whenever it has one, even an empty one.
        std::string ownId;
        // A map without an id hands on the one it was given, so "parentId" names the nearest map
        // above that has an id. The view may point at ownId, which lives until the loop over the
        // members is done.
        std::string_view childParent = parentId;
        if (presentMember(map, "id")) {
            ownId = facts.id;
            childParent = ownId;
        }
        // The payload is data for a command and is copied whole into the entry, so its maps are
        // not taken for nodes. An action map is visited like other members and can make an entry
        // of its own.
        for (const auto &[key, member] : map.items()) {
            if (key == "payload")
                continue;
            visit(member, childParent, depth + 1);
        }
        path.pop_back();
    }

    void addPlacements(const MapFacts &facts)
    {
        if (facts.hasId)
            placements.insert(facts.id);
        if (facts.type == "headersEditor" || facts.role == "headers")
            placements.insert("headersEditor");
        if (facts.type == "bodyEditor" || facts.role == "body")
            placements.insert("bodyEditor");
        if (facts.type == "responseViewer" || facts.role == "response")
            placements.insert("responseViewer");
        if (facts.type == "requestList")
            placements.insert("requestList");
        if (facts.type == "pluginList")
            placements.insert("pluginList");
    }

    // Makes the list on first use. The pointer stays good when other roles are added, since an
    // unordered_map does not move its elements.
    std::vector<Json> *roleList(const std::string &role)
    {
        for (std::string_view listed : nodeRoles) {
            if (role == listed)
                return &nodesByRole[role];
        }
        return nullptr;
    }

    std::string joinedPath() const
    {
        std::string joined;
        for (const std::string &segment : path)
            joined += (joined.empty() ? "" : " > ") + segment;
        return joined;
    }

    Json entryOf(const Json &map, const MapFacts &facts, std::string_view parentId) const
    {
        const std::set<std::string> classes = classesOf(facts);
        Json entry = Json::object();
        auto &fields = entry.get_ref<Json::object_t &>();
        // Room for the most fields added below: seven that are always there plus id, parentId,
        // command, action and payload. They are appended straight to the member sequence, so a key
        // must not be added twice.
        fields.reserve(12);
        fields.emplace_back("type", facts.type);
        fields.emplace_back("selector", selectorOf(facts, classes));
        fields.emplace_back("classes", sortedList(classes));
        fields.emplace_back("aliases", sortedList(aliasesOf(facts)));
        fields.emplace_back("displayName", facts.displayName);
        fields.emplace_back("role", facts.role);
        fields.emplace_back("path", joinedPath());
        if (facts.hasId)
            fields.emplace_back("id", facts.id);
        if (!parentId.empty())
            fields.emplace_back("parentId", std::string(parentId));
        if (facts.command && !facts.command->empty())
            fields.emplace_back("command", *facts.command);
        if (facts.action)
            fields.emplace_back("action", *facts.action);
        if (const Json *payload = findMember(map, "payload"))
            fields.emplace_back("payload", *payload);
        return entry;
    }

    // Copies the node entry and adds how to set it off. An action object takes precedence over a
    // command when a map has both.
    static Json actionEntryOf(const Json &nodeEntry, const Json &map, const MapFacts &facts)
    {
        Json entry = nodeEntry;
        auto &fields = entry.get_ref<Json::object_t &>();
        fields.emplace_back("targetKind", facts.action ? "uiAction" : "commandAction");
        // Stays null for a pressable map with no action and no command text, as there is nothing
        // to run.
        Json howToTrigger;
        if (facts.action) {
            howToTrigger = Json{{"useButtonNode",
                                 Json{{"type", "button"},
                                      {"text", "Trigger " + facts.displayName},
                                      {"action", *facts.action}}},
                                {"instruction", "Create a plugin button with this exact action "
                                                "object. Do not convert it to runCommand."}};
        } else if (facts.command && !facts.command->empty()) {
            howToTrigger = Json{{"__action", "runCommand"}, {"command", *facts.command}};
            if (const Json *payload = findMember(map, "payload"))
                howToTrigger["payload"] = *payload;
        }
        fields.emplace_back("howToTrigger", std::move(howToTrigger));
        return entry;
    }

    std::size_t nodeCount = 0;
    std::size_t actionCount = 0;
};

// Guidance for whoever reads the context. It quotes names this code writes, such as
// "canonicalPlacements", "uiAction", "commandAction" and the class "role-sendRequest", so renaming
// one of them means changing the text too.
Json targetingContract()
{
    return Json{
        {"meaning", "This is a CSS-like inventory of loaded and currently defined UI nodes. Use "
                    "selectors, ids, aliases, roles, and commands to target UI precisely."},
        {"neverGuess", true},
        {"selectorExamples",
         textList({"#sendButton", ".clickable.role-sendRequest", "[role=\"headers\"]",
                   "[type=\"headersEditor\"]", "[command=\"core.request.send\"]"})},
        {"toAppendNewUi", "Use api.ui.append(app, placementId, node). Valid placements are listed "
                          "in placements and canonicalPlacements."},
        {"toTriggerExistingUiBehavior",
         "If a matching action has targetKind uiAction, create a button using its exact action "
         "object. If it has targetKind commandAction, return { __action: \"runCommand\", command: "
         "\"COMMAND_FROM_ACTION\", payload: PAYLOAD_IF_NEEDED }. Prefer actions with matching "
         "role/alias."},
        {"doNotMutateBeforeClicking", "When chaining existing behavior like Send, do not clear or "
                                      "overwrite url/body/headers unless explicitly requested."},
    };
}

// Maps phrases, split by slashes, to placement ids. The ids named here are all in
// initialPlacements, so they are on offer whatever the definition holds.
Json canonicalPlacements()
{
    return Json{
        {"left/sidebar/plugins", "pluginList"},
        {"body/main/editor", "mainPanel"},
        {"headers/header editor/request headers", "headersEditor"},
        {"request body/body editor", "bodyEditor"},
        {"right/response/debug", "rightPanel"},
        {"response viewer", "responseViewer"},
        {"bottom/footer", "footer"},
    };
}

Json builtInUiActions()
{
    return Json::array({Json{
        {"id", "builtin.sendRequest"},
        {"displayName", "Send Request"},
        {"role", "sendRequest"},
        {"aliases", textList({"send", "send button", "run request", "execute request"})},
        {"targetKind", "uiAction"},
        {"action", Json{{"action", "sendRequest"}}},
        {"instruction", "Use this exact action object to click the main Send button behavior."},
    }});
}

Json warnings()
{
    return textList({
        "If the user says send button, use targetsByRole.sendRequest first.",
        "Do not use collection actions for send/request execution tasks.",
        "If the user says header or headers, target headersEditor/role=headers, not a random "
        "text label.",
        "If no matching target exists, create a visible plugin card explaining no matching "
        "target was found.",
    });
}

// The id is written as "targetId" as well, the first key that registryKeyOf() tries, so a
// definition node with the same id is replaced in the registry by the fixed entry.
Json fixedEntry(const char *id, const char *role, const char *label,
                std::initializer_list<const char *> aliases, const char *targetKind, Json action,
                bool clickable)
{
    Json entry = Json::object();
    auto &fields = entry.get_ref<Json::object_t &>();
    fields.emplace_back("targetId", id);
    fields.emplace_back("id", id);
    fields.emplace_back("type", "button");
    fields.emplace_back("role", role);
    fields.emplace_back("label", label);
    fields.emplace_back("aliases", textList(aliases));
    fields.emplace_back("targetKind", targetKind);
    fields.emplace_back("action", std::move(action));
    fields.emplace_back("selector", std::string("#") + id);
    // Left out rather than written as false, as with the send button.
    if (clickable)
        fields.emplace_back("clickable", true);
    return entry;
}

std::vector<Json> fixedEntries()
{
    // Shared by two entries: the button and the alias id "core.button.click-add-body" trigger the
    // same target, and each lists the other's id among its aliases.
    const Json addBody{{"action", "triggerCoreTarget"}, {"targetId", "core.body.addButton"}};
    return {
        fixedEntry("core.request.sendButton", "sendRequest", "Send Request",
                   {"send", "send button", "run request", "execute request"}, "uiAction",
                   Json{{"action", "sendRequest"}}, false),
        fixedEntry("core.headers.addButton", "headers", "+ Add Header",
                   {"add header", "+ add header", "headers add button"}, "coreTarget",
                   Json{{"action", "triggerCoreTarget"}, {"targetId", "core.headers.addButton"}},
                   true),
        fixedEntry("core.body.addButton", "body", "+ Add Body",
                   {"add body", "+ add body", "body add button", "click add body",
                    "click-add-body", "core.button.click-add-body"},
                   "coreTarget", addBody, true),
        fixedEntry("core.button.click-add-body", "body", "+ Add Body",
                   {"add body", "+ add body", "body add button", "click add body",
                    "click-add-body", "core.body.addButton"},
                   "coreTargetAlias", addBody, true),
    };
}

// The registry key of an item: the text of its targetId, else id, else selector, else path.
std::optional<std::string> registryKeyOf(const Json &item)
{
    // Entries from the walk have no "targetId", so they go by id, or by selector when they have
    // none. Two maps without an id and with equal selectors thus take one place, and the later one
    // fills it.
    for (const char *key : {"targetId", "id", "selector", "path"}) {
        if (std::optional<std::string> text = presentText(item, key))
            return text;
    }
    return std::nullopt;
}

// A map filled in order where a later item replaces an earlier one of the same key in its
// place; found by an index, since the registry can hold thousands of records.
class RegistryBuilder
{
public:
    void put(const Json &item)
    {
        std::optional<std::string> key = registryKeyOf(item);
        if (!key)
            return;
        // The size before the append is the index the new item will have. The index keeps its own
        // copy of the key, so the key can be moved into the field afterwards.
        const auto [found, inserted] = places.try_emplace(*key, fields.size());
        if (inserted)
            fields.emplace_back(std::move(*key), item);
        else
            fields[found->second].second = item;
    }

    // Moves the items out, so it is to be called once, after the last put(); the index then no
    // longer matches the fields.
    Json take()
    {
        Json map = Json::object();
        map.get_ref<Json::object_t &>() = Json::object_t(std::make_move_iterator(fields.begin()),
                                                         std::make_move_iterator(fields.end()));
        return map;
    }

private:
    std::vector<std::pair<std::string, Json>> fields;
    std::unordered_map<std::string, std::size_t> places;
};

} // namespace

// Joins the texts of the telling members and looks for known words in them. A map without a match,
// or without any of these members, is "general".
std::string AiUiContext::roleOf(const Json &node)
{
    std::string text;
    for (const char *key :
         {"id", "type", "text", "label", "title", "name", "value", "command", "action"}) {
        const Json *member = presentMember(node, key);
        if (!member)
            continue;
        // The space keeps two members from forming a word together, though a phrase can span them:
        // id "run" and type "request" give "run request".
        if (!text.empty())
            text += ' ';
        text += valueText(*member);
    }
    // The words in the table are in lower case, so "runRequest" or "Send" would not be matched
    // otherwise.
    text = lowerAscii(text);
    struct RoleWords
    {
        std::array<const char *, 3> words;
        const char *role;
    };
    static constexpr std::array<RoleWords, 11> table = {{
        {{"send", "execute", "run request"}, "sendRequest"},
        {{"header", nullptr, nullptr}, "headers"},
        {{"body", nullptr, nullptr}, "body"},
        {{"url", "endpoint", nullptr}, "url"},
        {{"method", nullptr, nullptr}, "method"},
        {{"response", nullptr, nullptr}, "response"},
        {{"environment", "variable", nullptr}, "environment"},
        {{"collection", "folder", nullptr}, "collection"},
        {{"plugin", nullptr, nullptr}, "plugin"},
        {{"tab", nullptr, nullptr}, "tabs"},
        {{"auth", nullptr, nullptr}, "auth"},
    }};
    // Words match anywhere in the text, and the first row that matches decides, so the order of
    // the rows is part of the result: "Response body" is "body", since that row comes before
    // "response", and "Send body" is "sendRequest".
    for (const RoleWords &row : table) {
        for (const char *word : row.words) {
            if (word && text.find(word) != std::string::npos)
                return row.role;
        }
    }
    return "general";
}

Json AiUiContext::build(const Json &appDefinition, const Json &liveRecords,
                        const Json &wholeRecords)
{
    DefinitionWalk walk;
    walk.visit(appDefinition, {}, 0);

    RegistryBuilder registry;
    // Records that are not an object are passed over. The key they are stored under is not used;
    // put() takes the key from the record's own fields and drops a record that has none.
    for (const Json *records : {&liveRecords, &wholeRecords}) {
        if (records->is_object()) {
            for (const auto &[id, record] : records->items())
                registry.put(record);
        }
    }
    // The registry copies the entries, so this must be done before the lists are moved into the
    // context below.
    for (const Json &entry : walk.nodes)
        registry.put(entry);
    // An action entry has the same id or selector as its node entry, so it takes over that place
    // and adds "targetKind" and "howToTrigger".
    for (const Json &entry : walk.actions)
        registry.put(entry);
    for (const Json &entry : fixedEntries())
        registry.put(entry);

    Json byRole = Json::object();
    auto &roles = byRole.get_ref<Json::object_t &>();
    // The role lists are complete in shape: a role that no map had gets an empty array, so a
    // reader can look up each of the nine without checking for it.
    roles.emplace_back(std::string(sendRequestRole), Json(std::move(walk.sendRequestActions)));
    for (std::string_view role : nodeRoles)
        roles.emplace_back(std::string(role), Json(std::move(walk.nodesByRole[std::string(role)])));

    Json context = Json::object();
    auto &fields = context.get_ref<Json::object_t &>();
    fields.emplace_back("targetingContract", targetingContract());
    fields.emplace_back("canonicalPlacements", canonicalPlacements());
    fields.emplace_back("placements", sortedList(walk.placements));
    fields.emplace_back("nodes", Json(std::move(walk.nodes)));
    fields.emplace_back("actions", Json(std::move(walk.actions)));
    fields.emplace_back("targetRegistry", registry.take());
    fields.emplace_back("targetsByRole", std::move(byRole));
    fields.emplace_back("builtInUiActions", builtInUiActions());
    fields.emplace_back("warnings", warnings());
    return context;
}

} // namespace ostrevan
