/*
 * Turns one inspected node into the texts of an inspector dialog: identity rows, field list,
 * prompt, script bodies and a combined copy text. It first decides whether the node is a secret
 * input and swaps in a masked node and value, and the displayed value, label and raw JSON are
 * taken from those. Names, selector and bus variable come next, then script bodies that embed them
 * as quoted literals, then the long texts that join those bodies. The order matters, because each
 * stage reads strings finished by the one before. Nothing is kept between calls.
 */
#include "automation/InspectorSheet.h"

#include "automation/InspectorRules.h"
#include "common/JsonRead.h"
#include "common/Text.h"
#include "runtime/RuntimeText.h"

namespace ostrevan {
namespace {

// The text written as a JSON string literal.
std::string literal(const std::string &text)
{
    // The result carries its own quotes and escapes, so it can be put straight into a script body:
    // a"b becomes "a\"b". Text inserted without this call could end the script string early.
    return dumpJson(Json(text));
}

// Every run of characters other than A-Z, a-z and 0-9 made one blank, then trimmed.
std::string spacedWords(const std::string &text)
{
    // The blank is written at the first dropped character of a run and the flag holds back the
    // rest, so "save_btn--2" becomes "save btn 2". Bytes of non-ASCII letters count as dropped
    // characters too. A run at either end leaves one blank, which the final trim removes.
    std::string words;
    bool inRun = false;
    for (const char c : text) {
        const bool kept =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (kept) {
            words.push_back(c);
            inRun = false;
        } else if (!inRun) {
            words.push_back(' ');
            inRun = true;
        }
    }
    return trimmedText(words);
}

} // namespace

std::string inspectorFieldText(const Json &value)
{
    std::string text;
    if (value.is_object() || value.is_array())
        text = dumpJson(value, 2);
    else if (!value.is_null())
        text = valueText(value);
    // Null and an empty string end up alike here, as "-". An empty map or list still shows its
    // brackets.
    return text.empty() ? std::string("-") : text;
}

InspectorSheet makeInspectorSheet(const Json &handed, const Json &node, const std::string &targetId,
                                  const std::string &property, const std::string &currentValueRead)
{
    InspectorSheet sheet;
    sheet.targetId = targetId;
    sheet.node = node;
    // Either form of the node is enough to mark the input as secret, since the handed node and the
    // effective node may carry different fields. This has to be settled before any text below is
    // built.
    sheet.secret = inspectorRules::isSecretInput(targetId, node) ||
                   inspectorRules::isSecretInput(targetId, handed);
    // sheet.node keeps the unmasked node for editing. Code below that displays label, fields or
    // raw JSON should read `shown`, not `node`.
    sheet.shownNode = sheet.secret ? inspectorRules::maskedSecretNode(node) : node;
    const Json &shown = sheet.shownNode;
    // From here on currentValueRead is not used again; the prompt, rows and property body take
    // this variable, so a secret input puts the mask into them.
    const std::string currentValue =
        sheet.secret ? std::string(inspectorRules::secretMask) : currentValueRead;

    const std::string selector = "#" + targetId;
    // Type and id come from the node as handed over and go into the prompt and the copy-all text.
    // The rows further down read theirs from the effective node, so the two may differ.
    const std::string type = textOr(handed, "type", {});
    const std::string id = textOr(handed, "id", {});
    const std::string bind = trimmedText(textOr(node, "bind", {}));
    const std::string busVariable = inspectorRules::inspectBusNameFor(node, property);
    // The first key with non-blank text wins, so a node with label " " and text "Save" yields
    // "text". If none has text, "label" stays, and the label bodies then address that attribute.
    std::string labelProperty = "label";
    for (const char *key : {"label", "text", "title", "name"}) {
        if (!trimmedText(textOr(shown, key, {})).empty()) {
            labelProperty = key;
            break;
        }
    }
    const std::string label = textOr(shown, labelProperty.c_str(), {});
    const std::string trimmedLabel = trimmedText(label);
    // The name used for the control in sentences and popup titles: bind first, then label, then
    // target id. The id is the last resort, so a control with neither of the others is still
    // named.
    const std::string subject = !bind.empty()           ? bind
                                : !trimmedLabel.empty() ? trimmedLabel
                                                        : targetId;
    // A secret's example is never made from what it holds.
    const std::string example = inspectorRules::exampleActualValue(
        bind, targetId, textOr(node, "type", {}), sheet.secret ? std::string() : currentValue);
    // A label "Save" gives "Save updated" as the sample for the label-changing body.
    const std::string newLabel =
        !trimmedLabel.empty() ? trimmedLabel + " updated" : std::string("Updated label");
    // Without a label the button name is made from the id: "save_btn" gives "Update save btn".
    const std::string buttonName =
        "Update " + (!trimmedLabel.empty() ? trimmedLabel : spacedWords(targetId));
    const std::string popupTitle = "Current " + subject;
    const std::string rawNode = inspectorRules::inspectJson(shown);

    // Quoted forms of the inserted texts. The bodies below add no quotes around them, so replacing
    // one by its plain string would break the generated script.
    const std::string selectorJson = literal(selector);
    const std::string exampleJson = literal(example);
    const std::string busVariableJson = literal(busVariable);
    const std::string labelPropertyJson = literal(labelProperty);
    const std::string targetIdJson = literal(targetId);
    const std::string propertyJson = literal(property);
    // The expression nearly every body starts from; target "save" gives ctx.dollar("#save"). The
    // selection is also what the changing bodies return.
    const std::string dollar = "ctx.dollar(" + selectorJson + ")";
    const std::string returnSelection = "return " + dollar + ";";

    const std::string setValueBody = dollar + ".val(" + exampleJson + ");\n" + returnSelection;
    // Only declares `value` and returns nothing, so it is a fragment to build on, unlike the
    // bodies that end in a return.
    const std::string getValueBody = "var value = " + dollar + ".val();";
    // The popup's ids are the target id plus a suffix, such as "saveValuePopup" and
    // "saveValuePopupTitle", which keeps popups of different targets apart. String(value) turns
    // numbers and booleans into text for the text control.
    const std::string valuePopupBody =
        "var value = " + dollar +
        ".val();\nreturn {\n  __action: \"showModal\",\n  title: " + literal(popupTitle) +
        ",\n  width: 640,\n  height: 420,\n  content: {\n    type: \"panel\",\n    id: " +
        literal(targetId + "ValuePopup") +
        ",\n    children: [\n      { type: \"text\", id: " + literal(targetId + "ValuePopupTitle") +
        ", value: " + literal(subject) +
        " },\n      { type: \"selectableText\", id: " + literal(targetId + "ValuePopupValue") +
        ", value: String(value) }\n    ]\n  }\n};";
    const std::string setLabelBody =
        dollar + ".attr(" + labelPropertyJson + ", " + literal(newLabel) + ");\n" + returnSelection;
    // When the attribute is missing or empty, `||` falls through to the control's text. The
    // variable must stay named `label`, because the copy-label body is appended to this one and
    // uses it.
    const std::string getLabelBody =
        "var label = " + dollar + ".attr(" + labelPropertyJson + ") || " + dollar + ".text();";
    // "#otherTargetId" is a placeholder that the prompt tells the reader to replace, so the
    // spelling here and in those sentences has to stay the same.
    const std::string copyValueBody = "var value = " + dollar +
                                      ".val();\nctx.dollar(\"#otherTargetId\").val(value);\nreturn "
                                      "ctx.dollar(\"#otherTargetId\");";
    const std::string copyLabelBody =
        getLabelBody + "\nctx.dollar(\"#otherTargetId\").attr(\"label\", label);\nreturn "
                       "ctx.dollar(\"#otherTargetId\");";
    const std::string appendChildBody =
        dollar +
        ".append({\n  type: \"text\",\n  id: \"newChildId\",\n  value: \"New child\"\n});\n" +
        returnSelection;
    // The suffix is joined when the script runs: with bus variable "ui.save.value" the node is
    // stored under "ui.save.value.node", apart from the captured value.
    const std::string readNodeBody = "var node = " + dollar +
                                     ".first();\nreturn ctx.bus.setVariable(" + busVariableJson +
                                     " + \".node\", node);";
    const std::string removeBody = dollar + ".remove();\n" + returnSelection;
    const std::string emptyBody = dollar + ".empty();\n" + returnSelection;
    const std::string hideBody = dollar + ".hide();\n" + returnSelection;
    const std::string showBody = dollar + ".show();\n" + returnSelection;
    // The value is written as a string literal whatever its original type, so a current value of 5
    // appears as "5".
    const std::string setPropsBody =
        "return {\n  __action: \"ui.setProps\",\n  targetId: " + targetIdJson +
        ",\n  props: {\n    " + propertyJson + ": " + literal(currentValue) + "\n  }\n};";
    // Stores under the same variable name that the wait and click bodies read, so the three work
    // together only while they share busVariableJson.
    const std::string captureValueBody = "var value = " + dollar +
                                         ".val();\nreturn ctx.bus.setVariable(" + busVariableJson +
                                         ", value);";
    // Each run tests the variable once: a mismatch shows a message and ends, a match goes on to
    // the next command. "something" and "next.command.id" are placeholders to be filled in.
    const std::string waitGateBody =
        "var value = ctx.bus.input(" + busVariableJson +
        ", \"\");\nif (value !== \"something\") {\n  return {\n    __action: \"showMessage\",\n"
        "    title: \"Waiting\",\n    message: \"Current value is \" + value\n  };\n}\n\nreturn {\n"
        "  __action: \"runCommand\",\n  command: \"next.command.id\"\n};";
    // The `change &&` test covers the case where no change has been published and the read gives
    // null. Both target and property must match, so an edit of another property of the same
    // control returns null.
    const std::string listenBody =
        "var change = ctx.bus.read(\"ui.changed\", null);\nif (change && change.targetId === " +
        targetIdJson + " && change.property === " + propertyJson +
        ") {\n  return {\n    __action: \"runCommand\",\n    command: \"next.command.id\",\n"
        "    payload: change\n  };\n}\nreturn null;";
    const std::string clickBody = dollar + ".click({\n  value: ctx.bus.input(" + busVariableJson +
                                  ", \"\")\n});\n" + returnSelection;

    // The metadata block uses the label untrimmed, whereas the sentences after it use the trimmed
    // label through `subject`.
    std::string prompt =
        "Use this inspected app component as the exact target for the plugin I am asking you to "
        "build.\n\nTarget metadata:\ntype: " +
        type + "\nid: " + id + "\ntargetId: " + targetId + "\nselector: " + selector +
        "\nbind: " + bind + "\nlabelProperty: " + labelProperty + "\nlabel: " + label +
        "\ncurrentValue: " + currentValue + "\nbusVariable: " + busVariable;
    prompt += "\n\nCOPY ONE OF THESE HUMAN REQUESTS INTO THE AI BUILDER\n\nCreate:\nI want to "
              "create a plugin button that adds a child inside " +
              subject + " using selector " + selector + ".\nUse this command body:\n" +
              appendChildBody;
    prompt += "\n\nRead:\nI want to read the actual value from " + subject +
              " and create a popup that echoes that value when I click a button.\nUse this "
              "command body:\n" +
              valuePopupBody;
    // The sentence quotes the same literal that the body sets, so request and code name one value.
    prompt += "\n\nUpdate:\nI want to update the actual value of " + subject + " to " +
              exampleJson + " when I click a button named " + literal(buttonName) +
              ".\nUse this command body:\n" + setValueBody;
    prompt += "\n\nDelete:\nI want to delete/remove " + subject +
              " when I click a button.\nUse this command body:\n" + removeBody;
    prompt += "\n\nCopy value into another component:\nI want to read the actual value from " +
              subject +
              " and use it to update another component.\nUse this command body and replace "
              "#otherTargetId with the target I inspect next:\n" +
              copyValueBody;
    prompt += "\n\nCopy label into another component:\nI want to read the label from " + subject +
              " and use it to update another component label.\nUse this command body and "
              "replace #otherTargetId with the target I inspect next:\n" +
              copyLabelBody;
    // From here the bodies are grouped by label, value, node and events instead of by request.
    // Several appear a second time, and reusing the same strings keeps both places equal.
    prompt += "\n\nLABEL CRUD\n\nTo get this label, copy this:\n" + getLabelBody;
    prompt += "\n\nTo change this label, copy this:\n" + setLabelBody;
    prompt += "\n\nTo get this label and change another label, copy this:\n" + copyLabelBody;
    prompt += "\n\nACTUAL VALUE CRUD\n\nTo get this actual value, copy this:\n" + getValueBody;
    prompt += "\n\nTo get this actual value and show it in a popup, copy this:\n" + valuePopupBody;
    prompt += "\n\nTo change this actual value, copy this:\n" + setValueBody;
    prompt += "\n\nTo capture this actual value to the plugin bus, copy this:\n" + captureValueBody;
    prompt += "\n\nTo get this actual value and change another actual value, copy this:\n" +
              copyValueBody;
    prompt += "\n\nNODE CRUD\n\nTo create/add a child inside this component, copy this:\n" +
              appendChildBody;
    prompt += "\n\nTo read this whole inspected node, copy this:\n" + readNodeBody;
    prompt += "\n\nTo update an exact property on this node, copy this:\n" + setPropsBody;
    prompt += "\n\nTo delete/remove this node, copy this:\n" + removeBody;
    prompt += "\n\nTo clear this node's children/content, copy this:\n" + emptyBody;
    prompt += "\n\nTo hide this node without deleting it, copy this:\n" + hideBody;
    prompt += "\n\nTo show this node again, copy this:\n" + showBody;
    prompt += "\n\nEVENTS AND FLOW\n\nTo click this component, copy this:\n" + clickBody;
    prompt += "\n\nTo wait until this value equals something before doing the next thing, copy "
              "this:\n" +
              waitGateBody;
    prompt += "\n\nTo listen for a manual update to this component, copy this:\n" + listenBody;
    // Spells out the same two lines as setValueBody, so a change to that body belongs here as
    // well.
    prompt += "\n\nIf I ask for a button that changes this inspected component, create a visible "
              "plugin button with text " +
              literal(buttonName) + " and a command that runs:\n" + dollar + ".val(" + exampleJson +
              ");\n" + returnSelection + "\n\nRaw node JSON:\n" + rawNode + "\n";

    // Embeds the whole prompt, so it must be built before the prompt is moved into the sheet.
    // After it come the six bodies that are also shown as blocks, in the same order but under
    // headings of their own.
    sheet.copyAllText = "AI Builder Prompt:\n" + prompt + "\n\nComponent\ntype: " + type +
                        "\nid: " + id + "\ntargetId: " + targetId + "\nbind: " + bind +
                        "\nselector: " + selector + "\ncurrentValue: " + currentValue +
                        "\nbusVariable: " + busVariable + "\n\nSet value:\n" + setValueBody +
                        "\n\nSet property:\n" + setPropsBody + "\n\nCapture value:\n" +
                        captureValueBody + "\n\nWait/gate on value:\n" + waitGateBody +
                        "\n\nListen for manual update:\n" + listenBody + "\n\nClick target:\n" +
                        clickBody + "\n\nRaw node:\n" + rawNode + "\n";
    // Moved only now that the copy-all text has been made; `prompt` must not be read after this.
    sheet.prompt = std::move(prompt);

    sheet.rows = {{"Type", textOr(shown, "type", {})},
                  {"ID", textOr(shown, "id", {})},
                  {"Target", targetId},
                  {"Bind", bind},
                  {"Selector", selector},
                  {"Value", currentValue},
                  {"Bus var", busVariable}};
    // Walks the top level of the masked node. The three skipped keys are still present in the raw
    // JSON.
    for (const auto &[key, value] : shown.items()) {
        if (key != "children" && key != "action" && key != "payload")
            sheet.nodeFields.emplace_back(key, inspectorFieldText(value));
    }
    // Only these six bodies get a block; the label, popup, copy, append, read, remove, empty, hide
    // and show bodies are reachable through the prompt alone.
    sheet.blocks = {
        {"Set Its Value", setValueBody},          {"Set Property Exactly", setPropsBody},
        {"Capture Its Value", captureValueBody},  {"Wait Until Value Matches", waitGateBody},
        {"Listen For Manual Update", listenBody}, {"Click This Target", clickBody}};
    sheet.bind = bind;
    sheet.property = property;
    // For a secret input this is the mask, not the value that was read.
    sheet.currentValue = currentValue;
    sheet.busVariable = busVariable;
    sheet.rawNode = rawNode;
    return sheet;
}

} // namespace ostrevan
