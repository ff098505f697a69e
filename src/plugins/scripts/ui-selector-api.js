
// The selector API over the UI target registry. Records are the registry's own objects:
// setters change them in place, so later reads in the same run see the change; nothing is
// written back to the program except through the queued actions.
// Dotted ids that differ only in a segment Headers / Header or Body / Field name one target.
// The dots of the patterns match any character, as they always have for plugins.
function __sameUiTarget(a, b) {
  if (a === b) return true;
  var singular = function (x) { return x.replace(/.Headers./g, '.Header.'); };
  var field = function (x) { return singular(x).replace(/.Body./g, '.Field.'); };
  var plural = function (x) { return x.replace(/.Header./g, '.Headers.'); };
  var body = function (x) { return plural(x).replace(/.Field./g, '.Body.'); };
  return singular(a) === singular(b) || field(a) === field(b) || plural(a) === plural(b) ||
    body(a) === body(b);
}
function __createUiSelectorApi(sources) {
  // Read at the first selection: a command that selects nothing never reads the registry.
  var registryRead = null;
  var registryOf = function () {
    if (registryRead === null) {
      var given = sources.registry;
      registryRead = __isPlainObject(given) ? given : {};
    }
    return registryRead;
  };
  var uiState = __isPlainObject(sources.uiState) ? sources.uiState : {};
  var textCountsAsValue = sources.textCountsAsValue !== false;
  var fallbacks = __isPlainObject(sources.whenNothingMatches) ? sources.whenNothingMatches : {};
  var actions = [];
  // No prototype: any target id is an ordinary key.
  var pendingValues = Object.create(null);
  var payloadOf = function () {
    return __isPlainObject(sources.payload) ? sources.payload : {};
  };
  var recordId = function (record) { return __textOrEmpty(__firstSet(record.id, record.targetId)); };
  var recordTarget = function (record) {
    return __textOrEmpty(__firstSet(record.targetId, record.id));
  };
  var stateHasValue = function (key) {
    return __hasOwn(uiState, key) && __hasOwn(uiState[key], 'value');
  };
  var recordPending = function (record, value) {
    var id = recordId(record);
    var target = recordTarget(record);
    if (id !== '') pendingValues[id] = value;
    if (target !== '') pendingValues[target] = value;
  };

  // Key and value inputs of a key/value editor show what the caller passed in the payload.
  var bridged = payloadOf();
  if (__isPresent(bridged.key) || __isPresent(bridged.value)) {
    var registry = registryOf();
    Object.keys(registry).forEach(function (key) {
      var record = registry[key];
      if (record === null || typeof record !== 'object') return;
      var type = __textOrEmpty(record.type).toLowerCase();
      if (type !== 'input' && type !== 'textarea') return;
      var id = __textOrEmpty(__firstSet(record.id, record.targetId, key)).toLowerCase();
      if (__isPresent(bridged.key) && id.indexOf('key') >= 0) record.value = String(bridged.key);
      if (__isPresent(bridged.value) && id.indexOf('value') >= 0) {
        record.value = String(bridged.value);
      }
    });
  }

  var valueFor = function (record) {
    var id = recordId(record);
    var targetId = __textOrEmpty(record.targetId);
    if (id !== '' && id in pendingValues) return pendingValues[id];
    if (targetId !== '' && targetId in pendingValues) return pendingValues[targetId];
    if (stateHasValue(id)) return uiState[id].value;
    if (stateHasValue(targetId)) return uiState[targetId].value;
    var payload = payloadOf();
    var lower = id.toLowerCase();
    if (lower.indexOf('key') >= 0 && __isPresent(payload.key)) return String(payload.key);
    if (lower.indexOf('value') >= 0 && __isPresent(payload.value)) return String(payload.value);
    if (__isPresent(record.value)) return record.value;
    if (textCountsAsValue && __isPresent(record.text)) return record.text;
    return '';
  };

  var matches = function (record, selector) {
    if (record === null || typeof record !== 'object' || !__isPresent(selector)) return false;
    var text = String(selector);
    if (text === '') return false;
    var id = recordId(record);
    var targetId = __textOrEmpty(record.targetId);
    if (text.charAt(0) === '#') {
      var wanted = text.slice(1);
      return __sameUiTarget(wanted, id) || __sameUiTarget(wanted, targetId);
    }
    if (text.charAt(0) === '.') {
      var classes = Array.isArray(record.classes) ? record.classes.map(String) : [];
      return classes.indexOf(text.slice(1)) >= 0;
    }
    return __sameUiTarget(text, id) || __sameUiTarget(text, targetId) ||
      __textOrEmpty(record.type) === text || __textOrEmpty(record.role) === text ||
      (__isPresent(record.label) && String(record.label).toLowerCase() === text.toLowerCase());
  };

  // Registry records first; a type selector then also finds node summaries and nodes of the app
  // definition that show a control not found yet. Id-less entries are never taken for the same
  // control: they cannot be told apart.
  var select = function (selector) {
    var found = findRecords(selector);
    if (found.length === 0 && typeof selector === 'string' && __hasOwn(fallbacks, selector) &&
        Array.isArray(fallbacks[selector])) {
      return fallbacks[selector].slice();
    }
    return found;
  };
  var findRecords = function (selector) {
    var found = [];
    var registry = registryOf();
    Object.keys(registry).forEach(function (key) {
      if (matches(registry[key], selector)) found.push(registry[key]);
    });
    if (typeof selector !== 'string' || selector === '' || selector.charAt(0) === '#' ||
        selector.charAt(0) === '.') {
      return found;
    }
    var alreadyFound = function (candidate) {
      var id = recordId(candidate);
      var target = recordTarget(candidate);
      return found.some(function (match) {
        return (id !== '' && recordId(match) === id) ||
          (target !== '' && recordTarget(match) === target);
      });
    };
    var nodes = sources.uiNodes;
    if (Array.isArray(nodes)) {
      nodes.forEach(function (summary) {
        if (summary !== null && typeof summary === 'object' &&
            __textOrEmpty(summary.type) === selector && !alreadyFound(summary)) {
          found.push(summary);
        }
      });
    }
    var walk = function (node) {
      if (node === null || typeof node !== 'object') return;
      if (__textOrEmpty(node.type) === selector) {
        var record = {
          id: __textOrEmpty(__firstSet(node.id, node.targetId)),
          targetId: __textOrEmpty(__firstSet(node.targetId, node.id)),
          type: node.type,
          label: node.label,
          text: node.text,
          value: node.value,
          classes: Array.isArray(node.classes) ? node.classes.slice() : []
        };
        if (!alreadyFound(record)) found.push(record);
      }
      walk(node.layout);
      if (Array.isArray(node.children)) node.children.forEach(walk);
    };
    walk(sources.appDefinition);
    return found;
  };

  var selection = function (selector) {
    var found = select(selector);
    var idSelector = typeof selector === 'string' && selector.charAt(0) === '#';
    var selectorId = idSelector ? selector.slice(1) : '';
    var queue = function (action) { actions.push(action); };
    // Structural changes name the selector id itself when there is one, matched or not.
    var queueStructural = function (make) {
      if (idSelector) queue(make(selectorId));
      else if (!sources.structureOnlyByIdSelector) {
        found.forEach(function (record) { queue(make(recordTarget(record))); });
      }
    };
    var self = { length: found.length, elements: found, first: found.length ? found[0] : null };
    self.val = function (value) {
      if (arguments.length === 0) {
        if (found.length) return valueFor(found[0]);
        if (idSelector) {
          if (selectorId in pendingValues) return pendingValues[selectorId];
          if (stateHasValue(selectorId)) return uiState[selectorId].value;
        }
        return '';
      }
      if (!found.length) {
        if (idSelector) {
          pendingValues[selectorId] = value;
          queue({ __action: 'ui.setValue', targetId: selectorId, value: value });
        }
        return self;
      }
      found.forEach(function (record) {
        record.value = value;
        record.text = value;
        recordPending(record, value);
        queue({ __action: 'ui.setValue', targetId: recordTarget(record), value: value });
      });
      return self;
    };
    self.text = function (value) {
      if (arguments.length === 0) {
        if (!found.length) return '';
        var record = found[0];
        return __textOrEmpty(__firstSet(valueFor(record), record.label, record.text, record.value));
      }
      found.forEach(function (record) {
        record.text = value;
        record.value = value;
        record.label = value;
        recordPending(record, value);
        queue({ __action: 'ui.setText', targetId: recordTarget(record), value: value });
      });
      return self;
    };
    self.attr = function (name, value) {
      if (arguments.length < 2) return found.length ? found[0][name] : undefined;
      found.forEach(function (record) {
        record[name] = value;
        if (name === 'value' || name === 'text' || name === 'label') recordPending(record, value);
        var props = {};
        props[name] = value;
        queue({ __action: 'ui.setProps', targetId: recordTarget(record), props: props });
      });
      return self;
    };
    ['remove', 'hide', 'show'].forEach(function (name) {
      self[name] = function () {
        var make = function (targetId) { return { __action: 'ui.' + name, targetId: targetId }; };
        if (sources.visibilityByIdSelector && idSelector) {
          queue(make(selectorId));
        } else {
          found.forEach(function (record) { queue(make(recordTarget(record))); });
        }
        return self;
      };
    });
    ['disable', 'enable', 'empty'].forEach(function (name) {
      self[name] = function () {
        queueStructural(function (targetId) { return { __action: 'ui.' + name, targetId: targetId }; });
        return self;
      };
    });
    ['append', 'prepend', 'replaceWith'].forEach(function (name) {
      self[name] = function (node) {
        queueStructural(function (targetId) {
          return { __action: 'ui.' + name, targetId: targetId, node: node };
        });
        return self;
      };
    });
    self.addClass = function (className) {
      found.forEach(function (record) {
        if (!Array.isArray(record.classes)) record.classes = [];
        if (record.classes.indexOf(className) < 0) record.classes.push(className);
        queue({ __action: 'ui.addClass', targetId: recordTarget(record), className: className });
      });
      return self;
    };
    self.removeClass = function (className) {
      found.forEach(function (record) {
        if (Array.isArray(record.classes)) {
          for (var i = record.classes.length - 1; i >= 0; i--) {
            if (record.classes[i] === className) record.classes.splice(i, 1);
          }
        }
        queue({ __action: 'ui.removeClass', targetId: recordTarget(record), className: className });
      });
      return self;
    };
    self.click = function (clickPayload) {
      var payload = __isPlainObject(clickPayload) ? clickPayload : {};
      var callerPayload = payloadOf();
      var unset = function (value) { return !__isPresent(value) || value === ''; };
      if (unset(payload.key) && __isPresent(callerPayload.key)) payload.key = callerPayload.key;
      if (unset(payload.value) && __isPresent(callerPayload.value)) {
        payload.value = callerPayload.value;
      }
      found.forEach(function (record) {
        queue({
          __action: 'runCommand',
          command: __firstSet(record.command, record.action, record.targetId, record.id),
          payload: payload
        });
      });
      return self;
    };
    self.each = function (callback) {
      found.forEach(function (record, index) { callback.call(record, index, record); });
      return self;
    };
    return self;
  };

  return { select: select, selection: selection, actions: actions, pendingValues: pendingValues };
}
