#pragma once

#include "common/Json.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrevan {

// A large JSON text that a script reads from the worker instead of carrying it.
struct PluginSharedText
{
    std::string name;
    std::shared_ptr<const std::string> text;
    // The text is a string's own UTF-8, which the script reads as that string, not JSON.
    bool asString = false;
};

// A large text inside a member, which travels apart from the rest of it: where it is (the keys
// and indices from the member down) and its JSON.
struct LargeText
{
    Json path;
    std::shared_ptr<const std::string> json;
};

// The JSON text of a member as a script reads it, with null in the places of its large texts.
struct MemberText
{
    std::shared_ptr<const std::string> text;
    std::vector<LargeText> largeTexts;
};

// The JSON texts of the members of values that stay unchanged while several scripts read them,
// by the member's address: each text is written once, and the same text crosses into the worker
// once. Whoever owns the values clears it when they change or go.
class MemberTextMemo
{
public:
    MemberText textOf(const Json &member);
    bool holds(const Json &member) const { return texts.contains(&member); }
    // Before `member` changes or goes.
    void forget(const Json &member) { texts.erase(&member); }
    // The same for `member` and every member inside it, whose texts a script's input may have
    // kept one by one (a map with a text of useText() inside it).
    void forgetWithin(const Json &member);
    // Before any member changes place (a map or list that members join or leave).
    void clear() { texts.clear(); }

private:
    std::unordered_map<const Json *, MemberText> texts;
};

// The large inputs of one script: the workspace, the plugin data, the bus, a response. Scripts
// that run in the worker do not carry them: each text crosses into the worker only when it
// differs from the one the worker holds under its name, and the script parses a copy of its own
// from it, so what one script changes never reaches the next. The large members of a map are
// parsed only when the script first reads them. Without the worker, every input is embedded in
// the script.
class PluginScriptInputs
{
public:
    // Shared in the worker; embedded otherwise.
    enum class Form
    {
        Embedded,
        Shared,
    };
    explicit PluginScriptInputs(Form form = Form::Embedded) : inputForm(form) {}

    // The expression that gives the script a copy of `value`; `name` names what the worker
    // holds for it (one name per kind of input: what goes under a name replaces what was there).
    std::string expression(const std::string &name, const Json &value);
    // As expression() for the map `members` in the shared form, over the fresh map that
    // `baseExpression` gives the script: each member of `members` takes its place there, or
    // joins it at its end.
    std::string expressionOver(const std::string &name, std::string_view baseExpression,
                               const Json &members);
    // As expression(), for a JSON text.
    std::string textExpression(const std::string &name, std::string jsonText);
    // From now on, expression() gives the member at `path` (the name and member keys joined by
    // "/", keys escaped as in JSON pointers: "state/collections") this JSON text in place of
    // what the given value holds there, which callers leave null. Large parts of the workspace
    // are written as text straight from the model, never built as JSON first.
    void useText(std::string path, std::shared_ptr<const std::string> jsonText);
    // The same for a string, given as it is (not as JSON): a response body crosses into the
    // worker as the workspace holds it, never written as JSON.
    void useString(std::string path, std::shared_ptr<const std::string> text);
    // From now on, expression() gives the member at `path` (named as for useText) `value` in
    // place of what the given value holds there, which callers leave null: values that several
    // scripts read are never copied into each one's input. `value` must outlive the calls to
    // expression(). The texts of its members come from `memo` when one is given.
    void useValue(std::string path, const Json &value);
    void useTextMemo(std::shared_ptr<MemberTextMemo> memo) { textMemo = std::move(memo); }

    Form form() const { return inputForm; }
    // The texts the script reads from the worker, to send along with it.
    const std::vector<PluginSharedText> &sharedTexts() const { return texts; }

private:
    std::string sharedExpression(const std::string &name, std::string jsonText);
    std::string sharedExpression(const std::string &name, std::shared_ptr<const std::string> text,
                                 bool asString = false);
    // The expression of a text of useText() or useString() at `path`.
    std::string usedTextExpression(const std::string &path, const PluginSharedText &used);
    // The JSON text of `value` under `name`, with the texts of useText() in their places.
    std::string textWithUsedTexts(const std::string &name, const Json &value) const;
    const PluginSharedText *usedText(const std::string &path) const;
    const Json *usedValue(const std::string &path) const;
    // Whether a text of useText() or a value of useValue() stands for a member inside the one at
    // `path`.
    bool usesTextWithin(const std::string &path) const;
    // Sets `anyShared` when a member of `object` (at `depth`, the outermost being 1) is shared.
    // `memoized`: `object` is (inside) a value of useValue(), whose member texts are kept.
    // With `base`, the members go over the map that it gives.
    std::string objectExpression(const std::string &name, const Json &object, int depth,
                                 bool &anyShared, bool memoized,
                                 std::optional<std::string_view> base = std::nullopt);

    Form inputForm;
    std::vector<PluginSharedText> texts;
    std::vector<PluginSharedText> usedTexts;
    std::vector<std::pair<std::string, const Json *>> usedValues;
    std::shared_ptr<MemberTextMemo> textMemo;
};

// A member's key as a part of the paths of useText() and useValue(): "/" separates the parts,
// so it is escaped as in JSON pointers.
std::string inputPathToken(const std::string &key);

// What a worker that holds the texts defines for the scripts, before any plugin code runs, as
// properties of the global object that no script can replace:
//   __sharedJson(name)            a fresh parse of the text held under name (the string
//                                 itself for a text given as a string)
//   __lazyMembers(object, pairs)  object, with each [key, load] of pairs an enumerable member
//                                 that becomes load() when first read, or what is first
//                                 written to it
//   __withMembers(object, members)
//                                 object, with each own member of members in its place
//   __withTexts(value, puts)      value, with each [path, text] of puts put in place (path: the
//                                 keys and indices down to it)
//   __withUnreadMembers(definition, given, stringify)
//                                 the JSON text of a transform's result, after a line that
//                                 lists the members of its state (`given`, made by
//                                 __lazyMembers) that no one read: those are null in the text
//                                 (see transformAppScript)
std::string_view pluginSharedInputsPrelude();

} // namespace ostrevan
