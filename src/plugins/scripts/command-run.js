
// The command context and the run of one command.
function __createCommandApi(module, app, request) {
  return {
    app: app,
    appData: app.appData,
    appdata: app.appdata,
    state: app.state,
    request: request,
    media: __createMediaBuilders(module),
    bluetooth: __createBluetoothBuilders(module),
    ui: {
      setText: function (id, value) {
        if (!Array.isArray(app.__uiUpdates)) app.__uiUpdates = [];
        app.__uiUpdates.push({ type: 'setText', id: id, value: __textOrEmpty(value) });
        return true;
      },
      refresh: function () {
        app.__needsRefresh = true;
        return true;
      }
    },
    toast: function (message) {
      app.__toast = __textOrEmpty(message);
      return true;
    }
  };
}
function __currentUiContext() {
  var action = function () { return { action: 'sendRequest' }; };
  return {
    targetsByRole: {
      sendRequest: [{
        targetId: 'core.request.sendButton', id: 'core.request.sendButton', type: 'button',
        role: 'sendRequest', targetKind: 'uiAction', action: action()
      }]
    },
    builtInUiActions: [{
      id: 'builtin.sendRequest', displayName: 'Send Request', role: 'sendRequest',
      targetKind: 'uiAction', action: action(), targetId: 'core.request.sendButton'
    }]
  };
}
function __runPluginCommand(module, commandId, state, request, busState, extraContext) {
  var statePluginData = __isPlainObject(state) && __isPlainObject(state.pluginData)
    ? state.pluginData : null;
  var app = {
    state: state,
    pluginData: statePluginData || {},
    appData: statePluginData || {},
    appdata: statePluginData || {}
  };
  var api = __createCommandApi(module, app, request);
  var data = app.pluginData;
  var pluginDataUpdates = Object.create(null);

  var ctx = {
    app: app,
    api: api,
    request: request,
    state: state,
    pluginData: app.pluginData,
    appData: app.appData,
    appdata: app.appData,
    currentUiContext: __currentUiContext(),
    responseBody: __isPresent(data.lastResponseBody) && data.lastResponseBody !== ''
      ? data.lastResponseBody : '',
    response: __isPresent(data.lastResponse) ? data.lastResponse : null,
    busState: busState
  };
  if (__isPlainObject(extraContext)) {
    // As they are: a member that the worker reads when it is first read (the UI target
    // registry) stays so on ctx.
    Object.keys(extraContext).forEach(function (key) {
      Object.defineProperty(ctx, key, Object.getOwnPropertyDescriptor(extraContext, key));
    });
  }
  ctx.getPluginData = function (key, fallbackValue) {
    if (!__isPresent(key) || String(key).trim() === '') return fallbackValue;
    return __hasOwn(ctx.pluginData, key) ? ctx.pluginData[key] : fallbackValue;
  };
  ctx.setPluginData = function (key, value) {
    if (!__isPresent(key) || String(key).trim() === '') {
      throw new Error('ctx.setPluginData requires a non-empty key');
    }
    var name = String(key).trim();
    if (ctx.pluginData === null || typeof ctx.pluginData !== 'object') ctx.pluginData = {};
    if (app.pluginData === null || typeof app.pluginData !== 'object') app.pluginData = {};
    ctx.pluginData[name] = value;
    app.pluginData[name] = value;
    pluginDataUpdates[name] = value;
    app.__needsRefresh = true;
    return { __action: 'setPluginData', key: name, value: value };
  };
  api.getPluginData = ctx.getPluginData;
  api.setPluginData = ctx.setPluginData;
  ctx.media = api.media;
  ctx.bluetooth = api.bluetooth;
  // Without a plugin id: the host applies the bus actions of a command for the command's plugin.
  ctx.bus = __createPluginBus(ctx.busState, undefined);
  api.bus = ctx.bus;

  var selector = __createUiSelectorApi({
    get registry() { return ctx.uiTargetRegistry; },
    uiState: ctx.uiState,
    get payload() { return ctx.payload; },
    get uiNodes() { return ctx.uiNodes; },
    get appDefinition() { return __isPresent(ctx.appDefinition) ? ctx.appDefinition : app; }
  });
  ctx.$ = function (query) { return selector.selection(query); };
  ctx.dollar = function (query) { return selector.selection(query); };
  ctx.jquery = function (query) { return selector.selection(query); };
  ctx.querySelectorAll = function (query) { return selector.select(query); };

  var commands = module.exports ? module.exports.commands : undefined;
  var command = (commands !== null && (typeof commands === 'object' || typeof commands === 'function') &&
    Object.prototype.hasOwnProperty.call(commands, commandId)) ? commands[commandId] : undefined;
  if (typeof command !== 'function') throw new Error('Command not registered: ' + commandId);

  var requestOf = function () { return ctx.request || request; };
  var requestBefore = __jsonText(requestOf());
  var result = command(ctx);
  // Nothing waits for a promise: it counts as no result.
  if (__isThenable(result)) result = undefined;

  var queued = selector.actions;
  if (queued.length > 0) {
    if (result === null || result === undefined) {
      result = { __action: 'multi', actions: queued.slice() };
    } else if (Array.isArray(result)) {
      result = { __action: 'multi', actions: queued.concat(result) };
    } else if (typeof result === 'object') {
      result = { __action: 'multi', actions: result.__action ? queued.concat([result]) : queued.slice() };
    }
  }
  // A request the command left as it was is not handed back: writing the copy back would
  // overwrite what was typed into the editor while the command ran.
  if (!result) {
    var edited = requestOf();
    if (edited && __jsonText(edited) !== requestBefore) result = edited;
  }

  var returned = result && result.request ? result.request : result;
  // The envelope always carries `request`: without it the host would read the envelope itself
  // as a request.
  if (returned === undefined || typeof returned === 'function' || typeof returned === 'symbol') {
    returned = null;
  }
  return __jsonText({
    request: returned,
    pluginDataUpdates: pluginDataUpdates,
    uiUpdates: Array.isArray(app.__uiUpdates) ? app.__uiUpdates : [],
    needsRefresh: app.__needsRefresh ? true : false,
    toast: app.__toast ? app.__toast : null
  });
}
