#include "runtime/CompactKeyValueTable.h"
#include "runtime/KeyValueObjectEdits.h"
#include "runtime/KeyValueTables.h"
#include "runtime/NodePipeline.h"
#include "runtime/NodePresentation.h"
#include "runtime/NodeTypes.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "runtime/ViewKindProps.h"

#include "common/Text.h"

#include <memory>

// The keyValueEditor: a card that edits the JSON object at a bind in a key/value table, writing
// the whole object back after every change.

namespace ostrevan {
namespace {

QCoro::Task<> finished()
{
    co_return;
}

// The whole object back through the bind, as JSON indented by two spaces, then a re-render.
void writeMap(RuntimeRendererState &state, const std::string &bind, const Json &object)
{
    state.writeBind(bind, dumpJson(object, 2));
    state.scheduleLocalRefresh();
}

ViewNode boldTitle(const std::string &text, const AppThemeTokens &theme)
{
    TextStyle bold = textStyle(Json::object(), theme);
    bold.weight = 700;
    ViewNode title;
    title.kind = "text";
    title.props = TextProps{.text = text, .style = bold, .marginBottom = 8};
    return title;
}

class KeyValueEditorNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        const Json &members = node.members;
        const std::string bind = textOr(members, "bind", std::string());
        const std::string title = textOr(members, "label", textOr(members, "title", bind));
        const std::string keyLabel = textOr(members, "keyLabel", "Key");
        const std::string valueLabel = textOr(members, "valueLabel", "Value");
        RuntimeRendererState *state = &context.state;

        // Every change starts from the object this build read.
        const auto base = std::make_shared<const Json>(
            keyValueObjectFromText(bind.empty() ? std::string() : state->readBind(bind)));
        KeyValueTableCallbacks callbacks;
        callbacks.onAdd = [state, bind, base](std::string key, std::string value) {
            Json object = *base;
            if (addKeyValuePair(object, key, value))
                writeMap(*state, bind, object);
            return finished();
        };
        callbacks.onValueChanged = [state, bind, base](std::string key, std::string value) {
            Json object = *base;
            setKeyValue(object, key, value);
            writeMap(*state, bind, object);
            return finished();
        };
        callbacks.onRename = [state, bind, base](std::string oldKey, std::string newKey) {
            Json object = *base;
            if (renameKeyValue(object, oldKey, newKey))
                writeMap(*state, bind, object);
            return finished();
        };
        callbacks.onDelete = [state, bind, base](std::string key) {
            Json object = *base;
            deleteKeyValue(object, key);
            writeMap(*state, bind, object);
        };

        ViewNode card;
        card.kind = "card";
        card.children.push_back(boldTitle(title, context.theme));
        card.children.push_back(keyValueEditorTable(context, keyValuePairs(*base), keyLabel,
                                                     std::move(callbacks), valueLabel));
        card.props = CardProps{.background = context.theme.surface,
                               .radius = radius(members, "cardRadius", context.rootLayout)};
        return card;
    }
};

} // namespace

void registerKeyValueNodeTypes(NodeTypeRegistry &registry)
{
    registry.add({"keyValueEditor"}, std::make_shared<KeyValueEditorNodeType>());
    registry.add({"compactKeyValueTable"}, compactKeyValueTableNodeType());
}

} // namespace ostrevan
