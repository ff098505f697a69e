/*
 * Turns a model's answer into plugin source by plain text and pattern edits, without parsing the
 * JavaScript. One entry point only removes a surrounding Markdown fence. The other unwraps a JSON
 * answer, cuts the text down to the module, replaces placement lookups with a literal, removes
 * async and await, and finally passes the result on to have a manifest added where none is found.
 * The steps build on each other: the cut looks for the module text that unwrapping brings out.
 */
#include "ai/GeneratedPluginSource.h"

#include "ai/AiText.h"
#include "common/Clock.h"
#include "common/Json.h"
#include "common/Text.h"

#include <QRegularExpression>
#include <QString>

#include <array>
#include <utility>

namespace ostrevan {
namespace {

constexpr std::string_view fence = "```";
constexpr std::string_view moduleExports = "module.exports";

QString toQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool isFenceTagCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Goes on after the inserted text, so a replacement that contains the searched text is not
// replaced again. The searched text must not be empty, or the loop would never end.
void replaceAll(std::string &text, std::string_view from, std::string_view to)
{
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// Where the first line that opens with a fence (after any indentation) starts in `text`; the
// text's size when there is none.
std::size_t closingFenceAt(std::string_view text)
{
    // A fence in the middle of a line, for example inside a string, is passed over. The result is
    // the start of the line, not of the fence: in "a" followed by a break and two spaces before
    // the fence, it is 2, and the indentation goes as well.
    for (std::size_t at = text.find(fence); at != std::string_view::npos;
         at = text.find(fence, at + fence.size())) {
        std::size_t lineStart = at;
        while (lineStart > 0 && (text[lineStart - 1] == ' ' || text[lineStart - 1] == '\t'))
            --lineStart;
        if (lineStart == 0 || text[lineStart - 1] == '\n')
            return lineStart;
    }
    return text.size();
}

// A model sometimes answers with a JSON object that carries the module under one of these keys.
std::string withoutJsonWrapper(std::string source)
{
    // Looks at the first character only, so the source must come in trimmed. Most plain modules
    // skip the JSON parse this way; text that does not parse, or parses to a list, comes back
    // unchanged.
    if (!source.starts_with('{') && !source.starts_with('['))
        return source;
    const std::optional<Json> parsed = tryParseJson(source);
    if (!parsed || !parsed->is_object())
        return source;
    for (const char *key : {"pluginSource", "source", "code", "javascript"}) {
        const Json *member = findMember(*parsed, key);
        if (!member || member->is_null())
            continue;
        // Only the first member that is present counts.
        if (member->is_string() &&
            member->get_ref<const std::string &>().find(moduleExports) != std::string::npos)
            return trimmedText(member->get_ref<const std::string &>());
        return source;
    }
    return source;
}

// The lower-case words of a name joined by "-".
std::string slugOf(std::string_view name)
{
    // A name without any a-z or 0-9 gives an empty slug, which the caller has to handle.
    const std::string lower = lowerCaseText(name);
    std::string slug;
    bool pendingDash = false;
    for (const char c : lower) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (pendingDash && !slug.empty())
                slug += '-';
            pendingDash = false;
            slug += c;
        } else {
            pendingDash = true;
        }
    }
    return slug;
}

// Gives a quoted and escaped literal, so a quote or line break in the text cannot end the
// JavaScript string it is placed in.
std::string jsonString(std::string_view text)
{
    return dumpJson(Json(std::string(text)));
}

} // namespace

std::string GeneratedPluginSource::stripMarkdownCodeFence(std::string_view text)
{
    std::string_view rest = trimmedView(text);
    if (!rest.starts_with(fence))
        return std::string(rest);
    // For a fence tagged "js", start moves from 3 to 5 past the tag and then over the line break
    // to the first character of the code. A missing closing fence is accepted; only the opening is
    // removed then.
    std::size_t start = fence.size();
    while (start < rest.size() && isFenceTagCharacter(rest[start]))
        ++start;
    while (start < rest.size() && isSpace(rest[start]))
        ++start;
    rest.remove_prefix(start);
    if (rest.ends_with(fence)) {
        rest.remove_suffix(fence.size());
        while (!rest.empty() && isSpace(rest.back()))
            rest.remove_suffix(1);
    }
    return trimmedText(rest);
}

std::string GeneratedPluginSource::sanitizeGeneratedPluginSource(std::string_view source,
                                                                  std::string_view placementId,
                                                                  std::string_view name)
{
    // The replacement table below holds views into this string, so it has to live until the
    // replacements are done.
    const std::string placementLiteral = jsonString(placementId);

    std::string cleaned = withoutJsonWrapper(trimmedText(source));
    // Everything before the first "module.exports" is dropped, declarations as well as prose. Text
    // that already starts with it is left whole, and no closing fence is looked for.
    if (const std::size_t at = cleaned.find(moduleExports); at != std::string::npos && at > 0) {
        std::string_view module = std::string_view(cleaned).substr(at);
        // Prose that opened a fenced block before the module: the block, and so the module,
        // ends at the fence that closes it, and whatever the model wrote after it goes too.
        if (std::string_view(cleaned).substr(0, at).find(fence) != std::string_view::npos)
            module = module.substr(0, closingFenceAt(module));
        cleaned = trimmedText(module);
    }

    const std::array<std::pair<std::string_view, std::string_view>, 6> replacements = {{
        {"app.payload.placementId", placementLiteral},
        {"app.placementId", placementLiteral},
        {"ctx.payload.placementId", placementLiteral},
        {"payload.placementId", placementLiteral},
        {"commandPayload:", "payload:"},
        {"label:", "text:"},
    }};
    // The pairs run in table order, longer lookups first. Were "payload.placementId" replaced
    // before "app.payload.placementId", the latter would be left as "app." followed by a string
    // literal, which is not valid JavaScript.
    for (const auto &[from, to] : replacements)
        replaceAll(cleaned, from, to);

    // The plugin runtime runs commands synchronously: a promise would count as no result.
    static const QRegularExpression asyncFunction(QStringLiteral(R"(\basync\s+function\b)"));
    static const QRegularExpression asyncWord(QStringLiteral(R"(\basync\s+)"));
    static const QRegularExpression awaitWord(QStringLiteral(R"(\bawait\s+)"));
    // The patterns take the white space after the word along: "async run(ctx)" becomes "run(ctx)"
    // and "await load()" becomes "load()".
    QString text = toQString(cleaned);
    text.replace(asyncFunction, QStringLiteral("function"));
    text.replace(asyncWord, QString());
    text.replace(awaitWord, QString());

    return ensureGeneratedPluginManifest(text.toStdString(), name);
}

std::string GeneratedPluginSource::ensureGeneratedPluginManifest(std::string_view source,
                                                                  std::string_view name)
{
    static const QRegularExpression manifestKey(QStringLiteral(R"(\bmanifest\s*:)"));
    static const QRegularExpression exportedObject(QStringLiteral(R"(module\.exports\s*=\s*\{)"));
    const QString text = toQString(source);
    // One "manifest:" anywhere in the text is enough to leave the source as it is; its content is
    // not looked at. The same goes for a source that does not assign an object literal to
    // module.exports, as there is no brace to insert after.
    if (manifestKey.match(text).hasMatch())
        return std::string(source);
    const QRegularExpressionMatch exported = exportedObject.match(text);
    if (!exported.hasMatch())
        return std::string(source);

    // The time sets apart the ids of plugins that share a name: "My Tool" at 5 gives
    // "generated-my-tool-5", and a name without a slug gives "generated-plugin-5".
    const std::string slug = slugOf(name);
    const std::string millis = std::to_string(epochMillis());
    const std::string id =
        slug.empty() ? "generated-plugin-" + millis : "generated-" + slug + "-" + millis;
    const std::string trimmedName = trimmedText(name);
    const std::string shownName = trimmedName.empty() ? "Generated Plugin" : trimmedName;
    const std::array<std::string, 7> lines = {
        "manifest: {",
        "    id: " + jsonString(id) + ",",
        "    name: " + jsonString(shownName) + ",",
        "    version: \"1.0.0\",",
        "    priority: 500,",
        "    permissions: [\"ui.transform\", \"plugin.storage\", \"requests.send\"]",
        "  },",
    };
    std::string manifest;
    for (const std::string &line : lines)
        manifest += (manifest.empty() ? "" : "\n") + line;

    // The position counts UTF-16 units, so it fits the QString and not the UTF-8 source. The
    // manifest goes in right after the opening brace, and its closing comma separates it from the
    // members that follow.
    const qsizetype insertAt = exported.capturedEnd();
    QString result = text.left(insertAt);
    result += QStringLiteral("\n  ") + QString::fromStdString(manifest) + QStringLiteral("\n  ");
    result += text.mid(insertAt);
    return result.toStdString();
}

} // namespace ostrevan
