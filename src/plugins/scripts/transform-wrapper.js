
// The body of the function that runs a plugin's transformApp: it receives the plugin's
// `module`, the definition as `app` and `reportsUnreadState`, and returns the JSON text of
// the next definition.
if (app.pluginData === undefined || app.pluginData === null) app.pluginData = {};
if (app.appData === undefined || app.appData === null) app.appData = app.pluginData;
app.appdata = app.appData;
if (app.state === undefined || app.state === null) app.state = {};
var givenState = app.state;
// The context as given, before any plugin code sees it (see readTransformResult).
var givenContext = [['pluginData', app.pluginData], ['appData', app.appData],
                    ['appdata', app.appData], ['pluginBus', app.pluginBus], ['state', app.state]];
var activeRequest = __isPlainObject(app.state) && __isPlainObject(app.state.activeRequest)
  ? app.state.activeRequest : null;
var bus = app.pluginBus || {};
var api = {
  app: app,
  appData: app.appData,
  appdata: app.appData,
  bus: bus,
  state: app.state,
  request: { active: activeRequest, current: activeRequest },
  media: __createMediaBuilders(module),
  bluetooth: __createBluetoothBuilders(module),
  ui: __createUiTreeHelpers(module)
};
var ctx = {
  app: app,
  api: api,
  state: app.state,
  pluginData: app.pluginData,
  appData: app.appData,
  appdata: app.appData,
  bus: bus,
  request: api.request,
  media: api.media,
  bluetooth: api.bluetooth
};
// The plugin's timer declarations as its module gives them before the transform runs, read for
// the timer passes that follow the build; null when reading them throws.
var declaredTimers = null;
try {
  var timers = module.exports.timers;
  declaredTimers = __jsonText(timers ? timers : []);
} catch (unreadable) {
  declaredTimers = null;
}
var transform = module.exports ? module.exports.transformApp : undefined;
var next = app;
if (transform !== undefined && transform !== null) {
  if (transform.length <= 1) {
    var result = transform(ctx);
    if (__isThenable(result)) result = undefined;
    if (result && result.app) next = result.app;
    else if (result) next = result;
    else if (ctx.app) next = ctx.app;
  } else {
    var returned = transform(app, api);
    if (__isThenable(returned)) returned = undefined;
    if (returned) next = returned;
  }
}
// The hooks that run later in this runtime select over the latest definition.
globalThis.app = next;
return '{"declaredTimers":' + (declaredTimers === null ? 'null' : declaredTimers) + '}\n' +
  __withGivenContext(next, givenContext, function (definition) {
    if (reportsUnreadState) return __withUnreadMembers(definition, givenState, __jsonText);
    return __jsonText(definition);
  });
