
// The body of the function that runs a plugin's after-response hooks: it receives the
// module, request, response, state, the package id and busState; `__bus` is the bus
// object constructor. It returns the JSON text of the queued actions.
var noPromise = function (value) { return __isThenable(value) ? undefined : value; };
var exported = module.exports || {};
var manifest = __isPlainObject(exported.manifest) ? exported.manifest : {};
var pluginId = manifest.id ? String(manifest.id) : packageId;
var pluginData = state && state.pluginData ? state.pluginData : {};
var bus = __bus(busState, pluginId);
var bodyOf = function (value) { return (value && value.body) || ''; };
var ctx = {
  request: request,
  response: response,
  responseJson: response,
  responseBody: bodyOf(response),
  state: state,
  pluginData: pluginData,
  appData: pluginData,
  appdata: pluginData,
  busState: busState,
  bus: bus
};
// The selector API over what a response run has: the target registry in the plugin data (which
// the runtime view never carries) and the definition of the worker's latest transform.
var bulkInput = function (id) {
  return { id: id, targetId: id, type: 'input', classes: ['bulk-test-input'], value: '' };
};
var selectorApi = __createUiSelectorApi({
  registry: __isPlainObject(pluginData.uiTargetRegistry) ? pluginData.uiTargetRegistry : {},
  appDefinition: __isPlainObject(globalThis.app) ? globalThis.app : null,
  textCountsAsValue: false,
  // The key and value inputs of the bulk header editor, for plugins written against it.
  whenNothingMatches: {
    '.bulk-test-input': [bulkInput('resTestKeyInput'), bulkInput('resTestValueInput')]
  },
  visibilityByIdSelector: true,
  structureOnlyByIdSelector: true
});
ctx.$ = function (selector) { return selectorApi.selection(selector); };
ctx.dollar = function (selector) { return selectorApi.selection(selector); };
ctx.jquery = function (selector) { return selectorApi.selection(selector); };
ctx.querySelectorAll = function (selector) { return selectorApi.select(selector); };
ctx.__runtimeMutationDollarPatched = true;
var result = response;
if (typeof exported.afterResponse === 'function') {
  ctx.responseBody = bodyOf(response);
  ctx.responseJson = response;
  result = noPromise(exported.afterResponse(ctx)) || response;
  ctx.response = result;
}
var hooks = exported.hooks;
if (hooks && typeof hooks.afterResponse === 'function') {
  result = noPromise(hooks.afterResponse(ctx)) || ctx.response || response;
}
if (hooks && typeof hooks.onResponse === 'function') {
  result = noPromise(hooks.onResponse(ctx)) || result || ctx.response || response;
}
// Queued UI actions join a result that is nothing, an empty object, an action map or a list; any
// other result wins and they are dropped.
var queued = selectorApi.actions;
if (queued.length > 0) {
  if (result === null || result === undefined ||
      (__isPlainObject(result) && Object.keys(result).length === 0)) {
    result = { __action: 'multi', actions: queued.slice() };
  } else if (Array.isArray(result)) {
    result = { __action: 'multi', actions: queued.concat(result) };
  } else if (__isPlainObject(result) && typeof result.__action === 'string') {
    result = { __action: 'multi', actions: queued.concat([result]) };
  }
}
if (Array.isArray(result)) result = { __action: 'multi', actions: result };
return __jsonText(result);
