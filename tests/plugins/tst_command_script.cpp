/*
 * Builds JavaScript command scripts from JSON fixtures and small plugin sources, evaluates them
 * and compares what comes back as JSON text. Most cases are table rows that go from `commandInput`
 * through `pluginCommandScript` to a synchronous evaluation with the plugin source embedded in the
 * script. One test fills a script runtime's module cache by hand, and there the plugin and the
 * shared helpers must both be loaded before a command can run. The last two tests go through a
 * command manager and so see the dispatched result instead of the raw envelope. The fixtures are
 * shared constants, so a test copies one before changing it.
 */
#include "common/Failure.h"
#include "plugins/CommandExtraContext.h"
#include "plugins/PluginCommandScript.h"
#include "plugins/PluginContextPrelude.h"
#include "plugins/PluginScriptRuntime.h"
#include "plugins/PluginScriptText.h"
#include "plugins/SyncPluginScriptEvaluator.h"
#include "support/AwaitTask.h"
#include "support/CommandTestManager.h"
#include "support/CountingAppState.h"
#include "support/FakePreferencesStore.h"
#include "support/JsonText.h"

#include <QTemporaryDir>
#include <QTest>

using namespace ostrevan;
using namespace ostrevan::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// The state, request and bus that a command sees unless a row says otherwise.
const Json stateFixture = json(R"({
  "collections": [], "activeCollectionId": null, "loading": false,
  "pluginData": {"note": "kept", "cleared": null, "lastResponseBody": "ok body",
                 "lastResponse": {"statusCode": 200}}})");
// The row that edits `ctx.request.url` expects this whole object back with one member changed, so
// a field added or altered here must be carried into that row too.
const Json requestFixture = json(
    R"({"id": "7", "name": "Ping", "method": "GET", "url": "api.test/ping", "headers": {},
        "body": ""})");
// `ctx.bus.input('city')` gives "Oslo" from `variables`, while `ctx.bus.read('news')` gives only
// the inner `data`, "hi", and not the channel object around it.
const Json busFixture = json(
    R"({"variables": {"city": "Oslo"}, "channels": {"news": {"channel": "news", "data": "hi"}}})");

// What the renderer hands a command: the registry, the input values, the node summaries and the
// app definition.
const Json extraContextFixture = json(R"({
  "payload": {},
  "uiState": {"requestUrl": {"value": "typed.test"}, "ghost": {"value": "from state"},
              "sendButton": {}},
  "uiTargetRegistry": {
    "requestUrl": {"id": "requestUrl", "targetId": "core.request.url", "type": "input",
                   "label": "URL", "value": "api.test/ping", "classes": ["field"]},
    "sendButton": {"id": "sendButton", "targetId": "core.request.sendButton", "type": "button",
                   "role": "sendRequest", "label": "Send", "command": "core.request.send",
                   "classes": ["primary"]},
    "saveButton": {"id": "saveButton", "type": "button", "label": "Save",
                   "action": "core.request.saveToCollection", "classes": "primary"},
    "bodyKey": {"id": "bodyKeyInput", "targetId": "core.request.Field.keyInput", "type": "input",
                "value": "", "classes": ["kv"]},
    "bodyValue": {"id": "bodyValueInput", "targetId": "core.request.Field.valueInput",
                  "type": "textarea", "value": "", "classes": ["kv"]},
    "pair": {"id": "headerKeyValueInput", "type": "textarea"},
    "headerName": {"id": "headerNameInput", "targetId": "core.request.Header.name", "type": "Input",
                   "value": "Accept"}
  },
  "uiNodes": [{"id": "sendButton", "targetId": "core.request.sendButton", "type": "button",
               "label": "Send"},
              {"id": "helpButton", "type": "button", "label": "Help"}],
  "appDefinition": {"layout": {"type": "row", "id": "root", "children": [
    {"type": "button", "id": "helpButton"},
    {"type": "button", "id": "docsButton", "label": "Docs", "classes": ["link"]},
    {"type": "panel", "children": [{"type": "button", "targetId": "deepButton"}]}]}}})");

// A plugin whose module exports `commands` (a JavaScript object expression); `topLevel` runs
// before the exports.
std::string pluginSource(const std::string &commands, const std::string &topLevel = {})
{
    // `topLevel` stays outside the exports so that its variables belong to the module and not to
    // one command call. `commands` is pasted in unquoted, which lets a row pass `undefined` as
    // well as an object. The id 'demo' is what the device builders later report as `pluginId`.
    return topLevel +
           "\nmodule.exports = {manifest: {id: 'demo', name: 'Demo'}, commands: " + commands +
           "};\n";
}

// Leaves the embedded source unset. The caller must either fill `embeddedSource` or have loaded a
// module under the key "demo:1" into the runtime that evaluates the script, as `moduleCache` does.
PluginCommandScriptInput commandInput(const std::string &commandId, Json extraContext)
{
    // The values are matched to the members by position, so reordering the members of the input
    // type means reordering this list. The state goes in as dumped text, whereas the request and
    // the bus go in as JSON values.
    return PluginCommandScriptInput{
        "demo:1",       std::nullopt, dumpJson(stateFixture),
        requestFixture, busFixture,   std::move(extraContext),
        commandId,
    };
}

// Runs `command` (a function expression) as the command "run" of a plugin, the way an evaluator
// without a module cache does, and returns the envelope.
Json runCommandScript(const QByteArray &command, const Json &extraContext)
{
    // The id given here and the key of the commands object below must both be "run", or the script
    // fails with "Command not registered".
    PluginCommandScriptInput input = commandInput("run", extraContext);
    input.embeddedSource = pluginSource("{run: " + command.toStdString() + "}");
    // An exception from the evaluation is not caught here, so a command that is expected to fail
    // belongs in `failures`, which uses `failureOf`.
    return parseJson(evaluatePluginCommandCodeSync(pluginCommandScript(input)));
}

// Turns a thrown exception into its message so that callers can compare text. A script that
// succeeds gives "no failure", which then shows up in the output of the failing check.
QString failureOf(const std::string &code)
{
    try {
        evaluatePluginCommandCodeSync(code);
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return u"no failure"_s;
}

} // namespace

// The script that runs one plugin command with its context, evaluated in the script engine.
class tst_CommandScript : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot with the one of the same name plus `_data` and runs it once per row, so
    // the two names have to change together.
    void commands_data();
    void commands();
    void failures_data();
    void failures();
    void commandIdIsALiteral();
    void moduleCache();
    void dispatchRunsItInTheWorker();
    void registryGivenAsTextIsReadWhenFirstRead();
};

// A row lists only the envelope members it cares about, and `commands` compares just those.
// `extra` replaces whole top-level members of the fixture: a row that gives `uiTargetRegistry`
// loses all the fixture's records, not just those with the same key.
void tst_CommandScript::commands_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("extra");    // merged over the fixture's extra context
    QTest::addColumn<QByteArray>("expected"); // the envelope members that the row checks

    // Plugin data.
    QTest::newRow("getPluginData: blank key, null value, missing and untrimmed keys")
        << R"(ctx => [ctx.getPluginData('  ', 'fb'), ctx.getPluginData(null, 'fb'),
                      ctx.getPluginData('cleared', 'fb'), ctx.getPluginData('missing', 'fb'),
                      ctx.getPluginData(' note', 'fb'), ctx.getPluginData('note')])"_ba
        << ""_ba
        << R"({"request": ["fb", "fb", null, "fb", "fb", "kept"]})"_ba;
    // Writing trims the key but reading does not: '  color ' is stored as "color", while the
    // lookup of ' note' in the row above misses and returns the fallback. The new value has to be
    // readable in the same run, before the envelope is applied anywhere.
    QTest::newRow("setPluginData trims the key and writes both plugin data views")
        << R"(ctx => [ctx.setPluginData('  color ', 'red'), ctx.pluginData.color,
                      ctx.app.pluginData.color])"_ba
        << ""_ba
        << R"({"request": [{"__action": "setPluginData", "key": "color", "value": "red"}, "red",
                           "red"],
               "pluginDataUpdates": {"color": "red"}, "needsRefresh": true})"_ba;
    // Two writes to one key leave a single update holding the last value, here 2. The updates are
    // collected apart from the return value, so returning a plain text does not lose them.
    QTest::newRow("setPluginData reaches the envelope without its map being returned")
        << R"(ctx => { ctx.setPluginData('x', 1); ctx.setPluginData('x', 2); return 'done'; })"_ba
        << ""_ba
        << R"({"request": "done", "pluginDataUpdates": {"x": 2}, "needsRefresh": true})"_ba;
    // The extra context replaces `ctx.pluginData` with null. Assigning a property on null would
    // throw in JavaScript, so the setter has to put an object there first.
    QTest::newRow("setPluginData makes plugin data an object")
        << R"(ctx => { ctx.setPluginData('k', 2); return ctx.pluginData; })"_ba
        << R"({"pluginData": null})"_ba
        << R"({"request": {"k": 2}})"_ba;

    // The api.
    QTest::newRow("setText and toast")
        << R"(ctx => { ctx.api.ui.setText('status', null); ctx.api.ui.setText('count', 3);
                       ctx.api.toast('Saved'); return 'ok'; })"_ba
        << ""_ba
        << R"({"uiUpdates": [{"type": "setText", "id": "status", "value": ""},
                             {"type": "setText", "id": "count", "value": "3"}],
               "toast": "Saved", "needsRefresh": false, "pluginDataUpdates": {}})"_ba;
    // A refresh can be asked for without any plugin data update. The empty text becomes null, so
    // whoever reads the envelope has one value to test for "no toast".
    QTest::newRow("refresh; an empty toast is none")
        << R"(ctx => { ctx.api.ui.refresh(); ctx.api.toast(''); return 'ok'; })"_ba
        << ""_ba
        << R"({"needsRefresh": true, "toast": null, "uiUpdates": []})"_ba;

    // The layers of ctx.
    QTest::newRow("base members")
        << R"(ctx => [ctx.responseBody, ctx.response, ctx.busState.variables.city,
                      ctx.bus.input('city'), ctx.bus.read('news'), ctx.bus.trace,
                      ctx.currentUiContext.targetsByRole.sendRequest[0].targetId,
                      ctx.currentUiContext.builtInUiActions[0].displayName,
                      ctx.appdata === ctx.appData, ctx.pluginData === ctx.state.pluginData,
                      ctx.api.app === ctx.app, ctx.api.bus === ctx.bus,
                      ctx.api.request === ctx.request, ctx.api.getPluginData === ctx.getPluginData])"_ba
        << ""_ba
        << R"({"request": ["ok body", {"statusCode": 200}, "Oslo", "Oslo", "hi", [],
                           "core.request.sendButton", "Send Request", true, true, true, true,
                           true, true]})"_ba;
    // Three layers are checked: base members, then the caller's keys, then the added functions.
    // "from caller" beats the stored "ok body", but "shadowed" and 1 are overwritten by functions.
    // "Rome" shows that `ctx.bus` reads the caller's `busState` and not the bus fixture
    // underneath.
    QTest::newRow("extra context keys replace base members and lose to added ones")
        << R"(ctx => [ctx.responseBody, typeof ctx.getPluginData, typeof ctx.$,
                      ctx.bus.input('city'), ctx.file.name])"_ba
        << R"({"responseBody": "from caller", "getPluginData": "shadowed", "$": 1,
               "busState": {"variables": {"city": "Rome"}}, "file": {"name": "a.txt"}})"_ba
        << R"({"request": ["from caller", "function", "function", "Rome", "a.txt"]})"_ba;
    // The id comes from the exported manifest, "demo", not from the module key "demo:1". Options
    // such as `facing` are merged into the action itself instead of being nested.
    QTest::newRow("device builders name the plugin of the manifest")
        << R"(ctx => [ctx.media.requestCamera({facing: 'back'}), ctx.bluetooth.connect('dev1'),
                      ctx.api.media === ctx.media])"_ba
        << ""_ba
        << R"({"request": [{"__action": "media.requestCamera", "pluginId": "demo", "facing": "back"},
                           {"__action": "bluetooth.run", "operation": "connect", "deviceId": "dev1",
                            "pluginId": "demo"}, true]})"_ba;
    QTest::newRow("bus actions carry no plugin id")
        << R"(ctx => ctx.bus.setVariable('a', 1))"_ba
        << ""_ba
        << R"({"request": {"__action": "pluginBus.setVariable", "name": "a", "value": 1}})"_ba;

    // Values and setters of the selector API.
    QTest::newRow("id selector without a match: val queues, text and hide do not, disable does")
        << R"(ctx => { const s = ctx.$('#ghost'); const before = s.val(); s.val('v1');
                       s.text('ignored'); s.hide(); s.disable();
                       return [before, ctx.$('#ghost').val(), ctx.$('#nowhere').val(), s.length,
                               s.first]; })"_ba
        << ""_ba
        << R"({"request": {"__action": "multi", "actions": [
                 {"__action": "ui.setValue", "targetId": "ghost", "value": "v1"},
                 {"__action": "ui.disable", "targetId": "ghost"},
                 "from state", "v1", "", 0, null]}})"_ba;
    // `requestUrl` has both a typed value and a record value, and "typed.test" wins over
    // "api.test/ping". The input state of `sendButton` is an empty object and its record has no
    // value, so the result is "" and not undefined. The two Field inputs take "k1" and "v1" from
    // the payload, and `headerNameInput`, which matches neither, falls through to its record's
    // "Accept".
    QTest::newRow("val: input state, then the payload, then the record")
        << R"(ctx => [ctx.$('#requestUrl').val(), ctx.$('#sendButton').val(),
                      ctx.$('#bodyKeyInput').val(), ctx.$('#core.request.Field.valueInput').val(),
                      ctx.$('#headerNameInput').val()])"_ba
        << R"({"payload": {"key": "k1", "value": "v1"}})"_ba
        << R"({"request": ["typed.test", "", "k1", "v1", "Accept"]})"_ba;
    // The payload's key and value are copied into the matching input records before the command
    // sees them, the number 5 as the text "5". `headerKeyValueInput` matches both words and gets
    // the value. `headerName` keeps "Accept", and the button gets no value, which shows as null in
    // the JSON list.
    QTest::newRow("payload bridge with key and value")
        << R"(ctx => ['bodyKey', 'bodyValue', 'pair', 'headerName', 'sendButton'].map(
                 key => ctx.uiTargetRegistry[key].value))"_ba
        << R"({"payload": {"key": "k1", "value": 5}})"_ba
        << R"({"request": ["k1", "5", "5", "Accept", null]})"_ba;
    // A null value counts as absent: `bodyValue` keeps its own "", and the combined key and value
    // input falls back to the key, "k1".
    QTest::newRow("payload bridge with a key only")
        << R"(ctx => ['bodyKey', 'bodyValue', 'pair'].map(key => ctx.uiTargetRegistry[key].value))"_ba
        << R"({"payload": {"key": "k1", "value": null}})"_ba
        << R"({"request": ["k1", "", "k1"]})"_ba;
    // Deleting the record after the write rules it out as the source of the last two results, so
    // they can only come from the pending value. It must be found by the id and by the target id,
    // since a plugin may use either.
    QTest::newRow("val records the pending value under id and target id")
        << R"(ctx => { ctx.$('#requestUrl').val('x'); const record = ctx.uiTargetRegistry.requestUrl;
                       delete ctx.uiTargetRegistry.requestUrl;
                       return [record.value, record.text, ctx.$('#requestUrl').val(),
                               ctx.$('#core.request.url').val()]; })"_ba
        << ""_ba
        << R"({"request": {"__action": "multi", "actions": [
                 {"__action": "ui.setValue", "targetId": "core.request.url", "value": "x"},
                 "x", "x", "x", "x"]}})"_ba;
    // Setting the text also changes the record's value and label. Setting the `label` attribute
    // records "Go" as pending, and the later `role` change must not overwrite that. `saveButton`
    // has no `targetId`, so its action carries the plain id instead.
    QTest::newRow("text and attr record pending values under both ids")
        << R"(ctx => { ctx.$('#saveButton').text('Keep'); ctx.$('#sendButton').attr('label', 'Go');
                       ctx.$('#sendButton').attr('role', 'other');
                       const save = ctx.uiTargetRegistry.saveButton;
                       delete ctx.uiTargetRegistry.saveButton; delete ctx.uiTargetRegistry.sendButton;
                       return [save.text, save.value, save.label, ctx.$('#saveButton').val(),
                               ctx.$('#core.request.sendButton').val(), ctx.$('#sendButton').val()]; })"_ba
        << ""_ba
        << R"({"request": {"__action": "multi", "actions": [
                 {"__action": "ui.setText", "targetId": "saveButton", "value": "Keep"},
                 {"__action": "ui.setProps", "targetId": "core.request.sendButton",
                  "props": {"label": "Go"}},
                 {"__action": "ui.setProps", "targetId": "core.request.sendButton",
                  "props": {"role": "other"}},
                 "Keep", "Keep", "Keep", "Keep", "Go", "Go"]}})"_ba;
    // `sendButton` has no text of its own, so its label "Send" is returned. With no match, `text`
    // gives an empty string, but `attr` gives nothing, which becomes null in JSON.
    QTest::newRow("text falls back to the label; attr reads the first match")
        << R"(ctx => [ctx.$('#sendButton').text(), ctx.$('#nowhere').text(),
                      ctx.$('#sendButton').attr('role'), ctx.$('#nowhere').attr('role')])"_ba
        << ""_ba
        << R"({"request": ["Send", "", "sendRequest", null]})"_ba;
    // Adding 'busy' twice queues two actions but leaves the class in the record once. The
    // `classes` of `saveButton` is a text in the fixture, not a list; it does not count as a
    // class, so the result is ["busy"] without "primary".
    QTest::newRow("addClass and removeClass change the records")
        << R"(ctx => { ctx.$('#saveButton').addClass('busy').addClass('busy');
                       ctx.$('#sendButton').removeClass('primary');
                       return [ctx.uiTargetRegistry.saveButton.classes,
                               ctx.uiTargetRegistry.sendButton.classes]; })"_ba
        << ""_ba
        << R"({"request": {"__action": "multi", "actions": [
                 {"__action": "ui.addClass", "targetId": "saveButton", "className": "busy"},
                 {"__action": "ui.addClass", "targetId": "saveButton", "className": "busy"},
                 {"__action": "ui.removeClass", "targetId": "core.request.sendButton",
                  "className": "primary"},
                 ["busy"], []]}})"_ba;
    // The command name is taken from the record's `command`, else its `action`, else its target
    // id, one click for each case. An empty key counts as missing and is filled with "k1", while
    // members the plugin did set, "own" and "mine", are kept.
    QTest::newRow("click copies the caller's key and value into its payload")
        << R"(ctx => { ctx.$('#sendButton').click(); ctx.$('#saveButton').click({key: '', value: 'own'});
                       ctx.$('#bodyKeyInput').click({key: 'mine'}); })"_ba
        << R"({"payload": {"key": "k1", "value": "v1"}})"_ba
        << R"({"request": {"__action": "multi", "actions": [
                 {"__action": "runCommand", "command": "core.request.send",
                  "payload": {"key": "k1", "value": "v1"}},
                 {"__action": "runCommand", "command": "core.request.saveToCollection",
                  "payload": {"key": "k1", "value": "own"}},
                 {"__action": "runCommand", "command": "core.request.Field.keyInput",
                  "payload": {"key": "mine", "value": "v1"}}]}})"_ba;
    // The index comes first and the record second, the order that jQuery's `each` uses, and
    // records arrive in registry order.
    QTest::newRow("each calls back with the index and the record")
        << R"(ctx => { const seen = []; ctx.$('.kv').each((i, r) => seen.push(i + ':' + r.id));
                       return seen; })"_ba
        << ""_ba
        << R"({"request": ["0:bodyKeyInput", "1:bodyValueInput"]})"_ba;

    // Which records a selector finds.
    QTest::newRow("class selector: one action per record with the class")
        << R"(ctx => { ctx.$('.kv').hide(); ctx.$('.kv').empty(); ctx.$('.primary').remove(); })"_ba
        << ""_ba
        << R"({"request": {"__action": "multi", "actions": [
                 {"__action": "ui.hide", "targetId": "core.request.Field.keyInput"},
                 {"__action": "ui.hide", "targetId": "core.request.Field.valueInput"},
                 {"__action": "ui.empty", "targetId": "core.request.Field.keyInput"},
                 {"__action": "ui.empty", "targetId": "core.request.Field.valueInput"},
                 {"__action": "ui.remove", "targetId": "core.request.sendButton"}]}})"_ba;
    // The selector matches two records because Body also stands for Field. `prepend` is queued
    // once under the id as written, so the node is not inserted twice, whereas `hide` is queued
    // for both records. Compare the class selector above, where `empty` gives one action per
    // record.
    QTest::newRow("an id selector queues one structural action for all its matches")
        << R"(ctx => { const s = ctx.$('#kv.Body.key'); s.prepend({type: 'text'}); s.hide();
                       return [s.length]; })"_ba
        << R"({"uiTargetRegistry": {"a": {"id": "kv.Body.key"}, "b": {"id": "kv.Field.key"}}})"_ba
        << R"({"request": {"__action": "multi", "actions": [
                 {"__action": "ui.prepend", "targetId": "kv.Body.key", "node": {"type": "text"}},
                 {"__action": "ui.hide", "targetId": "kv.Body.key"},
                 {"__action": "ui.hide", "targetId": "kv.Field.key"}, 2]}})"_ba;
    // The alias works on the segment inside the id: 'core.request.Headers.name' finds the record
    // with target 'core.request.Header.name'. 'Bodies' is not an alias and finds nothing.
    QTest::newRow("Headers finds Header and Body finds Field")
        << R"(ctx => [ctx.$('#core.request.Headers.name').first.id,
                      ctx.$('#core.request.Body.valueInput').first.id,
                      ctx.$('#core.request.Bodies.valueInput').length])"_ba
        << ""_ba
        << R"({"request": ["headerNameInput", "bodyValueInput", 0]})"_ba;
    // An element present in several sources is listed once, at its first place: `sendButton` is in
    // the registry and the summaries, `helpButton` in the summaries and the layout. `deepButton`
    // sits inside a panel, so nested children are searched, and its `targetId` serves as its id.
    QTest::newRow("type selector: registry, node summaries, then app definition nodes")
        << R"(ctx => ctx.querySelectorAll('button').map(r => r.id))"_ba
        << ""_ba
        << R"({"request": ["sendButton", "saveButton", "helpButton", "docsButton", "deepButton"]})"_ba;
    // Index 3 relies on the order fixed by the row above: two registry buttons, then `helpButton`,
    // then `docsButton`. The layout node has no `targetId`, so the record repeats the id there.
    QTest::newRow("type selector: the record made of an app definition node")
        << R"(ctx => ctx.$('button').elements[3])"_ba
        << ""_ba
        << R"({"request": {"id": "docsButton", "targetId": "docsButton", "type": "button",
                           "label": "Docs", "classes": ["link"]}})"_ba;
    // A null definition and a node list of the wrong type are treated as empty, and the search
    // still returns the registry's matches instead of throwing.
    QTest::newRow("type selector without an app definition")
        << R"(ctx => ctx.querySelectorAll('button').map(r => r.id))"_ba
        << R"({"appDefinition": null, "uiNodes": "not a list"})"_ba
        << R"({"request": ["sendButton", "saveButton"]})"_ba;
    // 'SAVE' finds the label "Save", so case is ignored there. An empty selector matches nothing
    // rather than everything. The final comparison is by identity: both aliases must hand out the
    // same record object, or a change made through one would not be seen through the other.
    QTest::newRow("other selectors match role, label and target id")
        << R"(ctx => [ctx.$('sendRequest').first.id, ctx.$('SAVE').first.id,
                      ctx.$('core.request.sendButton').length, ctx.$('').length,
                      ctx.dollar('#sendButton').first === ctx.jquery('#sendButton').first])"_ba
        << ""_ba
        << R"({"request": ["sendButton", "saveButton", 1, 0, true]})"_ba;

    // Folding the queued actions into the result.
    QTest::newRow("fold: an action map follows the queued actions")
        << R"(ctx => { ctx.$('#sendButton').hide(); return {__action: 'showMessage', title: 't'}; })"_ba
        << ""_ba
        << R"({"request": {"__action": "multi", "actions": [
                 {"__action": "ui.hide", "targetId": "core.request.sendButton"},
                 {"__action": "showMessage", "title": "t"}]}})"_ba;
    // This happens only when something is queued. With an empty queue a plain object is passed on
    // as the request, as in the row that returns `ctx.pluginData`.
    QTest::newRow("fold: an object without __action is dropped")
        << R"(ctx => { ctx.$('#sendButton').hide(); return {url: 'x'}; })"_ba
        << ""_ba
        << R"({"request": {"__action": "multi", "actions": [
                 {"__action": "ui.hide", "targetId": "core.request.sendButton"}]}})"_ba;
    // Items are appended whatever their type, so the text "b" stays in the list. This is why rows
    // above that queue actions and return a list find their checked values at the end of
    // `actions`.
    QTest::newRow("fold: a list's items follow the queued actions")
        << R"(ctx => { ctx.$('#sendButton').hide(); return [{__action: 'a'}, 'b']; })"_ba
        << ""_ba
        << R"({"request": {"__action": "multi", "actions": [
                 {"__action": "ui.hide", "targetId": "core.request.sendButton"},
                 {"__action": "a"}, "b"]}})"_ba;
    // A single queued action is still wrapped in "multi", so the shape does not depend on how many
    // there are.
    QTest::newRow("fold: nothing returned gives the queued actions")
        << R"(ctx => { ctx.$('#sendButton').show(); })"_ba
        << ""_ba
        << R"({"request": {"__action": "multi", "actions": [
                 {"__action": "ui.show", "targetId": "core.request.sendButton"}]}})"_ba;
    // The text replaces the queue, so the `show` action is gone from the envelope. A command that
    // needs both has to return a list or an action map.
    QTest::newRow("fold: a text or number loses the queued actions")
        << R"(ctx => { ctx.$('#sendButton').show(); return 'plain'; })"_ba
        << ""_ba
        << R"({"request": "plain"})"_ba;

    // What the envelope's request becomes.
    QTest::newRow("nothing returned and the request untouched: no request")
        << R"(ctx => { ctx.request.url.trim(); })"_ba
        << ""_ba
        << R"({"request": null})"_ba;
    // The edit is made in place, so comparing object identity would not notice it; the contents
    // have to be compared with the request as it was. The whole request is returned, not just the
    // changed member.
    QTest::newRow("nothing returned after editing ctx.request: the edited request")
        << R"(ctx => { ctx.request.url = 'api.test/v2'; })"_ba
        << ""_ba
        << R"({"request": {"id": "7", "name": "Ping", "method": "GET",
                           "url": "api.test/v2", "headers": {}, "body": ""}})"_ba;
    // Returning null is handled like returning nothing, and a new object assigned to `ctx.request`
    // is picked up as well. It is not merged with the old one, so only `name` remains.
    QTest::newRow("null returned after replacing ctx.request: the new request")
        << R"(ctx => { ctx.request = {name: 'New'}; return null; })"_ba
        << ""_ba
        << R"({"request": {"name": "New"}})"_ba;
    // The map is unwrapped: its `request` member becomes the result and `__action` is dropped.
    QTest::newRow("a request member is handed over")
        << R"(ctx => ({__action: 'setRequest', request: {url: 'u'}}))"_ba
        << ""_ba
        << R"({"request": {"url": "u"}})"_ba;
    // The promise is not waited for. A command declared `async` returns a promise too, so its
    // return value is lost in the same way.
    QTest::newRow("a promise counts as no result")
        << R"(ctx => Promise.resolve({__action: 'showMessage'}))"_ba
        << ""_ba
        << R"({"request": null})"_ba;
    // JSON has no form for a function, so it is turned into an explicit null, which keeps the
    // `request` member in the envelope.
    QTest::newRow("a function counts as no result") << R"(ctx => () => 1)"_ba
                                                    << ""_ba
                                                    << R"({"request": null})"_ba;
}

void tst_CommandScript::commands()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, extra);
    QFETCH(QByteArray, expected);

    // Copied because the fixture is shared by the rows and other tests.
    Json extraContext = extraContextFixture;
    // An empty text is not valid JSON, so it marks "no changes" and must not reach the parser.
    if (!extra.isEmpty())
        extraContext.update(json(extra));
    const Json envelope = runCommandScript(command, extraContext);

    QStringList members;
    for (const auto &[key, value] : envelope.items())
        members << QString::fromStdString(key);
    // Checked for every row, whatever members it lists: the envelope has exactly these five
    // members in this order, even when their values are null or empty.
    QCOMPARE(members.join(u','), u"request,pluginDataUpdates,uiUpdates,needsRefresh,toast"_s);
    // Kept in a variable because `items()` refers to the object it is called on, which has to
    // outlive the loop.
    const Json checked = json(expected);
    for (const auto &[key, value] : checked.items())
        QCOMPARE(jsonText(envelope.at(key)), jsonText(value));
}

// `commands` holds the whole commands object here, unlike the single function in `commands_data`,
// so that rows can leave the command out or the object undefined.
void tst_CommandScript::failures_data()
{
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QString>("commandId");
    QTest::addColumn<QString>("error");

    QTest::newRow("no commands object")
        << "undefined"_ba << u"run"_s << u"Command not registered: run"_s;
    QTest::newRow("no command under the id")
        << "{other: () => 1}"_ba << u"run"_s << u"Command not registered: run"_s;
    // An empty object still inherits `toString` from `Object.prototype`. A plain property lookup
    // would find that function and call it, so the script must accept own members only.
    QTest::newRow("an inherited member is no command")
        << "{}"_ba << u"toString"_s << u"Command not registered: toString"_s;
    // Reading with a blank key quietly returns the fallback, but writing with one throws, since
    // there would be no key to store the value under.
    QTest::newRow("setPluginData with a blank key")
        << "{run: ctx => ctx.setPluginData('  ', 1)}"_ba << u"run"_s
        << u"ctx.setPluginData requires a non-empty key"_s;
    // This message comes from the script engine, raised by calling an undefined member, so the row
    // holds only the stable part of its wording.
    QTest::newRow("a member the context does not have")
        << "{run: ctx => ctx.closeWindow()}"_ba << u"run"_s << u"not a function"_s;
}

void tst_CommandScript::failures()
{
    QFETCH(QByteArray, commands);
    QFETCH(QString, commandId);
    QFETCH(QString, error);

    PluginCommandScriptInput input = commandInput(commandId.toStdString(), extraContextFixture);
    input.embeddedSource = pluginSource(commands.toStdString());
    const QString failure = failureOf(pluginCommandScript(input));
    // A substring is enough because the full message carries more, such as the leading "Error: "
    // that `commandIdIsALiteral` compares in full.
    QVERIFY2(failure.contains(error), qPrintable(failure));
}

// The id is written into the generated script, so quotes and backslashes in it must be escaped, or
// they would end the string early and break the script's syntax.
void tst_CommandScript::commandIdIsALiteral()
{
    const std::string id = R"(it's "quoted" \ ')";
    PluginCommandScriptInput input = commandInput(id, Json::object());
    // A string literal is a legal property name in a JavaScript object, so the same escaping
    // serves for the key. The extra context is empty here, which also shows that a command can run
    // without a registry.
    input.embeddedSource = pluginSource("{" + jsStringLiteral(id) + ": () => 'ran'}");
    QCOMPARE(
        jsonText(parseJson(evaluatePluginCommandCodeSync(pluginCommandScript(input))).at("request")),
        u"\"ran\""_s);

    // The same id without a command: the full comparison proves that the message shows the id as
    // it was given, with no escapes left in it.
    input.embeddedSource = pluginSource("{}");
    QCOMPARE(failureOf(pluginCommandScript(input)),
             QString::fromStdString("Error: Command not registered: " + id));
}

// The worker's way: the plugin and the shared helpers come from the module cache, and the
// plugin's top-level variables live from one run to the next.
void tst_CommandScript::moduleCache()
{
    PluginScriptRuntime runtime(PluginScriptLimits{}, nullptr);
    // All calls share one runtime, so a module loaded by one call is there for the next. Failures
    // come back in the outcome instead of being thrown.
    const auto evaluate = [&](const std::string &code) {
        return evaluatePluginCommandCodeWithRuntime(runtime, code);
    };
    // With no embedded source, the script has to find the plugin by its module key, "demo:1", the
    // key used for loading below.
    const PluginCommandScriptInput input = commandInput("run", extraContextFixture);
    const std::string script = pluginCommandScript(input);

    QVERIFY(
        evaluate(pluginModuleScript("demo:1", pluginSource("{run: () => ++runs}", "let runs = 0;")))
            .ok);
    // The plugin is loaded but the helpers are not, so the script must stop with a message that
    // names what is absent.
    PluginScriptOutcome outcome = evaluate(script);
    QVERIFY(!outcome.ok);
    QVERIFY2(
        QString::fromStdString(outcome.error).contains(u"Plugin context helpers are not loaded"),
        outcome.error.c_str());

    // Only the helpers are added now. The plugin is not loaded again, so the failed run must have
    // left the cache intact.
    QVERIFY(evaluate(pluginModuleScript(pluginContextModuleKey, pluginContextModuleSource())).ok);
    // The counter gives 1 and then 2. Were the module evaluated again for each run, both would
    // give 1, and had the failed attempt reached the command, the first would give 2.
    for (int run = 1; run <= 2; ++run) {
        outcome = evaluate(script);
        QVERIFY2(outcome.ok, outcome.error.c_str());
        QCOMPARE(jsonText(parseJson(outcome.result).at("request")), QString::number(run));
    }

    // Same plugin and command under a key that was not loaded: the lookup must fail and name the
    // key, not fall back to "demo:1".
    PluginCommandScriptInput other = input;
    other.moduleKey = "demo:2";
    outcome = evaluate(pluginCommandScript(other));
    QVERIFY(!outcome.ok);
    QVERIFY2(QString::fromStdString(outcome.error).contains(u"Plugin module cache miss: demo:2"),
             outcome.error.c_str());
}

// The whole road through the dispatcher and the threaded worker, whose module cache must hold the
// shared helpers as well as the plugin.
void tst_CommandScript::dispatchRunsItInTheWorker()
{
    // Declared first and so destroyed last: the directory is still there while the manager and the
    // state are being torn down.
    QTemporaryDir supportDir;
    qputenv("OSTREVAN_SUPPORT_DIR", supportDir.path().toUtf8());
    CountingAppState state;
    CommandTestManager manager(state, std::make_shared<FakePreferencesStore>());
    // The ids listed here have to match the keys of the commands object in the package installed
    // below.
    manager.declared["demo"] = {"run"};
    manager.install(Json::array(
        {pluginPackageJson("demo", pluginSource(R"({run: ctx => { ctx.$('#sendButton').hide();
        return {__action: 'showMessage', title: ctx.media.requestCamera().pluginId}; }})"))}));
    // Sets the active request, which the next line dereferences. Its URL is copied so that the
    // last check can tell whether the command changed the request.
    state.createRequest();
    const std::string urlBefore = state.activeRequest->url;

    const Json result = awaitTask(manager.runCommand("run", extraContextFixture));
    // The actions are in a different order from the envelope's: here the returned `showMessage`
    // precedes the queued `ui.hide`, while the fold row in `commands_data` has the queued action
    // first. The title "demo" shows that the manifest's id reached the builders in the worker.
    QCOMPARE(jsonText(result), uR"({"__action":"multi","actions":[{"__action":"showMessage",)"
                             uR"("title":"demo"},{"__action":"ui.hide",)"
                             uR"("targetId":"core.request.sendButton"}]})"_s);
    QCOMPARE(state.activeRequest->url, urlBefore);
}

// The registry may be handed over as JSON text and parsed on first use. Commands must not notice
// the difference, and those that do not touch it must not pay for the parsing or fail on it.
void tst_CommandScript::registryGivenAsTextIsReadWhenFirstRead()
{
    QTemporaryDir supportDir;
    qputenv("OSTREVAN_SUPPORT_DIR", supportDir.path().toUtf8());
    CountingAppState state;
    CommandTestManager manager(state, std::make_shared<FakePreferencesStore>());
    manager.declared["demo"] = {"select", "write", "ignore", "read"};
    // `select` reads through a selector, directly and by listing the keys of `ctx`. `write`
    // assigns a new map before any read, and selectors must then search that one. `ignore` leaves
    // the registry alone and `read` forces the parsing.
    manager.install(Json::array({pluginPackageJson("demo", pluginSource(R"({
        select: ctx => [ctx.$('#sendButton').attr('label'), ctx.uiTargetRegistry.saveButton.label,
                        Object.keys(ctx).includes('uiTargetRegistry')],
        write: ctx => { ctx.uiTargetRegistry = {mine: {id: 'mine'}};
                        return [Object.keys(ctx.uiTargetRegistry), ctx.$('#mine').length]; },
        ignore: ctx => ctx.payload,
        read: ctx => Object.keys(ctx.uiTargetRegistry).length})"))}));
    state.createRequest();

    // As the map itself, in the worker and without it.
    Json asText = extraContextFixture;
    // Only the form of this member changes; the text is the dump of the same map, so both contexts
    // describe the same elements.
    asText["uiTargetRegistry"] =
        jsonTextMember(dumpJson(extraContextFixture.at("uiTargetRegistry")));
    for (const char *command : {"select", "write"}) {
        // The result with a real map is the reference that both text runs are compared with.
        const QString fromMap =
            jsonText(awaitTask(manager.runCommand(command, extraContextFixture)));
        QCOMPARE(jsonText(awaitTask(manager.runCommand(command, asText))), fromMap);
        // The mode is switched by a free function, not on the manager, so it is put back to the
        // worker before the next command and the checks after the loop.
        setPluginScriptMode(PluginScriptMode::Synchronous);
        QCOMPARE(jsonText(awaitTask(manager.runCommand(command, asText))), fromMap);
        setPluginScriptMode(PluginScriptMode::Worker);
    }
    // Equal results could still be equally wrong, so the values are also checked outright. The
    // final true means that the member is listed among the keys of `ctx` although it is read
    // lazily.
    QCOMPARE(jsonText(awaitTask(manager.runCommand("select", asText))),
             uR"(["Send","Save",true])"_s);

    // A text that is no JSON at all: only a command that reads the registry finds out. Large
    // enough to be held by the worker apart from the script.
    Json broken = extraContextFixture;
    broken["payload"] = Json{{"n", 1}};
    // The 8192 opening brackets are not closed before the brace, so parsing this text has to fail.
    broken["uiTargetRegistry"] = jsonTextMember("{\"a\": " + std::string(8192, '[') + "}");
    // The payload comes back untouched, which is possible only if the broken text was not parsed
    // on the way.
    QCOMPARE(jsonText(awaitTask(manager.runCommand("ignore", broken))), uR"({"n":1})"_s);
    // The same context with a command that does read the registry: the parse error has to travel
    // from the script back to the caller as an exception.
    QVERIFY_THROWS_EXCEPTION(std::exception, awaitTask(manager.runCommand("read", broken)));
}

// Creates a `QCoreApplication`, so the tests need no display. The moc output is included below
// because the `Q_OBJECT` class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_CommandScript)
#include "tst_command_script.moc"
