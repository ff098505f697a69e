(function (define, describe, freeze, apply, weakGet, weakSet, ownKeys) {
  // Defines __lazyMembers, __withMembers, __withTexts and __withUnreadMembers once per worker
  // context. The engine's functions are taken as arguments before any plugin code can replace
  // them.
  // Per object of lazy members: [{key, get, loaded}], so a transform's result can tell which
  // members of the state it received were never read.
  var records = new WeakMap();
  var lazyMembers = function (object, pairs) {
    var record = [];
    for (var index = 0; index < pairs.length; index++) (function (key, load) {
      var loaded = false;
      var value;
      var settle = function (given) {
        loaded = true;
        value = given;
        // A frozen object keeps the accessor: it answers with the settled value.
        try {
          define(object, key, { value: given, writable: true, enumerable: true, configurable: true });
        } catch (error) {}
      };
      var get = function () { if (!loaded) settle(load()); return value; };
      define(object, key, {
        enumerable: true,
        configurable: true,
        get: get,
        set: function (given) { settle(given); }
      });
      record[record.length] = { key: key, get: get, loaded: function () { return loaded; } };
    })(pairs[index][0], pairs[index][1]);
    apply(weakSet, records, [object, record]);
    return object;
  };
  // The JSON text of `definition` (written by `stringify`), after a line with the list of the
  // members of `given` that were never read nor replaced where there are any: they are null in
  // the text, and the host puts back its own copies. Only where `given` is the definition's
  // state, appears there alone and nothing converts it; a JSON text has no line break of its
  // own.
  var withUnreadMembers = function (definition, given, stringify) {
    var record = given !== null && typeof given === 'object' ? apply(weakGet, records, [given]) : undefined;
    if (!record || definition === null || typeof definition !== 'object' || definition.state !== given ||
        definition.toJSON !== undefined || given.toJSON !== undefined) {
      return stringify(definition);
    }
    var unread = [];
    var saved = [];
    var reads = 0;
    var placeholder = function () { reads++; return null; };
    for (var index = 0; index < record.length; index++) {
      var entry = record[index];
      var descriptor = describe(given, entry.key);
      if (entry.loaded() || !descriptor || descriptor.get !== entry.get || !descriptor.configurable)
        continue;
      unread[unread.length] = entry.key;
      saved[saved.length] = [entry.key, descriptor];
      define(given, entry.key, { get: placeholder, enumerable: true, configurable: true });
    }
    var text;
    try {
      text = stringify(definition);
    } finally {
      for (var restore = 0; restore < saved.length; restore++)
        define(given, saved[restore][0], saved[restore][1]);
    }
    // The state was written more than once: its unread members are needed in every place.
    if (unread.length === 0 || reads !== unread.length) return stringify(definition);
    return stringify(unread) + '\n' + text;
  };
  // `value` with each [path, text] of `puts` in place: a member's large texts travel apart
  // from it. The places are own members of a fresh parse, so no setter of plugin code runs.
  var withTexts = function (value, puts) {
    for (var index = 0; index < puts.length; index++) {
      var path = puts[index][0];
      var target = value;
      for (var step = 0; step + 1 < path.length; step++) target = target[path[step]];
      define(target, path[path.length - 1],
             { value: puts[index][1], writable: true, enumerable: true, configurable: true });
    }
    return value;
  };
  // `object` (a fresh parse) with each own member of `members` in its place, or at its end.
  var withMembers = function (object, members) {
    var names = ownKeys(members);
    for (var index = 0; index < names.length; index++) {
      define(object, names[index],
             { value: members[names[index]], writable: true, enumerable: true, configurable: true });
    }
    return object;
  };
  define(globalThis, '__lazyMembers', { value: freeze(lazyMembers) });
  define(globalThis, '__withMembers', { value: freeze(withMembers) });
  define(globalThis, '__withTexts', { value: freeze(withTexts) });
  define(globalThis, '__withUnreadMembers', { value: freeze(withUnreadMembers) });
})(Object.defineProperty, Object.getOwnPropertyDescriptor, Object.freeze, Reflect.apply,
   WeakMap.prototype.get, WeakMap.prototype.set, Object.keys);
"ok"
