/*
 * Evaluates plugin scripts in QuickJS contexts that share one runtime and gives them access to
 * large texts held by the session. Each context is prepared first with __sharedJson and the helper
 * scripts; a script's call to __sharedJson then finds the session through the context's opaque
 * pointer. A request picks its realm, runs there and has its outcome turned into a reply. Chain
 * steps go the same way, but read their input from a held text and put the resulting map back for
 * the next step.
 */
#include "plugins/PluginWorkerSession.h"

#include "common/Failure.h"
#include "plugins/PluginContextPrelude.h"
#include "plugins/PluginScriptInputs.h"
#include "plugins/PluginScriptText.h"

#include <quickjs.h>

namespace ostrevan {
namespace {

// Called by scripts as __sharedJson(name). The text is looked up through readSharedText(), so that
// its length is counted for the running script.
JSValue sharedJson(JSContext *context, JSValueConst, int argc, JSValueConst *argv)
{
    auto *session = static_cast<PluginWorkerSession *>(JS_GetContextOpaque(context));
    const char *name = argc > 0 ? JS_ToCString(context, argv[0]) : nullptr;
    if (!name)
        return JS_EXCEPTION;
    const std::string *text = session->readSharedText(name);
    if (!text) {
        // The message quotes the name, so the C string is freed only after the throw.
        JS_ThrowReferenceError(context, "No shared input is named %s", name);
        JS_FreeCString(context, name);
        return JS_EXCEPTION;
    }
    const bool asString = session->holdsString(name);
    JS_FreeCString(context, name);
    if (asString)
        return JS_NewStringLen(context, text->data(), text->size());
    // JS_ParseJSON needs a zero byte after the text, which c_str() provides. Each call parses
    // anew, so a script that changes the value it got changes neither the held text nor what the
    // next call returns.
    return JS_ParseJSON(context, text->c_str(), text->size(), "<shared input>");
}

// Defines __sharedJson and __lazyMembers on the global object, neither writable nor
// configurable; `prelude` is the session's compiled sharedInputsPrelude().
void defineSharedInputs(PluginScriptRuntime &runtime, JSContext *context,
                        PluginWorkerSession *session, CompiledPluginScript &prelude)
{
    // Set before the prelude runs, because sharedJson() takes the session from here.
    JS_SetContextOpaque(context, session);
    JSValue global = JS_GetGlobalObject(context);
    const int defined =
        JS_DefinePropertyValueStr(context, global, "__sharedJson",
                                  JS_NewCFunction(context, sharedJson, "__sharedJson", 1), 0);
    // Released before the result is tested, so the failure path does not leak it. The function
    // value needs no release, as defining the property takes it over even on failure.
    JS_FreeValue(context, global);
    if (defined < 0)
        throw Failure("The shared plugin inputs could not be defined.");
    // Has to follow the definition above: the prelude's first statement already uses __sharedJson.
    const PluginScriptOutcome ran = prelude.run(runtime, context);
    if (!ran.ok)
        throw Failure("The shared plugin inputs could not be defined: " + ran.error);
}

std::string sharedInputsPrelude()
{
    // The property flags protect only the binding on the global object; freezing keeps scripts
    // from altering the function object itself.
    return "Object.freeze(__sharedJson);\n" + std::string(pluginSharedInputsPrelude());
}

} // namespace

// Defined here because the header only declares JSContext and does not know the QuickJS functions.
void PluginWorkerSession::ContextDeleter::operator()(JSContext *context) const
{
    JS_FreeContext(context);
}

PluginWorkerSession::PluginWorkerSession(PluginScriptLimits limits)
    : runtime(limits, nullptr), sharedInputsScript(sharedInputsPrelude()),
      contextHelpersScript(pluginModuleScript(pluginContextModuleKey, pluginContextModuleSource()))
{
    // The runtime's own context serves as the unnamed realm and is prepared like the others.
    // Prepared contexts keep a pointer to this session, so it must stay at its address while they
    // live.
    prepare(runtime.context());
}

PluginWorkerSession::~PluginWorkerSession() = default;

// Throws Failure if either part fails. For a plugin realm, evaluate() turns that into a failed
// reply; in the constructor it leaves the session unmade.
void PluginWorkerSession::prepare(JSContext *context)
{
    defineSharedInputs(runtime, context, this, sharedInputsScript);
    const PluginScriptOutcome helpers = contextHelpersScript.run(runtime, context);
    if (!helpers.ok)
        throw Failure("The plugin context helpers could not be loaded: " + helpers.error);
}

PluginWorkerSession::ContextPtr PluginWorkerSession::makeRealm()
{
    // Owned from the start, so the context is freed if prepare() throws.
    ContextPtr context(JS_NewContext(runtime.runtime()));
    if (!context)
        throw Failure("The plugin's script context could not be created.");
    prepare(context.get());
    return context;
}

PluginWorkerReply PluginWorkerSession::evaluate(std::int64_t id, const std::string &code)
{
    return evaluateIn(id, runtime.context(), code);
}

PluginWorkerReply PluginWorkerSession::evaluateIn(std::int64_t id, JSContext *context,
                                                  const std::string &code)
{
    // The counts belong to one script. The evaluator gets the address of bytesRead, not its value,
    // because the number grows while the script calls __sharedJson.
    namesRead.clear();
    bytesRead = 0;
    PluginScriptOutcome outcome =
        evaluatePluginCommandCodeInContext(runtime, context, code, &bytesRead);
    namesRead.clear();
    return reply(id, std::move(outcome));
}

PluginWorkerReply PluginWorkerSession::evaluate(std::int64_t id, const std::string &realmName,
                                                const std::string &realmVersion,
                                                const std::string &code)
{
    if (realmName.empty())
        return evaluate(id, code);
    try {
        if (realmVersion.empty()) {
            // Lives only for this call: the reply is built from plain strings before the context
            // is freed.
            const ContextPtr once = makeRealm();
            return evaluateIn(id, once.get(), code);
        }
        // Creates an empty entry for a name seen for the first time; the missing context then
        // leads into the branch below, as a changed version does. Going from version "1" to "2"
        // frees the old context with all its globals, while a further request with "2" reuses the
        // new one.
        Realm &realm = realms[realmName];
        if (!realm.context || realm.version != realmVersion) {
            // A changed source gets a realm of its own: nothing of the old one stays.
            realm.context.reset();
            realm.context = makeRealm();
            realm.version = realmVersion;
        }
        return evaluateIn(id, realm.context.get(), code);
    } catch (const Failure &failure) {
        // If makeRealm() threw, the entry has no context. Removing it lets the next request for
        // this plugin begin anew.
        realms.erase(realmName);
        PluginScriptOutcome outcome;
        outcome.error = failure.message();
        return reply(id, std::move(outcome));
    }
}

PluginWorkerReply PluginWorkerSession::evaluateChainStep(std::int64_t id,
                                                         const std::string &realmName,
                                                         const std::string &realmVersion,
                                                         const std::string &slot,
                                                         const std::string &code)
{
    // Tested before the script runs, so a step whose input is gone has no effects.
    const auto held = sharedTexts.find(slot);
    if (held == sharedTexts.end()) {
        PluginScriptOutcome gone;
        gone.error = kPluginChainSlotGoneText;
        return reply(id, std::move(gone));
    }
    if (code.empty()) {
        // The text is copied into the reply before erase() destroys the entry.
        PluginWorkerReply collected{id, true, *held->second.text, {}, {}};
        sharedTexts.erase(held);
        return collected;
    }
    // The script is not handed the slot; it reads the map itself through __sharedJson.
    PluginWorkerReply stepReply = evaluate(id, realmName, realmVersion, code);
    if (!stepReply.ok &&
        stepReply.error.find(pluginContextHelpersMissingText) != std::string::npos) {
        // As the host does for a single script: the helpers go into the realm again, and the
        // step runs once more.
        if (const auto realm = realms.find(realmName);
            realm != realms.end() && realm->second.context)
            contextHelpersScript.run(runtime, realm->second.context.get());
        stepReply = evaluate(id, realmName, realmVersion, code);
    }
    // A failed step leaves the slot as it was, with the map of the step before.
    if (!stepReply.ok)
        return stepReply;
    // A JSON text has no line break of its own: the map is the result's last line.
    const std::size_t lineEnd = stepReply.result.rfind('\n');
    // For the result `note`, a line break and `{"a":1}`, the break is at 4 and start is 5: the
    // slot gets `{"a":1}` and the reply keeps `note` with its line break. Without a break the
    // whole result is the last line.
    const std::size_t start = lineEnd == std::string::npos ? 0 : lineEnd + 1;
    // Only the first character is looked at; the map is not parsed here. If the result ends with a
    // line break, start equals its size, the comparison fails, and both the reply and the slot
    // stay unchanged.
    if (stepReply.result.compare(start, 1, "{") != 0)
        return stepReply;
    holdSharedText(slot, stepReply.result.substr(start));
    stepReply.result.resize(start);
    // The result was the map alone and is now empty. A single line break keeps to the rule that a
    // reply whose map was taken ends with one.
    if (start == 0)
        stepReply.result = "\n";
    return stepReply;
}

PluginWorkerReply PluginWorkerSession::reply(std::int64_t id, PluginScriptOutcome outcome) const
{
    PluginWorkerReply reply{id, outcome.ok, std::move(outcome.result), {},
                            std::move(outcome.stackTrace)};
    // Passing through Failure and failureText() gives script errors the same form as other
    // failures; on success the error stays empty.
    if (!outcome.ok)
        reply.error = failureText(Failure(outcome.error));
    return reply;
}

void PluginWorkerSession::holdSharedText(std::string name, std::string text, bool asString)
{
    // The text sits behind a shared pointer so that aliases can share it. Replacing a name
    // installs a new string and leaves aliases of the old one with the old text.
    sharedTexts.insert_or_assign(
        std::move(name), HeldText{std::make_shared<const std::string>(std::move(text)), asString});
}

void PluginWorkerSession::holdSharedTextAlias(std::string name, const std::string &heldUnder)
{
    const auto found = sharedTexts.find(heldUnder);
    if (found == sharedTexts.end()) {
        // An older text under `name` must not outlive an alias to nothing: scripts then get the
        // "No shared input" error instead of stale data.
        sharedTexts.erase(name);
        return;
    }
    // Copies the pointer and the string flag, not the text.
    HeldText text = found->second;
    sharedTexts.insert_or_assign(std::move(name), std::move(text));
}

const std::string *PluginWorkerSession::readSharedText(const std::string &name)
{
    const std::string *text = sharedText(name);
    // insert() reports whether the name is new to this evaluation. A text of 100 bytes read twice
    // under one name counts 100, but read under two aliased names it counts 200.
    if (text && namesRead.insert(name).second)
        bytesRead += text->size();
    return text;
}

// Looks up without counting. The pointer is good only as long as some name still holds that text.
const std::string *PluginWorkerSession::sharedText(const std::string &name) const
{
    const auto found = sharedTexts.find(name);
    return found == sharedTexts.end() ? nullptr : found->second.text.get();
}

bool PluginWorkerSession::holdsString(const std::string &name) const
{
    // A name that holds nothing gives false, so callers check for the text itself first.
    const auto found = sharedTexts.find(name);
    return found != sharedTexts.end() && found->second.asString;
}

} // namespace ostrevan
