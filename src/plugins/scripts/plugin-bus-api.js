(function (busState, pluginId) {
  // The plugin bus as a plugin sees it. The name arguments go through String(), so a missing
  // name becomes "undefined" and null becomes "null", as in any other script text conversion.
  var isObject = function (value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  };
  var hasOwn = function (object, key) {
    return Object.prototype.hasOwnProperty.call(object, key);
  };
  var state = isObject(busState) ? busState : {};
  var variables = isObject(state.variables) ? state.variables : {};
  var channels = isObject(state.channels) ? state.channels : {};
  var trace = Array.isArray(state.trace) ? state.trace : [];
  var action = function (map) {
    if (pluginId !== undefined) map.pluginId = pluginId;
    return map;
  };
  return {
    variables: variables,
    channels: channels,
    trace: trace,
    input: function (name, fallbackValue) {
      if (name === null || name === undefined) return fallbackValue;
      var key = String(name);
      return hasOwn(variables, key) ? variables[key] : fallbackValue;
    },
    read: function (channel, fallbackValue) {
      if (channel === null || channel === undefined) return fallbackValue;
      var key = String(channel);
      if (!hasOwn(channels, key)) return fallbackValue;
      var entry = channels[key];
      if (entry !== null && typeof entry === 'object' && hasOwn(entry, 'data')) return entry.data;
      return entry;
    },
    output: function (name, value) {
      return action({ __action: 'pluginBus.output', name: String(name), value: value });
    },
    setVariable: function (name, value) {
      return action({ __action: 'pluginBus.setVariable', name: String(name), value: value });
    },
    publish: function (channel, data) {
      return action({ __action: 'pluginBus.publish', channel: String(channel), data: data });
    }
  };
})
