/*
 * Derives checkable intents from the wording of a prompt and tests plugin source for signs of
 * them, by text search and without running or parsing the source. inferContract looks for key
 * words and #selectors, and looks up missing ids in the target registry. validateSourceStatic
 * takes the resulting contract, checks the plugin's basic structure, then sends each known intent
 * to its check function, which appends to a shared error list. The intent type names, member names
 * and fixed ids are the link between the two halves, so a change in one needs the same change in
 * the other.
 */
#include "ai/AiPluginValidationTools.h"

#include "ai/AiText.h"
#include "common/JsonRead.h"
#include "common/Text.h"

#include <QRegularExpression>
#include <QString>

#include <initializer_list>
#include <optional>
#include <vector>

namespace ostrevan {
namespace {

// The length is passed explicitly because a string_view need not end in a null character.
QString validationQText(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

bool textHas(std::string_view haystack, std::string_view needle)
{
    return haystack.find(needle) != std::string_view::npos;
}

bool textHasAny(std::string_view haystack, std::initializer_list<std::string_view> needles)
{
    for (const std::string_view needle : needles) {
        if (textHas(haystack, needle))
            return true;
    }
    return false;
}

// A record member as the haystack writes it: texts as they are, null and absent members as
// the word null, anything else as its JSON text.
std::string haystackText(const Json *value)
{
    if (!value || value->is_null())
        return "null";
    if (std::optional<std::string> text = textFormOf(*value))
        return *text;
    return dumpJson(*value);
}

// The leading space in " url" and " body" demands the start of a word: a label "Request URL"
// matches, "curl" does not. These work because targetByAny puts a space before each value it adds
// to the haystack.
const std::vector<std::string> urlNeedles = {"urlinput", "activeRequest.url", " url"};
const std::vector<std::string> bodyNeedles = {"bodyeditor", "activeRequest.body", " body"};

// The first registry entry whose words contain one of the needles: its record's `targetId`, or
// the entry's key when the record has none.
std::optional<std::string> targetByAny(const Json &registry, const std::vector<std::string> &needles)
{
    // Entries are tried in the registry's own order and the needles inside each entry, so an early
    // entry that matches the last needle wins over a later one that matches the first.
    if (!registry.is_object())
        return std::nullopt;
    std::vector<std::string> lowered;
    // The needles contain capitals, as in "activeRequest.url", and the haystack is lowered too, so
    // both sides must be folded for a match.
    for (const std::string &needle : needles)
        lowered.push_back(lowerCaseText(needle));
    for (const auto &[key, record] : registry.items()) {
        if (!record.is_object())
            continue;
        std::string haystack = key;
        for (const char *member :
             {"id", "targetId", "selector", "label", "text", "value", "bind", "role"}) {
            haystack += ' ';
            haystack += haystackText(findMember(record, member));
        }
        if (const Json *aliases = findMember(record, "aliases"); aliases && aliases->is_array()) {
            for (const Json &alias : *aliases) {
                haystack += ' ';
                haystack += haystackText(&alias);
            }
        }
        haystack = lowerCaseText(haystack);
        for (const std::string &needle : lowered) {
            if (!textHas(haystack, needle))
                continue;
            // The id is returned with its original capitals, since only the haystack was lowered.
            // A null targetId counts as absent and gives the key.
            const Json *targetId = findMember(record, "targetId");
            if (!targetId || targetId->is_null())
                return key;
            return haystackText(targetId);
        }
    }
    return std::nullopt;
}

// Selectors come back in prompt order, with their "#" and with duplicates kept. Order matters to
// inferContract, which takes the first as source and the second as target.
std::vector<std::string> explicitSelectorsOf(std::string_view prompt)
{
    static const QRegularExpression selector(QStringLiteral("#[A-Za-z0-9_.:\\-]+"));
    std::vector<std::string> found;
    QRegularExpressionMatchIterator matches = selector.globalMatch(validationQText(prompt));
    while (matches.hasNext())
        found.push_back(matches.next().captured(0).toStdString());
    return found;
}

// "to", then the value, optionally in straight or curly double quotes.
std::optional<std::string> expectedValueOf(std::string_view prompt)
{
    // The word boundary keeps "into" from matching. For: Set #title to "Hi" the capture is Hi,
    // ended by the closing quote; without quotes it runs to the end of the line. The first match
    // in the prompt is used.
    static const QRegularExpression toValue(
        QStringLiteral("\\bto\\s+[\"\u201C]?([^\"\u201D\\r\\n]+)[\"\u201D]?"),
        QRegularExpression::CaseInsensitiveOption |
            QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = toValue.match(validationQText(prompt));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).trimmed().toStdString();
}

Json intent(const char *type)
{
    return Json{{"type", type}};
}

// White space runs folded to one space, then lower case: the form the intent checks read.
std::string foldedSourceOf(std::string_view source)
{
    // Folding makes the checks independent of line breaks and indentation, and keeps long indents
    // from using up the character reach of selectorCallWithin. Because the result is lower case,
    // needles searched in it must be lower case as well.
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    QString text = validationQText(source);
    text.replace(whiteSpace, QStringLiteral(" "));
    return text.toLower().toStdString();
}

// `selector`, then up to `reach` characters other than ";", then the rest of the call.
bool selectorCallWithin(const std::string &folded, const std::string &selector, int reach,
                        const QString &call)
{
    // The selector is escaped because its dots would otherwise match any character, while `call`
    // is inserted as a pattern. Barring ";" keeps the match within one statement. In
    // ctx.dollar("#a").val() just two characters, the quote and the bracket, lie between selector
    // and call, well within reach.
    const QRegularExpression pattern(QRegularExpression::escape(validationQText(selector)) +
                                     QStringLiteral("[^;]{0,%1}").arg(reach) + call);
    return pattern.match(validationQText(folded)).hasMatch();
}

// Each missing piece gives its own error, so a repair can be told of all of them at once. The
// needles overlap: a source that mentions lastResponseBody satisfies both of the last two checks,
// because the lowered name contains "lastresponse" as well as "responsebody".
void checkSendThenShowResponse(const std::string &folded, Json &errors)
{
    if (!textHas(folded, "core.request.send"))
        errors.push_back(
            "Prompt asks to send and show the response, but plugin does not run core.request.send.");
    if (!textHas(folded, "aftersendcommand"))
        errors.push_back("Prompt asks to show the response after Send, but plugin does not use "
                         "payload.afterSendCommand.");
    if (!textHasAny(folded, {"showmodal", "lastresponsebody", "lastresponse"}))
        errors.push_back("Prompt asks to show/echo/display the response, but plugin does not "
                         "return showModal or render lastResponseBody.");
    if (!textHasAny(folded, {"responsebody", "ctx.response", "payload.response", "lastresponse"}))
        errors.push_back("Response display command does not read ctx.responseBody, ctx.response, "
                         "payload.response, or lastResponse.");
}

void checkClickTarget(const std::string &folded, const Json &item, Json &errors)
{
    const std::string targetId = textOr(item, "targetId", {});
    // An intent without a target id has nothing to look for and passes.
    if (targetId.empty() || textHas(folded, lowerCaseText(targetId)))
        return;
    // Running the send command is as good as clicking the Send button.
    if (targetId == "core.request.sendButton" && textHas(folded, "core.request.send"))
        return;
    errors.push_back("Prompt asks to click \"" + targetId +
                     "\", but plugin source does not target it.");
}

void checkCopyValue(const std::string &folded, const Json &item, Json &errors, Json &warnings)
{
    const std::string sourceId = textOr(item, "sourceTargetId", {});
    const std::string targetId = textOr(item, "targetTargetId", {});
    // inferContract adds a copyValue intent only when both ids are known, so this covers contracts
    // that come from elsewhere. It warns instead of failing the plugin, as the gap is in the
    // contract and not in the source.
    if (sourceId.empty() || targetId.empty()) {
        warnings.push_back("Copy-value contract could not infer both source and target.");
        return;
    }
    const std::string sourceSelector = lowerCaseText("#" + sourceId);
    const std::string targetSelector = lowerCaseText("#" + targetId);

    // A read is .val() with empty brackets near the selector. The looser ".val();" anywhere in the
    // source accepts a selector kept in a variable: in const s = "#a"; const v =
    // ctx.dollar(s).val(); the first semicolon stops the close match, but the second form still
    // finds the read.
    const bool sourceRead =
        textHas(folded, sourceSelector) &&
        (selectorCallWithin(folded, sourceSelector, 120, QStringLiteral("\\.val\\s*\\(\\s*\\)")) ||
         textHas(folded, ".val();"));
    if (!sourceRead)
        errors.push_back("Prompt asks to copy a value from \"#" + sourceId +
                         "\", but plugin does not read it with ctx.dollar(\"#" + sourceId +
                         "\").val().");

    // Two ways of writing count: .val( within 160 characters after the selector, or an action map
    // that names ui.setValue and the target. The second looks for the id without "#", since an
    // action can name its target by bare id.
    const bool targetWritten =
        (textHas(folded, targetSelector) &&
         selectorCallWithin(folded, targetSelector, 160, QStringLiteral("\\.val\\s*\\("))) ||
        (textHas(folded, "__action") && textHas(folded, "ui.setvalue") &&
         textHas(folded, lowerCaseText(targetId)));
    if (!targetWritten)
        errors.push_back("Prompt asks to copy into \"#" + targetId +
                         "\", but plugin does not write that target with .val(value) or "
                         "ui.setValue.");
}

void checkSetValue(const std::string &folded, const Json &item, Json &errors)
{
    const std::string targetId = textOr(item, "targetId", {});
    if (!targetId.empty()) {
        const std::string lowered = lowerCaseText(targetId);
        if (!textHas(folded, "#" + lowered) && !textHas(folded, lowered))
            errors.push_back("Prompt asks to set \"" + targetId +
                             "\", but plugin source does not target it.");
    }
    // The write is searched for in the whole source and not tied to the target's position, so the
    // selector may be stored or passed along before it is used.
    if (!textHasAny(folded, {".val(", "ui.setvalue", "ui.settext", ".attr("}))
        errors.push_back("Prompt asks to set/change/update a value, but plugin does not use "
                         ".val(...), .attr(...), ui.setValue, or ui.setText.");
}

} // namespace

Json AiPluginValidationTools::inferContract(std::string_view prompt, const Json &targetRegistry)
{
    // Key words are matched in the lowered text, but selectors are taken from the prompt itself so
    // that the ids keep their capitals.
    const std::string text = lowerCaseText(prompt);
    const std::vector<std::string> selectors = explicitSelectorsOf(prompt);

    std::optional<std::string> sourceTargetId;
    // An explicit selector beats any guess from words, and substr(1) drops its "#". The word "url"
    // is tested before "body", so "copy the url into the body" takes the URL field as source
    // although both words occur. The id stays unset when the registry has no match.
    if (!selectors.empty())
        sourceTargetId = selectors[0].substr(1);
    else if (textHas(text, "url"))
        sourceTargetId = targetByAny(targetRegistry, urlNeedles);
    else if (textHas(text, "body"))
        sourceTargetId = targetByAny(targetRegistry, bodyNeedles);

    std::optional<std::string> targetTargetId;
    // The target needs a second selector or a phrase that names the destination. "Copy #a to #b"
    // gives source a and target b; "Copy #a into the body" gives a and whatever the registry knows
    // as the body field.
    if (selectors.size() > 1)
        targetTargetId = selectors[1].substr(1);
    else if (textHasAny(text, {"into the body", "to the body", "body field", "body input"}))
        targetTargetId = targetByAny(targetRegistry, bodyNeedles);
    else if (textHasAny(text, {"into the url", "to the url", "url field", "url input"}))
        targetTargetId = targetByAny(targetRegistry, urlNeedles);

    const bool send = textHas(text, "send") || (textHas(text, "request") && textHas(text, "run"));
    const bool show = textHasAny(
        text, {"response", "echo", "show", "display", "popup", "pop up", "modal", "window"});
    const bool copy =
        textHasAny(text, {"copy", "move", "put"}) || (textHas(text, "take") && textHas(text, "from"));
    // The trailing spaces keep words such as "settings" or "changed" from counting as a request to
    // set something.
    const bool set = textHasAny(text, {"set ", "change ", "update "});

    Json intents = Json::array();
    // Sending yields one intent at most: "Send the request and show the response" gives
    // sendThenShowResponse, "Send the request" gives clickTarget. Words for showing without any
    // for sending add no intent. The copy and set tests below are independent and can add theirs
    // to the same list.
    if (send && show) {
        Json sendThenShow = intent("sendThenShowResponse");
        sendThenShow["description"] =
            "A plugin button must send the active request, wait for completion, then show the "
            "response in a modal/window/popup or inline response display.";
        sendThenShow["requiredCommand"] = "core.request.send";
        sendThenShow["requiredCallback"] = "afterSendCommand";
        intents.push_back(std::move(sendThenShow));
    } else if (send) {
        Json click = intent("clickTarget");
        // checkClickTarget compares against this exact id to accept a plugin that runs the send
        // command instead, so the two spellings must stay equal.
        click["targetId"] = "core.request.sendButton";
        click["description"] = "A plugin button must click/run the Send button.";
        intents.push_back(std::move(click));
    }
    // Without both ends the intent is left out, because its check could not name what to look for.
    // An end that was found is still recorded in currentTargets.
    if (copy && sourceTargetId && targetTargetId) {
        Json copyValue = intent("copyValue");
        copyValue["sourceTargetId"] = *sourceTargetId;
        copyValue["targetTargetId"] = *targetTargetId;
        copyValue["description"] =
            "A plugin button must read the source value and write it to the target value.";
        intents.push_back(std::move(copyValue));
    }
    // Only a selector written in the prompt will do here; an id guessed from the registry is not
    // used. Set #title to "Hi" gives targetId title and expectedValue Hi, and expectedValue is
    // left out when no "to" phrase is found.
    if (set && !selectors.empty()) {
        Json setValue = intent("setValue");
        setValue["targetId"] = selectors[0].substr(1);
        if (std::optional<std::string> expected = expectedValueOf(prompt))
            setValue["expectedValue"] = *expected;
        setValue["description"] = "A plugin button must set the inspected target value or label.";
        intents.push_back(std::move(setValue));
    }

    Json currentTargets = Json::object();
    if (sourceTargetId)
        currentTargets["sourceTargetId"] = *sourceTargetId;
    if (targetTargetId)
        currentTargets["targetTargetId"] = *targetTargetId;

    Json contract = Json::object();
    contract["version"] = 1;
    contract["prompt"] = std::string(prompt);
    contract["intents"] = std::move(intents);
    // These keep their leading "#", unlike the ids in the intents and in currentTargets.
    contract["explicitSelectors"] = selectors;
    contract["currentTargets"] = std::move(currentTargets);
    return contract;
}

Json AiPluginValidationTools::validateSourceStatic(const Json &contract, std::string_view name,
                                                   std::string_view placementId,
                                                   std::string_view prompt,
                                                   std::string_view source)
{
    Json errors = Json::array();
    Json warnings = Json::array();

    // The structural checks read the raw source and are case-sensitive, as JavaScript names are.
    // White space before module.exports is tolerated, but a leading comment or code fence is an
    // error.
    if (!trimmedView(source).starts_with("module.exports"))
        errors.push_back("Plugin source must start with module.exports.");
    if (!textHas(source, "manifest"))
        errors.push_back("Plugin source is missing module.exports.manifest.");
    if (!textHas(source, "transformApp"))
        errors.push_back("Plugin source must define transformApp.");
    if (!textHas(source, "commands"))
        errors.push_back("Plugin source must define commands for button behavior.");
    if (!textHas(source, placementId))
        errors.push_back("Plugin must append visible UI to placement \"" +
                         std::string(placementId) + "\".");

    // Folded once here and shared by the intent checks, which expect lower-case text.
    const std::string folded = foldedSourceOf(source);
    const Json *intents = findMember(contract, "intents");
    if (intents && intents->is_array()) {
        // Entries that are not maps, and types not listed below, are passed over without an error
        // or a warning.
        for (const Json &item : *intents) {
            if (!item.is_object())
                continue;
            const std::string type = textOr(item, "type", {});
            if (type == "sendThenShowResponse")
                checkSendThenShowResponse(folded, errors);
            else if (type == "clickTarget")
                checkClickTarget(folded, item, errors);
            else if (type == "copyValue")
                checkCopyValue(folded, item, errors, warnings);
            else if (type == "setValue")
                checkSetValue(folded, item, errors);
        }
    }
    // A missing, malformed or empty intent list leaves just the structural checks, so the report
    // says so in a warning, which does not change the verdict.
    if (!intents || !intents->is_array() || intents->empty())
        warnings.push_back(noIntentWarning);

    Json report = Json::object();
    // Evaluated while the errors are still in place; after the move below the list could no longer
    // be relied on.
    report["passed"] = errors.empty();
    report["prompt"] = std::string(prompt);
    report["name"] = std::string(name);
    report["placementId"] = std::string(placementId);
    report["contract"] = contract;
    report["errors"] = std::move(errors);
    report["warnings"] = std::move(warnings);
    return report;
}

} // namespace ostrevan
