
// The body of the function that runs a plugin's before-request hooks: it receives the
// module, the request, the state, busState and `__bus`, the bus object constructor.
// It returns the JSON text of the request to send.
var hasOwn = function (object, key) { return Object.prototype.hasOwnProperty.call(object, key); };
var textOr = function (value, fallback) {
  return value === null || value === undefined ? fallback : String(value);
};
var noPromise = function (value) { return __isThenable(value) ? undefined : value; };
var exported = module.exports || {};
var manifest = __isPlainObject(exported.manifest) ? exported.manifest : {};
var pluginId = manifest.id ? String(manifest.id) : 'unknown-plugin';
var pluginData = state && state.pluginData ? state.pluginData : {};
var ownEntry = __isPlainObject(pluginData[pluginId]) ? pluginData[pluginId] : {};
var variables = __isPlainObject(ownEntry.variables) ? Object.assign({}, ownEntry.variables) : {};
var queued = [];
var bus = __bus(busState, pluginId);

var requestHeaders = function () {
  if (!__isPlainObject(request.headers)) request.headers = {};
  return request.headers;
};
var setHeader = function (header) {
  if (header === null || header === undefined) return;
  var key = header.key !== undefined && header.key !== null ? header.key : header.name;
  if (key === undefined || key === null || key === '') return;
  requestHeaders()[String(key)] = textOr(header.value, '');
};
var variableStore = {
  get: function (key) { return hasOwn(variables, String(key)) ? variables[String(key)] : undefined; },
  set: function (key, value) {
    variables[String(key)] = value;
    var entry = Object.assign({}, __isPlainObject(pluginData[pluginId]) ? pluginData[pluginId] : {});
    entry.variables = Object.assign({}, variables);
    pluginData[pluginId] = entry;
    queued.push({ __action: 'storage.set', key: pluginId, value: entry });
  }
};
var normalizedSendRequest = function (given) {
  if (typeof given === 'string') {
    return { name: 'pm.sendRequest', method: 'GET', url: given, headers: {}, body: '' };
  }
  var options = given === null || given === undefined ? {} : given;
  var headers = {};
  if (Array.isArray(options.headers)) {
    options.headers.forEach(function (header) {
      if (header && header.key !== undefined && header.key !== null && header.key !== '')
        headers[String(header.key)] = textOr(header.value, '');
    });
  } else if (__isPlainObject(options.headers)) {
    Object.keys(options.headers).forEach(function (name) {
      headers[name] = textOr(options.headers[name], '');
    });
  }
  var body = '';
  if (typeof options.body === 'string') body = options.body;
  else if (options.body !== null && options.body !== undefined) {
    if (options.body.raw !== null && options.body.raw !== undefined) body = String(options.body.raw);
    else body = __jsonText(options.body);
  }
  return {
    name: options.name || 'pm.sendRequest',
    method: String(options.method || 'GET').toUpperCase(),
    url: options.url || '',
    headers: headers,
    body: body
  };
};
var pm = {
  request: {
    get url() { return request.url; },
    set url(value) { request.url = textOr(value, ''); },
    get method() { return request.method; },
    set method(value) { request.method = textOr(value, 'GET').toUpperCase(); },
    headers: {
      add: setHeader,
      upsert: setHeader,
      get: function (name) {
        var headers = requestHeaders();
        return hasOwn(headers, String(name)) ? headers[String(name)] : undefined;
      }
    },
    body: {
      get raw() { return request.body ? String(request.body) : ''; },
      set raw(value) { request.body = textOr(value, ''); }
    }
  },
  environment: variableStore,
  variables: variableStore,
  collectionVariables: variableStore,
  globals: variableStore,
  sendRequest: function (given) {
    queued.push({ __action: 'request.send', resultKey: pluginId,
                  request: normalizedSendRequest(given) });
  },
  bus: bus
};
var ctx = {
  request: request,
  state: state,
  pluginData: pluginData,
  appData: pluginData,
  appdata: pluginData,
  pm: pm,
  busState: busState,
  bus: bus
};

// Entry by entry, so only what the hooks changed is written back.
var entryTexts = function (data) {
  var texts = {};
  if (__isPlainObject(data)) {
    Object.keys(data).forEach(function (key) { texts[key] = __jsonText(data[key]); });
  }
  return texts;
};
var before = entryTexts(ctx.pluginData || {});

if (typeof exported.beforeRequest === 'function') {
  var returned = noPromise(exported.beforeRequest(request, state, pm));
  if (returned) { request = returned; ctx.request = returned; }
}
var hooks = exported.hooks;
if (hooks && typeof hooks.beforeRequest === 'function') {
  var taken = noPromise(hooks.beforeRequest(ctx)) || ctx.request || request;
  if (taken && taken.request) taken = taken.request;
  request = taken;
  ctx.request = taken;
}

if (__isPlainObject(ctx.pluginData)) {
  var changed = {};
  var anyChanged = false;
  Object.keys(ctx.pluginData).forEach(function (key) {
    var text = __jsonText(ctx.pluginData[key]);
    if (text !== undefined && (!hasOwn(before, key) || before[key] !== text)) {
      changed[key] = ctx.pluginData[key];
      anyChanged = true;
    }
  });
  if (anyChanged) queued.unshift({ __action: 'storage.set', key: '__pluginDataEnvelope', value: changed });
}
if (queued.length > 0)
  return __jsonText({ __action: 'action.multi', actions: queued, requestAfter: request });
return __jsonText(request);
