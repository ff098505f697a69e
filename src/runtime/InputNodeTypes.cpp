#include "runtime/InputNodeTypes.h"
#include "runtime/ViewKindProps.h"

#include "common/JsonRead.h"
#include "runtime/NodePresentation.h"
#include "runtime/NodeTypes.h"
#include "runtime/RuntimeBinds.h"
#include "runtime/RuntimeRendererState.h"
#include "runtime/RuntimeText.h"
#include "runtime/TextModels.h"
#include "workspace/AppState.h"

#include "common/Text.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <cmath>

// Text inputs, textareas (editable or a monospace preview), buttons and icon buttons. The text
// of an input lives in the renderer's text model of its input id, so it survives re-renders;
// each build only decides whether the model takes the bound value.

namespace ostrevan {
namespace {

bool isReadOnly(const Json &node)
{
    return isTrueMember(node, "readonly") || isTrueMember(node, "readOnly");
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::optional<double> nodeOrStyleOptional(const Json &node, std::string_view key)
{
    return numberOrNumericText(nodeOrStyleMember(node, key));
}

// The whole part of a number member, within [low, high]; `fallback` otherwise.
int wholeNumber(const Json *value, int fallback, int low, int high)
{
    if (!value || !value->is_number())
        return fallback;
    return int(std::clamp(std::trunc(value->get<double>()), double(low), double(high)));
}

// The label's non-blank lines joined with " / " (the hint of a field too short for a label).
std::string labelLines(const std::string &label)
{
    std::string joined;
    std::size_t start = 0;
    while (start <= label.size()) {
        const std::size_t end = std::min(label.find('\n', start), label.size());
        const std::string line = trimmedText(std::string_view(label).substr(start, end - start));
        if (!line.empty())
            joined += (joined.empty() ? "" : " / ") + line;
        start = end + 1;
    }
    return joined;
}

// Followed inputs show their node text at every build, typed text or not: read-only fields and
// fields that show a response.
bool followsNodeText(const Json &node, const std::string &inputId)
{
    return isReadOnly(node) || lowered(inputId).find("response") != std::string::npos;
}

ViewNode inputView(const ShownNode &node, NodeBuildContext &context)
{
    const Json &members = node.members;
    RuntimeRendererState &state = context.state;
    const std::string bind = memberTextOr(members, "bind", {});
    std::string inputId = memberTextOr(members, "id", {});
    if (inputId.empty())
        inputId = bind;
    const std::string text =
        firstPresentValueText(members, {"value", "text"}).value_or(std::string());
    const std::string bound = bind.empty() ? std::string() : state.readBind(bind);
    const std::string wanted = bound.empty() ? text : bound;

    TextModels &models = state.textModels();
    const bool made = models.find(inputId) == nullptr;
    TextModel &model = models.modelFor(inputId);
    if (made)
        model.setText(QString::fromStdString(wanted));
    if (!trimmedText(bind).empty())
        sharedControllerBinds()[inputId] = bind;
    if (followsNodeText(members, inputId)) {
        if (model.text().toStdString() != text)
            model.setText(QString::fromStdString(text));
    } else if (!model.focused() && model.text().toStdString() != wanted) {
        model.setText(QString::fromStdString(wanted));
    }

    const std::optional<double> height = nodeOrStyleOptional(members, "height");
    const bool compact = height && *height <= 28;
    const int maxLines = wholeNumber(findMember(members, "maxLines"), 1, 1, 1000);
    const std::string label = memberText(members, "label").value_or(bind);
    std::string hint =
        firstPresentValueText(members, {"hintText", "placeholder"}).value_or(std::string());
    const bool labelHasBreak = label.find('\n') != std::string::npos;
    const bool shortField = height && *height < 44;
    const bool showLabel = !trimmedText(label).empty() && !labelHasBreak && !shortField;
    if ((labelHasBreak || shortField) && hint.empty())
        hint = labelLines(label);
    const std::optional<double> padding = nodeOrStyleOptional(members, "padding");
    const Json *border = nodeOrStyleMember(members, "border");
    const bool borderless = nodeOrStyleFlag(members, "borderless", true) ||
                            (border && border->is_string() && border->get<std::string>() == "none");

    ViewNode view;
    view.kind = maxLines > 1 ? "multilineInput" : "input";
    view.key = inputId;
    const InputProps defaults;
    view.props = InputProps{
        .inputId = inputId,
        .label = showLabel ? label : std::string(),
        .hint = hint,
        .maxLines = maxLines,
        .compact = compact,
        .borderless = borderless,
        .height = height,
        .fontSize = nodeOrStyleOptional(members, "fontSize").value_or(context.theme.bodySize),
        .paddingX = nodeOrStyleOptional(members, "paddingX")
                        .value_or(padding.value_or(compact ? 6 : defaults.paddingX)),
        .paddingY = nodeOrStyleOptional(members, "paddingY")
                        .value_or(padding.value_or(compact ? 1 : defaults.paddingY)),
        .marginY = nodeOrStyleNumber(members, "marginY", compact ? 1 : defaults.marginY),
        // The handlers of the drawn field belong to this build's node.
        .node = members};
    return view;
}

class InputNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        return inputView(node, context);
    }
};

class TextareaNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        const Json &members = node.members;
        const std::string content =
            firstPresentValueText(members, {"value", "text"}).value_or(std::string());
        const std::string id = memberTextOr(members, "id", {});
        const bool editable =
            !isReadOnly(members) && (id.empty() || lowered(id).find("response") == std::string::npos);
        if (editable) {
            ShownNode copy = node;
            copy.source = nullptr;
            copy.members["value"] = content;
            copy.members["maxLines"] =
                wholeNumber(findMember(members, "maxLines"), 8, 1, 1000);
            return inputView(copy, context);
        }
        const Json *limitValue = findMember(members, "previewLimit");
        if (!limitValue || limitValue->is_null())
            limitValue = findMember(members, "maxPreviewChars");
        const Json *linesValue = findMember(members, "previewMaxLines");
        if (!linesValue || linesValue->is_null())
            linesValue = findMember(members, "maxLines");
        ViewNode view;
        view.kind = "textPreview";
        const TextPreviewProps defaults;
        view.props =
            TextPreviewProps{.text = textPreview(content, wholeNumber(limitValue, 1600, 240, 6000)),
                             .maxLines = wholeNumber(linesValue, defaults.maxLines, 4, 80),
                             .fontSize = nodeOrStyleNumber(members, "fontSize", defaults.fontSize),
                             .height = nodeOrStyleOptional(members, "height"),
                             .marginY = nodeOrStyleNumber(members, "marginY", defaults.marginY)};
        return view;
    }
};

class ButtonNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        const Json &members = node.members;
        const std::optional<double> height = nodeOrStyleOptional(members, "height");
        const bool compact = height && *height <= 28;
        const ButtonProps defaults;
        std::string caption = defaults.caption;
        for (const char *key : {"text", "label", "value"}) {
            if (const Json *value = findMember(members, key); value && !value->is_null()) {
                caption = valueText(*value);
                break;
            }
        }
        auto spacing = [&](const char *key, const char *fallbackKey, double fallback) {
            if (auto value = numberOrNumericText(findMember(members, key)))
                return *value;
            if (const Json *style = findMember(members, "style"); style && style->is_object())
                if (auto value = numberOrNumericText(findMember(*style, key)))
                    return *value;
            return nodeOrStyleNumber(members, fallbackKey, fallback);
        };
        ViewNode view;
        view.kind = "button";
        view.props = ButtonProps{
            .caption = caption,
            .enabled =
                !nodeOrStyleFlag(members, "disabled", true) && !context.state.appState.loading,
            .compact = compact,
            .height = height,
            .fontSize = nodeOrStyleOptional(members, "fontSize"),
            .padding = nodeOrStyleNumber(members, "padding", compact ? 4 : defaults.padding),
            .spaceX = spacing("paddingHorizontal", "marginX", compact ? 1 : defaults.spaceX),
            .spaceY = spacing("paddingVertical", "marginY", compact ? 1 : defaults.spaceY),
            .background = color(findMember(members, "background")),
            .foreground = color(findMember(members, "foreground")),
            .borderColor = color(findMember(members, "borderColor")),
            .radius = radius(members, "buttonRadius", context.rootLayout),
            .translateY = numberOr(members, "translateY", defaults.translateY),
            .width = nodeOrStyleOptional(members, "width"),
            .node = members};
        return view;
    }
};

class IconButtonNodeType : public NodeType
{
public:
    ViewNode build(const ShownNode &node, NodeBuildContext &context) const override
    {
        const Json &members = node.members;
        ViewNode view;
        view.kind = "iconButton";
        const Json *icon = findMember(members, "icon");
        view.props =
            IconButtonProps{.icon = icon ? *icon : Json(),
                            .tooltip = memberTextOr(members, "tooltip", {}),
                            .iconSize = numberOr(members, "iconSize", IconButtonProps{}.iconSize),
                            .enabled = !context.state.appState.loading,
                            .width = nodeOrStyleOptional(members, "width"),
                            .height = nodeOrStyleOptional(members, "height"),
                            .node = members};
        return view;
    }
};

} // namespace

std::string textPreview(const std::string &content, int limit)
{
    const QString text = QString::fromStdString(content);
    if (text.size() <= limit)
        return content;
    return text.left(limit).toStdString() + "\n... truncated " +
           std::to_string(text.size() - limit) + " chars ...";
}

void registerInputNodeTypes(NodeTypeRegistry &registry)
{
    registry.add({"input"}, std::make_shared<InputNodeType>());
    registry.add({"textarea"}, std::make_shared<TextareaNodeType>());
    registry.add({"button"}, std::make_shared<ButtonNodeType>());
    registry.add({"iconButton"}, std::make_shared<IconButtonNodeType>());
}

} // namespace ostrevan
